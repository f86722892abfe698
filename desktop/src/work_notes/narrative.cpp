/*
 * Turns coding sessions, unmerged work and merged pull requests into a `Narrative` of optional
 * parts, using fixed rules and character budgets. `render` writes the parts as labelled lines, and
 * `sections_of` later reads those lines back from a note's text, so the labels in the two must
 * stay identical. The upkeep rules sort out merges, version bumps and chores by their titles; they
 * also keep such commits out of the "built" text. The patterns are built on first use and then
 * shared by later calls.
 */
#include "work_notes/narrative.h"

#include <algorithm>

#include "base/text.h"
#include "work_notes/pattern.h"
#include "work_notes/unicode_case.h"

namespace tolm::work_notes::narrative {

namespace {

using scan::clip;
using story_text::trim;

constexpr std::size_t kNoBudget = static_cast<std::size_t>(-1);

std::string collapse(std::string_view text) { return clip(text, kNoBudget); }

bool blank(const std::optional<std::string>& v) { return !v || trim(*v).empty(); }

// Drops all the stops at the end, so callers can add exactly one. The result points into the
// argument, which has to live until the text is copied.
std::string_view without_trailing_stops(std::string_view t) {
    while (t.ends_with('.')) t.remove_suffix(1);
    return t;
}

// The text up to the first line feed, a carriage return before it dropped.
std::string_view first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    // The size test means a line feed was found; without one, a final carriage return is kept.
    if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

enum class Part { Problem, Built, Result, Mattered, Reuse };

// Matched from the top as beginnings of the lowercased heading, so order matters: "why it matter"
// has to stand before "why", or "Why it matters" would land under the problem. Shortened labels
// cover several endings, as "result" does for "Results".
constexpr std::pair<std::string_view, Part> kHeadingParts[] = {
    {"why it matter", Part::Mattered},
    {"why this matter", Part::Mattered},
    {"user impact", Part::Mattered},
    {"user-facing", Part::Mattered},
    {"user facing", Part::Mattered},
    {"who it helps", Part::Mattered},
    {"impact", Part::Mattered},
    {"problem", Part::Problem},
    {"the problem", Part::Problem},
    {"why", Part::Problem},
    {"context", Part::Problem},
    {"background", Part::Problem},
    {"motivation", Part::Problem},
    {"the bug", Part::Problem},
    {"root cause", Part::Problem},
    {"result", Part::Result},
    {"outcome", Part::Result},
    {"before and after", Part::Result},
    {"before / after", Part::Result},
    {"numbers", Part::Result},
    {"reuse", Part::Reuse},
    {"lesson", Part::Reuse},
    {"takeaway", Part::Reuse},
    {"what others can reuse", Part::Reuse},
    {"pattern", Part::Reuse},
};

Part part_of(std::string_view heading) {
    std::string h = lower_full(trim(heading));
    for (const auto& [label, part] : kHeadingParts)
        if (h.starts_with(label)) return part;
    // No label maps to Built, so this is where each unlisted heading goes, "What changed" as well
    // as "Storage".
    return Part::Built;
}

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- The five upkeep and attribution patterns

const Pattern& merge_pattern() {
    // The first half needs just the beginning of the title, as in "Merge branch 'x'". The second
    // must match the whole title, as in "dev -> main"; the escaped bytes are a right arrow.
    static const Pattern p(
        "(?i)^(merge (branch|pull request|remote-tracking)|merge '|promote\\b|promotion\\b|"
        "back-?merge\\b)|^(dev|develop|staging)\\s*(\xE2\x86\x92|->|to|into)\\s*(main|master|prod|"
        "production)$");
    return p;
}
const Pattern& impact_pattern() {
    // With the m flag `^` matches at each line, so the phrase may open any line of a description,
    // with or without heading marks or bold.
    static const Pattern p(
        "(?im)^\\s*(#{1,6}\\s*|\\*\\*)?(user[- ]facing|user impact|impact on users|who it "
        "helps|why it matters)\\b");
    return p;
}
const Pattern& conventional_pattern() {
    // Group 1 is the bare type: "feat(ui)!: add tabs" gives "feat".
    static const Pattern p("^([A-Za-z]+)(?:\\([^)]*\\))?!?:");
    return p;
}
const Pattern& whole_bump_pattern() {
    // Anchored at both ends so that a title doing more than the bump is not upkeep: "Bump foo from
    // 1.2 to 1.3" matches, "Bump foo from 1.2 to 1.3 and rewrite the parser" does not.
    static const Pattern p(
        "(?i)^(bump(s|ed)?( the)?( desktop| app)?( version)?( to)? v?\\d+(\\.\\d+)+|(release "
        ")?v?\\d+\\.\\d+(\\.\\d+)?|desktop-v\\d+(\\.\\d+)+|bumps? [\\w@/.-]+ from [\\w.-]+ to "
        "[\\w.-]+( in [\\w/.-]+)?|bump the [\\w-]+ group .+|update "
        "(dependency|dependencies|rust crate|module|docker tag|github action|actions/[\\w.-]+) "
        "[\\w@/.-]+ to v?[\\w.-]+|update [\\w@/.-]+ to v?\\d[\\w.-]*|lock file maintenance|pin "
        "dependencies)\\.?$");
    return p;
}
const Pattern& mark_pattern() {
    // "Generated with" or "by" a listed tool counts anywhere in the text, while a co-author
    // trailer has to begin its line.
    static const Pattern p(
        "(?im)generated (with|by) "
        "\\[?(claude|codex|cursor|copilot|chatgpt|openai|gemini|devin|aider)|^\\s*co-authored-by:"
        "\\s*([^\\n]*(claude|codex|cursor|copilot|chatgpt|openai|gemini|devin|aider)|[^\\n]*"
        "noreply@anthropic\\.com|[^\\n]*\\[bot\\])");
    return p;
}

}  // namespace

std::pair<std::string, std::string> Narrative::render(std::size_t budget) const {
    // The first three labels stand together because `sections_of` takes the stretch from the first
    // to the last of them as one section. A label moved in between would be swallowed by it.
    const std::pair<std::string_view, const std::optional<std::string>*> lines[] = {
        {"The problem: ", &problem},      {"What was built: ", &built},
        {"The result: ", &result},        {"What I asked for: ", &asked},
        {"Why it mattered: ", &mattered}, {"What others can reuse: ", &reuse},
    };
    std::string text;
    for (const auto& [label, field] : lines) {
        // A blank part loses its label too, so no line is left with a label alone.
        if (blank(*field)) continue;
        if (!text.empty()) text += '\n';
        text.append(label);
        text += collapse(**field);
    }
    return {clip(title, 160), scan::clip_keep_lines(text, budget)};
}

std::optional<std::string> quoted_asks(const std::vector<std::string>& asks) {
    std::vector<const std::string*> kept;
    for (const auto& a : asks) {
        if (trim(a).empty()) continue;
        // Compares the full texts before clipping, so two asks that differ only after 200
        // characters both stay.
        if (std::any_of(kept.begin(), kept.end(), [&](const std::string* k) { return *k == a; }))
            continue;
        kept.push_back(&a);
    }
    if (kept.empty()) return std::nullopt;
    std::string out;
    // Takes the first three distinct asks in curly quotes with a middle dot between: a, a, b, c, d
    // gives “a” · “b” · “c”.
    for (std::size_t i = 0; i < kept.size() && i < 3; ++i) {
        if (i) out += " \xC2\xB7 ";
        out += "\xE2\x80\x9C" + clip(*kept[i], 200) + "\xE2\x80\x9D";
    }
    return out;
}

std::optional<std::string> sentences_within(const std::vector<std::string>& pieces,
                                            std::size_t budget) {
    std::string acc;
    for (const auto& piece : pieces) {
        std::string candidate = acc.empty() ? piece : acc + " " + piece;
        // Stops at the first piece that does not fit, even if a later one would, so the text never
        // skips a sentence. With a budget of 10, "abcd", "efgh", "ijk" gives "abcd efgh" (9
        // characters). A first piece that is too long is clipped instead, so there is still some
        // text.
        if (story_text::char_count(candidate) > budget) {
            if (acc.empty()) acc = clip(piece, budget);
            break;
        }
        acc = std::move(candidate);
    }
    if (acc.empty()) return std::nullopt;
    return acc;
}

std::optional<std::string> plain_commits(const std::vector<std::string>& subjects) {
    std::string out;
    for (const auto& s : subjects) {
        // Judged on the raw subject, because `upkeep_of` needs the type before the colon. The
        // empty description means nothing can excuse a chore.
        if (upkeep_of(s, "")) continue;
        // The clipped text is a temporary that lasts to the end of this statement, so the phrase
        // has to be copied out of the view here.
        std::string phrase(without_trailing_stops(clip(pr::plain_pr_title(s), 100)));
        if (phrase.empty()) continue;
        if (!out.empty()) out += "; ";
        out += phrase;
    }
    if (out.empty()) return std::nullopt;
    return out + ".";
}

Narrative session_narrative(const scan::SessionSummary& session,
                            const std::vector<std::string>& commits) {
    Narrative n;
    if (session.first_ask) n.title = clip(first_line(*session.first_ask), 80);
    if (n.title.empty()) n.title = "A coding session";
    n.built = plain_commits(commits);
    if (session.last_reply) n.result = clip(*session.last_reply, 900);
    std::vector<std::string> asks;
    if (session.first_ask) asks.push_back(*session.first_ask);
    // `asks` may hold the first ask again; `quoted_asks` drops an exact repeat.
    for (const auto& a : session.asks) asks.push_back(a.second);
    n.asked = quoted_asks(asks);
    return n;
}

Narrative unmerged_narrative(const store::PendingWork& work, bool no_pr) {
    Narrative n;
    if (!work.asks.empty())
        n.title = clip(work.asks.front(), 80);
    else if (!work.commits.empty())
        n.title = clip(pr::plain_pr_title(work.commits.front()), 80);
    else
        n.title = "Work in progress";
    n.built = plain_commits(work.commits);
    // Without `no_pr` the result stays unset, and `render` leaves its line out.
    if (no_pr) n.result = "No pull request for it was merged within a week.";
    n.asked = quoted_asks(work.asks);
    return n;
}

std::string result_lead(const pr::PrInfo& pr) {
    if (auto t = pr::parse_rfc3339(trim(pr.merged_at))) {
        // A merge time that does not parse loses the base branch along with the date, as the
        // shorter sentence below names neither.
        std::string base = pr.base_ref_name.empty() ? "main" : pr.base_ref_name;
        return "Merged into " + base + " as pull request #" + std::to_string(pr.number) + " on " +
               std::to_string(t->day) + " " + std::string(kMonths[t->month - 1]) + " " +
               std::to_string(t->year) + ".";
    }
    return "Merged as pull request #" + std::to_string(pr.number) + ".";
}

Narrative pr_narrative(const pr::PrInfo& pr, const std::vector<std::string>& asks) {
    std::vector<std::string> untitled, problem, built, result, mattered, reuse;
    std::vector<std::string> unknown_headings;
    for (auto& section : pr::prose_sections(pr.body)) {
        // Sentences before any heading are held back, since whether they tell the problem or the
        // work is decided further down.
        if (!section.heading) {
            for (auto& s : section.sentences) untitled.push_back(std::move(s));
            continue;
        }
        Part part = part_of(*section.heading);
        // Headings without sentences are not noted, so an empty template section does not show up
        // in the "Changes:" list.
        if (part == Part::Built && !section.sentences.empty())
            unknown_headings.push_back(*section.heading);
        auto& into = part == Part::Problem    ? problem
                     : part == Part::Built    ? built
                     : part == Part::Result   ? result
                     : part == Part::Mattered ? mattered
                                              : reuse;
        for (auto& s : section.sentences) into.push_back(std::move(s));
    }

    Narrative n;
    std::optional<std::string> lead;
    if (pr.issue_title && !trim(*pr.issue_title).empty()) {
        std::string t(without_trailing_stops(pr::plain_pr_title(trim(*pr.issue_title))));
        std::string desc = pr.issue_body ? pr::plain_description(*pr.issue_body, 400) : "";
        lead = desc.empty() ? t + "." : t + ". " + desc;
    }
    bool untitled_used = false;
    // The linked issue comes first, then the body's problem sections, then its untitled opening.
    // Once an issue gives the problem, the body's own problem sections are not used.
    if (lead) {
        n.problem = lead;
    } else if (!problem.empty()) {
        n.problem = sentences_within(problem, 500);
    } else {
        n.problem = sentences_within(untitled, 500);
        untitled_used = true;
    }
    std::vector<std::string> built_pieces;
    // The untitled sentences go to one place only, so the note does not tell the same thing under
    // both the problem and what was built.
    if (!untitled_used) built_pieces = untitled;
    built_pieces.insert(built_pieces.end(), built.begin(), built.end());

    std::string title = pr::plain_pr_title(pr.title);
    if (trim(title).empty()) title = pr.issue_title.value_or("");
    n.title = title;

    std::optional<std::string> changes;
    // Takes at least two headings to make a list: "API" and "Storage" give "Changes: API;
    // Storage." A single one is not named.
    if (unknown_headings.size() >= 2) {
        std::string joined;
        for (const auto& h : unknown_headings) {
            if (!joined.empty()) joined += "; ";
            joined.append(without_trailing_stops(h));
        }
        changes = "Changes: " + std::string(without_trailing_stops(clip(joined, 300))) + ".";
    }
    auto built_text = sentences_within(built_pieces, 700);
    if (changes && built_text)
        n.built = *changes + " " + *built_text;
    else if (changes)
        n.built = changes;
    else if (built_text)
        n.built = built_text;
    else if (!title.empty())
        n.built = std::string(without_trailing_stops(title)) + ".";

    n.result = result_lead(pr);
    // `result` was set on the line above, so it can be dereferenced here. The pull request's own
    // results follow the merge sentence.
    if (auto r = sentences_within(result, 300)) *n.result += " " + *r;
    n.asked = quoted_asks(asks);
    n.mattered = sentences_within(mattered, 500);
    n.reuse = sentences_within(reuse, 300);
    return n;
}

std::optional<store::NoteSections> sections_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // Splits by hand so that the text after the last line feed, even when empty, still counts as a
    // line.
    for (std::string_view rest = text;;) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    store::NoteSections out;
    std::optional<std::size_t> first, last;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        if (l.starts_with("The problem: ") || l.starts_with("What was built: ") ||
            l.starts_with("The result: ")) {
            if (!first) first = i;
            last = i;
        }
    }
    if (first) {
        std::string part;
        // Keeps the labels and whatever lies between the first and last labelled line. Lines after
        // the last one are not taken, so a result running over several lines keeps just its first.
        for (std::size_t i = *first; i <= *last; ++i) {
            if (i > *first) part += '\n';
            part.append(lines[i]);
        }
        part = story_text::clip_chars(part, 2000);
        if (!trim(part).empty()) out.what = std::move(part);
    }
    auto labelled = [&](std::string_view label, std::size_t limit) -> std::optional<std::string> {
        for (const auto& l : lines) {
            // The first line with the label decides: if it is blank, the section is missing even
            // when a later line has text. Unlike `what`, these sections lose their label.
            if (!l.starts_with(label)) continue;
            std::string rest = story_text::clip_chars(l.substr(label.size()), limit);
            if (trim(rest).empty()) return std::nullopt;
            return rest;
        }
        return std::nullopt;
    };
    out.why = labelled("Why it mattered: ", 1000);
    out.decision = labelled("What I asked for: ", 1000);
    out.reuse = labelled("What others can reuse: ", 400);
    if (!out.what && !out.why && !out.decision && !out.reuse) return std::nullopt;
    return out;
}

