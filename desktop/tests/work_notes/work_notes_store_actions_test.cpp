// The note actions: ticking, confirming and editing; the upload payload and
// the clean-up after it; the Skipped shelf and reading marks; expiry, room
// and prompt slots.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "work_notes/store.h"
#include "work_notes_test_util.h"

using namespace tolm::work_notes::store;
using namespace tolm::work_notes::store::testing;
namespace fs = std::filesystem;

namespace {

// Seed names are 26 letters and digits followed by ".json". Tests that need a file the clean-up
// must not touch use a name outside this form, such as "notes.json".
constexpr char kSeedA[] = "01JABCDEFGHJKMNPQRSTVWXYZ0.json";
constexpr char kSeedB[] = "01jabcdefghjkmnpqrstvwxyz1.json";  // lower case is a seed name too

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A note the member has seen and read as it stands.
WorkNote read_note(std::string id, std::string title = "", std::string text = "") {
    // An empty title or text keeps the default that make_note gives. The hash is taken after both
    // are settled, so it matches the note as returned; a test that wants an unread note overwrites
    // the hash afterwards.
    WorkNote n = make_note(std::move(id));
    if (!title.empty()) n.title = std::move(title);
    if (!text.empty()) n.text = std::move(text);
    n.previewed_at = "2026-01-01T00:00:00Z";
    n.previewed_hash = text_hash(n.title, n.text);
    return n;
}

// Built by a function: GCC 12 misreads a map inside a braced aggregate table.
TickOutcome outcome(bool ticked, Counts hits, bool needs_eye, bool clipped) {
    TickOutcome t;
    t.ticked = ticked;
    t.hits = std::move(hits);
    t.needs_eye = needs_eye;
    t.clipped = clipped;
    return t;
}

// Returns a pointer into the store's own list, or null when the id is not shelved. Look it up
// again after an action that changes the shelf.
const WorkNote* on_shelf(const NoteStore& s, std::string_view id) {
    for (const auto& n : s.file.skipped)
        if (n.id == id) return &n;
    return nullptr;
}

}  // namespace

// Adds a redactor with three known terms to the store fixture, so that a rescan inside tick,
// confirm or upload has predictable hits. The terms differ in what they leave behind: plain words,
// a bracketed marker that the member has to look at, or a redaction mark.
class ActionsTest : public StoreTest {
  protected:
    FakeRedactor terms;
    void SetUp() override {
        StoreTest::SetUp();
        // Each entry gives the term to find, its replacement and the kind under which the hit is
        // counted. "[client]" is also what the tests type into notes by hand to stand for a marker
        // that is already there.
        terms.terms = {{"Acme", "a client", "glossary_replace"},
                       {"Globex", "[client]", "glossary_block"},
                       {"sk-SECRET", "\xE2\x80\xB9redacted\xE2\x80\xBA", "high_entropy"}};
    }
};

// ---- Ticking, confirming, editing ----

TEST_F(ActionsTest, TickChecksLimitsMarkersAndRescanHits) {
    // One row per way a tick can end. A note is ticked only if the rescan finds nothing, no marker
    // is left and nothing had to be cut; in the other rows the note is rewritten where needed,
    // saved and left unticked.
    struct Case {
        const char* why;
        WorkNote note;
        TickOutcome outcome;
        std::string title, text;
        std::vector<Span> eye;
    };
    // Notes from a seed have a limit of 4200 characters instead of 2000, so this text passes
    // whole.
    auto seed_note = make_note("seed");
    seed_note.source = NoteSource::McpSeed;
    seed_note.text = repeat("s", 4200);
    auto long_text = make_note("long");
    // A two-byte letter shows that the limit counts characters: 2001 of them are 4002 bytes, and
    // one too many is enough to clip.
    long_text.text = repeat("\xC3\xA9", 2001);
    auto long_title = make_note("title");
    // Titles have their own limit of 160: 161 letters become 159 plus the ellipsis. The marker in
    // the text makes this note need an eye as well, so both flags are set at once.
    long_title.title = repeat("t", 161);
    long_title.text = "keep [client] here";
    auto marker = make_note("marker");
    marker.text = "[client] said so";
    auto hit = make_note("hit");
    hit.title = "For Acme";
    // The emoji takes two units in the spans, as in UTF-16, so with the space after it "a client"
    // starts at 3 and ends before 11. The redaction mark follows at 16 to 26. The title's hit is
    // counted but gets no span.
    hit.text = "\xF0\x9F\x98\x80 Acme and sk-SECRET";
    auto hit_long = make_note("hit_long");
    // The text fits at exactly 2000 characters, but the replacement makes it 2004, so the limit
    // has to be checked after the rescan. The cut leaves 1999 characters, ending in "a c", plus
    // the ellipsis. With the replacement broken off, no span is reported.
    hit_long.text = repeat("x", 1996) + "Acme";  // the replacement is longer than the term
    const std::vector<Case> cases = {
        {"exactly 2000 characters",
         [] {
             auto n = make_note("exact");
             n.text = repeat("x", 2000);
             return n;
         }(),
         outcome(true, {}, false, false),
         "Title of exact",
         repeat("x", 2000),
         {}},
        {"4200 on a seed note",
         seed_note,
         outcome(true, {}, false, false),
         "Title of seed",
         repeat("s", 4200),
         {}},
        {"2001 characters",
         long_text,
         outcome(false, {}, false, true),
         "Title of long",
         repeat("\xC3\xA9", 1999) + "\xE2\x80\xA6",
         {}},
        {"long title",
         long_title,
         outcome(false, {}, true, true),
         repeat("t", 159) + "\xE2\x80\xA6",
         "keep [client] here",
         {{5, 13}}},
        {"block marker only",
         marker,
         outcome(false, {}, true, false),
         "Title of marker",
         "[client] said so",
         {{0, 8}}},
        {"rescan hit",
         hit,
         outcome(false, {{"glossary_replace", 2}, {"high_entropy", 1}}, false, false),
         "For a client",
         "\xF0\x9F\x98\x80 a client and \xE2\x80\xB9redacted\xE2\x80\xBA",
         {{3, 11}, {16, 26}}},
        {"rescan hit past the limit",
         hit_long,
         outcome(false, {{"glossary_replace", 1}}, false, true),
         "Title of hit_long",
         repeat("x", 1996) + "a c\xE2\x80\xA6",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh store for each row keeps one row's rewrite from reaching the next.
        NoteStore s = store_with({c.note});
        // Setting up the store may log too; from here on the log holds only what the tick writes.
        log.clear();
        auto r = s.tick(c.note.id, terms, clock);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->first, c.outcome);
        const WorkNote& n = r->second;
        EXPECT_EQ(n.title, c.title);
        EXPECT_EQ(n.text, c.text);
        EXPECT_EQ(n.eye, c.eye);
        EXPECT_EQ(n.ticked, c.outcome.ticked);
        EXPECT_EQ(n.ticked_at.has_value(), c.outcome.ticked);
        EXPECT_EQ(n.summary, c.outcome.hits);
        // A refused tick is saved as well, because the rewritten or clipped text must replace the
        // old one on disk and not only in memory.
        EXPECT_EQ(open_store().file.notes[0], n) << "the tick is saved";
        // The log line is built from the counts by kind alone, so neither the term nor the note's
        // text goes into it.
        if (!c.outcome.hits.empty())
            EXPECT_EQ(log.back(), log_line("tick_rescan_hit", c.outcome.hits));
        else
            EXPECT_TRUE(log.empty());
    }
}

