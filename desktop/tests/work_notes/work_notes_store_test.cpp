// The store's files: opening with its fallbacks, saving with the backup,
// the salt, the deletion journal and its replay; the small shared helpers;
// and binding a member to the store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include "planted.h"
#include "work_notes/store.h"
#include "work_notes_test_util.h"

using namespace tolm::work_notes::store;
using namespace tolm::work_notes::store::testing;
namespace fs = std::filesystem;

namespace {
// Wraps the notes in an otherwise default document, so a test can get the exact bytes of a valid
// file from write_store_file without opening a store.
StoreFile doc_of(std::vector<WorkNote> notes) {
    StoreFile f;
    f.notes = std::move(notes);
    return f;
}
}  // namespace

// Follows a new member's folder from nothing to two saves. The backup is the notes.json that a
// save replaces, so the first save has nothing to back up and the second leaves the first
// document's bytes in notes.json.bak.
TEST_F(StoreTest, FirstSaveCreatesPrivateFilesAndTheSecondKeepsABackup) {
    NoteStore s = open_store();
    EXPECT_FALSE(s.restored);
    // At this point the salt exists in memory alone; the first save puts its 32 bytes on disk next
    // to the notes.
    EXPECT_FALSE(s.salt_saved);
    EXPECT_FALSE(fs::exists(store_dir())) << "opening must create nothing";

    s.file.notes = {make_note("n1")};
    ASSERT_TRUE(s.save());
    EXPECT_EQ(mode_of(store_dir()), 0700u);
    EXPECT_EQ(mode_of(store_dir() / "salt"), 0600u);
    EXPECT_EQ(mode_of(store_dir() / "notes.json"), 0600u);
    EXPECT_EQ(slurp(store_dir() / "salt").size(), 32u);
    EXPECT_FALSE(fs::exists(store_dir() / "notes.json.bak"));
    const std::string first = slurp(store_dir() / "notes.json");
    EXPECT_EQ(first, write_store_file(s.file).value());

    s.file.notes.push_back(make_note("n2"));
    ASSERT_TRUE(s.save());
    EXPECT_EQ(slurp(store_dir() / "notes.json.bak"), first);
    EXPECT_EQ(slurp(store_dir() / "notes.json"), write_store_file(s.file).value());

    // Nothing but the four files is left behind in the folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(store_dir())) names.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with the list. An extra name here, such as a temporary file left by a save, would fail the
    // test.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.json", "notes.json.bak", "salt"}));

    NoteStore again = open_store();
    EXPECT_EQ(again.file, s.file);
    // The salt has to survive a reopen together with the notes, because key_of depends on it: with
    // another salt the keys already written to the journal would no longer match their notes.
    EXPECT_EQ(again.salt, s.salt);
    EXPECT_TRUE(again.salt_saved);
}

