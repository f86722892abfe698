/*
 * Checks how pull request texts, commit titles and session data become short, readable notes. The
 * tests follow the data upwards: descriptions are split into sections and sentences, code-like
 * sentences are dropped, upkeep work is recognised, and the remains are rendered as a title with
 * labelled lines. Expected strings are exact, including spacing, punctuation and label order, so a
 * wording change in the rendering shows up here. The last test also takes a rendered note apart
 * again by its labels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "work_notes/narrative.h"
#include "work_notes/pr.h"
#include "work_notes/scan.h"

namespace tolm::work_notes {
namespace {

using pr::ProseSection;
using V = std::vector<std::string>;
// The ellipsis that marks a cut, one character but three bytes in UTF-8. The length limits below
// count it as one.
const std::string E = "\xE2\x80\xA6";

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// An empty first argument means a section without a heading, which is not the same as a heading
// with empty text.
ProseSection sec(std::optional<std::string> heading, V sentences) {
    return ProseSection{std::move(heading), std::move(sentences)};
}

TEST(Prose, SectionsOfDescriptions) {
    struct Case {
        std::string body;
        // The list starts with a section for the text before the first heading, present even when
        // that text is empty. A hidden heading also hides its deeper levels and ends at the next
        // one of equal or higher rank: under Screenshots the Details part vanishes, while Notes
        // appears again. A bold line acts as a heading only outside a list, and what it hides ends
        // at the blank line.
        std::vector<ProseSection> want;
    } cases[] = {
        {"", {sec({}, {})}},
        {"## Test plan\n- ran it\n", {sec({}, {})}},
        {"## Testing\nignored\n### Unit\nalso ignored\n## Why\nKept text here.",
         {sec({}, {}), sec("Why", {"Kept text here."})}},
        {"## Summary\nShort summary.\n### Screenshots\n![shot](a.png)\n#### Details\nHidden.\n### "
         "Notes\nShown.",
         {sec({}, {}), sec("Summary", {"Short summary."}), sec("Notes", {"Shown."})}},
        {"**Checklist**\n- hidden one\nhidden two\n\nVisible again.\n- **Checklist**",
         {sec({}, {"Visible again.", "Checklist"})}},
        {"- [x] Added retries.", {sec({}, {"Added retries."})}},
        {"Closes #12\nFixes #3, fixes #4. Dropped the flag.", {sec({}, {"Dropped the flag."})}},
        {"1. First step\n10. Tenth\n1) First", {sec({}, {"First step", "Tenth", "1) First"})}},
        {"See [the guide](docs/guide) now.\n![diagram](d.png)",
         {sec({}, {"See the guide now.", "diagram"})}},
        {"<!-- note --> visible\n<!-- open\nstill hidden\n-->\nAfter.", {sec({}, {"After."})}},
        {"Before.\n```\ncode\n\nmore", {sec({}, {"Before."})}},
        {"## 2. **Why**:\n### (a) scope\n## Q3 \xE2\x80\x93 plan\n##\n## 1.\n#123 fixed",
         {sec({}, {}), sec("Why", {}), sec("Scope", {}), sec("Plan", {}), sec({}, {}), sec({}, {}),
          sec("123 fixed", {})}},
        {"A sentence that\nwraps over lines.", {sec({}, {"A sentence that", "wraps over lines."})}},
        {"| a | b |\n|---|---|", {sec({}, {"| a | b |", "|---|---|"})}},
        {"\xF0\x9F\xA4\x96 Generated\nCo-authored-by: x\n---\n***\n___\nKept.",
         {sec({}, {"Kept."})}},
        {"- **Done.** Then more. And more", {sec({}, {"Done.", "Then more.", "And more"})}},
    };
    // Further rules in the table: text after a comment's closing mark on the same line is dropped
    // too, an unclosed code fence hides everything to the end, and leading numbers such as "2.",
    // "(a)" or "Q3 –" are removed from headings. A heading left with nothing, like "## 1.",
    // becomes a section without one.
    for (const auto& c : cases) EXPECT_EQ(pr::prose_sections(c.body), c.want) << c.body;
}

TEST(Prose, ReviewHeadingsStartAWord) {
    for (const char* yes :
         {"Testing", "QA notes", "Code review", "CI", "How to test", "(verified)", "Build/test"})
        EXPECT_TRUE(pr::is_review_heading(yes)) << yes;
    // The review word must begin a word, so the "test" inside Contest and the "review" inside
    // Preview do not count. A slash may come before it, as in Build/test, but CI followed by a
    // slash is refused.
    for (const char* no : {"Contest", "Preview", "CI/CD", "Summary"})
        EXPECT_FALSE(pr::is_review_heading(no)) << no;
}

TEST(Prose, SentencesAndTheCodeFilter) {
    // A split needs an end mark, then a space, then a capital or an opening quote. "2. then" stays
    // whole because of the small letter, "e.g.Foo" because there is no space, and É shows that
    // capitals beyond ASCII count.
    EXPECT_EQ(pr::split_sentences("Fixed it. Then shipped"), (V{"Fixed it.", "Then shipped"}));
    EXPECT_EQ(pr::split_sentences("version 2. then"), (V{"version 2. then"}));
    EXPECT_EQ(pr::split_sentences("e.g.Foo"), (V{"e.g.Foo"}));
    EXPECT_EQ(pr::split_sentences("Done! \xC3\x89t\xC3\xA9 next? \"Quoted\""),
              (V{"Done!", "\xC3\x89t\xC3\xA9 next?", "\"Quoted\""}));
    EXPECT_EQ(pr::split_sentences("ab"), (V{"ab"}));

    struct Case {
        std::string in;
        // No value means the sentence is dropped. One code span survives, without its backticks,
        // when enough plain words surround it: six are enough here and two are not. Two spans drop
        // even a long sentence. A stacking remark goes only when it points to a number, so
        // "Stacked on main." stays.
        std::optional<std::string> out;
    } cases[] = {
        {"Call `a` and `b` in a very long sentence with many plain words", std::nullopt},
        {"Two words `code`", std::nullopt},
        {"One two three four five six `code`", "One two three four five six code"},
        {"`only`", std::nullopt},
        {"Moved foo_bar into src/lib.rs.", std::nullopt},
        {"Use OpenAI models", std::nullopt},
        {"Stacked on #123.", std::nullopt},
        {"Builds on #45 and #46.", std::nullopt},
        {"Stacked on main.", "Stacked on main."},
        {"This PR adds retries.", std::nullopt},
        {"This branch renames X.", std::nullopt},
        {"This PR.", "This PR."},
        {"**Bold** words", "Bold words"},
        {"** `` **", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pr::plain_sentence(c.in), c.out) << c.in;

    for (const char* code :
         {"$HOME", "_", "docs/guide.md", "a::b", "x->y", "f()", "main.rs", "http://x/y.rs"})
        EXPECT_TRUE(pr::looks_like_code(code)) << code;
    // These look close to code but must pass: README.md is plain while main.rs is not, and a web
    // address counts as code only when it ends like a source file.
    for (const char* plain :
         {"README.md", "1.2.3", "http://example.com/a.b", "Hello", "(word)", "..."})
        EXPECT_FALSE(pr::looks_like_code(plain)) << plain;
}

TEST(Prose, PlainDescriptionAndTitles) {
    EXPECT_EQ(pr::plain_description("", 400), "");
    EXPECT_EQ(pr::plain_description("One line\nwrapped here.\n## Head\nMore.", 400),
              "One line wrapped here. More.");
    // The limit includes the ellipsis: 79 times "word " is 395 characters, the last "word" makes
    // 399, and the mark makes 400.
    EXPECT_EQ(pr::plain_description(repeat("word ", 100), 400), repeat("word ", 79) + "word" + E);
    // Only a first sentence is cut in the middle. A later one that does not fit ends the
    // description, so "Tiny." is not taken although there would be room for it.
    EXPECT_EQ(pr::plain_description("Short.\n" + repeat("x", 500) + "\nTiny.", 400), "Short.");

    struct Case {
        // A type prefix is removed and the first letter raised, but "fix:" stays because nothing
        // would be left. Raising ß gives two letters, SS, so the result can have more characters
        // than the input.
        std::string in, out;
    } titles[] = {
        {"feat(ui)!: add button", "Add button"},
        {"  docs: typo ", "Typo"},
        {"fix:", "fix:"},
        {"Release 1.2: notes", "Release 1.2: notes"},
        {"\xC3\xBCnicode", "\xC3\x9Cnicode"},
        {"\xC3\x9F"
         "eta",
         "SSeta"},
    };
    for (const auto& t : titles) EXPECT_EQ(pr::plain_pr_title(t.in), t.out) << t.in;
}

TEST(Upkeep, TitlesAndCommits) {
    using narrative::UpkeepKind;
    for (const char* p :
         {"Merge branch 'main' into feature-x", "Merge pull request #12 from someone/branch",
          "Promote staging", "Back-merge main", "staging -> production", "dev \xE2\x86\x92 main"})
        EXPECT_EQ(narrative::upkeep_of(p, ""), UpkeepKind::Promotion) << p;
    for (const char* c :
         {"chore(deps): bump lodash", "Build: fix the pipeline", "STYLE: format",
          "Bump version to 1.4.2", "v1.4.2", "Release 2.0", "desktop-v1.46.0",
          "Bump lodash from 4.17.20 to 4.17.21", "Update dependency react to v18",
          "Lock file maintenance", "Pin dependencies.", "Bump @scope/pkg from 1 to 2"})
        EXPECT_EQ(narrative::upkeep_of(c, ""), UpkeepKind::Chore) << c;
    // Near misses that must count as real work: a longer word such as Developing or Promoted, a
    // bump without a version, and a bump behind a feat: or ci: prefix.
    for (const char* w :
         {"Developing the merge tool", "Promoted the banner", "feat: bump version to 2.0",
          "ci: bump version to 2.0", "Fix login redirect", "Bump the thing"})
        EXPECT_EQ(narrative::upkeep_of(w, ""), std::nullopt) << w;
    // A section with text on why the change matters lifts a version bump out of upkeep. The merge
    // title below stays a promotion; its body has only the bare heading.
    EXPECT_EQ(narrative::upkeep_of("Bump version to 2.0", "Intro\n## Why it matters\nUsers."),
              std::nullopt);
    EXPECT_EQ(narrative::upkeep_of("Merge branch 'dev' into main", "## Why it matters"),
              UpkeepKind::Promotion);

    // An empty list is not upkeep, and one real commit is enough to make the whole list real work.
    // If all are upkeep, a single chore makes the result Chore; Promotion needs nothing but
    // promotions.
    EXPECT_EQ(narrative::commits_upkeep({}), std::nullopt);
    EXPECT_EQ(narrative::commits_upkeep({"Merge branch 'a'", "v1.2.3"}), UpkeepKind::Chore);
    EXPECT_EQ(narrative::commits_upkeep({"Merge branch 'a'", "Promote dev"}),
              UpkeepKind::Promotion);
    EXPECT_EQ(narrative::commits_upkeep({"v1.2.3", "Fix it"}), std::nullopt);
}

TEST(Upkeep, AiAttribution) {
    pr::PrInfo p;
    p.body = "Did things.\n\nGenerated with [Claude Code](https://example.com)";
    EXPECT_TRUE(narrative::pr_author(p, {}));
    p.body = "Text\n  Co-authored-by: someone [bot] <x@y>";
    EXPECT_TRUE(narrative::pr_author(p, {}));
    p.body = "Co-Authored-By: Helper <noreply@anthropic.com>";
    EXPECT_TRUE(narrative::pr_author(p, {}));
    // Neither a mention in running text nor the title counts. This body stays in place for the
    // checks below, so the next true result comes from the commit message alone.
    p.body = "We asked Claude about it in a sentence.";
    p.title = "Generated with Claude";
    EXPECT_FALSE(narrative::pr_author(p, {}));
    EXPECT_TRUE(narrative::pr_author(p, {"Fix\n\nco-authored-by: Copilot"}));
    // The marker has to stand on the same line as the trailer.
    EXPECT_FALSE(narrative::pr_author(p, {"co-authored-by: a person\n[bot] on the next line"}));
}

TEST(Narrative, RenderAndSessions) {
    narrative::Narrative empty;
    EXPECT_EQ(empty.render(2000), (std::pair<std::string, std::string>{"", ""}));

    narrative::Narrative n;
    n.title = repeat("t ", 100);
    // A field of nothing but blanks is left out with its label, and line breaks or repeated spaces
    // inside a field shrink to one space.
    n.problem = "  ";
    n.built = "line\n\none   two";
    n.reuse = "Reuse it.";
    auto [title, text] = n.render(2000);
    // The title has its own limit, apart from the argument of render: 159 characters plus the
    // ellipsis make 160.
    EXPECT_EQ(title, repeat("t ", 79) + "t" + E);
    EXPECT_EQ(text, "What was built: line one two\nWhat others can reuse: Reuse it.");
    // "What was built: " takes 16 characters, "lin" 3 and the ellipsis 1, which makes 20.
    EXPECT_EQ(n.render(20).second, "What was built: lin" + E);

    scan::SessionSummary s;
    s.first_ask = "Make the importer skip duplicates please\nand more";
    // The second and third entries below have the same words and count once although their first
    // fields differ, and the blank one is skipped. That leaves three quotes, the last being the
    // "fourth" ask. The title takes only the first line of first_ask.
    s.asks = {{"main", "Make the importer skip duplicates please\nand more"},
              {"main", "Also add a test for it now ok"},
              {std::nullopt, "Also add a test for it now ok"},
              {std::nullopt, "   "},
              {std::nullopt, "A fourth distinct ask that is never used"}};
    s.last_reply = "Done: the importer now\nskips duplicates.";
    auto [st, sx] =
        narrative::session_narrative(s, {"Merge branch 'x'", "feat: skip duplicate rows.", "v1.2.3",
                                         "fix(import): handle empty files"})
            .render(2000);
    EXPECT_EQ(st, "Make the importer skip duplicates please");
    EXPECT_EQ(sx,
              "What was built: Skip duplicate rows; Handle empty files.\n"
              "The result: Done: the importer now skips duplicates.\n"
              "What I asked for: \xE2\x80\x9CMake the importer skip duplicates please and "
              "more\xE2\x80\x9D \xC2\xB7 \xE2\x80\x9C"
              "Also add a test for it now ok\xE2\x80\x9D \xC2\xB7 "
              "\xE2\x80\x9C"
              "A fourth distinct ask that is never used\xE2\x80\x9D");

    scan::SessionSummary bare;
    // The first line is empty here, so the title falls back to a fixed phrase, and with only an
    // upkeep commit nothing is listed as built.
    bare.first_ask = "\nstarts with a break";
    auto bn = narrative::session_narrative(bare, {"v1.0.0"});
    EXPECT_EQ(bn.title, "A coding session");
    EXPECT_FALSE(bn.built);

    store::PendingWork w;
    auto un = narrative::unmerged_narrative(w, false).render(2000);
    EXPECT_EQ(un, (std::pair<std::string, std::string>{"Work in progress", ""}));
    w.commits = {"feat: add the widget."};
    // The flag adds the line saying that nothing was merged within a week.
    auto un2 = narrative::unmerged_narrative(w, true).render(2000);
    EXPECT_EQ(un2.first, "Add the widget.");
    EXPECT_EQ(un2.second,
              "What was built: Add the widget.\nThe result: No pull request for it was merged "
              "within a week.");
}

TEST(Narrative, PullRequests) {
    // One record is filled in stages, so each check depends on the fields set before it.
    pr::PrInfo p;
    p.title = "feat: retry uploads";
    p.number = 42;
    p.base_ref_name = "";
    // In UTC this is already 04:30 on 6 March, but the note shows the 5th: the date is taken as
    // written, in its own offset.
    p.merged_at = "2025-03-05T23:30:00-05:00";
    auto [t0, x0] = narrative::pr_narrative(p, {}).render(2000);
    EXPECT_EQ(t0, "Retry uploads");
    EXPECT_EQ(x0,
              "What was built: Retry uploads.\nThe result: Merged into main as pull request #42 on "
              "5 Mar 2025.");

    p.merged_at = "not a time";
    // With a time that cannot be read, both the branch and the date are left out.
    EXPECT_EQ(narrative::result_lead(p), "Merged as pull request #42.");
    p.merged_at = "2025-03-05T10:00:00Z";
    p.base_ref_name = "develop";
    // Since an issue is given below, the problem line comes from it and the Problem section here
    // is ignored. The opening text and the API and UI sections go into what was built, with those
    // two headings listed as changes, while the empty section leaves no trace. Result, Why it
    // matters and Lessons feed their own lines.
    p.body =
        "Uploads failed on flaky networks.\n## Problem\nIgnored problem text.\n## API\nNew call "
        "added.\n## UI\nA button.\n## Empty one\n## Result\nFewer failures.\n## Why it "
        "matters\nUsers stop losing work.\n## Lessons\nRetry with backoff.";
    p.issue_title = "  Uploads fail offline. ";
    p.issue_body = "When the network drops, uploads fail.\n## Testing\nhidden";
    auto [t1, x1] =
        narrative::pr_narrative(p, {"Please make uploads retry on failure"}).render(2000);
    EXPECT_EQ(t1, "Retry uploads");
    EXPECT_EQ(x1,
              "The problem: Uploads fail offline. When the network drops, uploads fail.\n"
              "What was built: Changes: API; UI. Uploads failed on flaky networks. New call added. "
              "A button.\n"
              "The result: Merged into develop as pull request #42 on 5 Mar 2025. Fewer failures.\n"
              "What I asked for: \xE2\x80\x9CPlease make uploads retry on failure\xE2\x80\x9D\n"
              "Why it mattered: Users stop losing work.\n"
              "What others can reuse: Retry with backoff.");

    auto sections = narrative::sections_of(x1);
    ASSERT_TRUE(sections);
    // The first part runs up to the line with the asks, so it holds the problem, what was built
    // and the result together, labels included. The other parts come back without their labels.
    EXPECT_EQ(*sections->what, x1.substr(0, x1.find("\nWhat I asked")));
    EXPECT_EQ(*sections->decision, "\xE2\x80\x9CPlease make uploads retry on failure\xE2\x80\x9D");
    EXPECT_EQ(*sections->why, "Users stop losing work.");
    EXPECT_EQ(*sections->reuse, "Retry with backoff.");
    EXPECT_EQ(narrative::sections_of("no labels here"), std::nullopt);

    // The same pull request imported has no asks line; for pending work it does.
    store::PendingWork w;
    w.asks = {"Please make uploads retry on failure"};
    EXPECT_EQ(scan::work_note(w, p).second, x1);
    EXPECT_EQ(scan::imported_pr_note(p).second.find("What I asked for"), std::string::npos);
}

}  // namespace
}  // namespace tolm::work_notes
