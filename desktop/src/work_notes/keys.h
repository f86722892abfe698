#pragma once
// Which repository a working folder belongs to, whether a folder is a work
// tree, the GitHub name of an origin, and the member's own commits made
// while a session ran. Every answer comes from a bounded git run; a git
// that fails, hangs or prints nothing only leaves the answer out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "work_notes/scan.h"

namespace tolm::work_notes::keys {

// The git runs of one refresh or import. A folder whose git ran past the
// deadline is not asked again through the same `Git`: a hung mount costs
// the deadline once, not once per question.
class Git {
  public:
    static constexpr std::uint64_t kDeadlineSecs = 15;

    explicit Git(std::string program = "git", std::uint64_t deadline_secs = kDeadlineSecs)
        : program_(std::move(program)), deadline_secs_(deadline_secs) {}

    // git's standard output when it exits 0 in time; nothing otherwise.
    // `folder` is the folder the run is about (its -C or --git-dir).
    std::optional<std::string> run(const std::string& folder, const std::vector<std::string>& args);
    // The same, keeping only the output lines that begin with `mark` (line
    // ends included); the others are dropped as they are read, and the
    // output cap counts only the kept lines.
    std::optional<std::string> run_keeping(const std::string& folder,
                                           const std::vector<std::string>& args, char mark);

    bool gave_up_on(const std::string& folder) const { return timed_out_.contains(folder); }

  private:
    std::optional<std::string> run_filtered(
        const std::string& folder, const std::vector<std::string>& args,
        const std::function<void(std::string_view, std::string&)>& keep);
    std::string program_;
    std::uint64_t deadline_secs_;
    std::set<std::string> timed_out_;
};

// The repository's origin URL as git prints it, trimmed.
std::optional<std::string> git_origin(Git& git, const std::vector<std::string>& location);
std::optional<std::string> raw_origin_of(Git& git, const std::filesystem::path& folder);
std::optional<std::string> origin_from_sibling_workspace(Git& git,
                                                         const std::filesystem::path& folder);
// Inside a work tree whose top level is not the member's home folder.
bool is_git_work_tree(Git& git, const std::string& folder);
// "owner/repo" of a github.com origin in normalised form.
std::optional<std::string> github_slug(std::string_view origin);
std::string repo_name(std::string_view origin);
// Subjects of the member's own commits in the session's window, newest
// first, at most five.
std::vector<std::string> session_commits(Git& git, const scan::SessionSummary& session);
std::optional<std::string> git_config_email(Git& git, const std::filesystem::path& folder);

inline constexpr std::string_view kGithubHost = "github.com";

}  // namespace tolm::work_notes::keys