// Tells three states of notes.json apart: good, damaged and missing. The restored flag is set when
// notes.json is damaged or when a backup stood in for a missing one, so a new member with neither
// file does not count as restored.
TEST_F(StoreTest, OpeningFallsBackToTheBackup) {
    const std::string good = write_store_file(doc_of({make_note("a"), make_note("b")})).value();
    // In both file columns nullopt means the file is absent, which is different from damaged
    // content. The log line depends on a backup file being there: "{" as backup loads nothing and
    // still logs notes=0, while a damaged notes.json with no backup logs nothing.
    struct Case {
        const char* why;
        std::optional<std::string> notes, backup;
        std::size_t notes_loaded;
        bool restored;
        std::vector<std::string> log;
    } cases[] = {
        {"damaged, good backup", "{not json", good, 2, true, {"[stories] store_restored notes=2"}},
        {"damaged, no backup", "{not json", std::nullopt, 0, true, {}},
        {"missing, no backup", std::nullopt, std::nullopt, 0, false, {}},
        {"missing, good backup", std::nullopt, good, 2, true, {"[stories] store_restored notes=2"}},
        {"damaged, damaged backup", "[]", "{", 0, true, {"[stories] store_restored notes=0"}},
        {"good", good, "{", 2, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases share one fixture, so the folder and the captured log are both emptied first;
        // otherwise a backup or a log line from the case before would leak into this one.
        fs::remove_all(store_dir());
        log.clear();
        if (c.notes) spit(store_dir() / "notes.json", *c.notes);
        if (c.backup) spit(store_dir() / "notes.json.bak", *c.backup);
        NoteStore s = open_store();
        EXPECT_EQ(s.file.notes.size(), c.notes_loaded);
        EXPECT_EQ(s.restored, c.restored);
        EXPECT_EQ(log, c.log);
    }
}

// The save after a restore treats the damaged file like any other previous notes.json and moves
// its bytes into the backup. What could not be parsed therefore stays on disk for one more save
// instead of vanishing.
TEST_F(StoreTest, AfterARestoreTheDamagedFileBecomesTheBackup) {
    const std::string good = write_store_file(doc_of({make_note("a")})).value();
    spit(store_dir() / "notes.json", "{damaged");
    spit(store_dir() / "notes.json.bak", good);
    NoteStore s = open_store();
    ASSERT_TRUE(s.restored);
    ASSERT_TRUE(s.save());
    EXPECT_EQ(slurp(store_dir() / "notes.json.bak"), "{damaged");
    // The restored document was not changed, so writing it out again gives the same bytes as the
    // backup it came from.
    EXPECT_EQ(slurp(store_dir() / "notes.json"), good);
}

// Separates a file that cannot be read from one that reads but does not parse. Falling back or
// starting empty after a read error would let the next save replace notes that may still be
// intact.
TEST_F(StoreTest, FilesThatExistButCannotBeReadFailTheOpenAndAreKept) {
    // A folder in place of a file reads with an error (permissions mean
    // nothing to a root test runner).
    const char* names[] = {"notes.json", "salt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        fs::remove_all(store_dir());
        spit(store_dir() / "keep" / "x", "kept");
        fs::create_directories(store_dir() / name);
        // Calls NoteStore::open directly, because open_store records a test failure when the open
        // fails, and here a failure is what is wanted.
        auto s = NoteStore::open(data, owner_a(), env());
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error(), "Is a directory");
        EXPECT_TRUE(fs::is_directory(store_dir() / name));
    }
    // The backup is the same document: a damaged notes.json next to an
    // unreadable backup must not open as an empty store either.
    fs::remove_all(store_dir());
    spit(store_dir() / "notes.json", "{damaged");
    // The parse failure of notes.json sends the open to the backup, and the folder in its place
    // turns that step into a read error, so the whole open has to fail.
    fs::create_directories(store_dir() / "notes.json.bak");
    EXPECT_FALSE(NoteStore::open(data, owner_a(), env()).has_value());
}

// Sign-in opens the store on the main thread: a fifo (or a link to one) in
// place of either file fails the open at once, as an unreadable file does,
// and is left where it is.
TEST_F(StoreTest, APlantedNotesOrSaltFileFailsTheOpenAtOnce) {
    for (const char* name : {"notes.json", "salt"}) {
        for (auto p : tolm::testing::kPlanted) {
            const std::string what = std::string(name) + ": " + tolm::testing::planted_name(p);
            fs::remove_all(store_dir());
            fs::create_directories(store_dir());
            // The returned fifo goes to the timing helper along with the open call, since a plain
            // blocking open of a fifo for reading waits until some writer turns up.
            const auto fifo = tolm::testing::plant(p, store_dir() / name);
            auto s = tolm::testing::answers_within_a_second(
                [&] { return NoteStore::open(data, owner_a(), env()); }, fifo, what);
            ASSERT_FALSE(s.has_value()) << what;
            // The wording shows which check stopped the open: a folder gives the system's text for
            // reading a directory, and the other planted kinds give the text for an invalid
            // argument.
            EXPECT_EQ(s.error(),
                      p == tolm::testing::Planted::Folder ? "Is a directory" : "Invalid argument")
                << what;
            // symlink_status looks at the entry itself and does not follow it, so a planted link
            // counts as still there whatever its target is.
            EXPECT_TRUE(fs::exists(fs::symlink_status(store_dir() / name))) << what;
        }
    }
}

