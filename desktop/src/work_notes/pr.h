#pragma once
// Running the command-line programs the work notes and stories lean on
// (gh, claude, codex). None of them may hang the caller: every run has a
// deadline, a bound on the output kept, and takes its whole process group
// down when time runs out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolm::work_notes::pr {

// Most standard-output bytes a run keeps; the pipe is closed after them.
inline constexpr std::size_t kMaxOutputBytes = 2 * 1024 * 1024;

struct BoundedRun {
    enum class Kind {
        Output,    // exited 0 before the deadline, output read to its end
        Failed,    // could not start, non-zero exit, or ended by a signal
        TimedOut,  // still running at the deadline, or output not complete by then
    };
    Kind kind = Kind::Failed;
    std::string output;  // Output only: UTF-8, invalid sequences replaced by U+FFFD

    static BoundedRun failed() { return {Kind::Failed, {}}; }
    static BoundedRun timed_out() { return {Kind::TimedOut, {}}; }
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `args` (no shell) in `cwd`, standard input from the null
// device, standard error discarded, in a process group of its own. `env`
// pairs are added to the inherited environment, or make up the whole of it
// with `clear_env`; GH_PROMPT_DISABLED, GH_NO_UPDATE_NOTIFIER and NO_COLOR are
// always "1". A bare program name is looked up on the child's PATH (the
// inherited one when the pairs set none), skipping empty and relative
// entries so a program in the working folder is never picked up. Blocks for
// at most `timeout_secs` plus one polling interval.
// `stdin_fd`, when not -1, is the child's standard input in place of the null
// device: a private file the caller made, read from its start (the runner
// rewinds it). Text that must not stand on a command line, where every local
// user can read it and its length is capped, goes this way.
// `keep`, when set, sees the output as it is read and keeps what it
// appends; the output cap then counts only that (see `child::Limits`).
using OutputFilter = std::function<void(std::string_view read, std::string& kept)>;
BoundedRun run_bounded_with(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, std::uint64_t timeout_secs,
                            const EnvPairs& env, bool clear_env, int stdin_fd = -1,
                            const OutputFilter& keep = {});

// An anonymous private file holding `text`, for `stdin_fd`; -1 on failure.
// The caller closes it.
int private_input(std::string_view text);

// The first executable file named `program` in an absolute folder of
// `path_var`; empty and relative entries are passed over, so a program
// lying in whatever folder a child runs in is never picked up.
std::optional<std::string> find_on_path(const std::string& program, const std::string& path_var);

// ---- Pull-request descriptions into prose

struct ProseSection {
    std::optional<std::string> heading;
    std::vector<std::string> sentences;
    bool operator==(const ProseSection&) const = default;
};

// The description's sections, the untitled leading one first; review
// material, code, comments, references and attribution lines left out.
std::vector<ProseSection> prose_sections(std::string_view description);
// Whole sentences of the description within `budget` characters.
std::string plain_description(std::string_view description, std::size_t budget);
// The title without a conventional-commit prefix, first letter upper-cased.
std::string plain_pr_title(std::string_view title);
bool is_review_heading(std::string_view heading);
std::string plain_heading(std::string_view heading);
std::vector<std::string> split_sentences(std::string_view line);
std::optional<std::string> plain_sentence(std::string_view sentence);
bool looks_like_code(std::string_view word);

// ---- Pull-request lookups through gh

struct PrInfo {
    std::string title;
    std::string body;
    std::string base_ref_name;
    std::string merged_at;
    std::string repo_tag;
    std::string url;
    std::optional<std::string> issue_title;
    std::optional<std::string> issue_body;
    std::uint64_t number = 0;
    bool operator==(const PrInfo&) const = default;
};

struct PrProbe {
    std::string key;
    std::string cwd;
    std::string branch;
    std::optional<std::string> first_ts;
    std::optional<std::string> origin;
};

struct MergedPr {
    PrInfo pr;
    bool operator==(const MergedPr&) const = default;
};
struct Open {
    bool operator==(const Open&) const = default;
};
struct Closed {
    bool operator==(const Closed&) const = default;
};
struct NotFound {
    bool operator==(const NotFound&) const = default;
};
struct NoAnswer {
    bool operator==(const NoAnswer&) const = default;
};
using PrLookup = std::variant<MergedPr, Open, Closed, NotFound, NoAnswer>;

// The fixed places `gh` is looked for before PATH.
std::vector<std::string> gh_install_places();
// `gh` in `places` (a regular file, links followed), else in the absolute
// folders of `path_var`.
std::optional<std::filesystem::path> gh_path_in(const std::vector<std::string>& places,
                                                const std::optional<std::string>& path_var);
std::optional<std::filesystem::path> gh_path();

PrLookup parse_pr_list(std::string_view answer, const std::optional<std::string>& first_ts);

// The repository tag of a merged pull request: the first 12 lowercase hex
// digits of the SHA-256 of the clone's origin exactly as git prints it (not
// normalised), or of the folder's path when the clone has no origin. The
// refresh and the history import both tag through this, so one pull request
// keeps one note id whichever of them meets it first.
std::string repo_tag_of(std::string_view raw_origin_or_folder);
// A pull-request note's id: "pr-", the repository tag, "-" and the number.
std::string note_id(const PrInfo& pr);

}  // namespace tolm::work_notes::pr

namespace tolm::work_notes::keys {
class Git;
}

namespace tolm::work_notes::pr {
// Asks gh about one pending branch; every failure is NoAnswer. `git`
// carries the refresh's git runs (a folder that hung is not asked again).
PrLookup probe_pr(const PrProbe& probe, const std::filesystem::path& gh, keys::Git& git,
                  std::uint64_t deadline_secs = 15);

// An RFC 3339 time with its offset: seconds since the epoch (fractions
// dropped) and the calendar date as the text itself writes it.
struct Rfc3339 {
    std::int64_t secs = 0;
    int year = 0, month = 0, day = 0;
};
std::optional<Rfc3339> parse_rfc3339(std::string_view text);

}  // namespace tolm::work_notes::pr
