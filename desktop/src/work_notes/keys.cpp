/*
 * Answers questions about a folder by running git and trimming what it prints. The origin search
 * goes from direct to indirect: git in the folder itself, then the `.git` file of a linked
 * worktree, then workspaces lying next to it, and the first answer wins. The helpers take a `Git`
 * by reference, so one object should serve a whole batch: it remembers which folders hung. An
 * empty optional, empty list or false stands for failure as well as for "no", so callers cannot
 * tell the two apart.
 */
#include "work_notes/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/text.h"
#include "work_notes/pr.h"
#include "work_notes/redact_home.h"

namespace tolm::work_notes::keys {

namespace fs = std::filesystem;

namespace {

// Caps the git runs spent on neighbours; each of them may take the full deadline.
constexpr std::size_t kMaxSiblings = 8;
constexpr std::size_t kMaxGitFileBytes = 4096;

std::string path_text(const fs::path& p) { return story_text::lossy_utf8(p.native()); }

// Uses lstat, so a `.git` folder, a `.git` file and even a dangling link all count as present.
bool has_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The lines of git's output without their line ends.
std::vector<std::string_view> lines_of(std::string_view out) {
    std::vector<std::string_view> lines;
    // A line feed at the very end adds no empty last line: "a\r\nb\n" gives "a" and "b". A
    // carriage return without a line feed after it stays.
    while (!out.empty()) {
        std::size_t nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        out.remove_prefix(nl + 1);
    }
    return lines;
}

// Compares whole path components rather than characters, so /home/alice is not inside /home/al. A
// folder counts as inside itself.
bool inside(const fs::path& p, const fs::path& base) {
    auto pi = p.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
        if (bi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *bi) return false;
    }
    return true;
}

// The `.git` file at `dir`, read only when it is a regular file of the
// member's own: another user's file could otherwise choose the git folder a
// run of ours reads, and a FIFO or a device would stall or flood us.
std::optional<std::string> read_git_file(const fs::path& dir) {
    // O_NOFOLLOW refuses a link and O_NONBLOCK keeps the open from waiting on a FIFO. The type and
    // owner are then checked on the open descriptor, so the file that was checked is the one that
    // is read.
    int fd =
        ::open((dir / ".git").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        std::string buf(kMaxGitFileBytes, '\0');
        // A single read, so at most the first 4096 bytes are looked at.
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n >= 0) {
            buf.resize(static_cast<std::size_t>(n));
            if (story_text::is_valid_utf8(buf)) text = std::move(buf);
        }
    }
    ::close(fd);
    return text;
}

bool owned_folder(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Step two of the origin search: a linked worktree names its main
// repository's git folder in its `.git` file.
std::optional<std::string> origin_from_git_file(Git& git, const fs::path& folder) {
    if (!folder.is_absolute()) return std::nullopt;
    fs::path f = folder.lexically_normal();
    auto home = redact::home_dir();
    bool bounded_by_home = home && inside(f, fs::path(*home));
    uid_t me = ::geteuid();
    // Climbs to the nearest folder with a `.git` entry. A folder that no longer exists fails the
    // stat and is climbed past, so a deleted subfolder still finds its repository; an existing
    // folder of another user ends the search.
    for (;;) {
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0 && st.st_uid != me) return std::nullopt;
        if (has_entry(f / ".git")) break;
        // Checked after the `.git` test, so the home folder itself is still looked at before the
        // climb ends there. The root is its own parent, which ends the loop for paths outside
        // home.
        if ((bounded_by_home && f == fs::path(*home)) || f == f.parent_path()) return std::nullopt;
        f = f.parent_path();
    }
    auto text = read_git_file(f);
    if (!text) return std::nullopt;
    std::string_view t = story_text::trim(*text);
    if (!t.starts_with("gitdir:")) return std::nullopt;
    fs::path meta(std::string(story_text::trim(t.substr(7))));
    if (meta.is_relative()) meta = f / meta;
    meta = meta.lexically_normal();
    // After a trailing slash the last component is empty; dropping it makes the two parent steps
    // below count from the worktree's own name.
    if (!meta.has_filename()) meta = meta.parent_path();
    fs::path parent = meta.parent_path();
    // For "gitdir: /r/app/.git/worktrees/fix" the parent is /r/app/.git/worktrees and the main git
    // folder /r/app/.git. Other layouts, such as a submodule's .git/modules/x, are turned away
    // here.
    if (parent.filename() != "worktrees") return std::nullopt;
    fs::path main_git = parent.parent_path();
    if (!owned_folder(main_git) || !story_text::is_valid_utf8(main_git.native()))
        return std::nullopt;
    return git_origin(git, {"--git-dir", main_git.native()});
}

}  // namespace