// A salt must be 32 bytes, and 31 is one short. The open draws a new salt in memory and leaves the
// file alone; the move aside happens in the save, just before the new salt takes the name.
TEST_F(StoreTest, ASaltOfTheWrongLengthIsMovedAsideBeforeANewOne) {
    spit(store_dir() / "salt", std::string(31, 'x'));
    NoteStore s = open_store();
    EXPECT_FALSE(s.salt_saved);
    EXPECT_EQ(random_calls, 1);
    // Taken before the save and compared after a reopen, which proves that the salt written to
    // disk is the one already in use for keys.
    const std::string old_key = s.key_of("work");
    ASSERT_TRUE(s.save());
    EXPECT_EQ(slurp(store_dir() / "salt"),
              std::string(reinterpret_cast<const char*>(s.salt.data()), 32));
    // The clock goes into the name in seconds, so with the fixture's time the old file becomes
    // salt.bad-1800000000, its bytes unchanged.
    EXPECT_EQ(slurp(store_dir() / ("salt.bad-" + std::to_string(clock))), std::string(31, 'x'));
    EXPECT_EQ(open_store().key_of("work"), old_key);
}

// The store folder itself must be a real folder. A symlink is refused even though its target is an
// ordinary, empty directory.
TEST_F(StoreTest, LinkedOrOddStoreFoldersAreRefused) {
    fs::create_directories(root / "elsewhere");
    fs::create_directories(store_dir().parent_path());
    fs::create_directory_symlink(root / "elsewhere", store_dir());
    auto s = NoteStore::open(data, owner_a(), env());
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().find("is not a plain folder"), std::string::npos);

    // A store opened before the link appeared will not write through it.
    fs::remove(store_dir());
    // Opening while the folder is missing succeeds and creates nothing, which leaves room for the
    // link to appear afterwards. Both save and journal must then check the folder again at the
    // time of writing, since the check made at open is out of date.
    NoteStore fresh = open_store();
    fs::create_directory_symlink(root / "elsewhere", store_dir());
    EXPECT_FALSE(fresh.save().has_value());
    EXPECT_FALSE(fresh.journal(JournalKind::Gone, 1, {"k"}).has_value());
    // The link's target being empty shows that the refusal came before the first write, salt
    // included.
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

// A line is seq, kind, time and comma-separated keys, split at single blanks. A line that breaks a
// rule is dropped on its own, without stopping the lines after it.
TEST_F(StoreTest, ParseJournalKeepsOnlyWellFormedLines) {
    const std::string text =
        "1 skip 100 k-a,k-b\r\n"
        "x skip 100 k-a\n"  // seq not a number
        "2 Skip 100 k-a\n"  // kind is case-sensitive
        "3 gone 100\n"      // three fields
        "4 gone 100 ,,\n"   // no key
        "5 purge -7 k-c,k-d extra\n"
        "+6 unskip +8 k-e\n"
        "7  gone 1 k-f\n"  // two blanks: an empty field
        "18446744073709551616 gone 1 k-g\n"
        "18446744073709551615 gone -9223372036854775808 k-h,\n"
        "9 gone 9223372036854775808 k-i\n"
        "10 gone 1 k-j";
    auto lines = parse_journal(text);
    // What is tolerated: a trailing CR, a plus sign, empty keys beside real ones, a fifth field,
    // and a last line without a newline. Numbers past the limit drop the line:
    // 18446744073709551616 is one more than an unsigned 64-bit seq holds, and 9223372036854775808
    // one more than a signed 64-bit time. The result keeps file order, so seq 10 comes after the
    // largest seq.
    std::vector<JournalLine> want = {
        {1, JournalKind::Skip, 100, {"k-a", "k-b"}},
        {5, JournalKind::Purge, -7, {"k-c", "k-d"}},
        {6, JournalKind::Unskip, 8, {"k-e"}},
        {18446744073709551615u, JournalKind::Gone, INT64_MIN, {"k-h"}},
        {10, JournalKind::Gone, 1, {"k-j"}},
    };
    EXPECT_EQ(lines, want);
}

