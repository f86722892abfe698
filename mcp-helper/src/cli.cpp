/*
 * Picks the program's mode from its arguments: the MCP server, the stop hook, the version line or
 * a short usage text. The server and hook modes gather the data directory, working directory or
 * probes into a context and hand over to their own run functions with descriptor 0 as input and 1
 * as output. In server mode events go to descriptor 2, so that they don't mix with the replies.
 * The rest are small helpers for time stamps, directory keys and error names.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "base/fsutil.h"
#include "hook.h"
#include "lib.h"
#include "base/text.h"

namespace tolm::mcp {

namespace fs = std::filesystem;

// Negative seconds are clamped to 0 and print as 1970-01-01T00:00:00Z; 86400 prints as
// 1970-01-02T00:00:00Z. A four-digit year makes 20 characters, well within the buffer.
std::string iso_utc(std::int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs < 0 ? 0 : secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Builds the whole line first, so it normally goes out in a single write and doesn't interleave
// with other output.
void Events::emit(std::string_view text) const {
    std::string line(kProgramName);
    line += ": ";
    line += text;
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // A failed event is dropped silently; a broken error stream must not stop the work being
        // reported on.
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<fs::path> data_dir_from_environment() {
    auto home = story_seeds::home_dir();
    if (!home) return std::nullopt;
    return story_seeds::app_support_dir(*home);
}

// Gives one directory the same key with or without trailing slashes: "/work/app//" becomes
// "cwd:/work/app". The trimming stops at one character, so the root stays "cwd:/".
std::string cwd_raw(std::string_view dir) {
    std::string text = story_text::lossy_utf8(dir);
    std::size_t end = text.size();
    while (end > 1 && text[end - 1] == '/') --end;
    text.resize(end);
    return "cwd:" + text;
}

namespace {

std::optional<fs::path> current_dir() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) return fs::path(buf.c_str());
        // ERANGE means the buffer was too small, so it doubles from 4096 and tries again. The last
        // size tried is 2 MiB; another error, or a path longer than that, gives nullopt.
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// Writes straight to descriptor 1 and retries after a signal or a partial write; a failure is
// ignored.
void print_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(1, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

// Returns the process exit code. Only server mode can give something other than 0, through
// run_server.
int run_main(const std::vector<std::string>& args) {
    auto data_dir = data_dir_from_environment();
    auto working_dir = current_dir();
    bool server = args.empty();
    // Only this exact pair pins the agent. Another value after --agent matches no mode and ends at
    // the usage text.
    bool pinned = args.size() == 2 && args[0] == "--agent" && args[1] == "claude-desktop";
    if (server || pinned) {
        // A closed output pipe must show as a failed write, not end the process.
        ::signal(SIGPIPE, SIG_IGN);
        // The context holds a bare pointer to probes, so probes must outlive it; as a local of the
        // same block it lasts until run_server returns.
        SystemProbes probes = SystemProbes::from_environment();
        ServerContext ctx;
        ctx.data_dir = data_dir;
        ctx.working_dir = working_dir;
        ctx.probes = &probes;
        ctx.agent_pinned = pinned;
        // Unknown is a starting value: initialize replaces it from the client's name unless the
        // agent is pinned.
        ctx.agent =
            pinned ? story_seeds::SeedAgent::ClaudeDesktop : story_seeds::SeedAgent::Unknown;
        return run_server(0, 1, ctx, Events(2));
    }
    if (args.size() == 2 && args[0] == "hook" && args[1] == "stop") {
        ::signal(SIGPIPE, SIG_IGN);
        // Declared before the HookContext for the same reason: the context is given its address.
        SystemProbes probes = SystemProbes::from_environment();
        HookContext ctx = HookContext::from_environment(data_dir, &probes);
        try {
            run_stop_hook(0, 1, ctx);
        } catch (...) {
            // The hook never fails visibly: whatever went wrong, the agent just stops.
        }
        return 0;
    }
    if (args.size() == 1 && (args[0] == "-V" || args[0] == "--version")) {
        print_line(std::string(kProgramName) + " " + std::string(kVersion));
        return 0;
    }
    print_line(
        std::string(kProgramName) +
        ": the tolm Stories MCP server (stdio). It is started by Claude Code, Codex or the "
        "Claude app, not by hand \u2014 see tolm \u2192 Story sources for the one-line setup.");
    return 0;
}

// Turns an errno value into a fixed word that carries no path or system message. The results are
// string literals, so the view stays valid for the whole run.
std::string_view error_category(int err) {
    switch (err) {
        case EPERM:
        case EACCES:
            return "PermissionDenied";
        case ENOENT:
            return "NotFound";
        case EINTR:
            return "Interrupted";
        case EIO:
            return "InputOutputError";
        case E2BIG:
            return "ArgumentListTooLong";
        // EWOULDBLOCK has the same value on Linux and macOS, so a separate case for it would not
        // compile.
        case EAGAIN:
            return "WouldBlock";
        case ENOMEM:
            return "OutOfMemory";
        case EBUSY:
            return "ResourceBusy";
        case EEXIST:
            return "AlreadyExists";
        case EXDEV:
            return "CrossesDevices";
        case ENOTDIR:
            return "NotADirectory";
        case EISDIR:
            return "IsADirectory";
        case EINVAL:
            return "InvalidInput";
        // The system-wide and the per-process limit on open files share one name.
        case ENFILE:
        case EMFILE:
            return "TooManyOpenFiles";
        case ETXTBSY:
            return "ExecutableFileBusy";
        case EFBIG:
            return "FileTooLarge";
        case ENOSPC:
            return "StorageFull";
        case ESPIPE:
            return "NotSeekable";
        case EROFS:
            return "ReadOnlyFilesystem";
        case EMLINK:
            return "TooManyLinks";
        case EPIPE:
            return "BrokenPipe";
        case EDEADLK:
            return "Deadlock";
        case ENAMETOOLONG:
            return "InvalidFilename";
        case ENOSYS:
        case ENOTSUP:
            return "Unsupported";
        case ENOTEMPTY:
            return "DirectoryNotEmpty";
        case ELOOP:
            return "FilesystemLoop";
        case EADDRINUSE:
            return "AddrInUse";
        case EADDRNOTAVAIL:
            return "AddrNotAvailable";
        case ENETDOWN:
            return "NetworkDown";
        case ENETUNREACH:
            return "NetworkUnreachable";
        case ECONNABORTED:
            return "ConnectionAborted";
        case ECONNRESET:
            return "ConnectionReset";
        case ENOTCONN:
            return "NotConnected";
        case ETIMEDOUT:
            return "TimedOut";
        case ECONNREFUSED:
            return "ConnectionRefused";
        case EHOSTUNREACH:
            return "HostUnreachable";
        case EINPROGRESS:
            return "InProgress";
        case ESTALE:
            return "StaleNetworkFileHandle";
        case EDQUOT:
            return "QuotaExceeded";
        // Also catches 0, so call this only with the errno of a call that failed.
        default:
            return "Uncategorized";
    }
}

}  // namespace tolm::mcp
