// The three agent writers: prompts byte for byte, the readers' limits and
// rules, redaction of what comes back, and the card rewrite.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "base/hex.h"
#include "work_notes/storydraft.h"
#include "work_notes/themes.h"
#include "work_notes/writeup.h"
#include "work_notes_test_util.h"

namespace tolm::work_notes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
// Stands where an address or a token was taken out; a blocked term becomes "[client]" instead.
const std::string R = "\u2039redacted\u203a";

// Reads from the source tree. A missing fixture comes back empty and so fails the comparison with
// the prompt.
std::string fixture(const char* name) {
    return store::testing::slurp(fs::path(TOLM_SOURCE_DIR) / "desktop/tests/work_notes/fixtures" /
                                 name);
}

// Builds the real redaction engine with one blocked term. The term list carries a hex SHA-256 of
// the salt, a colon and the lower-case word, so the digest here must be made in just that way or
// "acme" would not be recognized.
redact::RedactionConfig cfg() {
    auto digest = [](std::string_view t) {
        std::string in = "salt:" + std::string(t);
        std::uint8_t md[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), md);
        return hex_encode(std::span<const std::uint8_t>(md, sizeof md));
    };
    redact::TermsResponse t{"v1", "salt", 2, {{digest("acme"), "block", std::nullopt}}, false};
    return *redact::RedactionConfig::from_terms(t, "/home/ann");
}

// ---- Write-up ----

TEST(WriteUpWriter, PromptMatchesFixture) {
    auto c = cfg();
    // The title carries an address and the text a path under the configured home folder, so the
    // fixture also pins how both are redacted before the prompt reaches an agent.
    auto p = writeup::writeup_prompt_for(
        "Fix ann@example.com login", "We moved /home/ann/app/x.rs\nWhat I asked for: speed it up",
        &c);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, fixture("writeup_prompt.txt"));
    // Without a word list no prompt is made at all, since the text could not be redacted.
    EXPECT_EQ(writeup::writeup_prompt_for("t", "x", nullptr).error(), writeup::kNoWordList);
    // The exact lengths catch an accidental edit of either schema.
    EXPECT_EQ(writeup::kClaudeSchema.size(), 280u);
    EXPECT_EQ(writeup::kCodexSchema.size(), 363u);
}

TEST(WriteUpWriter, ReadsFieldsWithinLimits) {
    using agent::CodingAgent;
    // Title and what_happened are both required, and a title of blanks counts as missing.
    EXPECT_FALSE(writeup::writeup_from(json{{"title", "   "}, {"what_happened", "x"}},
                                       CodingAgent::ClaudeCode));
    EXPECT_FALSE(writeup::writeup_from(json{{"title", "t"}}, CodingAgent::ClaudeCode));
    json qs = json::array({"one", " ", "two", 3, "three", "", "four", "five", "six"});
    auto w = writeup::writeup_from(
        json{{"title", "  T  "}, {"what_happened", std::string(3000, 'w')}, {"open_questions", qs}},
        CodingAgent::Codex);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "T");
    // Blanks and non-strings are dropped before the cap of five is applied. Capping first would
    // have left just "one", "two" and "three"; this way "six" is the one cut off.
    EXPECT_EQ(w->open_questions, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    // The limit includes the ellipsis, so 1999 of the 3000 letters remain.
    EXPECT_EQ(store::char_count(w->what_happened), 2000u);
    EXPECT_TRUE(w->what_happened.ends_with("\u2026"));
    EXPECT_EQ(w->agent, CodingAgent::Codex);

    // Through Claude Code's envelope, and a failure in the agent's wording.
    cli::seam().runner = [](auto&&...) {
        return pr::BoundedRun{
            pr::BoundedRun::Kind::Output,
            R"({"result":"Sure: {\"title\":\"Cache\",\"what_happened\":\"Moved.\"}"})"};
    };
    // The envelope's result is prose with a JSON object inside it, and the reader has to find the
    // object after "Sure: ".
    auto ok = writeup::run_writeup_by(CodingAgent::ClaudeCode, {"/bin/true", std::nullopt}, "p");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->title, "Cache");
    cli::seam().runner = [](auto&&...) { return pr::BoundedRun::failed(); };
    EXPECT_EQ(
        writeup::run_writeup_by(CodingAgent::ClaudeCode, {"/bin/true", std::nullopt}, "p").error(),
        writeup::kCouldNotWriteUp);
    // The runner still fails here; the message names the agent that was asked.
    EXPECT_EQ(writeup::run_writeup_by(CodingAgent::Codex, {"/bin/true", std::nullopt}, "p").error(),
              "Codex couldn't write this one up. Your card is unchanged.");
    // The seam is shared by the whole process, so the default is put back for the tests that
    // follow.
    cli::seam() = cli::RunSeam{};
}

