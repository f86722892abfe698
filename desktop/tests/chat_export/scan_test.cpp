// The quick look and the scan over whole archives built at run time: which
// app and format they report, the exact sentence of every refusal, the
// counts and cards of an import, and the progress reports.
#include "chat_export/scan.h"

// The case tables name only the fields that matter for each row.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "chat_export_builder.h"
#include "story_test_util.h"
#include "zip_writer.h"

namespace {

using namespace tolm::chat_export;
using K = ExportError::Kind;
namespace fs = std::filesystem;
namespace build = chat_export_builder;

const std::string kProjects = R"([{"uuid":"p1","name":"Launch"},{"uuid":"p2","name":"Docs"}])";

// One human message as JSON. The number makes each message distinct, which lets the scan test tell
// that first_ask came from part 0.
std::string ask(int i) {
    return R"({"sender":"human","text":"please look at part )" + std::to_string(i) +
           R"( of this"})";
}

// The members are pasted in as raw JSON and followed by a comma, so the string must hold at least
// one member and no outer braces. Five asks are enough for the scan to count the conversation as
// eligible, where a single ask is too short.
std::string claude_conv(const std::string& members) {
    std::string msgs;
    for (int i = 0; i < 5; ++i) msgs += (i ? "," : "") + ask(i);
    return "{" + members + R"(,"chat_messages":[)" + msgs + "]}";
}

// Joins n generated items into a JSON array. The index passed to the callback starts at 0, so the
// 26th item is the one with i equal to 25.
std::string list_of(int n, const std::function<std::string(int)>& one) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + one(i);
    return s + "]";
}

// Random digits, so the entry packs no better than its budget allows.
std::string digits(std::size_t n) {
    std::string s = build::letters(n, 7);
    // Folds lowercase letters onto digits by their place in the alphabet, modulo 10: 'a' and 'k'
    // both become '0', and 'l' becomes '1'.
    for (auto& c : s) c = static_cast<char>('0' + (c - 'a') % 10);
    return s;
}

class ExportFiles : public ::testing::Test {
  protected:
    story_test::TempDir tmp;
    // Numbers the archives so that several made in one test get different names and none
    // overwrites another. The raw archives of the damaged-entry test draw on the same counter.
    int made = 0;

    fs::path zip(const build::Files& files) {
        fs::path p = tmp.path / ("export-" + std::to_string(made++) + ".zip");
        EXPECT_TRUE(build::write_zip(p, files));
        return p;
    }
};

// A success turns into a fixed word that equals no refusal, so one string comparison covers both
// outcomes and a wrong success shows up readably.
std::string sentence(const std::expected<ExportInfo, ExportError>& r) {
    return r ? std::string("(info)") : r.error().message();
}