// The first tick cuts the text to 2000 characters and refuses, which gives the member a chance to
// see the shorter version. The second finds nothing left to change and ticks.
TEST_F(ActionsTest, AClippedNoteTicksOnTheSecondTry) {
    auto n = make_note("n");
    n.text = repeat("y", 2001);
    // Starting out ticked shows that a failed check also takes an earlier tick away, together with
    // its time.
    n.ticked = true;
    n.ticked_at = "2026-01-01T00:00:00Z";
    NoteStore s = store_with({n});
    auto first = s.tick("n", terms, clock);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->second.ticked_at.has_value());
    auto second = s.tick("n", terms, clock);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->first.ticked);
    EXPECT_EQ(second->second.ticked_at, rfc3339(clock));
    // An unknown id is an error for a single tick or untick, whereas confirm lists it as a refusal
    // and carries on.
    EXPECT_EQ(s.tick("missing", terms, clock).error(), "That note is gone.");
    EXPECT_EQ(s.untick("missing").error(), "That note is gone.");
    auto un = s.untick("n");
    ASSERT_TRUE(un);
    EXPECT_FALSE(un->ticked);
    EXPECT_FALSE(un->ticked_at.has_value());
}

// Seven notes each meet a different check. The expected reasons show which one wins: being unseen
// or unread comes before anything about the content, and a clip or a marker is reported in place
// of the plain rescan reason.
TEST_F(ActionsTest, ConfirmRefusesInOrderAndTicksTheRest) {
    auto unseen = make_note("unseen");
    auto unread = read_note("unread");
    // Previewed, but the hash belongs to other words, so the member has not read what the note
    // says now.
    unread.previewed_hash = text_hash("older", "version");
    auto marker = read_note("marker", "", "see [client]");
    // This text is over the limit and holds a term as well. The refusal says "clipped", yet the
    // hit is still counted.
    auto clipped = read_note("clipped", "", repeat("z", 1999) + "Acme");
    auto rescan = read_note("rescan", "", "about Acme");
    // Its replacement is a bracketed marker, so after the rescan this note needs an eye, unlike
    // "rescan", whose replacement is plain words.
    auto blocked = read_note("blocked", "", "about Globex");
    auto ok = read_note("ok");
    NoteStore s = store_with({unseen, unread, marker, clipped, rescan, blocked, ok});

    // Ids are answered in the order asked, duplicates included: "ok" stands first and last and so
    // appears twice among the confirmed. One refusal does not stop the ids after it.
    auto r = s.confirm(
        {"ok", "gone", "unseen", "unread", "marker", "clipped", "rescan", "blocked", "ok"}, terms,
        clock);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->confirmed, (std::vector<std::string>{"ok", "ok"}));
    std::vector<Refusal> want = {
        {"gone", "gone", {}},
        {"unseen", "unseen", {}},
        {"unread", "unread", {}},
        {"marker", "needs_eye", {}},
        {"clipped", "clipped", {{"glossary_replace", 1}}},
        {"rescan", "rescan", {{"glossary_replace", 1}}},
        {"blocked", "needs_eye", {{"glossary_block", 1}}},
    };
    EXPECT_EQ(r->refused, want);
    EXPECT_TRUE(write_confirm_outcome(*r).value().starts_with(
        R"({"confirmed":["ok","ok"],"refused":[{"id":"gone","reason":"gone","hits":{}},)"));

    // A rescan rewrote "rescan": the member has not read that version.
    auto again = s.confirm({"rescan"}, terms, clock);
    EXPECT_EQ(again->refused, (std::vector<Refusal>{{"rescan", "unread", {}}}));

    // What the confirmation decided is on disk, ticks and rewrites alike.
    NoteStore reopened = open_store();
    EXPECT_TRUE(reopened.find_note("ok")->ticked);
    EXPECT_FALSE(reopened.find_note("rescan")->ticked);
    // The rewritten texts must be saved although their notes were refused; otherwise a restart
    // would bring back the words the rescan removed.
    EXPECT_EQ(reopened.find_note("rescan")->text, s.find_note("rescan")->text);
    EXPECT_EQ(reopened.find_note("clipped")->text, s.find_note("clipped")->text);
}

