/*
 * Locates a command-line agent, tests that it answers, and remembers the outcome. `candidates`
 * lists paths in order of preference, `first_runnable` turns each into a program with an optional
 * node folder and probes it with `--version`, and `ProbeCache` keeps the result for later callers.
 * Programs are started through `run_program`, where a runner set in the shared `seam` can take the
 * place of the real one. A probe that timed out is stored but does not settle the cache, so a
 * later request tries again.
 */
#include "work_notes/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace tolm::work_notes::cli {

// One instance for the process, made on first use. Callers get a reference to it without a lock,
// so set it up before other threads start programs.
RunSeam& seam() {
    static RunSeam s;
    return s;
}

pr::BoundedRun run_program(const std::string& program, const std::vector<std::string>& args,
                           const fs::path& cwd, std::uint64_t timeout_secs, const pr::EnvPairs& env,
                           bool clear_env, int stdin_fd) {
    if (seam().runner)
        return seam().runner(program, args, cwd, timeout_secs, env, clear_env, stdin_fd);
    return pr::run_bounded_with(program, args, cwd, timeout_secs, env, clear_env, stdin_fd);
}

// temp_directory_path reports an error when the folder it finds is missing or is no directory;
// `/tmp` stands in then.
fs::path temp_dir() {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : p;
}