TEST_F(ExportFiles, QuickLookNamesTheAppFormatAndProjects) {
    struct Case {
        const char* name;
        build::Files files;
        // When set, the whole info must match and the error field is ignored; when empty, the
        // exact refusal sentence is compared instead.
        std::optional<ExportInfo> info;
        std::string error;  // the sentence, when there is no info
    };
    const std::string claude_p = claude_conv(R"("uuid":"a","project":{"uuid":"p1"})");
    // The mapping member marks a ChatGPT conversation. A well-formed projects.json beside it is
    // ignored and no projects are reported, but one that is not a list refuses the export, and the
    // sentence then names Claude.
    const std::string chatgpt = R"([{"id":"g","mapping":{}}])";
    // Several rows sit right at a limit. The only project link is in the 26th conversation, beyond
    // what the quick look examines, so projects_linked stays false. The nesting is 129 levels, one
    // more than the 128 allowed. The number runs to 3 MiB of digits, and the 100,000-letter name
    // moves the break beyond the first chunk.
    const Case cases[] = {
        {"empty claude export",
         {{"conversations.json", "[]"}, {"users.json", "[]"}, {"projects.json", kProjects}},
         ExportInfo{Vendor::Claude,
                    "conversations.json with chat_messages, projects.json, no conversations",
                    {{"p1", "Launch"}, {"p2", "Docs"}},
                    false}},
        {"only an empty list",
         {{"conversations.json", "[]"}},
         std::nullopt,
         "Couldn\u2019t read this export (unknown app, format seen: an empty conversations.json). "
         "Nothing was added."},
        {"top value an object",
         {{"conversations.json", R"({"chats":[]})"}},
         std::nullopt,
         "Couldn\u2019t read this export (unknown app, format seen: conversations.json that "
         "isn\u2019t a list of chats). Nothing was added."},
        {"conversations without messages members",
         {{"conversations.json", R"([{"id":"1","title":"t","messages":[]}])"}},
         std::nullopt,
         "Couldn\u2019t read this export (unknown app, format seen: conversations with id, title, "
         "messages). Nothing was added."},
        {"claude with a project link",
         {{"conversations.json", "[" + claude_p + "]"}, {"projects.json", kProjects}},
         ExportInfo{Vendor::Claude,
                    "conversations.json with chat_messages, projects.json",
                    {{"p1", "Launch"}, {"p2", "Docs"}},
                    true}},
        {"project link only in the 26th",
         {{"conversations.json",
           list_of(26, [&](int i) { return i == 25 ? claude_p : claude_conv(R"("uuid":"x")"); })},
          {"projects.json", kProjects}},
         ExportInfo{Vendor::Claude,
                    "conversations.json with chat_messages, projects.json",
                    {{"p1", "Launch"}, {"p2", "Docs"}},
                    false}},
        {"chatgpt with a projects.json",
         {{"conversations.json", chatgpt}, {"projects.json", kProjects}},
         ExportInfo{Vendor::ChatGpt, "conversations.json with a mapping tree", {}, false}},
        {"chatgpt with a bad projects.json",
         {{"conversations.json", chatgpt}, {"projects.json", R"({"p":1})"}},
         std::nullopt,
         "Couldn\u2019t read this export (Claude, format seen: projects.json that isn\u2019t a "
         "list of Projects). Nothing was added."},
        {"cut off after the first conversation",
         {{"conversations.json", "[" + claude_conv(R"("uuid":"a")") + R"(,{"uuid":)"}},
         std::nullopt,
         "Couldn\u2019t read this export (Claude, format seen: conversations.json with "
         "chat_messages, cut off part-way). Nothing was added."},
        {"cut off inside the second conversation's messages",
         {{"conversations.json",
           "[" + claude_conv(R"("uuid":"a")") +
               R"(,{"uuid":"b","name":"Half","chat_messages":[{"sender":"hu)"}},
         std::nullopt,
         "Couldn\u2019t read this export (Claude, format seen: conversations.json with "
         "chat_messages, cut off part-way). Nothing was added."},
        {"cut off inside the second conversation, past the first chunk",
         {{"conversations.json",
           "[" + claude_conv(R"("uuid":"a","name":")" + build::letters(100'000) + "\"") +
               R"(,{"uuid":"b","name":"Ha)"}},
         std::nullopt,
         "Couldn\u2019t read this export (Claude, format seen: conversations.json with "
         "chat_messages, cut off part-way). Nothing was added."},
        {"too deep",
         {{"conversations.json", std::string(129, '[') + std::string(129, ']')}},
         std::nullopt,
         "Couldn\u2019t read this export (unknown app, format seen: JSON nested more than 128 "
         "levels deep). Nothing was added."},
        {"a number megabytes long",
         {{"conversations.json", R"([{"uuid":"n","x":1)" + digits(3 << 20) + "}]"}},
         std::nullopt,
         "Couldn\u2019t read this export (unknown app, format seen: conversations.json that "
         "isn\u2019t a list of chats). Nothing was added."},
        {"no conversations.json",
         {{"chat.html", "<html>"}},
         std::nullopt,
         "This isn\u2019t a Claude or ChatGPT export. Choose the .zip from the export email. "
         "Nothing was added."},
    };
    // Each row gets its own archive, and the row's name is added to every failure, since the loop
    // gives no other hint of which one failed.
    for (const auto& c : cases) {
        auto got = inspect(zip(c.files));
        if (c.info) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
            EXPECT_EQ(*got, *c.info) << c.name;
        } else {
            EXPECT_EQ(sentence(got), c.error) << c.name;
        }
    }
}