// Borrows the store fixture under a suite name of its own.
class RewriteTest : public store::testing::StoreTest {};

TEST_F(RewriteTest, RewritesRedactedAndRefusesAChangedCard) {
    auto note = store::testing::make_note("n1");
    // Starts the card ticked and previewed with a count of its own, so the test can tell what a
    // rewrite resets and what it keeps.
    note.ticked = true;
    note.ticked_at = "2026-01-01T00:00:00Z";
    note.previewed_hash = "abc";
    note.summary["link"] = 2;
    auto s = store_with({note});
    // Identifies the text the agent was given. The rewrite goes ahead when the card still has this
    // hash, so an edit made while the agent was working is not overwritten.
    const std::string hash = store::text_hash(note.title, note.text);
    auto c = cfg();
    writeup::WriteUp w;
    w.title = "Acme checkout";
    w.what_happened = "Token sk-abcdefghijklmnop1234 rotated for acme.";
    w.agent = agent::CodingAgent::Codex;

    // Edited meanwhile: refused, and the edit stays.
    ASSERT_TRUE(s.edit("n1", "Edited", "Mine"));
    auto refused = s.rewrite_by_agent("n1", hash, w, c, clock);
    EXPECT_EQ(refused.error(), writeup::kCardChanged);
    EXPECT_EQ(s.find_note("n1")->title, "Edited");
    EXPECT_FALSE(s.rewrite_by_agent("missing", hash, w, c, clock));

    auto fresh = s.find_note("n1");
    // The same write-up is accepted once the hash is that of the edited card.
    auto r = s.rewrite_by_agent("n1", store::text_hash(fresh->title, fresh->text), w, c, clock);
    ASSERT_TRUE(r) << r.error();
    // The term was listed in lower case, so matching ignores case.
    EXPECT_EQ(r->title, "[client] checkout");
    EXPECT_EQ(r->text.find("sk-abc"), std::string::npos);
    EXPECT_NE(r->text.find(R), std::string::npos);
    // The tick and the preview were given to the old wording and do not carry over to text the
    // user has not seen.
    EXPECT_FALSE(r->ticked);
    EXPECT_FALSE(r->ticked_at);
    EXPECT_FALSE(r->previewed_hash);
    EXPECT_EQ(r->written_by, story_seeds::WrittenBy::Agent);
    EXPECT_EQ(r->written_by_agent, story_seeds::SeedAgent::Codex);
    EXPECT_EQ(r->summary.at("link"), 2u);
    // Redaction counts are added to the card's summary: one "Acme" in the title and one in the
    // text make 2, while the earlier link count stays at 2.
    EXPECT_EQ(r->summary.at("glossary_block"), 2u);
    EXPECT_EQ(r->summary.at("provider_token"), 1u);
    ASSERT_TRUE(r->sections);
    EXPECT_EQ(r->sections->what, "Token " + R + " rotated for [client].");
    ASSERT_FALSE(log.empty());
    // The log line has the counts of this rewrite alone, so link is not in it.
    EXPECT_EQ(log.back(), "[stories] note_written_up glossary_block=2 provider_token=1");
    // On disk too.
    auto again = open_store();
    EXPECT_EQ(again.find_note("n1")->title, "[client] checkout");
}

// The sections add up to 3900 letters before headings and blank lines. An ordinary card is cut to
// exactly 2000 characters, while one from McpSeed may hold up to 4200 and so keeps more than 3000.
TEST_F(RewriteTest, TextLimitFollowsTheSource) {
    auto a = store::testing::make_note("a");
    auto b = store::testing::make_note("b");
    b.source = store::NoteSource::McpSeed;
    auto s = store_with({a, b});
    writeup::WriteUp w;
    w.title = "T";
    w.what_happened = std::string(1500, 'x') + "\n\n" + std::string(1500, 'y');
    w.why_it_mattered = std::string(900, 'z');
    auto c = cfg();
    auto ra = s.rewrite_by_agent("a", store::text_hash(a.title, a.text), w, c, clock);
    auto rb = s.rewrite_by_agent("b", store::text_hash(b.title, b.text), w, c, clock);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(store::char_count(ra->text), 2000u);
    EXPECT_GT(store::char_count(rb->text), 3000u);
    EXPECT_LE(store::char_count(rb->text), 4200u);
}