TEST_F(ActionsTest, ConfirmOfNothingSavesNothing) {
    NoteStore s = open_store();
    auto r = s.confirm({}, terms, clock);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->confirmed.empty());
    EXPECT_TRUE(r->refused.empty());
    // An empty request must not even create the store's folder.
    EXPECT_FALSE(fs::exists(store_dir()));
}

// An edit is checked after trimming and either applies whole or changes nothing. The result loses
// its tick and no longer matches the hash of what was read, so it has to be read again before it
// can be confirmed.
TEST_F(ActionsTest, EditTrimsChecksLimitsAndMakesTheNoteUnread) {
    auto n = read_note("n");
    n.ticked = true;
    n.ticked_at = "2026-01-01T00:00:00Z";
    n.sections = NoteSections{"w", {}, {}, {}};
    n.written_by_agent = SeedAgent::Codex;
    n.summary = {{"link", 2}};
    NoteStore s = store_with({n});

    const std::string limits =
        "A note needs a title of up to 160 characters and text of up to 2000.";
    // Two rows are blank once trimmed, an em space counting as white space, and two are one
    // character over a limit. The message is the same for all of them.
    struct Bad {
        std::string title, text;
    } bad[] = {{"   ", "text"},
               {"title", "\xE2\x80\x83\n"},
               {repeat("t", 161), "x"},
               {"t", repeat("x", 2001)}};
    for (const auto& b : bad) EXPECT_EQ(s.edit("n", b.title, b.text).error(), limits);
    EXPECT_EQ(s.edit("missing", "t", "x").error(), "That note is gone.");

    // 160 letters with blanks around them pass because the trimming comes before the measuring.
    auto e = s.edit("n", "  " + repeat("t", 160) + "\n", "\xE2\x80\x83 new [client] text ");
    ASSERT_TRUE(e.has_value()) << e.error();
    EXPECT_EQ(e->title, repeat("t", 160));
    EXPECT_EQ(e->text, "new [client] text");
    EXPECT_FALSE(e->ticked);
    EXPECT_FALSE(e->ticked_at.has_value());
    // The span is counted in the trimmed text: "new " takes 4 units, so the marker runs from 4 up
    // to 12.
    EXPECT_EQ(e->eye, (std::vector<Span>{{4, 12}}));
    // Sections and the agent's authorship describe the text that was just replaced, so they go;
    // the counts of earlier redactions stay.
    EXPECT_FALSE(e->sections.has_value());
    EXPECT_FALSE(e->written_by_agent.has_value());
    EXPECT_EQ(e->summary, n.summary);
    // The old hash is kept on purpose of the comparison: it is the mismatch with the new text that
    // makes confirm answer "unread".
    EXPECT_EQ(e->previewed_hash, n.previewed_hash);
    EXPECT_EQ(s.confirm({"n"}, terms, clock)->refused[0].reason, "unread");

    auto seed = make_note("seed");
    seed.source = NoteSource::McpSeed;
    // Put straight into the list in memory, since the edit only has to find it there.
    s.file.notes.push_back(seed);
    // The limit named in the message follows the note's source.
    EXPECT_EQ(s.edit("seed", "t", repeat("x", 4201)).error(),
              "A note needs a title of up to 160 characters and text of up to 4200.");
    EXPECT_TRUE(s.edit("seed", "t", repeat("x", 4200)).has_value());
}

// ---- Upload ----

TEST_F(ActionsTest, PayloadRefusesWhatNoLongerPassesAndUnticksIt) {
    // The payload checks ticked notes once more, because the text, the terms or the reading mark
    // may have changed since the tick. A note that fails is left out, listed as refused and
    // unticked on disk.
    auto a = read_note("a");
    auto b = read_note("b", "", "now mentions Acme");
    auto c = read_note("c");
    auto unticked = read_note("unticked");
    for (auto* n : {&a, &b, &c}) n->ticked = true;
    auto stale = read_note("stale");
    stale.ticked = true;
    // A hash that no text here produces, so this note is ticked but not read as it stands.
    stale.previewed_hash = "0";
    NoteStore s = store_with({a, b, c, unticked, stale});
    const std::string before = slurp(store_dir() / "notes.json");

    // The payload keeps the order of the request, not of the store: "c" comes before "a". An
    // unknown id and an unticked note are passed over without a refusal; only a tick that no
    // longer holds is reported.
    auto p = s.upload_payload({"c", "unknown", "unticked", "b", "a", "stale"}, terms);
    ASSERT_TRUE(p.has_value()) << p.error();
    ASSERT_EQ(p->notes.size(), 2u);
    EXPECT_EQ(p->notes[0].hash, "c");
    EXPECT_EQ(p->notes[1].hash, "a");
    EXPECT_EQ(p->refused, (std::vector<std::string>{"b", "stale"}));
    NoteStore reopened = open_store();
    EXPECT_FALSE(reopened.find_note("b")->ticked);
    EXPECT_FALSE(reopened.find_note("stale")->ticked);
    EXPECT_TRUE(reopened.find_note("a")->ticked);
    EXPECT_NE(slurp(store_dir() / "notes.json"), before);

    // All passing: nothing changes on disk.
    const std::string settled = slurp(store_dir() / "notes.json");
    // The same call on passing notes must leave the file byte for byte as it was.
    auto ok = reopened.upload_payload({"a", "c"}, terms);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->refused.empty());
    EXPECT_EQ(slurp(store_dir() / "notes.json"), settled);
}

