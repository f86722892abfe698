#pragma once
// The prose of the notes the program writes by itself: a short title and a
// few labelled lines assembled from what the session, its commits and the
// pull request already say. No model writes it; the same inputs always give
// the same note, character for character.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "work_notes/pr.h"
#include "work_notes/session_summary.h"
#include "work_notes/store_doc.h"

namespace tolm::work_notes::narrative {

struct Narrative {
    std::string title;
    std::optional<std::string> problem, built, result, asked, mattered, reuse;

    // (title, text): the present lines, white space collapsed, joined by line
    // feeds and cut to `budget` characters with the lines kept.
    std::pair<std::string, std::string> render(std::size_t budget) const;
};

Narrative session_narrative(const scan::SessionSummary& session,
                            const std::vector<std::string>& commits);
Narrative pr_narrative(const pr::PrInfo& pr, const std::vector<std::string>& asks);
Narrative unmerged_narrative(const store::PendingWork& work, bool no_pr);

std::optional<std::string> quoted_asks(const std::vector<std::string>& asks);
std::optional<std::string> plain_commits(const std::vector<std::string>& subjects);
std::optional<std::string> sentences_within(const std::vector<std::string>& pieces,
                                            std::size_t budget);
// The sections of a freshly rendered note text.
std::optional<store::NoteSections> sections_of(std::string_view text);

// ---- Upkeep and AI attribution

enum class UpkeepKind { Promotion, Chore };

std::optional<UpkeepKind> upkeep_of(std::string_view title, std::string_view description);
std::optional<UpkeepKind> commits_upkeep(const std::vector<std::string>& subjects);
bool pr_author(const pr::PrInfo& pr, const std::vector<std::string>& commit_texts);
bool says_who_it_helps(std::string_view description);

// "Merged into {} as pull request #{} on {}." and its short form.
std::string result_lead(const pr::PrInfo& pr);

}  // namespace tolm::work_notes::narrative