// ---- Themes ----

TEST(ThemeWriter, PromptMatchesFixture) {
    auto c = cfg();
    std::vector<themes::ThemeItem> items = {
        {"n1", "Faster ann@example.com checkout",
         "What I asked for: speed\nCache moved to the edge.\nResult: ok", "2026-01-02T10:00:00Z",
         std::nullopt},
        {"n2", "Second", "More prose here.", "2026-01-03T10:00:00Z",
         std::string_view("/home/ann/p")},
    };
    auto p = themes::themes_prompt_for(items, &c);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, fixture("themes_prompt.txt"));
    // A single item cannot be grouped, so it is refused before any prompt is built.
    EXPECT_EQ(themes::themes_prompt_for({items[0]}, &c).error(), themes::kTooFew);
    EXPECT_EQ(themes::themes_prompt_for(items, nullptr).error(), writeup::kNoWordList);
    std::vector<themes::ThemeItem> many(250, items[1]);
    auto big = themes::themes_prompt_for(many, &c);
    std::size_t blocks = 0;
    // Counts the items by their id lines. Stepping one past each hit keeps the search from finding
    // the same one again; of the 250 items, 200 make it into the prompt.
    for (std::size_t at = 0; (at = big->find("\nid: ", at)) != std::string::npos; ++at) ++blocks;
    EXPECT_EQ(blocks, 200u);
    EXPECT_EQ(themes::kClaudeSchema.size(), 247u);
    EXPECT_EQ(themes::kCodexSchema.size(), 313u);
}

// Themes are handled in reply order and an id belongs to the first theme that is kept with it. A
// theme needs a name and at least two ids that were offered and are still free.
TEST(ThemeWriter, PlacingRules) {
    auto c = cfg();
    std::set<std::string> offered;
    json many = json::array();
    for (int i = 0; i < 60; ++i) offered.insert("c" + std::to_string(i));
    for (int i = 5; i < 60; ++i) many.push_back("c" + std::to_string(i));
    // "Second" loses c1 to the first theme and is left with one id, so it is dropped. "Lonely" has
    // just c3 that counts and is dropped too, which leaves c3 free for "Takes c3". The nameless
    // theme likewise does not use up c5 and c6.
    json reply = {
        {"themes",
         json::array({
             {{"name", " Acme wins "}, {"value", "Mail ann@x.io"}, {"ids", {"c0", "c1", "c0"}}},
             {{"name", "Second"}, {"ids", {"c1", "c2"}}},
             {{"name", "Lonely"}, {"ids", {"c3", "never-offered"}}},
             {{"name", "Takes c3"}, {"value", 7}, {"ids", {"c3", "c4"}}},
             {{"name", "   "}, {"ids", {"c5", "c6"}}},
             {{"name", "Big"}, {"ids", many}},
         })}};
    auto t = themes::themes_from(reply, offered, c);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 3u);
    EXPECT_EQ((*t)[0], (themes::Theme{"[client] wins", "Mail " + R, {"c0", "c1"}}));
    EXPECT_EQ((*t)[1], (themes::Theme{"Takes c3", "", {"c3", "c4"}}));
    // "Big" asks for the 55 ids from c5 to c59 and keeps the first 40.
    EXPECT_EQ((*t)[2].ids.size(), 40u);
    EXPECT_EQ((*t)[2].ids.front(), "c5");
    // A reply whose themes is not a list is an error, while an empty list is a valid answer with
    // no themes.
    EXPECT_FALSE(themes::themes_from(json{{"themes", "no"}}, offered, c));
    EXPECT_EQ(themes::themes_from(json{{"themes", json::array()}}, offered, c)->size(), 0u);
    // The lines with the request and the result are left out, and the remaining ones are joined by
    // a blank.
    EXPECT_EQ(themes::gist("What I asked for: a\r\nLine one\nThe result: x\nline two"),
              "Line one line two");
    // Comparing the dumped text also pins the key order name, value, ids; a plain json object
    // would sort ids first.
    EXPECT_EQ(themes::to_json(*t)[0].dump(),
              R"({"name":"[client] wins","value":"Mail )" + R + R"(","ids":["c0","c1"]})");
}