TEST_F(StoreTest, ReplayAppliesOnlyLinesNewerThanTheDocument) {
    NoteStore s = store_with({make_note("a"), make_note("b"), make_note("c"), make_note("d")});
    // The journal names notes by key and not by id, so the keys are computed here with the same
    // salt that the later open reads back from disk.
    const std::string ka = s.key_of("a"), kb = s.key_of("b"), kc = s.key_of("c"),
                      kd = s.key_of("d");
    // Both an id that will be purged and an unrelated one are put in seen, to show that the purge
    // takes out just its own.
    s.file.seen = {"d", "other"};
    s.file.skipped = {make_note("s")};
    s.file.skipped[0].skipped_at = 5;
    s.file.journal_seq = 3;
    ASSERT_TRUE(s.save());
    const std::string ks = s.key_of("s");
    spit(store_dir() / "deleted_keys.journal",
         "1 gone 10 " + ka +
             "\n"  // already in the document
             "3 gone 10 " +
             kb +
             "\n"  // already in the document
             "4 skip 20 " +
             ka +
             ",k-extra\n"
             "5 skip 21 k-nothing\n"  // no note: the key is still remembered
             "6 unskip 30 " +
             ks +
             "\n"
             "7 gone 31 " +
             kc +
             "\n"
             "8 purge 32 " +
             kd + "\n");
    NoteStore r = open_store();
    EXPECT_EQ(r.file.journal_seq, 8u);
    EXPECT_EQ(r.last_seq, 8u);
    // Lines that took notes away were applied, and notes.json.bak may still hold those notes, so
    // the next save has to clean it too.
    EXPECT_TRUE(r.scrub_backup);
    ASSERT_EQ(r.file.notes.size(), 2u);
    EXPECT_EQ(r.file.notes[0].id, "b");
    EXPECT_EQ(r.file.notes[1].id, "s");
    EXPECT_EQ(r.file.notes[1].created_at, 30);
    EXPECT_FALSE(r.file.notes[1].skipped_at.has_value());
    ASSERT_EQ(r.file.skipped.size(), 1u);
    EXPECT_EQ(r.file.skipped[0].id, "a");
    EXPECT_EQ(r.file.skipped[0].skipped_at, 20);
    EXPECT_EQ(r.file.skipped_keys,
              (std::map<std::string, std::int64_t>{{ka, 20}, {"k-extra", 20}, {"k-nothing", 21}}));
    // A purge takes "d" out; a gone note's id stays taken.
    EXPECT_EQ(r.file.seen, (std::vector<std::string>{"other", kc}));

    // The next line continues the numbering.
    ASSERT_TRUE(r.journal(JournalKind::Gone, 40, {"k-z"}));
    EXPECT_EQ(journal_lines().back().seq, 9u);
}

// The journal's highest number is 9 while the document already stands at 12. Numbering continues
// from the larger of the two, so the next line gets 13; a line numbered 10 would look already
// applied at the next open and its deletion would be lost.
TEST_F(StoreTest, APrunedJournalNeverRenumbersBackwards) {
    NoteStore s = store_with({make_note("a")});
    s.file.journal_seq = 12;
    ASSERT_TRUE(s.save());
    spit(store_dir() / "deleted_keys.journal", "9 gone 10 " + s.key_of("a") + "\n");
    NoteStore r = open_store();
    EXPECT_EQ(r.file.notes.size(), 1u);
    EXPECT_EQ(r.last_seq, 12u);
    EXPECT_FALSE(r.scrub_backup);
    ASSERT_TRUE(r.journal(JournalKind::Skip, 11, {"k"}));
    EXPECT_EQ(journal_lines().back().seq, 13u);
}

TEST_F(StoreTest, AfterADeletionTheBackupIsScrubbedOnce) {
    NoteStore s = store_with({make_note("a"), make_note("b")});
    // The second save is there to create a backup that still contains "a"; without it the check
    // below would have nothing to prove.
    ASSERT_TRUE(s.save());
    ASSERT_TRUE(s.journal(JournalKind::Gone, 5, {s.key_of("a")}));
    EXPECT_TRUE(s.scrub_backup);
    std::erase_if(s.file.notes, [](const WorkNote& n) { return n.id == "a"; });
    ASSERT_TRUE(s.save());
    const std::string now = slurp(store_dir() / "notes.json");
    // With scrub_backup set, the save writes the new document to both files rather than keeping
    // the previous one as the backup.
    EXPECT_EQ(slurp(store_dir() / "notes.json.bak"), now) << "the deleted note must not linger";
    EXPECT_FALSE(s.scrub_backup);
    s.file.notes.push_back(make_note("c"));
    ASSERT_TRUE(s.save());
    // The flag was cleared, so this save is an ordinary one again: the backup holds the document
    // before "c" was added.
    EXPECT_EQ(slurp(store_dir() / "notes.json.bak"), now);
}