TEST_F(ActionsTest, PayloadItemsKeepOnlySectionsThatStillHold) {
    auto n = read_note("n", "T", "What we did. Why it mattered. Reuse it.");
    n.ticked = true;
    n.source = NoteSource::McpSeed;
    n.summary = {{"link", 1}};
    n.written_by = tolm::story_seeds::WrittenBy::Agent;
    // The first and last sections occur word for word in the text and are sent; the middle two do
    // not and are left out.
    n.sections = NoteSections{"What we did.", "Not in the text.", "Acme chose.", "Reuse it."};
    auto bare = read_note("bare", "T2", "Only text.");
    bare.ticked = true;
    // With no section left that still holds, the "sections" field is missing altogether instead of
    // being an empty object.
    bare.sections = NoteSections{"Gone now.", {}, {}, {}};
    NoteStore s = store_with({n, bare});
    auto p = s.upload_payload({"n", "bare"}, terms);
    ASSERT_TRUE(p);
    const std::string ts = "2026-01-01T00:00:00Z";
    // The whole string is compared, so the order of the fields matters too. "hash" carries the
    // note's id, and "written_by" appears only for the note that has it set.
    EXPECT_EQ(
        write_upload_payload(*p).value(),
        R"({"notes":[{"hash":"n","source":"mcp_seed","title":"T","body":"What we did. Why it mattered. Reuse it.",)"
        R"("occurred_at":"2026-01-01T00:00:00Z","redaction_summary":{"link":1},"previewed_at":")" +
            ts +
            R"(","written_by":"agent","sections":{"what":"What we did.","reuse":"Reuse it."}},)"
            R"({"hash":"bare","source":"desktop_note","title":"T2","body":"Only text.",)"
            R"("occurred_at":"2026-01-01T00:00:00Z","redaction_summary":{},"previewed_at":")" +
            ts + R"("}],"refused":[]})");
    // Filtering sections affects the payload alone.
    EXPECT_EQ(open_store().find_note("n")->sections, n.sections)
        << "the stored note keeps its sections";
}

// After a send, the seed files, the notes and their place in the backup all have to go, with a
// journal line for each note so that a replay can finish the job.
TEST_F(ActionsTest, MarkUploadedDropsNotesSeedsAndJournalsThem) {
    auto a = make_note("a");
    a.seed_file = kSeedA;
    auto b = make_note("b");
    b.seed_file = kSeedB;
    auto c = make_note("c");
    c.seed_file = "notes.json";  // never a seed name: left alone
    auto d = make_note("d");
    // No such file is created below: a seed that is already gone counts as deleted and does not
    // fail the call.
    d.seed_file = "01JABCDEFGHJKMNPQRSTVWXYZ9.json";  // already gone
    NoteStore s = store_with({a, b, c, d, make_note("e")});
    spit(queue_dir() / kSeedA, "{}");
    spit(queue_dir() / kSeedB, "{}");
    spit(queue_dir() / "notes.json", "{}");

    // The repeated id and the unknown one add no journal line, which is why four are expected.
    ASSERT_TRUE(s.mark_uploaded({"a", "b", "c", "d", "a", "unknown"}, queue_dir()));
    EXPECT_FALSE(fs::exists(queue_dir() / kSeedA));
    EXPECT_FALSE(fs::exists(queue_dir() / kSeedB));
    EXPECT_TRUE(fs::exists(queue_dir() / "notes.json"));
    NoteStore r = open_store();
    ASSERT_EQ(r.file.notes.size(), 1u);
    EXPECT_EQ(r.file.notes[0].id, "e");
    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (JournalLine{1, JournalKind::Gone, clock, {s.key_of("a")}}));
    EXPECT_EQ(lines[3].keys, (std::vector<std::string>{s.key_of("d")}));
    // The backup is made equal to the new file, so the sent notes do not live on in it.
    EXPECT_EQ(slurp(store_dir() / "notes.json.bak"), slurp(store_dir() / "notes.json"));
}

// A store an earlier build wrote with two notes under one id: the payload
// sent the first, so only the first goes.
TEST_F(ActionsTest, MarkUploadedTakesOneNotePerId) {
    auto sent = make_note("a");
    auto unsent = make_note("a");
    unsent.text = "Never read, never sent";
    NoteStore s = store_with({sent, make_note("b"), unsent});
    // Naming the id twice must not take the second note under it either.
    ASSERT_TRUE(s.mark_uploaded({"a", "a"}, queue_dir()));
    NoteStore r = open_store();
    ASSERT_EQ(r.file.notes.size(), 2u);
    EXPECT_EQ(r.file.notes[0].id, "b");
    EXPECT_EQ(r.file.notes[1].text, "Never read, never sent");
}