bool says_who_it_helps(std::string_view description) {
    return impact_pattern().matches(description);
}

std::optional<UpkeepKind> upkeep_of(std::string_view title, std::string_view description) {
    std::string_view t = trim(title);
    // Comes before the description test, so a merge or promotion stays upkeep even when its
    // description says who it helps.
    if (merge_pattern().matches(t)) return UpkeepKind::Promotion;
    if (says_who_it_helps(description)) return std::nullopt;
    auto conventional = conventional_pattern().find(t);
    if (conventional.found()) {
        std::string type = lower_full(*conventional.match.group(t, 1));
        // A type before the colon settles the matter: "chore(deps): x" is a chore, while "fix: x"
        // is real work and never reaches the bump pattern.
        if (type == "chore" || type == "build" || type == "style") return UpkeepKind::Chore;
        return std::nullopt;
    }
    if (whole_bump_pattern().matches(t)) return UpkeepKind::Chore;
    return std::nullopt;
}

std::optional<UpkeepKind> commits_upkeep(const std::vector<std::string>& subjects) {
    if (subjects.empty()) return std::nullopt;
    bool chore = false;
    for (const auto& s : subjects) {
        auto kind = upkeep_of(s, "");
        // One subject of real work clears the whole list. Otherwise a single chore outweighs the
        // merges: "Merge branch 'x'" with "chore: tidy" gives Chore.
        if (!kind) return std::nullopt;
        chore = chore || *kind == UpkeepKind::Chore;
    }
    return chore ? UpkeepKind::Chore : UpkeepKind::Promotion;
}

// True when the body or at least one commit text carries a mark of a listed tool or of a bot; no
// person's name is looked up or returned.
bool pr_author(const pr::PrInfo& pr, const std::vector<std::string>& commit_texts) {
    if (mark_pattern().matches(pr.body)) return true;
    return std::any_of(commit_texts.begin(), commit_texts.end(),
                       [](const std::string& c) { return mark_pattern().matches(c); });
}

}  // namespace tolm::work_notes::narrative
