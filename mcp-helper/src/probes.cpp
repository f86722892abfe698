/*
 * Answers questions about a folder's branch, remote and pull request by running git and gh as
 * child processes and reading what they print. The program is located first, run_probe runs it
 * under a time and output limit, and its text is then trimmed or parsed. A missing program, a
 * failed run and unusable output all become an empty value or a Failed answer, which stays
 * distinct from the NoPr of a successful lookup.
 */
#include "probes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/child.h"
#include "base/text.h"

namespace tolm::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOutputCap = 65536;

bool regular_file(const fs::path& p) {
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted too.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes the newline git prints after its answer; blank output counts as no answer.
std::optional<std::string> trimmed(std::optional<std::string> out) {
    if (!out) return std::nullopt;
    std::string t(story_text::trim(*out));
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

std::optional<fs::path> find_on_path(const std::string& path_value, const std::string& name,
                                     bool executable) {
    std::size_t start = 0;
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string::npos) end = path_value.size();
        std::string entry = path_value.substr(start, end - start);
        // Steps past the colon. For "/a:/b" the entries start at 0 and 3, then start becomes 6,
        // beyond the length of 5, and the loop ends.
        start = end + 1;
        if (entry.empty() || entry[0] != '/') continue;
        fs::path candidate = fs::path(entry) / name;
        if (regular_file(candidate) && (!executable || ::access(candidate.c_str(), X_OK) == 0))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> run_probe(const fs::path& program, const std::vector<std::string>& args,
                                     const fs::path& dir, std::chrono::seconds deadline_after) {
    child::Command command;
    command.program = program.string();
    command.arg0 = program.filename().string();
    command.args = args;
    command.cwd = dir;
    // Keeps the children from waiting for a prompt nobody can answer and from mixing notices or
    // colour codes into the output.
    command.env = child::environment_with({{"GH_PROMPT_DISABLED", "1"},
                                           {"GH_NO_UPDATE_NOTIFIER", "1"},
                                           {"GIT_TERMINAL_PROMPT", "0"},
                                           {"NO_COLOR", "1"}});
    child::Limits limits;
    limits.timeout = deadline_after;
    limits.max_output = kOutputCap;
    limits.poll = std::chrono::milliseconds(10);
    auto run = child::run(command, limits);
    if (!run.ok()) return std::nullopt;
    return story_text::lossy_utf8(run.output);
}

PrAnswer parse_pr_list(const std::string& output) {
    PrAnswer failed;
    nlohmann::json j = nlohmann::json::parse(output, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return failed;
    // An empty array is the one output that means there is no pull request; anything malformed is
    // Failed.
    if (j.empty()) return PrAnswer{PrAnswer::Kind::NoPr, 0, "", ""};
    const auto& first = j[0];
    if (!first.is_object()) return failed;
    auto number = first.find("number");
    auto state = first.find("state");
    auto url = first.find("url");
    if (number == first.end() || state == first.end() || url == first.end()) return failed;
    // Accepts 0 and above; -1 or 1.5 makes the whole answer Failed, so the unsigned conversion
    // below cannot wrap.
    if (!(number->is_number_unsigned() ||
          (number->is_number_integer() && number->get<std::int64_t>() >= 0)))
        return failed;
    if (!state->is_string() || !url->is_string()) return failed;
    return PrAnswer{PrAnswer::Kind::Found, number->get<std::uint64_t>(), state->get<std::string>(),
                    url->get<std::string>()};
}

SystemProbes::SystemProbes(std::optional<std::string> path_value, std::vector<fs::path> gh_fixed)
    : path_value_(std::move(path_value)), gh_fixed_(std::move(gh_fixed)) {}

SystemProbes SystemProbes::from_environment() {
    const char* p = std::getenv("PATH");
    return SystemProbes(p ? std::optional<std::string>(p) : std::nullopt);
}

// The fixed places are tried before PATH, so gh can be found even when PATH is unset. Permission
// to run it is not checked here.
std::optional<fs::path> SystemProbes::gh_path() const {
    for (const auto& p : gh_fixed_)
        if (regular_file(p)) return p;
    if (!path_value_) return std::nullopt;
    return find_on_path(*path_value_, "gh", false);
}

std::optional<std::string> SystemProbes::git(const fs::path& dir, std::vector<std::string> args) {
    if (!path_value_) return std::nullopt;
    auto git = find_on_path(*path_value_, "git", true);
    if (!git) return std::nullopt;
    return trimmed(run_probe(*git, args, dir, std::chrono::seconds(3)));
}

std::optional<std::string> SystemProbes::current_branch(const fs::path& dir) {
    // On a detached head git prints "HEAD", which is passed on like a branch name.
    return git(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
}

std::optional<std::string> SystemProbes::origin_url(const fs::path& dir) {
    return git(dir, {"remote", "get-url", "origin"});
}

PrAnswer SystemProbes::find_pr(const fs::path& dir, const std::string& branch) {
    auto gh = gh_path();
    if (!gh) return PrAnswer{};
    // All states are requested, so merged and closed pull requests come back too and the caller
    // sorts them by `state`. Those opened by another account are left out and lead to NoPr.
    auto out = run_probe(*gh,
                         {"pr", "list", "--head=" + branch, "--author=@me", "--state", "all",
                          "--limit", "1", "--json", "number,state,url"},
                         dir, std::chrono::seconds(5));
    if (!out) return PrAnswer{};
    return parse_pr_list(*out);
}

}  // namespace tolm::mcp