// The same store when the app stopped between the send's journal line and
// the save: the replay takes the sent note alone, and each later twin gets
// an id of its own at once, so later actions name one note each.
TEST_F(ActionsTest, ASendLineReplayedOverTwinsTakesOnlyTheSentOne) {
    struct Case {
        const char* name;
        bool twin_shelved;
    };
    for (const Case c : {Case{"twin in the inbox", false}, Case{"twin on the shelf", true}}) {
        SCOPED_TRACE(c.name);
        // Both cases use the same data folder, so the first one's store and journal have to be
        // cleared before the second.
        fs::remove_all(data);
        auto unsent = make_note("a");
        unsent.text = "Never read, never sent";
        // "a-2" is already taken, so the twin has to move on to "a-3".
        NoteStore s = store_with({make_note("a"), make_note("a-2"), make_note("b")});
        if (c.twin_shelved) {
            unsent.skipped_at = 5;
            s.file.skipped.push_back(unsent);
        } else {
            s.file.notes.push_back(unsent);
        }
        ASSERT_TRUE(s.save());
        // Only the journal line is written and the note stays in the saved file, which is the
        // state a stop between the two steps leaves behind.
        ASSERT_TRUE(s.journal(JournalKind::Gone, clock, {s.key_of("a")}));

        // Opening the store replays the journal: it removes the first "a" and renames the twin
        // before the lists are looked at.
        NoteStore r = open_store();
        std::vector<std::string> live;
        for (const auto& n : r.file.notes) live.push_back(n.id);
        const auto& twins = c.twin_shelved ? r.file.skipped : r.file.notes;
        auto twin = std::find_if(twins.begin(), twins.end(), [](const WorkNote& n) {
            return n.text == "Never read, never sent";
        });
        ASSERT_NE(twin, twins.end()) << "the unsent twin was lost";
        EXPECT_EQ(twin->id, "a-3");
        const std::vector<std::string> want_live =
            c.twin_shelved ? std::vector<std::string>{"a-2", "b"}
                           : std::vector<std::string>{"a-2", "b", "a-3"};
        EXPECT_EQ(live, want_live);
        // Kept on disk: a plain reload sees the same ids with no journal.
        fs::remove(store_dir() / "deleted_keys.journal");
        NoteStore again = open_store();
        EXPECT_EQ(again.file.notes.size(), r.file.notes.size());
        EXPECT_EQ(again.file.skipped.size(), r.file.skipped.size());
        // The quotes make this match the bare id alone, not "a-3".
        EXPECT_EQ(slurp(store_dir() / "notes.json").find("\"a\""), std::string::npos);
    }
}

TEST_F(ActionsTest, ASeedThatCannotBeDeletedStopsEverything) {
    auto a = make_note("a");
    a.seed_file = kSeedA;
    NoteStore s = store_with({a});
    // A folder that is not empty sits where the seed file should be, so deleting the path as a
    // file fails.
    fs::create_directories(queue_dir() / kSeedA / "inside");
    auto up = s.mark_uploaded({"a"}, queue_dir());
    ASSERT_FALSE(up.has_value());
    EXPECT_EQ(up.error(), "Couldn't delete the sent seeds on this computer: Is a directory");
    auto sk = s.skip({"a"}, clock, queue_dir());
    EXPECT_EQ(sk.error(), "Couldn't delete the seed on this computer: Is a directory");
    // Seeds are deleted before the journal line and the save. A failure there leaves note and
    // journal untouched, so the action can be tried again.
    EXPECT_EQ(s.file.notes.size(), 1u);
    EXPECT_TRUE(journal_lines().empty());
}

// ---- The Skipped shelf and reading marks ----