// Wherever a Claude export breaks off after its first whole conversation,
// the quick look says so in the member's words, naming the app.
TEST_F(ExportFiles, BrokenOffAnywhereInTheSecondConversation) {
    const std::string first = claude_conv(R"("uuid":"a","name":"First","created_at":1700000000)");
    const std::string second =
        claude_conv(R"("uuid":"b","name":"Second \u00e9 caf\u00e9","created_at":1700000500.5,)"
                    R"("project":{"uuid":"p1"},"flag":true,"none":null)");
    const std::string whole = "[" + first + "," + second + "]";
    const std::string want =
        "Couldn\u2019t read this export (Claude, format seen: conversations.json with "
        "chat_messages, cut off part-way). Nothing was added.";
    // The shortest cut keeps the opening bracket, the first conversation and the comma, which is
    // first.size() + 2 bytes. The longest drops the last two bytes, so the second conversation
    // never gets its closing brace and every cut must give the same sentence.
    for (std::size_t end = first.size() + 2; end < whole.size() - 1; ++end) {
        const std::string cut = whole.substr(0, end);
        EXPECT_EQ(sentence(inspect(zip({{"conversations.json", cut}}))), want) << cut;
    }
}

TEST_F(ExportFiles, QuickLookOfWhatIsNoZip) {
    fs::path p = tmp.path / "notzip.zip";
    std::ofstream(p, std::ios::binary) << build::letters(4096);
    EXPECT_EQ(sentence(inspect(p)),
              "This isn\u2019t a Claude or ChatGPT export. Choose the .zip from the export email. "
              "Nothing was added.");
    // A file that cannot be opened is kept apart from one that opens but is no zip, so the kind is
    // checked here and not the sentence.
    EXPECT_EQ(inspect(tmp.path / "missing.zip").error().kind, K::OpenFailed);
}

// Compares the dumped text rather than parsed values, because the order of the members is part of
// what is checked. A project's id comes before its name, and projects_linked comes last.
TEST_F(ExportFiles, InfoCrossesTheBridgeInItsOrder) {
    ExportInfo info{Vendor::Claude, "f", {{"p1", "Launch"}}, true};
    EXPECT_EQ(info.to_json().dump(),
              R"({"vendor":"claude","format":"f","projects":[{"id":"p1","name":"Launch"}],)"
              R"("projects_linked":true})");
}

std::expected<ExportScan, ExportError> scan_all(
    const fs::path& p, std::function<bool(const std::string&)> known = {}) {
    // Calling an empty std::function throws, so a missing filter becomes one that knows no
    // conversation.
    if (!known) known = [](const std::string&) { return false; };
    return scan(p, ScanFilter{}, 200, std::move(known));
}

TEST_F(ExportFiles, ScanJudgesHowTheReadingEnded) {
    struct Case {
        const char* name;
        build::Files files;
        std::optional<ExportError> error;  // none: a result
        // Refusal rows leave this out; the app expected in a refusal is part of the error itself.
        std::optional<Vendor> vendor = std::nullopt;
    };
    const std::string one = claude_conv(R"("uuid":"a","created_at":5)");
    // The rows show where the app named in an error comes from. A users.json or chat.html beside
    // the list is enough for a guess, even when the JSON is too deep or its conversations name no
    // app. A break in the first conversation leaves no app to name, while a break in the second
    // keeps what the first one showed. Three MiB of spaces pack so tightly that the entry goes
    // over budget.
    const Case cases[] = {
        {"over budget",
         {{"conversations.json", "[" + std::string(3 << 20, ' ') + "]"}},
         ExportError{K::OverBudget, {}, {}}},
        {"nested too deep under a vendor guess",
         {{"conversations.json", std::string(200, '[')}, {"users.json", "[]"}},
         ExportError{K::CouldNotRead, "JSON nested more than 128 levels deep", Vendor::Claude}},
        {"cut off in the first conversation",
         {{"conversations.json", R"([{"uuid":"a","chat_messages":[)"}},
         ExportError{K::CouldNotRead, "conversations.json that isn\u2019t a list of chats", {}}},
        {"cut off in the second, with projects.json",
         {{"conversations.json", "[" + one + ",{"}, {"projects.json", "[]"}},
         ExportError{K::CouldNotRead,
                     "conversations.json with chat_messages, projects.json, cut off part-way",
                     Vendor::Claude}},
        {"empty, no sign",
         {{"conversations.json", " [ ] "}},
         ExportError{K::CouldNotRead, "an empty conversations.json", {}}},
        {"empty, chatgpt signs",
         {{"conversations.json", "[]"}, {"chat.html", "x"}, {"user.json", "{}"}},
         std::nullopt,
         Vendor::ChatGpt},
        {"no vendor named",
         {{"conversations.json", R"([{"uuid":"a","turns":[]}])"}, {"chat.html", "x"}},
         ExportError{K::CouldNotRead, "conversations with uuid, turns", Vendor::ChatGpt}},
        {"a claude export",
         {{"conversations.json", "[" + one + "]"}},
         std::nullopt,
         Vendor::Claude},
    };
    for (const auto& c : cases) {
        auto got = scan_all(zip(c.files));
        if (c.error) {
            ASSERT_FALSE(got.has_value()) << c.name;
            // Compares the whole error, including the app it names, so the right kind with the
            // wrong app still fails.
            EXPECT_EQ(got.error(), *c.error) << c.name << ": " << got.error().message();
        } else {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
            EXPECT_EQ(got->vendor, c.vendor) << c.name;
        }
    }
}