// ---- Story draft ----

TEST(StoryWriter, PromptMatchesFixture) {
    auto c = cfg();
    std::vector<storydraft::StoryCard> cards = {{"One ann@example.com", "First text\nsecond line"},
                                                {"Two", "https://example.com/x"}};
    EXPECT_EQ(storydraft::story_prompt_for(cards, "  Checkout acme  ", c),
              fixture("story_prompt.txt"));
    // A theme of blanks leaves out its whole sentence, and the cards then follow the instructions
    // directly.
    auto no_theme = storydraft::story_prompt_for(cards, "   ", c);
    EXPECT_EQ(no_theme.find("I grouped these cards under"), std::string::npos);
    EXPECT_NE(no_theme.find("or []}.\n\n<cards>\nCard 1"), std::string::npos);
    std::vector<storydraft::StoryCard> many(45, cards[1]);
    auto big = storydraft::story_prompt_for(many, "", c);
    // Of the 45 cards the first 40 are used.
    EXPECT_NE(big.find("Card 40\n"), std::string::npos);
    EXPECT_EQ(big.find("Card 41\n"), std::string::npos);
    EXPECT_EQ(storydraft::story_args("prompt").size(), 12u);
    EXPECT_EQ(storydraft::kClaudeSchema.size(), 163u);
    EXPECT_EQ(storydraft::kCodexSchema.size(), 201u);
}

TEST(StoryWriter, ReadsTheDraft) {
    auto c = cfg();
    const std::string body = "We cut checkout time by half. Acme noticed on 3 May.\nMail ann@x.io.";
    // A claim must be a non-empty string found in the body, and the same claim is kept once. The
    // number, the empty string and the sentence that is not in the body fall away.
    json claims = json::array({"We cut checkout time by half.", "We cut  checkout time by half.",
                               "Acme noticed on 3 May.", "Mail ann@x.io.", 5, "", "not in body"});
    auto d =
        storydraft::story_from(json{{"title", " Faster "}, {"body", body}, {"claims", claims}}, c);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title, "Faster");
    EXPECT_EQ(d->body, "We cut checkout time by half. [client] noticed on 3 May.\nMail " + R + ".");
    // Claims are redacted like the body, so they can still be found in it word for word.
    EXPECT_EQ(d->claims,
              (std::vector<std::string>{"We cut checkout time by half.",
                                        "[client] noticed on 3 May.", "Mail " + R + "."}));
    json eight = json::array();
    std::string b8;
    for (int i = 0; i < 8; ++i) {
        b8 += "Claim " + std::to_string(i) + ". ";
        eight.push_back("Claim " + std::to_string(i) + ".");
    }
    // Eight valid claims are cut to six.
    EXPECT_EQ(storydraft::story_from(json{{"title", "t"}, {"body", b8}, {"claims", eight}}, c)
                  ->claims.size(),
              6u);
    // Claims are optional, but a body of blanks is refused.
    EXPECT_TRUE(storydraft::story_from(json{{"title", "t"}, {"body", "b"}}, c)->claims.empty());
    EXPECT_FALSE(storydraft::story_from(json{{"title", "t"}, {"body", "  "}}, c));
    std::string longbody = std::string(4300, 'x') + " tail.";
    auto cut =
        storydraft::story_from(json{{"title", "t"}, {"body", longbody}, {"claims", {"tail."}}}, c);
    EXPECT_EQ(store::char_count(cut->body), 4200u);
    // The closing "tail." lies beyond the 4200 characters kept, so the claim no longer has a place
    // in the body and goes too.
    EXPECT_TRUE(cut->claims.empty());
    // The envelope's error flag wins even though a complete draft comes with it.
    EXPECT_EQ(storydraft::parse_story(
                  R"({"is_error":true,"structured_output":{"title":"t","body":"b"}})", c)
                  .error(),
              storydraft::kClaudeFailed);
    // Title comes first because the order of insertion is kept; sorted keys would start with body.
    EXPECT_EQ(storydraft::to_json(*d).begin().key(), "title");
}

}  // namespace
}  // namespace tolm::work_notes