TEST_F(ActionsTest, SkipMovesNotesOnceAndRemembersTheirKeys) {
    auto a = make_note("a");
    a.ticked = true;
    a.ticked_at = "2026-01-01T00:00:00Z";
    a.seed_file = kSeedA;
    // Keys that are empty or hold a space or a comma are left out of note_keys. Journal lines part
    // their fields with spaces, so "a b" could not be read back as one key.
    a.keys = {"k-1", "a b", "", "k-2"};
    a.work_keys = {"k-3", "x,y"};
    a.skip_reason = "upkeep";
    NoteStore s = store_with({a, make_note("b")});
    spit(queue_dir() / kSeedA, "{}");
    log.clear();

    // The repeated id moves the note once and the missing one is ignored; the answer names only
    // what was moved.
    auto moved = s.skip({"a", "missing", "a"}, clock, queue_dir());
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(*moved, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(fs::exists(queue_dir() / kSeedA));
    // The note's own key comes first, then its keys, then its work keys, each in stored order. The
    // single journal line and the remembered keys below use this same list.
    const std::vector<std::string> keys = {s.key_of("a"), "k-1", "k-2", "k-3"};
    EXPECT_EQ(s.note_keys(a), keys);
    EXPECT_EQ(journal_lines(), (std::vector<JournalLine>{{1, JournalKind::Skip, clock, keys}}));
    const WorkNote* shelved = on_shelf(s, "a");
    ASSERT_TRUE(shelved);
    EXPECT_FALSE(shelved->ticked);
    EXPECT_FALSE(shelved->ticked_at.has_value());
    // The shelved note must not point at the seed file that was just deleted.
    EXPECT_FALSE(shelved->seed_file.has_value());
    EXPECT_EQ(shelved->skipped_at, clock);
    // A reason the note already carried survives the move.
    EXPECT_EQ(shelved->skip_reason, "upkeep");
    for (const auto& k : keys) EXPECT_EQ(s.file.skipped_keys.at(k), clock);
    EXPECT_EQ(log, (std::vector<std::string>{"[stories] skip notes=1"}));
    // Opening replays the journal over the saved file, so equality also shows that replaying a
    // finished skip changes nothing.
    EXPECT_EQ(open_store().file, s.file);

    log.clear();
    EXPECT_TRUE(s.skip({"nothing"}, clock, queue_dir())->empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(ActionsTest, RestoreAndDeleteNowFromTheShelf) {
    auto a = make_note("a");
    a.keys = {"k-1"};
    a.previewed_at = "2026-01-01T00:00:00Z";
    a.summary = {{"link", 1}};
    NoteStore s = store_with({a, make_note("b")});
    s.file.seen = {"a", "b", "x"};
    // Without a queue folder there are no seed files to delete. The two notes get a journal line
    // each.
    ASSERT_TRUE(s.skip({"a", "b"}, 100, std::nullopt));
    clock += 50;

    // The answer lists the ids that could not be restored because they are no longer on the shelf.
    auto cleared = s.unskip_many({"missing", "a"}, 500);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(*cleared, (std::vector<std::string>{"missing"}));
    const WorkNote* back = s.find_note("a");
    ASSERT_TRUE(back);
    EXPECT_EQ(s.file.notes.back().id, "a");
    // The creation time is set to the time of the restore, so the note's age for expiry starts
    // again and it does not expire at once.
    EXPECT_EQ(back->created_at, 500);
    EXPECT_FALSE(back->skipped_at.has_value());
    EXPECT_FALSE(back->skip_reason.has_value());
    EXPECT_EQ(back->previewed_at, a.previewed_at);
    EXPECT_EQ(back->summary, a.summary);
    // The remembered keys must go along with the restore, or the note's own work would still count
    // as skipped. Those of "b" stay.
    EXPECT_FALSE(s.file.skipped_keys.contains(s.key_of("a")));
    EXPECT_FALSE(s.file.skipped_keys.contains("k-1"));
    EXPECT_TRUE(s.file.skipped_keys.contains(s.key_of("b")));

    // "a" is back in the inbox, and delete_now looks only at the shelf.
    EXPECT_EQ(s.delete_now("a", 600).error(), "This one was already cleared.");
    ASSERT_TRUE(s.delete_now("b", 600));
    // The plain id of the deleted note leaves the seen list, but its key stays among the skipped
    // ones, so the same work is still known.
    EXPECT_EQ(s.file.seen, (std::vector<std::string>{"a", "x"}));
    EXPECT_TRUE(s.file.skipped.empty());
    EXPECT_TRUE(s.file.skipped_keys.contains(s.key_of("b")));
    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].kind, JournalKind::Unskip);
    // Two lines for the skips and one for the restore come first, so the purge has number 4.
    EXPECT_EQ(lines[3], (JournalLine{4, JournalKind::Purge, 600, {s.key_of("b")}}));
    EXPECT_EQ(open_store().file, s.file);
}

TEST_F(ActionsTest, SeenListKnownAndToldMarks) {
    NoteStore s = open_store();
    // Fills the list to its limit of 8000, so that one more key has to push out the oldest.
    for (int i = 0; i < 8000; ++i) s.mark_seen("key-" + std::to_string(i));
    // A key that is already listed keeps its place and is not moved to the end.
    s.mark_seen("key-5");
    EXPECT_EQ(s.file.seen[5], "key-5");
    s.mark_seen("key-new");
    EXPECT_EQ(s.file.seen.size(), 8000u);
    EXPECT_EQ(s.file.seen.front(), "key-1");
    EXPECT_EQ(s.file.seen.back(), "key-new");

    s.file.seen = {"raw", s.key_of("keyed")};
    // The seen list matches a plain id or its key, but this map is searched by key only, so
    // "plain-skipped" stays unknown.
    s.file.skipped_keys = {{s.key_of("skipped"), 1}, {"plain-skipped", 1}};
    struct Case {
        const char* key;
        bool known;
    } cases[] = {{"raw", true},
                 {"keyed", true},
                 {"skipped", true},
                 {"plain-skipped", false},
                 {"new", false}};
    for (const auto& c : cases) EXPECT_EQ(s.known(c.key), c.known) << c.key;

    PendingWork w;
    // Listed with "s-b" first to show that the marks come out in sorted order. The "told:" prefix
    // keeps them apart from marks for the sessions themselves.
    w.session_prompts = {{"s-b", 1}, {"s-a", 2}};
    s.mark_told(w);
    EXPECT_EQ(s.file.seen, (std::vector<std::string>{"raw", s.key_of("keyed"), s.key_of("told:s-a"),
                                                     s.key_of("told:s-b")}));
}

TEST_F(ActionsTest, PreviewAndReadMarks) {
    NoteStore s = store_with({make_note("a"), make_note("b")});
    EXPECT_EQ(s.mark_previewed({"a", "zzz"}, 100).value(), 1u);
    // Counts only notes previewed for the first time: "a" keeps its time of 100 and "b" alone is
    // new.
    EXPECT_EQ(s.mark_previewed({"a", "b"}, 200).value(), 1u);
    EXPECT_EQ(s.find_note("a")->previewed_at, rfc3339(100));
    EXPECT_EQ(s.find_note("b")->previewed_at, rfc3339(200));
    EXPECT_EQ(s.mark_previewed({}, 300).value(), 0u);

    const std::string current = text_hash(s.find_note("a")->title, s.find_note("a")->text);
    // The caller sends the hash of what was on screen. If it is not the hash of the current text,
    // the note changed in between and is not marked as read.
    auto none = s.mark_read({{"a", text_hash("old", "version")}, {"missing", current}}, 400);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(s.find_note("a")->previewed_hash.has_value());
    auto read = s.mark_read({{"a", current}}, 500);
    EXPECT_EQ(*read, (std::vector<std::string>{"a"}));
    EXPECT_EQ(s.find_note("a")->previewed_hash, current);
    EXPECT_EQ(s.find_note("a")->previewed_at, rfc3339(500));
    auto again = s.mark_read({{"a", current}}, 600);
    // A note already read is still named in the answer, but nothing about it changes.
    EXPECT_EQ(*again, (std::vector<std::string>{"a"}));
    EXPECT_EQ(s.find_note("a")->previewed_at, rfc3339(500)) << "already read: time kept";
    EXPECT_EQ(open_store().file, s.file);
}

// ---- Expiry, room, prompt slots, upkeep ----

TEST_F(ActionsTest, ExpiryAtItsLimits) {
    const std::int64_t now = clock;
    // 1,209,600 seconds are 14 days. A note of exactly that age stays, and one second more removes
    // it.
    auto edge = make_note("edge", now - 1'209'600);
    auto old = make_note("old", now - 1'209'601);
    old.seed_file = kSeedA;
    auto ticked = make_note("ticked", now - 100 * 86400);
    // A ticked note stays in the inbox even at 100 days old.
    ticked.ticked = true;
    auto shelf_old = make_note("shelf_old");
    // The shelf keeps notes for 30 days, or 2,592,000 seconds, counted from the skip and not from
    // the creation time.
    shelf_old.skipped_at = now - 2'592'001;
    shelf_old.keys = {"k-s"};
    auto shelf_edge = make_note("shelf_edge");
    shelf_edge.skipped_at = now - 2'592'000;
    // Without a skip time there is no age to measure, so this one stays.
    auto shelf_never = make_note("shelf_never");
    NoteStore s = store_with({edge, old, ticked});
    s.file.skipped = {shelf_old, shelf_edge, shelf_never};
    s.file.seen = {"old", "shelf_old", "other"};
    // Skipped keys are remembered for 365 days, or 31,536,000 seconds, with the same rule at the
    // edge.
    s.file.skipped_keys = {{"k-year", now - 31'536'000}, {"k-older", now - 31'536'001}};
    ASSERT_TRUE(s.save());
    spit(queue_dir() / kSeedA, "{}");

    auto n = s.expire(now, queue_dir());
    ASSERT_TRUE(n.has_value()) << n.error();
    // Only the expired inbox note is counted, not the one purged from the shelf.
    EXPECT_EQ(*n, 1u);
    std::vector<std::string> ids;
    for (const auto& x : s.file.notes) ids.push_back(x.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"edge", "ticked"}));
    ids.clear();
    for (const auto& x : s.file.skipped) ids.push_back(x.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"shelf_edge", "shelf_never"}));
    // The plain id "old" is replaced by its key at the end of the list, so the expired work stays
    // known; the purged shelf note just loses its plain id.
    EXPECT_EQ(s.file.seen, (std::vector<std::string>{"other", s.key_of("old")}));
    EXPECT_EQ(s.file.skipped_keys,
              (std::map<std::string, std::int64_t>{{"k-year", now - 31'536'000}}));
    EXPECT_FALSE(fs::exists(queue_dir() / kSeedA));
    EXPECT_EQ(journal_lines(), (std::vector<JournalLine>{
                                   {1, JournalKind::Gone, now, {s.key_of("old")}},
                                   {2, JournalKind::Purge, now, {s.key_of("shelf_old"), "k-s"}},
                               }));
    EXPECT_EQ(open_store().file, s.file);
}

