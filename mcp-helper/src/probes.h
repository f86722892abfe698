#pragma once
// The helper program's questions about the repository an agent works in,
// answered by short `git` and `gh` children with hard deadlines.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolm::mcp {

struct PrAnswer {
    enum class Kind { Found, NoPr, Failed };
    Kind kind = Kind::Failed;
    std::uint64_t number = 0;
    std::string state;
    std::string url;
};

class RepoProbes {
  public:
    virtual ~RepoProbes() = default;
    virtual std::optional<std::string> current_branch(const std::filesystem::path& dir) = 0;
    virtual std::optional<std::string> origin_url(const std::filesystem::path& dir) = 0;
    virtual PrAnswer find_pr(const std::filesystem::path& dir, const std::string& branch) = 0;
};

// Reads `gh`'s answer to `pr list --json number,state,url`.
PrAnswer parse_pr_list(const std::string& output);

// Runs `program` (an absolute path) with `args` in `dir`, standard input from
// the null device, standard error discarded, at most 65,536 bytes of
// standard output kept; kills it at the deadline. Gives its output (lossy
// UTF-8) when it exited 0 in time, else nothing.
std::optional<std::string> run_probe(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& dir,
                                     std::chrono::seconds deadline);

// The first regular file named `name` in an absolute entry of `path_value`;
// empty and relative entries are skipped, so a repository's own folder is
// never searched. With `executable`, the file must also be runnable.
std::optional<std::filesystem::path> find_on_path(const std::string& path_value,
                                                  const std::string& name, bool executable);

// The probes of a real run: `git` from PATH, `gh` from its usual install
// places first, then PATH.
class SystemProbes : public RepoProbes {
  public:
    // `path_value` is PATH as read at start (nothing when unset).
    explicit SystemProbes(std::optional<std::string> path_value,
                          std::vector<std::filesystem::path> gh_fixed = {
                              "/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"});
    static SystemProbes from_environment();

    std::optional<std::string> current_branch(const std::filesystem::path& dir) override;
    std::optional<std::string> origin_url(const std::filesystem::path& dir) override;
    PrAnswer find_pr(const std::filesystem::path& dir, const std::string& branch) override;
    std::optional<std::filesystem::path> gh_path() const;

  private:
    std::optional<std::string> git(const std::filesystem::path& dir, std::vector<std::string> args);
    std::optional<std::string> path_value_;
    std::vector<std::filesystem::path> gh_fixed_;
};

}  // namespace tolm::mcp
