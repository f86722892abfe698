// Chat-export cards into notes: what is passed over, the 150-per-import and
// 200-note limits, redaction of texts and project names, and the outcome.
#include "chat_export/scan.h"
#include "work_notes/import.h"
#include "work_notes_test_util.h"

namespace tolm::work_notes::store::testing {
namespace {

using chat_export::ChatCard;
using chat_export::ExportScan;
using chat_export::Vendor;
using import::ChatImportOutcome;

// Passed to each import as the current time, so an expected note time is this value less a known
// number of seconds.
constexpr std::int64_t kNow = 1'741'161'600;  // 2025-03-05T08:00:00Z

// A larger `n` gives an older card: card 1 starts 1000 seconds before `kNow`, card 3 starts 3000
// before. The id comes from vendor and number alone, so building the same card twice gives the
// same id, which the repeat import relies on. Acme stands in the first ask, so each card gives the
// redactor something to replace.
ChatCard card(int n, Vendor vendor = Vendor::Claude) {
    ChatCard c;
    c.id = chat_export::card_id(vendor, "conv-" + std::to_string(n));
    c.vendor = vendor;
    c.title = "Chat " + std::to_string(n);
    c.first_ask = "Help me plan the Acme launch checklist, step " + std::to_string(n);
    c.later_asks = {"What about the rollback plan?"};
    c.last_answer = "Here is the final checklist.";
    c.member_messages = 6;
    c.started_at = kNow - 1000 * n;
    return c;
}

// `eligible` is set apart from the number of cards, since an export can hold more usable chats
// than were kept. The totals agree with each other: 3 eligible plus 4 short plus 3 unreadable
// gives 10 conversations.
ExportScan scan_of(int cards, std::uint64_t eligible, Vendor vendor = Vendor::Claude) {
    ExportScan s;
    s.vendor = vendor;
    for (int i = 1; i <= cards; ++i) s.cards.push_back(card(i, vendor));
    s.eligible = eligible;
    s.conversations = eligible + 7;
    s.too_short = 4;
    s.unreadable = 3;
    return s;
}

class ChatImport : public StoreTest {
  protected:
    FakeRedactor terms;
    void SetUp() override {
        StoreTest::SetUp();
        clock = kNow;
        terms.terms = {{"Acme", "a client", "glossary_replace"},
                       {"Globex", "[client]", "glossary_block"}};
    }
    // The check is an EXPECT because an ASSERT returns without a value and so cannot stand in a
    // function that returns the store.
    NoteStore salted() {
        NoteStore s = open_store();
        EXPECT_TRUE(s.ensure_salt().has_value());
        return s;
    }
    // Puts notes straight into the open store's list, past the import and its limits, and saves
    // nothing itself.
    void fill(NoteStore& s, int n) {
        for (int i = 0; i < n; ++i) s.file.notes.push_back(make_note("n" + std::to_string(i)));
    }
};

TEST_F(ChatImport, CardsBecomeRedactedNotesOnce) {
    NoteStore s = salted();
    ExportScan scan = scan_of(3, 3);
    scan.cards[0].project_name = "Globex rebrand";
    // A project name of blanks counts as no project, so this card's note must end with none rather
    // than with an empty one.
    scan.cards[1].project_name = " \t ";
    scan.cards[2].project_name = "Acme site";
    auto out = s.chat_import_apply(scan, terms, kNow);
    ASSERT_TRUE(out.has_value()) << out.error();
    // Of the numbers, 10 is all conversations, 4 and 3 are the short and unreadable ones, and 197
    // is the room left: 200 less the three notes just added.
    EXPECT_EQ(*out, (ChatImportOutcome{Vendor::Claude, 3, false, false, 10, 4, 3, 197}));
    EXPECT_EQ(import::to_json(*out).dump(),
              R"({"vendor":"claude","added":3,"full":false,"more":false,"conversations":10,)"
              R"("short":4,"unreadable":3,"room":197})");

    const WorkNote* n = s.find_note(scan.cards[0].id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, "Help me plan the a client launch checklist, step 1");
    EXPECT_EQ(n->text.find("Acme"), std::string::npos);
    EXPECT_EQ(n->summary.at("glossary_replace"), 2u);
    EXPECT_EQ(n->project, "[client] rebrand");
    EXPECT_EQ(n->source_label, "Claude");
    EXPECT_TRUE(n->imported);
    EXPECT_FALSE(n->other_repo);
    // The note is dated by the start of the chat, 1000 seconds back for card 1, while its creation
    // time is that of the import.
    EXPECT_EQ(n->occurred_at, rfc3339(kNow - 1000));
    EXPECT_EQ(n->created_at, kNow);
    EXPECT_FALSE(n->tool);
    EXPECT_FALSE(n->reference);
    EXPECT_TRUE(n->keys.empty());
    EXPECT_FALSE(s.find_note(scan.cards[1].id)->project);
    EXPECT_EQ(s.find_note(scan.cards[2].id)->project, "a client site");
    EXPECT_TRUE(s.known(scan.cards[0].id));
    EXPECT_EQ(log.back(), "[stories] chat_import added=3 short=4 unreadable=3");

    // Saved: the notes are there after a reopen.
    EXPECT_EQ(open_store().file.notes.size(), 3u);

    // The same export again: nothing added, nothing marked, the line written.
    const auto seen_before = s.file.seen;
    // Emptied so that the last line read below can only come from the second import.
    log.clear();
    auto again = s.chat_import_apply(scan, terms, kNow);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->added, 0u);
    EXPECT_EQ(s.file.seen, seen_before);
    EXPECT_EQ(log.back(), "[stories] chat_import added=0 short=4 unreadable=3");

