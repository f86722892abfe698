/*
 * Finds the Claude Code and Codex command-line programs, runs them on a prompt and reads back
 * their JSON. Lookups go through one probe cache per agent, which a detached warm-up thread can
 * fill before a command asks. A Claude run gets an empty temporary folder and hands back its
 * standard output for `claude_reply`; a Codex run gets a `CodexScratch` with its own home, a link
 * to the member's login and a short environment, and its answer is read from a file there for
 * `codex_object`. After a Codex run, a login that Codex renewed inside the scratch is copied back
 * to the member's home.
 */
#include "work_notes/agent.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/fsutil.h"
#include "platform/app.h"
#include "story/story_seeds.h"
#include "work_notes/redact.h"

extern char** environ;

namespace tolm::work_notes::agent {

// The warm-up thread may store into these while `cli_of` or `available` reads them; `ProbeCache`
// locks inside its own methods, so callers take no lock.
cli::ProbeCache CLAUDE_CLI;
cli::ProbeCache CODEX_CLI;

namespace {

// A variable set to nothing comes back as an empty string, not as none; `real_codex_home` and
// `path_env` each test for that themselves.
std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Reads a whole file through a descriptor that refuses links, as long as it
// is a regular file of at most `limit` bytes.
std::optional<std::string> read_plain_file(const fs::path& p, std::size_t limit) {
    // O_NOFOLLOW fails the open when the last part of the path is a link, and O_NONBLOCK keeps a
    // FIFO at that path from hanging the open before the type check can turn it away.
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // Type and size are taken from the open descriptor, so they describe the very file being read
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) <= limit) {
        std::string bytes;
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                bytes.clear();
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
            // The file can grow after fstat, so the limit is tested again on what has arrived. Too
            // long gives none, not a cut text.
            if (bytes.size() > limit) {
                ::close(fd);
                return std::nullopt;
            }
        }
        out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

std::optional<std::string> read_file(const fs::path& p) {
    auto r = fsutil::read_plain_file(p, pr::kMaxOutputBytes);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Loops because write may take only part of the bytes. A return of 0 counts as failure, which
// keeps the loop from spinning without progress. The fsync comes before the caller's close and
// rename, so a renamed file has its contents on disk.
bool write_synced(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// Returns a view into `s`, so the text behind it must outlive the result. The range from tab to
// carriage return also covers newline, vertical tab and form feed.
std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// The member's refreshed login goes back only when Codex replaced the link
// with a login of its own, it differs from what was there before the run, and
// nobody changed the member's file meanwhile.
void keep_login_in_step(const std::optional<fs::path>& real_home,
                        const std::optional<std::string>& before, const CodexScratch& scratch) {
    if (!real_home || !before) return;
    fs::path mine = scratch.path() / "codex-home" / "auth.json";
    struct stat st {};
    // A link still in place means that a write through it has already reached the member's file,
    // so there is nothing to carry over.
    if (::lstat(mine.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    auto refreshed = read_plain_file(mine, pr::kMaxOutputBytes);
    if (!refreshed) return;
    try {
        auto j = nlohmann::json::parse(*refreshed);
        // Text that does not parse, or an object without `tokens`, is not taken for a login and
        // must not replace the member's file.
        if (!j.is_object() || !j.contains("tokens")) return;
    } catch (const nlohmann::json::exception&) {
        return;
    }
    if (*refreshed == *before) return;
    fs::path member = *real_home / "auth.json";
    auto again = read_file(member);
    // `before` was read ahead of the run; a different text now means that someone signed in or
    // renewed the login during it, and that newer login stays.
    if (!again || *again != *before) return;
    // The temporary lies in the same folder as the target, so the rename stays on one file system
    // and swaps the file in one step. A leftover from an earlier attempt is unlinked first, since
    // O_EXCL would refuse to open over it.
    fs::path tmp = *real_home / "auth.json.tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    bool ok = write_synced(fd, *refreshed);
    // close stands before `&& ok` so that the descriptor is closed even when the write failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), member.c_str()) != 0) ::unlink(tmp.c_str());
}

// Claude Code is probed in the normal environment with only PATH replaced, so that a script
// install finds the `node` belonging to it.
cli::Runnable probe_claude() {
    auto path_var = env_var("PATH");
    auto list = cli::candidates("claude", {".local/bin/claude", ".claude/local/claude"}, {},
                                redact::home_dir(), path_var);
    return cli::first_runnable(
        list,
        [](const fs::path& found, const fs::path& resolved) {
            return AgentCli{found.string(), cli::node_dir(found, resolved)};
        },
        [&](const AgentCli& tool) {
            return cli::probe_answer(tool.program, {tool.path_env(path_var)}, false);
        });
}

// Unlike the Claude probe, this one clears the environment and gives each candidate a fresh
// scratch home, which is removed when the lambda returns. `codex_native` is asked about script
// candidates only, to find the binary behind the script.
cli::Runnable probe_codex() {
    auto path_var = env_var("PATH");
    auto list = cli::candidates("codex", {".local/bin/codex"},
                                {"/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex",
                                 "/Applications/Codex.app/Contents/Resources/codex"},
                                redact::home_dir(), path_var);
    return cli::first_runnable(list, cli::codex_native, [&](const AgentCli& tool) {
        auto scratch = CodexScratch::create();
        if (!scratch) return cli::ProbeAnswer::NoAnswer;
        auto env = codex_env_from(*scratch, tool, real_codex_home(), path_var, process_environ());
        return cli::probe_answer(tool.program, env, true);
    });
}

}  // namespace

cli::ProbeCache& cache_of(CodingAgent agent) {
    return agent == CodingAgent::Codex ? CODEX_CLI : CLAUDE_CLI;
}

cli::Runnable probe_now(CodingAgent agent) {
    return agent == CodingAgent::Codex ? probe_codex() : probe_claude();
}

// May block: with nothing settled in the cache, the caller's thread runs the probes itself.
std::optional<AgentCli> cli_of(CodingAgent agent) {
    return cache_of(agent).get_or_probe([agent] { return probe_now(agent); });
}

// The login file is looked for on disk at each call and not cached, so signing in takes effect
// without a new probe.
std::expected<AgentCli, std::string> ready_cli(CodingAgent agent) {
    auto tool = cli_of(agent);
    if (!tool) return std::unexpected(says(agent, kClaudeNotInstalled));
    if (agent == CodingAgent::Codex && !codex_auth_file())
        return std::unexpected(std::string(kCodexNotSignedIn));
    return *tool;
}

// Only peeks at the cache and never starts a program, so it answers false until a probe has stored
// a find.
bool available(CodingAgent agent) {
    if (agent == CodingAgent::ClaudeCode) return CLAUDE_CLI.peek().has_value();
    return CODEX_CLI.peek().has_value() && codex_auth_file().has_value();
}

// Matches whole messages, byte for byte: a text that is not in the table comes back unchanged, so
// rewording a message means changing its entry here too.
std::string says(CodingAgent agent, std::string_view message) {
    if (agent != CodingAgent::Codex) return std::string(message);
    static constexpr std::pair<std::string_view, std::string_view> kCodex[] = {
        {"Claude Code isn't installed on this computer.",
         "Codex isn't installed on this computer."},
        {"Claude Code couldn't write this one up. Your card is unchanged.",
         "Codex couldn't write this one up. Your card is unchanged."},
        {"Claude Code couldn't group your work. Your cards are unchanged.",
         "Codex couldn't group your work. Your cards are unchanged."},
        {"This card changed while Claude Code was writing. Your card is unchanged: try again.",
         "This card changed while Codex was writing. Your card is unchanged: try again."},
    };
    for (const auto& [claude, codex] : kCodex)
        if (message == claude) return std::string(codex);
    return std::string(message);
}

std::string_view seed_name(CodingAgent agent) {
    return agent == CodingAgent::Codex ? "codex" : "claude-code";
}

// Runs detached, so whatever `notify` refers to must still exist when the probes end. `notify` is
// called on the warm-up thread.
void warm_agents(std::function<void()> notify) {
    try {
        std::thread([notify = std::move(notify)] {
            sweep_codex_scratch(cli::temp_dir());
            // Both results are stored before they are combined; putting the calls straight into an
            // `||` would skip the Codex probe whenever the Claude one had run.
            bool claude = CLAUDE_CLI.warm([] { return probe_now(CodingAgent::ClaudeCode); });
            bool codex = CODEX_CLI.warm([] { return probe_now(CodingAgent::Codex); });
            if ((claude || codex) && notify) notify();
        }).detach();
    } catch (const std::exception& e) {
        // Without the warm-up the first writer command probes on its own.
        std::fprintf(stderr, "[tolm] agent warm-up not started: %s\n", e.what());
    }
}

// `app` is captured by reference and used from the detached thread, so it has to outlive the
// warm-up.
void warm_story_agents(platform::App& app) {
    warm_agents([&app] { app.emit("story-sources-agents", nullptr); });
}

// ---- The Codex home ----

std::optional<fs::path> real_codex_home() {
    // An empty CODEX_HOME counts as unset and falls through to `.codex` in the home folder.
    if (auto v = env_var("CODEX_HOME"); v && !v->empty()) return fs::path(*v);
    if (auto home = story_seeds::home_dir()) return *home / ".codex";
    return std::nullopt;
}

std::optional<fs::path> codex_auth_file() {
    auto home = real_codex_home();
    if (!home) return std::nullopt;
    std::error_code ec;
    fs::path f = *home / "auth.json";
    // Tests only that the file is there, following a link to it; the contents are not read, so an
    // expired login still counts as signed in.
    if (!fs::is_regular_file(f, ec)) return std::nullopt;
    return f;
}

// Makes the folder and its three subfolders with mode 0700, since the login is linked in there.
// mkdir fails on an existing name, so a folder it made is known to be new; a clash moves on to the
// next number, up to eight tries.
std::optional<CodexScratch> CodexScratch::create() {
    static std::atomic<std::uint64_t> N{0};
    auto since = std::chrono::system_clock::now().time_since_epoch();
    long long nanos =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    fs::path tmp = cli::temp_dir();
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The counter is shared by the whole process, so two threads that read the same clock
        // value still get different names, such as endings `-4` and `-5`.
        std::uint64_t n = N.fetch_add(1);
        fs::path p = tmp / ("tolm-codex-" + std::to_string(::getpid()) + "-" +
                            std::to_string(nanos) + "-" + std::to_string(n));
        if (::mkdir(p.c_str(), 0700) != 0) continue;
        // From here on `s` owns the folder, and an early return cleans up through its destructor.
        CodexScratch s(p);
        for (const char* sub : {"work", "codex-home", "home"})
            if (::mkdir((p / sub).c_str(), 0700) != 0)
                return std::nullopt;  // `s` removes the folder
        return s;
    }
    return std::nullopt;
}

// Leaves the source with an empty path, which its destructor skips. Without this, returning the
// scratch from `create` would delete the folder just handed over.
CodexScratch::CodexScratch(CodexScratch&& other) noexcept : path_(std::exchange(other.path_, {})) {}

// Deletes the link to the login, not the login itself, as remove_all does not follow links. Errors
// are dropped; `sweep_codex_scratch` can pick up a folder left behind.
CodexScratch::~CodexScratch() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Splits at the first `=` only, so `A=b=c` gives the name `A` and the value `b=c`. Entries without
// `=` are skipped.
Environ process_environ() {
    Environ out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return out;
}

pr::EnvPairs codex_env_from(const CodexScratch& scratch, const AgentCli& tool,
                            const std::optional<fs::path>& real_home,
                            const std::optional<std::string>& path_var, const Environ& env) {
    if (real_home) {
        std::error_code ec;
        fs::path auth = *real_home / "auth.json";
        if (fs::is_regular_file(auth, ec)) {
            // The link must hold wherever Codex runs, so a relative home is
            // made absolute first.
            fs::path target = fs::absolute(auth, ec);
            // A failed link is not reported: Codex then runs without the member's login.
            if (!ec) fs::create_symlink(target, scratch.path() / "codex-home" / "auth.json", ec);
        }
    }
    // The callers clear the environment, so this list is all that Codex is given: a variable it
    // needs has to be added here. HOME and CODEX_HOME both point into the scratch, which keeps it
    // away from the member's own settings.
    pr::EnvPairs out;
    out.push_back(tool.path_env(path_var));
    out.emplace_back("CODEX_HOME", cli::path_text(scratch.path() / "codex-home"));
    out.emplace_back("HOME", cli::path_text(scratch.path() / "home"));
    for (const auto& [name, value] : env) {
        if (name == "LANG" || name == "USER" || name == "LOGNAME" || name == "TMPDIR" ||
            name.starts_with("LC_"))
            out.emplace_back(name, value);
    }
    return out;
}

std::size_t sweep_codex_scratch(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return 0;
    const auto now = std::chrono::system_clock::now();
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        if (!cli::path_text(p.filename()).starts_with("tolm-codex-")) continue;
        // lstat does not follow links, so a link with a matching name is no directory here and is
        // left alone, as are folders of other users in a shared temporary folder.
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        auto mtime = std::chrono::system_clock::from_time_t(st.st_mtime);
        // The age spares scratches that a probe or run may still be using: at 3600 seconds a
        // folder stays, at 3601 it goes.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count() <= 3600) continue;
        std::error_code rm;
        // Links inside (the scratch links to the member's login) are removed,
        // never followed.
        fs::remove_all(p, rm);
        if (!rm) ++removed;
    }
    return removed;
}

// ---- Runs ----

std::vector<std::string> claude_args(std::string_view schema) {
    return {"-p",
            "--output-format",
            "json",
            "--json-schema",
            std::string(schema),
            "--tools",
            "",
            "--strict-mcp-config",
            "--setting-sources",
            "",
            "--no-session-persistence",
            "--disable-slash-commands"};
}

// Builds the command line around the layout of the scratch: `run_codex` must have written
// `schema.json` before the start and reads `reply.json` after it.
std::vector<std::string> codex_args(const CodexScratch& scratch) {
    std::vector<std::string> a = {"exec",           "--skip-git-repo-check",
                                  "--ephemeral",    "--ignore-user-config",
                                  "--ignore-rules", "--sandbox",
                                  "read-only"};
    // Codex reads the part after `=` as TOML, so strings carry quotes of their own and booleans do
    // not.
    for (const char* s : {"approval_policy=\"never\"", "web_search=\"disabled\"",
                          "skills.bundled.enabled=false", "skills.include_instructions=false"}) {
        a.push_back("-c");
        a.push_back(s);
    }
    // Each name becomes two arguments, for example `-c` and `features.shell_tool=false`; a new
    // entry needs just the bare feature name.
    for (const char* f : {"shell_tool",
                          "code_mode",
                          "code_mode_host",
                          "multi_agent",
                          "multi_agent_v2",
                          "apps",
                          "plugins",
                          "remote_plugin",
                          "browser_use",
                          "browser_use_external",
                          "browser_use_full_cdp_access",
                          "in_app_browser",
                          "computer_use",
                          "image_generation",
                          "view_image",
                          "hooks",
                          "memories",
                          "skill_search",
                          "skill_mcp_dependency_install",
                          "tool_suggest",
                          "goals",
                          "sleep_tool",
                          "in_app_local_automation",
                          "workspace_dependencies"}) {
        a.push_back("-c");
        a.push_back(std::string("features.") + f + "=false");
    }
    for (auto [flag, name] : {std::pair{"--output-schema", "schema.json"},
                              std::pair{"-o", "reply.json"}, std::pair{"-C", "work"}}) {
        a.push_back(flag);
        a.push_back(cli::path_text(scratch.path() / name));
    }
    // `--` ends the options, and the lone `-` tells Codex to read the prompt from standard input.
    a.push_back("--");
    a.push_back("-");
    return a;
}

std::optional<std::string> run_claude(const AgentCli& tool, std::string_view prompt,
                                      std::string_view schema) {
    // A folder of its own: files other users leave in the shared temporary
    // folder would otherwise be read as Claude Code's project.
    std::string tmpl = cli::path_text(cli::temp_dir() / "tolm-claude-XXXXXX");
    // mkdtemp writes the final name into `tmpl` itself, so the path can be taken from it only
    // after this call. The folder gets mode 0700.
    if (!::mkdtemp(tmpl.data())) return std::nullopt;
    fs::path own(tmpl);
    int in = pr::private_input(prompt);
    std::optional<std::string> out;
    // A failed input descriptor skips the run but not the cleanup below, so the folder goes on
    // this path as well.
    if (in >= 0) {
        auto r = cli::run_program(tool.program, claude_args(schema), own, cli::seam().run_secs,
                                  {tool.path_env(env_var("PATH"))}, false, in);
        ::close(in);
        if (r.kind == pr::BoundedRun::Kind::Output) out = std::move(r.output);
    }
    std::error_code ec;
    fs::remove_all(own, ec);
    return out;
}

// Needs the scratch alive to the end: the login is compared and the reply read from inside it.
// Each early return removes the folder through the destructor of `scratch`.
std::optional<std::string> run_codex(const AgentCli& tool, std::string_view prompt,
                                     std::string_view schema, std::uint64_t deadline_secs) {
    auto real_home = real_codex_home();
    auto path_var = env_var("PATH");
    auto env_now = process_environ();
    auto scratch = CodexScratch::create();
    if (!scratch) return std::nullopt;
    {
        fs::path schema_file = scratch->path() / "schema.json";
        int fd = ::open(schema_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return std::nullopt;
        bool ok = write_synced(fd, schema);
        // close is called first, so the descriptor is released whether or not the write worked.
        if (::close(fd) != 0 || !ok) return std::nullopt;
    }
    auto env = codex_env_from(*scratch, tool, real_home, path_var, env_now);
    std::optional<std::string> before;
    // Has to be read before Codex starts: `keep_login_in_step` uses it to tell a renewed login
    // from the old one and to notice a change by someone else.
    if (real_home) before = read_file(*real_home / "auth.json");
    int in = pr::private_input(prompt);
    if (in < 0) return std::nullopt;
    auto r = cli::run_program(tool.program, codex_args(*scratch), scratch->path() / "work",
                              deadline_secs, env, true, in);
    ::close(in);
    // Comes before the result is judged, because a run that timed out or failed may still have
    // renewed the login.
    keep_login_in_step(real_home, before, *scratch);
    if (r.kind != pr::BoundedRun::Kind::Output) return std::nullopt;
    // The answer is the file named by `-o`, not the standard output, which is used only to see
    // that the run ended with output.
    auto reply = read_plain_file(scratch->path() / "reply.json", pr::kMaxOutputBytes);
    if (!reply) return std::nullopt;
    return *reply;
}

// Valid JSON of another kind, such as an array or a number, gives none just like broken text.
std::optional<nlohmann::json> codex_object(std::string_view text) {
    try {
        auto j = nlohmann::json::parse(trim(text));
        if (j.is_object()) return j;
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// Tries the sources in order: an error flag ends it, an object in `structured_output` is taken as
// it is, and only then is the `result` text searched for an object.
std::expected<nlohmann::json, std::string> claude_reply(std::string_view stdout_text) {
    nlohmann::json env;
    try {
        env = nlohmann::json::parse(trim(stdout_text));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!env.is_object()) return std::unexpected(std::string("the reply is not an object"));
    if (auto it = env.find("is_error"); it != env.end() && it->is_boolean() && it->get<bool>())
        return std::unexpected(std::string("the agent reported an error"));
    if (auto it = env.find("structured_output"); it != env.end() && it->is_object()) return *it;
    auto it = env.find("result");
    if (it == env.end() || !it->is_string()) return std::unexpected(std::string("no result"));
    const std::string& result = it->get_ref<const std::string&>();
    // The object may sit inside prose, so the text from the first `{` to the last `}` is parsed.
    // In `Here: {"a":1}.` these are at 6 and 12, which cuts out 7 characters. Two separate objects
    // would be cut as one piece and fail to parse.
    auto open = result.find('{');
    auto close = result.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::unexpected(std::string("no object in the result"));
    try {
        return nlohmann::json::parse(std::string_view(result).substr(open, close - open + 1));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace tolm::work_notes::agent