TEST_F(ActionsTest, ExpiryWithNothingToDoStillPrunesTheJournalAndSweepsTheQueue) {
    NoteStore s = store_with({make_note("fresh", clock)});
    const std::string saved = slurp(store_dir() / "notes.json");
    // One second more than the 365 days for which journal lines are kept.
    const std::int64_t year = 31'536'001;
    // The first line is a day too old. The second is exactly 365 days old and stays, so it alone
    // remains; the garbage line goes with the rewrite.
    spit(store_dir() / "deleted_keys.journal",
         "1 gone " + std::to_string(clock - year - 86400) + " k-a\n2 skip " +
             std::to_string(clock - year + 1) + " k-b\ngarbage line\n");
    // Queue files 15 days old go, seed-named or not; fresh files and folders stay.
    for (const char* name : {kSeedA, "stray.txt", kSeedB}) spit(queue_dir() / name, "{}");
    fs::create_directories(queue_dir() / "folder");
    const std::time_t fifteen_days_ago = ::time(nullptr) - 15 * 86400;
    struct utimbuf old_time {
        fifteen_days_ago, fifteen_days_ago
    };
    ::utime((queue_dir() / kSeedA).c_str(), &old_time);
    ::utime((queue_dir() / "stray.txt").c_str(), &old_time);
    ::utime((queue_dir() / "folder").c_str(), &old_time);
    // File times come from the real clock, so the sweep can find files 15 days old only when the
    // fixture's clock agrees with it.
    clock = ::time(nullptr);  // the sweep reads the clock, not `now`

    auto n = s.expire(1'800'000'000, queue_dir());
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(slurp(store_dir() / "notes.json"), saved);
    EXPECT_FALSE(fs::exists(store_dir() / "notes.json.bak")) << "nothing expired: no save";
    EXPECT_EQ(slurp(store_dir() / "deleted_keys.journal"),
              "2 skip " + std::to_string(1'800'000'000 - year + 1) + " k-b\n");
    EXPECT_FALSE(fs::exists(queue_dir() / kSeedA));
    EXPECT_FALSE(fs::exists(queue_dir() / "stray.txt"));
    EXPECT_TRUE(fs::exists(queue_dir() / kSeedB));
    EXPECT_TRUE(fs::exists(queue_dir() / "folder"));
}

// With no line to prune the file is not rewritten, so the junk line and the missing line feed at
// the end both survive.
TEST_F(ActionsTest, ExpiryLeavesAJournalWithoutOldLinesUntouched) {
    NoteStore s = open_store();
    const std::string text = "junk\n1 gone " + std::to_string(clock) + " k-a";
    spit(store_dir() / "deleted_keys.journal", text);
    ASSERT_TRUE(s.expire(clock, std::nullopt));
    EXPECT_EQ(slurp(store_dir() / "deleted_keys.journal"), text);
}

TEST_F(ActionsTest, MakeRoomEvictsTheOldestUnprotectedNote) {
    std::vector<WorkNote> notes;
    // 199 notes leave one place free below the limit of 200, so nothing is evicted and no journal
    // line is written.
    for (int i = 0; i < 199; ++i) notes.push_back(make_note("n" + std::to_string(i), 5000 + i));
    NoteStore s = store_with(notes);
    EXPECT_TRUE(s.make_room(clock).value());
    EXPECT_EQ(s.file.notes.size(), 199u);

    // 200 notes: the two oldest share a time and are behind protected ones.
    auto seed = make_note("seed", 1);
    seed.source = NoteSource::McpSeed;
    auto ticked = make_note("ticked", 1);
    ticked.ticked = true;
    auto imported = make_note("imported", 1);
    imported.imported = true;
    // Three protected notes, 195 newer ones and the two old ones below make 200. The protected
    // three are the oldest of all, so going by age alone would evict them.
    s.file.notes = {seed, ticked, imported};
    for (int i = 0; i < 195; ++i)
        s.file.notes.push_back(make_note("n" + std::to_string(i), 5000 + i));
    s.file.notes.push_back(make_note("first_oldest", 10));
    s.file.notes.push_back(make_note("second_oldest", 10));
    ASSERT_EQ(s.file.notes.size(), 200u);
    EXPECT_TRUE(s.make_room(clock).value());
    EXPECT_EQ(s.file.notes.size(), 199u);
    // On equal times the note that comes first in the list goes.
    EXPECT_FALSE(s.find_note("first_oldest"));
    EXPECT_TRUE(s.find_note("second_oldest"));
    EXPECT_EQ(journal_lines().back(),
              (JournalLine{1, JournalKind::Gone, clock, {s.key_of("first_oldest")}}));

    for (auto& n : s.file.notes) n.ticked = true;
    s.file.notes.push_back(make_note("last_ticked"));
    s.file.notes.back().ticked = true;
    // With every note ticked there is nothing to evict, so the answer is false and the list stays
    // as it is.
    EXPECT_FALSE(s.make_room(clock).value());
    EXPECT_EQ(s.file.notes.size(), 200u);
}

TEST_F(ActionsTest, PromptSlotsAreThreeALocalDay) {
    NoteStore s = open_store();
    std::vector<bool> got;
    // The fourth request of the day is a normal answer of false, not an error.
    for (int i = 0; i < 4; ++i) got.push_back(s.take_prompt_slot("2026-12-16").value());
    EXPECT_EQ(got, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(open_store().file.prompted, (std::vector<std::string>(3, "2026-12-16")));
    EXPECT_TRUE(s.take_prompt_slot("2026-12-17").value());
    // The list holds one date per slot taken, and a slot on a new day drops the dates of the day
    // before.
    EXPECT_EQ(s.file.prompted, (std::vector<std::string>{"2026-12-17"}));

    // A failed save does not take the slot.
    fs::remove(store_dir() / "notes.json");
    // A folder with something in it stands where the file should go, so the save cannot put its
    // new file there.
    fs::create_directories(store_dir() / "notes.json" / "x");
    EXPECT_FALSE(s.take_prompt_slot("2026-12-17").has_value());
    // The date added for the failed attempt has been taken out again, so the day still has two
    // slots left.
    EXPECT_EQ(s.file.prompted.size(), 1u);
}

TEST_F(ActionsTest, UpkeepShelving) {
    auto a = make_note("a");
    a.seed_file = kSeedA;
    NoteStore s = store_with({a});
    spit(queue_dir() / kSeedA, "{}");
    log.clear();
    ASSERT_TRUE(s.shelve_as_upkeep("a", clock));
    EXPECT_EQ(on_shelf(s, "a")->skip_reason, "upkeep");
    EXPECT_TRUE(fs::exists(queue_dir() / kSeedA)) << "upkeep shelving keeps the seed file";
    // The shelving goes through the ordinary skip, which logs its own line first.
    EXPECT_EQ(log, (std::vector<std::string>{"[stories] skip notes=1",
                                             "[stories] upkeep_shelved notes=1"}));

    log.clear();
    // With the file removed beforehand, finding it again below proves that this call saved. No
    // skip line is logged, since no note was moved.
    fs::remove(store_dir() / "notes.json");
    ASSERT_TRUE(s.shelve_as_upkeep("nowhere", clock));
    EXPECT_EQ(log, (std::vector<std::string>{"[stories] upkeep_shelved notes=1"}));
    EXPECT_TRUE(fs::exists(store_dir() / "notes.json")) << "saved even when no note had the id";
}