std::optional<std::string> Git::run(const std::string& folder,
                                    const std::vector<std::string>& args) {
    return run_filtered(folder, args, {});
}

std::optional<std::string> Git::run_keeping(const std::string& folder,
                                            const std::vector<std::string>& args, char mark) {
    struct Line {
        bool at_start = true;
        bool kept = false;
    };
    // Output comes in pieces that may split a line, so the state has to outlive one call, and
    // copies of the filter have to share it. With mark '+', the pieces "+ab" and "c\n-d\n" keep
    // "+abc\n".
    auto line = std::make_shared<Line>();
    return run_filtered(folder, args, [line, mark](std::string_view in, std::string& kept) {
        while (!in.empty()) {
            if (line->at_start) line->kept = in.front() == mark;
            const std::size_t nl = in.find('\n');
            const std::size_t upto = nl == std::string_view::npos ? in.size() : nl + 1;
            if (line->kept) kept.append(in.data(), upto);
            line->at_start = nl != std::string_view::npos;
            in.remove_prefix(upto);
        }
    });
}

std::optional<std::string> Git::run_filtered(const std::string& folder,
                                             const std::vector<std::string>& args,
                                             const pr::OutputFilter& keep) {
    // `folder` is not passed to the run; it is just the key for remembering timeouts. It must name
    // the same folder as the arguments, spelled the same way each time, or a hung folder is asked
    // again.
    if (timed_out_.contains(folder)) return std::nullopt;
    auto r = pr::run_bounded_with(program_, args, "/", deadline_secs_, {}, false, -1, keep);
    // Other failures are not remembered, so a later question about the same folder still runs git.
    if (r.kind == pr::BoundedRun::Kind::TimedOut) timed_out_.insert(folder);
    if (r.kind != pr::BoundedRun::Kind::Output) return std::nullopt;
    return std::move(r.output);
}

std::optional<std::string> git_origin(Git& git, const std::vector<std::string>& location) {
    std::vector<std::string> args = location;
    args.insert(args.end(), {"remote", "get-url", "origin"});
    // `location` is an option and its folder, such as {"-C", "/r/app"}; the second element becomes
    // the timeout key.
    auto out = git.run(location.size() > 1 ? location[1] : std::string(), args);
    if (!out) return std::nullopt;
    std::string_view t = story_text::trim(*out);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::string> raw_origin_of(Git& git, const fs::path& folder) {
    // Works while the folder exists and git accepts it. The two fallbacks ask about other folders,
    // under other timeout keys, so they can still answer after this run has hung.
    if (auto o = git_origin(git, {"-C", path_text(folder)})) return o;
    if (auto o = origin_from_git_file(git, folder)) return o;
    return origin_from_sibling_workspace(git, folder);
}

std::optional<std::string> origin_from_sibling_workspace(Git& git, const fs::path& folder) {
    std::vector<fs::path> parts(folder.begin(), folder.end());
    if (parts.size() < 2) return std::nullopt;
    std::size_t k = 0;
    // For /u/conductor/workspaces/app/oslo/src, k stops at "conductor", `base` becomes
    // /u/conductor/workspaces/app and `own` is "oslo". A path that ends before `own` has no
    // siblings to look for.
    for (; k + 1 < parts.size(); ++k)
        if (parts[k] == "conductor" && parts[k + 1] == "workspaces") break;
    if (k + 1 >= parts.size()) return std::nullopt;
    if (k + 3 >= parts.size()) return std::nullopt;
    fs::path base;
    for (std::size_t i = 0; i <= k + 2; ++i) base /= parts[i];
    const fs::path& own = parts[k + 3];

    std::vector<fs::path> siblings;
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().filename() == own) continue;
        struct stat st {};
        // lstat leaves out links, so a linked folder is not taken for a sibling workspace.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        siblings.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the choice of siblings asked, and so the
    // answer, repeatable.
    std::sort(siblings.begin(), siblings.end());
    std::size_t tried = 0;
    for (const auto& s : siblings) {
        // Siblings without a `.git` entry are passed over before the count, so they use up none of
        // the eight tries.
        if (!has_entry(s / ".git")) continue;
        if (tried++ >= kMaxSiblings) break;
        if (!story_text::is_valid_utf8(s.native())) continue;
        if (auto o = git_origin(git, {"-C", s.native()})) return o;
    }
    return std::nullopt;
}

