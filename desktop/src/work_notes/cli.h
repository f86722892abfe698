#pragma once
// Finding a runnable copy of a coding agent's program and proving it starts,
// and the process-wide cache of what was found.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "work_notes/pr.h"

namespace tolm::work_notes::cli {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultPath = "/usr/bin:/bin:/usr/sbin:/sbin";

struct AgentCli {
    std::string program;              // absolute; a script as found, not resolved
    std::optional<std::string> node;  // folder holding `node`, script installs only
    bool operator==(const AgentCli&) const = default;

    // ("PATH", the node folder first, then the current PATH or the default).
    std::pair<std::string, std::string> path_env(const std::optional<std::string>& current) const;
};

enum class ProbeAnswer { Answered, NoAnswer, TimedOut };

struct NotFound {
    bool timed_out = false;
    bool operator==(const NotFound&) const = default;
};

// A found tool, or "not found" telling whether any probe timed out.
using Runnable = std::variant<AgentCli, NotFound>;

// How programs are run and how long they may take. Tests shorten the
// deadlines or record the runs; the program uses the defaults.
struct RunSeam {
    using Runner = std::function<pr::BoundedRun(const std::string&, const std::vector<std::string>&,
                                                const fs::path&, std::uint64_t, const pr::EnvPairs&,
                                                bool, int)>;
    Runner runner;  // empty: pr::run_bounded_with
    std::uint64_t probe_secs = 20;
    std::uint64_t run_secs = 180;
};
RunSeam& seam();
pr::BoundedRun run_program(const std::string& program, const std::vector<std::string>& args,
                           const fs::path& cwd, std::uint64_t timeout_secs, const pr::EnvPairs& env,
                           bool clear_env, int stdin_fd = -1);

// The system temporary folder.
fs::path temp_dir();
// A path as text, invalid UTF-8 replaced.
std::string path_text(const fs::path& p);

// Paths to try, in order. Empty and relative PATH entries are skipped: the
// child would resolve them in its own working folder.
std::vector<std::string> candidates(std::string_view name,
                                    const std::vector<std::string>& home_relative,
                                    const std::vector<std::string>& app_paths,
                                    const std::optional<std::string>& home,
                                    const std::optional<std::string>& path_var);

bool is_script(const fs::path& path);
std::optional<std::string> node_dir(const fs::path& found, const fs::path& resolved);
AgentCli codex_native(const fs::path& found, const fs::path& resolved);

using ScriptRule = std::function<AgentCli(const fs::path& found, const fs::path& resolved)>;
using ProbeFn = std::function<ProbeAnswer(const AgentCli&)>;
Runnable first_runnable(const std::vector<std::string>& candidates, const ScriptRule& rule,
                        const ProbeFn& probe);

// Runs `program --version` in the temporary folder.
ProbeAnswer probe_answer(const std::string& program, const pr::EnvPairs& env, bool clear_env);

struct Found {
    AgentCli cli;
    bool operator==(const Found&) const = default;
};
struct Missing {
    bool operator==(const Missing&) const = default;
};
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};
using Probe = std::variant<Found, Missing, TimedOut>;

class ProbeCache {
  public:
    // Found or missing; an absent probe or a time-out is not settled.
    std::optional<Probe> settled() const;
    void store(Probe probe);
    std::optional<AgentCli> peek() const;
    std::optional<AgentCli> get_or_probe(const std::function<Runnable()>& probe);
    // Probes unless settled or another warm-up is probing; true when it probed.
    bool warm(const std::function<Runnable()>& probe);

  private:
    static Probe outcome(const Runnable& r);
    mutable std::mutex mu_;
    std::optional<Probe> probe_;
    std::atomic<bool> busy_{false};
};

}  // namespace tolm::work_notes::cli