    // A card held on the Skipped shelf under its id is passed over too.
    ExportScan shelved = scan_of(4, 4);
    // Cards 1 to 3 are notes already, so card 4 is the one that could still be added. A count of 0
    // therefore shows that the shelf is looked at too.
    WorkNote held = make_note(shelved.cards[3].id);
    s.file.skipped.push_back(held);
    auto r = s.chat_import_apply(shelved, terms, kNow);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->added, 0u);
}

TEST_F(ChatImport, LimitsOfTheStoreAndOfOneImport) {
    struct Case {
        const char* name;
        int notes_before;
        int cards;
        std::uint64_t eligible;
        std::uint64_t added;
        bool full;
        bool more;
        std::uint64_t room;
    };
    // What is added is the least of the cards given, 150 and the room before; `full` means no room
    // is left, and `more` that eligible chats outnumber those added. In the first row 200 - 195
    // leaves room for 5 of 20, so both are true. In the fifth all 10 cards go in, yet 30 were
    // eligible, so `more` still holds.
    const Case cases[] = {
        {"195 notes and 20 new cards", 195, 20, 20, 5, true, true, 0},
        {"150 cards and room, the reader kept them all", 0, 150, 150, 150, false, false, 50},
        {"150 cards kept of more found", 0, 150, 170, 150, false, true, 50},
        {"160 cards given: stops at 150", 0, 160, 160, 150, false, true, 50},
        {"a full store, cards kept to its room", 190, 10, 30, 10, true, true, 0},
        {"the store already full", 200, 3, 3, 0, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the notes saved by the case before would be opened again and add to
        // `notes_before`.
        fs::remove_all(data);
        NoteStore s = salted();
        fill(s, c.notes_before);
        auto out = s.chat_import_apply(scan_of(c.cards, c.eligible), terms, kNow);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(out->added, c.added);
        EXPECT_EQ(out->full, c.full);
        EXPECT_EQ(out->more, c.more);
        EXPECT_EQ(out->room, c.room);
        EXPECT_EQ(s.file.notes.size(), static_cast<std::size_t>(c.notes_before) + c.added);
    }
}

TEST_F(ChatImport, VendorsAndAFailedSave) {
    NoteStore s = salted();
    auto gpt = s.chat_import_apply(scan_of(1, 1, Vendor::ChatGpt), terms, kNow);
    ASSERT_TRUE(gpt.has_value());
    EXPECT_EQ(import::to_json(*gpt)["vendor"], "chatgpt");
    EXPECT_EQ(s.file.notes.back().source_label, "ChatGPT");

    // An outcome that no import has filled in has no vendor, and its JSON says null rather than
    // naming one.
    ChatImportOutcome unknown;
    EXPECT_TRUE(import::to_json(unknown)["vendor"].is_null());

    // A save that cannot be written fails the import; the notes stay in memory.
    fs::remove_all(store_dir());
    // A plain file where the folder should be makes the write fail whatever rights the test runs
    // with.
    spit(store_dir(), "not a folder");
    auto failed = s.chat_import_apply(scan_of(2, 2), terms, kNow);
    EXPECT_FALSE(failed.has_value());
    // One ChatGPT note and two Claude notes: card 1 of each vendor has its own id, so neither
    // hides the other.
    EXPECT_EQ(s.file.notes.size(), 3u);
}

}  // namespace
}  // namespace tolm::work_notes::store::testing