// Journaling works on a store that was never saved: the first line brings the folder, the salt and
// the journal file into being and moves journal_seq to 1.
TEST_F(StoreTest, JournalLinesAreFlushedPrivateAndSurviveATornLine) {
    NoteStore s = open_store();
    ASSERT_TRUE(s.journal(JournalKind::Skip, 100, {"k-a", "k-b"}));
    EXPECT_TRUE(s.salt_saved) << "keys in the journal are useless without the salt";
    EXPECT_EQ(mode_of(store_dir() / "deleted_keys.journal"), 0600u);
    EXPECT_EQ(slurp(store_dir() / "deleted_keys.journal"), "1 skip 100 k-a,k-b\n");
    EXPECT_EQ(s.file.journal_seq, 1u);

    // A crash cut the next line short; the one after must still read.
    { std::ofstream(store_dir() / "deleted_keys.journal", std::ios::app) << "2 gone 10"; }
    ASSERT_TRUE(s.journal(JournalKind::Purge, 200, {"k-c"}));
    // The cut line had no newline, so the append first ends it and then writes its own line.
    // Number 2 appears twice, because the store in memory had reached 1; that is harmless to the
    // parser, since "2 gone 10" has three fields and is dropped.
    EXPECT_EQ(slurp(store_dir() / "deleted_keys.journal"),
              "1 skip 100 k-a,k-b\n2 gone 10\n2 purge 200 k-c\n");
    EXPECT_EQ(journal_lines().back(), (JournalLine{2, JournalKind::Purge, 200, {"k-c"}}));
}

// A folder in the way makes first the journal append and then the backup write fail. Neither may
// leave the store in memory ahead of what is on disk.
TEST_F(StoreTest, FailedWritesLeaveCountersAndFilesAsTheyWere) {
    NoteStore s = store_with({make_note("a")});
    fs::create_directories(store_dir() / "deleted_keys.journal");
    auto j = s.journal(JournalKind::Gone, 1, {"k"});
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(j.error(), "Is a directory");
    EXPECT_EQ(s.last_seq, 0u);
    EXPECT_EQ(s.file.journal_seq, 0u);
    // The deletion was not recorded, so there is no reason yet to clean the backup.
    EXPECT_FALSE(s.scrub_backup);

    const std::string before = slurp(store_dir() / "notes.json");
    fs::remove(store_dir() / "notes.json.bak");
    fs::create_directories(store_dir() / "notes.json.bak" / "x");
    s.scrub_backup = true;
    s.file.notes.clear();
    EXPECT_FALSE(s.save().has_value());
    // The document in memory is empty by now, yet the failed save left the old notes.json in
    // place, so a problem with the backup costs no notes.
    EXPECT_EQ(slurp(store_dir() / "notes.json"), before);
    // The flag outlasts the failure, so a later save still knows that the backup needs cleaning.
    EXPECT_TRUE(s.scrub_backup);
}

TEST(StoreHelpers, HashesTimesAndLogLines) {
    // SHA-256 of the single byte LF, and of "a", LF, "b".
    EXPECT_EQ(text_hash("", ""),
              "01ba4719c80b6fe911b091a7c05124b64eeece964e09c058ef8f9805daca546b");
    // The LF between title and text keeps the border between them in the hash; plain joining would
    // give "a" with "b" the same hash as "ab" with an empty text.
    EXPECT_EQ(text_hash("a", "b"),
              "7e18f737311b2dc3b2f269dd78396b0351f14fb66efa879f768cb23181883c78");

    // The range is the years 0000 to 9999, which fit the four-digit form. 253402300799 is the last
    // second inside it and one second more gives an empty string, as do both ends of the 64-bit
    // range, which must not overflow on the way.
    struct TimeCase {
        std::int64_t secs;
        const char* text;
    } times[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1767225599, "2025-12-31T23:59:59Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300800, ""},
        {INT64_MIN, ""},
        {INT64_MAX, ""},
    };
    for (const auto& t : times) EXPECT_EQ(rfc3339(t.secs), t.text) << t.secs;

    // Counts come out sorted by name whatever order they were given in, so sessions then prs
    // prints as prs=1 sessions=2. Without counts there is no trailing blank.
    struct LogCase {
        const char* event;
        Counts counts;
        const char* line;
    } logs[] = {
        {"skip", {}, "[stories] skip"},
        {"import", {{"sessions", 2}, {"prs", 1}}, "[stories] import prs=1 sessions=2"},
        {"tick_rescan_hit",
         {{"link", 1}, {"glossary_block", 3}},
         "[stories] tick_rescan_hit glossary_block=3 link=1"},
    };
    for (const auto& l : logs) EXPECT_EQ(log_line(l.event, l.counts), l.line);
}