bool is_git_work_tree(Git& git, const std::string& folder) {
    auto out =
        git.run(folder, {"-C", folder, "rev-parse", "--is-inside-work-tree", "--show-toplevel"});
    if (!out) return false;
    auto lines = lines_of(*out);
    // Expects "true" and then the top-level path. A top level of "/" is stripped to nothing below
    // and refused.
    if (lines.size() < 2 || lines[0] != "true") return false;
    std::string_view top = lines[1];
    while (top.ends_with('/')) top.remove_suffix(1);
    if (top.empty()) return false;
    auto home = redact::home_dir();
    return !home || top != *home;
}

std::optional<std::string> github_slug(std::string_view origin) {
    std::string prefix = std::string(kGithubHost) + "/";
    if (!origin.starts_with(prefix)) return std::nullopt;
    std::string_view slug = origin.substr(prefix.size());
    std::size_t slash = slug.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // A slash is not among the allowed characters, so "github.com/o/r/pull" fails on its second
    // part. The ban on a leading '-' also keeps a slug from looking like a command-line option.
    auto good = [](std::string_view part) {
        if (part.empty() || part[0] == '-' || part[0] == '.') return false;
        return std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_';
        });
    };
    if (!good(slug.substr(0, slash)) || !good(slug.substr(slash + 1))) return std::nullopt;
    return std::string(slug);
}

std::string repo_name(std::string_view origin) {
    std::size_t slash = origin.rfind('/');
    return std::string(slash == std::string_view::npos ? origin : origin.substr(slash + 1));
}

std::optional<std::string> git_config_email(Git& git, const fs::path& folder) {
    std::string f = path_text(folder);
    auto out = git.run(f, {"-C", f, "config", "user.email"});
    if (!out) return std::nullopt;
    std::string_view t = story_text::trim(*out);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::vector<std::string> session_commits(Git& git, const scan::SessionSummary& session) {
    if (!session.cwd || !session.first_ts || !session.last_ts) return {};
    fs::path cwd(*session.cwd);
    // Looks in the session's folder itself, not above it, so a session run in a subfolder of a
    // repository gets no commits.
    if (!has_entry(cwd / ".git")) return {};
    auto email = git_config_email(git, cwd);
    if (!email) return {};
    auto out =
        git.run(*session.cwd, {"-C", *session.cwd, "log", "--since=" + *session.first_ts,
                               "--until=" + *session.last_ts, "--no-merges", "-F",
                               "--author=<" + *email + ">", "--max-count=5", "--pretty=format:%s"});
    if (!out) return {};
    std::vector<std::string> subjects;
    for (auto line : lines_of(*out)) {
        auto t = story_text::trim(line);
        if (!t.empty()) subjects.emplace_back(t);
    }
    return subjects;
}

}  // namespace tolm::work_notes::keys