// The list holds one conversation for each outcome, so the five counters of 1 add up to the 5
// conversations. One counted twice, or dropped without a count, would break the sum.
TEST_F(ExportFiles, ScanCountsEveryConversationOnce) {
    // eligible, short, outside (no time), unreadable (no vendor), known.
    const std::string json = "[" + claude_conv(R"("uuid":"new","created_at":7)") + "," +
                             R"({"uuid":"short","created_at":7,"chat_messages":[)" + ask(1) +
                             "]}," + claude_conv(R"("uuid":"timeless")") + "," +
                             R"({"uuid":"nothing","created_at":7},)" +
                             claude_conv(R"("uuid":"old","created_at":7)") + "]";
    fs::path p = zip({{"conversations.json", json}, {"projects.json", kProjects}});
    // The filter is asked about card ids, which are built from the app and the conversation's
    // uuid. Comparing with the bare "old" would never match, and the known conversation would be
    // counted as eligible.
    auto got =
        scan_all(p, [](const std::string& id) { return id == card_id(Vendor::Claude, "old"); });
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->format, "conversations.json with chat_messages, projects.json");
    EXPECT_EQ(got->conversations, 5u);
    EXPECT_EQ(got->eligible, 1u);
    EXPECT_EQ(got->too_short, 1u);
    EXPECT_EQ(got->outside, 1u);
    EXPECT_EQ(got->unreadable, 1u);
    EXPECT_EQ(got->known, 1u);
    ASSERT_EQ(got->cards.size(), 1u);
    EXPECT_EQ(got->cards[0].id, card_id(Vendor::Claude, "new"));
    EXPECT_EQ(got->cards[0].first_ask, "please look at part 0 of this");

    // Room bounds the cards, and never more than 150 are kept.
    auto many = zip({{"conversations.json", list_of(160, [](int i) {
                          return claude_conv(R"("uuid":"c)" + std::to_string(i) +
                                             R"(","created_at":)" + std::to_string(100 + i));
                      })}});
    auto all = scan(many, ScanFilter{}, 1000, [](const std::string&) { return false; });
    ASSERT_TRUE(all.has_value());
    // Eligible counts all 160 conversations, although only 150 cards are kept; the limit must not
    // shorten the count.
    EXPECT_EQ(all->eligible, 160u);
    ASSERT_EQ(all->cards.size(), 150u);
    // The first card starts at 100 + 159 = 259, so the cards run newest first and the ones dropped
    // at the limit are not simply the last ones read. Room is 1000 here, which leaves 150 as the
    // bound that applies.
    EXPECT_EQ(all->cards.front().started_at, 259);
    auto few = scan(many, ScanFilter{}, 4, [](const std::string&) { return false; });
    EXPECT_EQ(few->cards.size(), 4u);
}

TEST_F(ExportFiles, ProgressAfterEvery4MiBAndNoneAtTheEnd) {
    // Ten MiB pass the 4 MiB mark and the 8 MiB mark, which makes two reports. Three MiB reach no
    // mark, so a small export finishes without a report.
    for (auto [mib, reports] : {std::pair{10, 2}, {3, 0}}) {
        fs::path p = zip({{"conversations.json", build::claude_text(std::size_t(mib) << 20)}});
        std::vector<Progress> seen;
        auto got = scan(
            p, ScanFilter{}, 150, [](const std::string&) { return false; },
            [&](Progress pr) { seen.push_back(pr); });
        ASSERT_TRUE(got.has_value()) << got.error().message();
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(reports)) << mib;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // Report i belongs to the mark at (i + 1) times 4 MiB: 4,194,304 bytes for the first
            // and 8,388,608 for the second. Reading goes in chunks, so a report may come a little
            // past its mark, but by less than two chunks.
            EXPECT_GE(seen[i].read, (i + 1) * (4u << 20));
            EXPECT_LT(seen[i].read, (i + 1) * (4u << 20) + kChunk * 2);
            // A total equal to the bytes read would be a report at the very end, which must not
            // happen.
            EXPECT_GT(seen[i].total, seen[i].read);
        }
    }
}