TEST(StoreHelpers, LocalDateFollowsTheZone) {
    struct Case {
        const char* tz;
        std::int64_t secs;
        const char* date;
    } cases[] = {
        {"UTC", 0, "1970-01-01"},
        {"America/New_York", 0, "1969-12-31"},
        {"Asia/Tokyo", 1767193199, "2025-12-31"},
        {"Asia/Tokyo", 1767193200, "2026-01-01"},
    };
    // TZ belongs to the whole process and takes effect through tzset, so it is set again for each
    // case and removed after the loop, before other tests run.
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(local_date(c.secs), c.date) << c.tz;
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST(StoreHelpers, TextMeasuresFitAndBlockSpans) {
    // "é" is one character and one UTF-16 unit, "😀" one character and two units.
    EXPECT_EQ(char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(utf16_length("a\xC3\xA9\xF0\x9F\x98\x80"), 4u);
    // The ideographic space U+3000 counts as whitespace at the ends, and the blank between x and y
    // stays.
    EXPECT_EQ(trim_ws("\xE3\x80\x80 x y\t\n"), "x y");

    // The limit counts characters and includes the ellipsis, while spans count UTF-16 units.
    // "abcdef" with limit 5 keeps four letters plus the ellipsis, so a span ending at 5 reaches
    // past the kept text and is dropped whole, while {1, 2} stays.
    struct FitCase {
        std::string text;
        std::vector<Span> spans;
        std::size_t limit;
        bool cut;
        std::string out;
        std::vector<Span> kept;
    } cases[] = {
        {"abcde", {{0, 5}}, 5, false, "abcde", {{0, 5}}},
        {"abcdef", {{0, 4}, {3, 5}, {1, 2}}, 5, true, "abcd\xE2\x80\xA6", {{0, 4}, {1, 2}}},
        // The emoji is one character but two units: the kept part "😀bc" is 4 units.
        {"\xF0\x9F\x98\x80"
         "bcdef",
         {{0, 4}, {0, 5}},
         4,
         true,
         "\xF0\x9F\x98\x80"
         "bc\xE2\x80\xA6",
         {{0, 4}}},
    };
    // Iterates by value because fit changes both the text and the spans in place.
    for (auto c : cases) {
        EXPECT_EQ(fit(c.text, c.spans, c.limit), c.cut);
        EXPECT_EQ(c.text, c.out);
        EXPECT_EQ(c.spans, c.kept);
        EXPECT_LE(char_count(c.text), c.limit);
    }

    EXPECT_EQ(block_spans("[client][client] x"), (std::vector<Span>{{0, 8}, {8, 16}}));
    // The emoji takes two units and the blank one, so the marker starts at 3; counted in bytes it
    // would start at 5.
    EXPECT_EQ(block_spans("\xF0\x9F\x98\x80 [client]"), (std::vector<Span>{{3, 11}}));
    EXPECT_TRUE(block_spans("[Client] [clien]").empty());
}

// ---- Owner binding ----

TEST_F(StoreTest, SignInWritesOrClearsTheMarkerAndSweepsSetupTextOnce) {
    // The four titles mark the edges of the sweep: a setup tag counts at the start of the title,
    // after blanks, and in lower case. So n1 and n2 are shelved, while n3 has its tag in the
    // middle and n4 has it in capitals, and both stay.
    NoteStore s = open_store();
    auto n1 = make_note("n1", clock);
    n1.title = "  <system-reminder> and more";
    // Links n1 to a file in the queue folder, which has to go when the note is shelved.
    n1.seed_file = "01JABCDEFGHJKMNPQRSTVWXYZ0.json";
    auto n2 = make_note("n2", clock);
    n2.title = "<local-command-stdout>";
    auto n3 = make_note("n3", clock);
    n3.title = "Fixed <system-reminder> parsing";
    auto n4 = make_note("n4", clock);
    n4.title = "<SYSTEM-REMINDER>";
    s.file.notes = {n1, n2, n3, n4};
    ASSERT_TRUE(s.save());
    spit(queue_dir() / "01JABCDEFGHJKMNPQRSTVWXYZ0.json", "{}");
    spit(data / "stories-hook.enabled", "x/y\n");

    auto signed_in = Sources::sign_in(data, owner_a(), true, clock, env());
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    EXPECT_EQ(slurp(data / "stories-sources.enabled"),
              owner_a().tenant() + "/" + owner_a().member() + "\n");
    const auto& f = signed_in->store.file;
    EXPECT_TRUE(f.setup_text_swept);
    ASSERT_EQ(f.skipped.size(), 2u);
    EXPECT_EQ(f.skipped[0].skip_reason, "setup_text");
    EXPECT_EQ(f.skipped[1].skip_reason, "setup_text");
    EXPECT_EQ(f.notes.size(), 2u);
    EXPECT_FALSE(fs::exists(queue_dir() / "01JABCDEFGHJKMNPQRSTVWXYZ0.json"));
    EXPECT_EQ(log, (std::vector<std::string>{"[stories] skip notes=2",
                                             "[stories] setup_text_shelved notes=2"}));
    EXPECT_FALSE(signed_in->terms);

    // Swept for good: a later setup-text note stays, and ready=false clears markers.
    auto later = make_note("n5", clock);
    later.title = "<command-name>";
    signed_in->store.file.notes.push_back(later);
    ASSERT_TRUE(signed_in->store.save());
    log.clear();
    auto again = Sources::sign_in(data, owner_a(), false, clock, env());
    ASSERT_TRUE(again.has_value());
    // n3, n4 and the new n5. The swept flag was saved with the document, so this sign-in does not
    // look at titles again, though n5 would have matched.
    EXPECT_EQ(again->store.file.notes.size(), 3u);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(fs::exists(data / "stories-sources.enabled"));
    EXPECT_FALSE(fs::exists(data / "stories-hook.enabled"));
}

// The flag is set in memory, but a sign-in with nothing to shelve does not create a store on disk.
// If it is lost before a save, the next sign-in simply sweeps again.
TEST_F(StoreTest, ASweepThatFindsNothingIsNotSavedUntilTheNextSave) {
    auto first = Sources::sign_in(data, owner_a(), false, clock, env());
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->store.file.setup_text_swept);
    EXPECT_FALSE(fs::exists(store_dir() / "notes.json"));
}

TEST_F(StoreTest, OwnerChecksAndWithdrawal) {
    auto src = Sources::sign_in(data, owner_a(), true, clock, env());
    ASSERT_TRUE(src.has_value());
    EXPECT_TRUE(src->ensure_owner(owner_a()).has_value());
    auto other = src->ensure_owner(owner_b());  // same member id, other tenant
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "Another account is signed in now, so nothing was changed.");
    // Withdrawal makes the same owner check and gives the same message, so a call for the wrong
    // account cannot delete this one's notes.
    EXPECT_EQ(src->withdraw_for(owner_b()).error(), other.error());

    src->store.file.notes = {make_note("a")};
    ASSERT_TRUE(src->store.save());
    spit(queue_dir() / "01JABCDEFGHJKMNPQRSTVWXYZ0.json", "{}");
    const auto old_salt = src->store.salt;
    // Withdrawal removes the store, the queue and the marker, and also resets the store in memory.
    // Otherwise the next save would write the deleted notes back.
    ASSERT_TRUE(src->withdraw_for(owner_a()));
    EXPECT_FALSE(fs::exists(store_dir()));
    EXPECT_FALSE(fs::exists(queue_dir()));
    EXPECT_FALSE(fs::exists(data / "stories-sources.enabled"));
    EXPECT_TRUE(src->store.file.notes.empty());
    EXPECT_FALSE(src->store.restored);
    EXPECT_FALSE(src->store.salt_saved);
    // A fresh salt means that keys made before the withdrawal match nothing made after it. The
    // fixture's random source gives different bytes on each call, so an unchanged salt would show
    // here.
    EXPECT_NE(src->store.salt, old_salt);

    // Nothing left to delete is fine too.
    EXPECT_TRUE(src->withdraw_for(owner_a()).has_value());
}