// Turns a path into text that JSON and arguments can carry: a byte that does not fit UTF-8 becomes
// the replacement character U+FFFD, so the result may no longer name the same file.
std::string path_text(const fs::path& p) {
    const std::string& s = p.native();
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte such as 0xA9 matches no case and gets 0.
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        // The length is checked against the end first, so the loop below cannot read past the
        // string.
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!ok) {
            out += "\xEF\xBF\xBD";
            // Skips one byte only, so a valid character right after a broken start is still kept.
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

// Puts the node folder in front, so that a script started through `env node` finds its own node
// first: `/opt/n/bin` and `/usr/bin` give `/opt/n/bin:/usr/bin`.
std::pair<std::string, std::string> AgentCli::path_env(
    const std::optional<std::string>& current) const {
    std::string base = current && !current->empty() ? *current : std::string(kDefaultPath);
    if (!node) return {"PATH", base};
    // A colon inside the folder name would split it into two PATH entries, so such a folder is
    // left out.
    if (node->find(':') != std::string::npos) return {"PATH", base};
    return {"PATH", *node + ":" + base};
}

// The order is the preference, as `first_runnable` stops at the first program that answers.
// Repeats are allowed here.
std::vector<std::string> candidates(std::string_view name,
                                    const std::vector<std::string>& home_relative,
                                    const std::vector<std::string>& app_paths,
                                    const std::optional<std::string>& home,
                                    const std::optional<std::string>& path_var) {
    std::vector<std::string> out;
    out.push_back("/opt/homebrew/bin/" + std::string(name));
    out.push_back("/usr/local/bin/" + std::string(name));
    if (home)
        for (const auto& rel : home_relative) out.push_back((fs::path(*home) / rel).string());
    if (path_var) {
        std::size_t at = 0;
        while (at <= path_var->size()) {
            std::size_t colon = path_var->find(':', at);
            if (colon == std::string::npos) colon = path_var->size();
            std::string dir = path_var->substr(at, colon - at);
            // Empty and relative entries depend on the current folder and are dropped:
            // `/usr/bin::bin:/bin` yields only the paths in `/usr/bin` and `/bin`.
            if (!dir.empty() && dir.front() == '/') out.push_back((fs::path(dir) / name).string());
            at = colon + 1;
        }
    }
    for (const auto& app : app_paths) {
        out.push_back(app);
        if (home) {
            // Joining an absolute path would discard the home folder, so the leading slashes go
            // first.
            std::string_view rest = app;
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            out.push_back((fs::path(*home) / rest).string());
        }
    }
    return out;
}

// A file that cannot be read or is shorter than two bytes counts as no script.
bool is_script(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char two[2] = {};
    if (!in.read(two, 2)) return false;
    return two[0] == '#' && two[1] == '!';
}

namespace {

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

// Looks beside the path as found, beside its resolved target, then in the install prefix: from
// `/opt/n/lib/node_modules/x/bin/x.js` the climb stops at `node_modules`, whose parent is `lib`,
// and adds `/opt/n/bin`.
std::optional<std::string> node_dir(const fs::path& found, const fs::path& resolved) {
    std::vector<fs::path> dirs = {found.parent_path(), resolved.parent_path()};
    for (fs::path p = resolved.parent_path(); !p.empty() && p != p.root_path();
         p = p.parent_path()) {
        if (p.filename() == "node_modules") {
            if (p.parent_path().filename() == "lib")
                dirs.push_back(p.parent_path().parent_path() / "bin");
            break;
        }
    }
    for (const auto& d : dirs)
        if (!d.empty() && regular_file(d / "node")) return d.string();
    return std::nullopt;
}

// For a script at `<package>/bin/codex.js`, `g` is the package folder; the binary is sought in its
// nested modules, in a sibling package and in its own `vendor`. A native binary needs no node
// folder; without one the script itself is used.
AgentCli codex_native(const fs::path& found, const fs::path& resolved) {
    fs::path parent = resolved.parent_path();
    fs::path g = parent.parent_path();
    if (!parent.empty() && !g.empty() && parent != resolved.root_path()) {
        const fs::path triple = fs::path("vendor") / "x86_64-unknown-linux-musl";
        std::vector<fs::path> tries = {g / "node_modules/@openai" / "codex-linux-x64" / triple /
                                       "bin/codex"};
        fs::path p = g.parent_path();
        if (!p.empty() && p != g) tries.push_back(p / "codex-linux-x64" / triple / "bin/codex");
        tries.push_back(g / triple / "bin/codex");
        tries.push_back(g / triple / "codex/codex");
        for (const auto& t : tries)
            if (regular_file(t) && !is_script(t)) return AgentCli{t.string(), std::nullopt};
    }
    return AgentCli{found.string(), node_dir(found, resolved)};
}

// `rule` is asked about scripts only. One timeout among the candidates is remembered even if the
// others fail outright, so that the cache does not take the agent for missing.
Runnable first_runnable(const std::vector<std::string>& candidates, const ScriptRule& rule,
                        const ProbeFn& probe) {
    std::vector<AgentCli> probed;
    bool timed_out = false;
    for (const auto& c : candidates) {
        fs::path found(c);
        if (!regular_file(found)) continue;
        AgentCli cli;
        if (!is_script(found)) {
            cli = AgentCli{c, std::nullopt};
        } else {
            std::error_code ec;
            fs::path resolved = fs::canonical(found, ec);
            if (ec) resolved = found;
            cli = rule(found, resolved);
        }
        // Different paths can lead to the same program, and a failed one is not probed twice.
        if (std::find(probed.begin(), probed.end(), cli) != probed.end()) continue;
        ProbeAnswer a = probe(cli);
        if (a == ProbeAnswer::Answered) return cli;
        if (a == ProbeAnswer::TimedOut) timed_out = true;
        probed.push_back(std::move(cli));
    }
    return NotFound{timed_out};
}

ProbeAnswer probe_answer(const std::string& program, const pr::EnvPairs& env, bool clear_env) {
    auto r = run_program(program, {"--version"}, fs::path(path_text(temp_dir())), seam().probe_secs,
                         env, clear_env);
    if (r.kind == pr::BoundedRun::Kind::TimedOut) return ProbeAnswer::TimedOut;
    if (r.kind != pr::BoundedRun::Kind::Output) return ProbeAnswer::NoAnswer;
    bool blank = std::all_of(r.output.begin(), r.output.end(),
                             [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
    return blank ? ProbeAnswer::NoAnswer : ProbeAnswer::Answered;
}

// ---- The cache ----

Probe ProbeCache::outcome(const Runnable& r) {
    if (const auto* cli = std::get_if<AgentCli>(&r)) return Found{*cli};
    return std::get<NotFound>(r).timed_out ? Probe{TimedOut{}} : Probe{Missing{}};
}

// Found and Missing both settle the cache; TimedOut does not.
std::optional<Probe> ProbeCache::settled() const {
    std::lock_guard lock(mu_);
    if (probe_ && !std::holds_alternative<TimedOut>(*probe_)) return probe_;
    return std::nullopt;
}

void ProbeCache::store(Probe probe) {
    std::lock_guard lock(mu_);
    probe_ = std::move(probe);
}

std::optional<AgentCli> ProbeCache::peek() const {
    std::lock_guard lock(mu_);
    if (probe_)
        if (const auto* f = std::get_if<Found>(&*probe_)) return f->cli;
    return std::nullopt;
}

// The probe runs without the lock, so `peek` stays quick meanwhile. Two callers may therefore
// probe at once, and the later store wins.
std::optional<AgentCli> ProbeCache::get_or_probe(const std::function<Runnable()>& probe) {
    if (auto s = settled()) {
        if (const auto* f = std::get_if<Found>(&*s)) return f->cli;
        return std::nullopt;
    }
    Probe p = outcome(probe());
    store(p);
    if (const auto* f = std::get_if<Found>(&p)) return f->cli;
    return std::nullopt;
}

// True means that this call ran the probe, even if it found nothing.
bool ProbeCache::warm(const std::function<Runnable()>& probe) {
    if (settled()) return false;
    // Lets one warm-up in at a time; a second caller leaves at once instead of waiting.
    if (busy_.exchange(true)) return false;
    store(outcome(probe()));
    busy_.store(false);
    return true;
}

}  // namespace tolm::work_notes::cli