// Archives whose bytes do not match what their directory says: the quick
// look and the scan both call them damaged, even where the JSON inside
// reads as a whole document.
TEST_F(ExportFiles, ADamagedEntryIsADamagedZipWhateverItsJson) {
    const std::string json = "[" + claude_conv(R"("uuid":"a","created_at":5)") + "]";
    // Builds the archive entry by entry, so that its headers can disagree with its bytes, which
    // the ordinary builder is not used for. The users.json beside the entry is a sign of Claude,
    // so the error can name the app even when the conversations cannot be reached.
    auto raw = [&](zip_test::Entry e, const std::function<void(std::string&)>& spoil = {}) {
        std::string bytes = zip_test::build({std::move(e), zip_test::Entry{"users.json", "[]"}});
        // Runs on the finished bytes, after the checksum was worked out, so a change made here
        // leaves the two in disagreement.
        if (spoil) spoil(bytes);
        fs::path p = tmp.path / ("raw-" + std::to_string(made++) + ".zip");
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    };
    // The spoiled byte turns "please" into "pLease", which keeps the JSON valid, so only the
    // checksum can give the damage away. In the last row the text is also whole, but the declared
    // size is twice its length.
    struct Case {
        const char* name;
        fs::path file;
    } cases[] = {
        {"no local header", raw({"conversations.json", json, 0, 0, std::nullopt, false})},
        {"a bad checksum", raw({"conversations.json", json},
                               [](std::string& b) { b[b.find("please look") + 1] = 'L'; })},
        {"stored, declaring twice its size",
         raw({"conversations.json", json, 0, 0, static_cast<std::uint32_t>(2 * json.size())})},
    };
    // One error for all three rows and for both readers: the quick look and the scan must not
    // disagree about the same file.
    const ExportError damaged{K::CouldNotRead, "a damaged zip", Vendor::Claude};
    for (const auto& c : cases) {
        auto looked = inspect(c.file);
        ASSERT_FALSE(looked.has_value()) << c.name;
        EXPECT_EQ(looked.error(), damaged) << c.name << ": " << looked.error().message();
        auto scanned = scan_all(c.file);
        ASSERT_FALSE(scanned.has_value()) << c.name;
        EXPECT_EQ(scanned.error(), damaged) << c.name << ": " << scanned.error().message();
    }
    // The same entry, sound, reads; sound but broken off in its second
    // conversation, it is cut off, not damaged.
    EXPECT_TRUE(inspect(raw({"conversations.json", json})).has_value());
    // Removes the closing bracket and adds the start of a second conversation. The archive is
    // built around this shortened text, so its sizes and checksum are right and only the JSON is
    // broken off.
    const std::string cut = json.substr(0, json.size() - 1) + R"(,{"uuid":"b","chat_mess)";
    EXPECT_EQ(sentence(inspect(raw({"conversations.json", cut}))),
              "Couldn\u2019t read this export (Claude, format seen: conversations.json with "
              "chat_messages, cut off part-way). Nothing was added.");
}

TEST_F(ExportFiles, ReadingChangesNothingOnDisk) {
    // The archive is made read-only before it is read, so both readers have to manage without
    // write access to it.
    fs::path p =
        zip({{"conversations.json", "[" + claude_conv(R"("uuid":"a","created_at":5)") + "]"}});
    ::chmod(p.c_str(), 0444);
    struct stat before {};
    ::stat(p.c_str(), &before);
    // Counts only what lies directly in the temporary folder, where a lock file or an unpacked
    // copy beside the archive would appear.
    const auto entries = [&] {
        std::size_t n = 0;
        for (auto& e : fs::directory_iterator(tmp.path)) (void)e, ++n;
        return n;
    };
    const std::size_t files = entries();
    ASSERT_TRUE(inspect(p).has_value());
    ASSERT_TRUE(scan_all(p).has_value());
    struct stat after {};
    ::stat(p.c_str(), &after);
    // Seconds and nanoseconds are both compared, since a rewrite within the same second would
    // change only the nanoseconds.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(entries(), files);
}

}  // namespace
