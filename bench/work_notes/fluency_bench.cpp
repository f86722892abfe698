// The AI fluency scan over a large home beside the bare cost of what it
// reads, in the same run: 400 Claude Code and 400 Codex transcripts of
// 1 MiB in realistic rows among 50,000 directory entries, two editor
// databases of 200 chat rows and 25 repositories of 100 of the member's
// commits. The bare cost walks the same trees with readdir, reads the same
// transcript bytes and parses each line into an nlohmann value, reads the
// same 400 rows through SQLite and runs the same 50 git commands directly.
// Each measurement runs in a fresh child, so its peak resident memory is
// its own; the fastest of the rounds counts.
// Usage: fluency_bench [rounds]   (default: 3)
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "fluency/fluency.h"

namespace fs = std::filesystem;
using nlohmann::json;

extern char** environ;

namespace {

constexpr int kTranscripts = 400;
constexpr std::size_t kTranscriptBytes = 1 << 20;
constexpr int kProjects = 40;
constexpr int kEntries = 50'000;
constexpr int kRows = 200;
constexpr int kRepos = 25;
constexpr int kCommits = 100;
const char* const kEmail = "me@example.com";

std::string iso(std::time_t t) {
    char buf[32];
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
}

// Source-like text: lines of code of varied words, about `bytes` long.
std::string code_text(std::mt19937& rng, std::size_t bytes) {
    static const char* words[] = {"const", "auto", "return", "if", "for", "upload", "retry",
                                  "buffer", "status", "error", "std::string", "size_t",
                                  "request", "response", "->", "=", "(", ")", "{", "}", ";"};
    std::string out;
    while (out.size() < bytes) {
        const int n = 4 + static_cast<int>(rng() % 9);
        out += "    ";
        for (int i = 0; i < n; ++i) {
            out += words[rng() % std::size(words)];
            out += ' ';
        }
        out += '\n';
    }
    return out;
}

void write_lines(const fs::path& file, const std::vector<std::string>& rows, std::time_t mtime) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& r : rows) out << r << '\n';
    out.close();
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// A Claude Code session: a summary, then tool calls each answered with a
// large file read, a prompt before every third. Few enough rows are
// messages that no source reaches its event ceiling, so the scan reads
// every transcript the bare pass reads.
std::vector<std::string> claude_rows(std::mt19937& rng, const std::string& cwd, const std::string& id,
                                     std::time_t at) {
    std::vector<std::string> rows;
    rows.push_back(json{{"type", "summary"}, {"summary", "Uploader retries"}, {"leafUuid", id}}.dump());
    std::size_t size = 0;
    for (int turn = 0; size < kTranscriptBytes; ++turn) {
        const auto ts = iso(at + turn * 30);
        auto push = [&](json row) {
            row["cwd"] = cwd;
            row["sessionId"] = id;
            row["timestamp"] = ts;
            row["uuid"] = id + "-" + std::to_string(rows.size());
            rows.push_back(row.dump());
            size += rows.back().size() + 1;
        };
        if (turn % 3 == 0)
            push({{"type", "user"},
                  {"message",
                   {{"role", "user"},
                    {"content", "Please make the uploader retry step " + std::to_string(turn) +
                                    " with a calm backoff and keep the logs short"}}}});
        const std::string file = "/src/uploader/part" + std::to_string(turn % 17) + ".cpp";
        push({{"type", "assistant"},
              {"message",
               {{"role", "assistant"},
                {"model", "claude"},
                {"content", json::array({{{"type", "text"}, {"text", "Reading the retry code."}},
                                         {{"type", "tool_use"},
                                          {"id", "t" + std::to_string(turn)},
                                          {"name", "Read"},
                                          {"input", {{"file_path", file}}}}})}}}});
        push({{"type", "user"},
              {"message",
               {{"role", "user"},
                {"content", json::array({{{"type", "tool_result"},
                                          {"tool_use_id", "t" + std::to_string(turn)},
                                          {"content", code_text(rng, 160 * 1024)}}})}}},
              {"toolUseResult", {{"type", "text"}}}});
    }
    return rows;
}

// A Codex rollout: session meta and turn context, then rounds of a prompt,
// four shell calls with large outputs and a reply.
std::vector<std::string> codex_rows(std::mt19937& rng, const std::string& cwd, const std::string& id,
                                    std::time_t at) {
    std::vector<std::string> rows;
    std::size_t size = 0;
    auto push = [&](const std::string& ts, const char* type, json payload) {
        rows.push_back(json{{"timestamp", ts}, {"type", type}, {"payload", std::move(payload)}}.dump());
        size += rows.back().size() + 1;
    };
    push(iso(at), "session_meta",
         {{"id", id}, {"cwd", cwd}, {"originator", "codex_cli_rs"}, {"cli_version", "0.40.0"}});
    push(iso(at), "turn_context", {{"cwd", cwd}, {"model", "gpt-5"}, {"approval_policy", "on-request"}});
    for (int turn = 0; size < kTranscriptBytes; ++turn) {
        const auto ts = iso(at + turn * 60);
        push(ts, "response_item",
             {{"type", "message"},
              {"role", "user"},
              {"content", json::array({{{"type", "input_text"},
                                        {"text", "Find why the upload test flakes, round " +
                                                     std::to_string(turn)}}})}});
        for (int call = 0; call < 4; ++call) {
            const std::string cid = "call_" + std::to_string(turn) + "_" + std::to_string(call);
            push(ts, "response_item",
                 {{"type", "function_call"},
                  {"name", "shell"},
                  {"arguments", R"({"command":["bash","-lc","rg -n retry src"]})"},
                  {"call_id", cid}});
            push(ts, "response_item",
                 {{"type", "function_call_output"},
                  {"call_id", cid},
                  {"output", json{{"output", code_text(rng, 40 * 1024)}, {"metadata", {{"exit_code", 0}}}}.dump()}});
        }
        push(ts, "response_item",
             {{"type", "message"},
              {"role", "assistant"},
              {"content", json::array({{{"type", "output_text"}, {"text", "The retry timer was shared."}}})}});
    }
    return rows;
}

int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return -1;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        if (out) out->append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Home {
    fs::path root;
    std::vector<fs::path> transcripts;
    std::vector<fs::path> databases;
    std::vector<fs::path> repos;
};

void make_editor_db(const fs::path& file, std::mt19937& rng) {
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
                     "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?1, ?2)", -1, &stmt, nullptr);
    for (int i = 0; i < kRows; ++i) {
        json bubbles = json::array();
        for (int b = 0; b < 6; ++b) {
            bubbles.push_back({{"type", b % 2 ? "ai" : "user"},
                               {"text", b % 2 ? code_text(rng, 1500)
                                              : "Why does the upload retry twice on chunk " +
                                                    std::to_string(b)}});
        }
        const std::string key = "workbench.panel.aichat.view." + std::to_string(i) + ".chatdata";
        const std::string value = json{{"tabs", json::array({{{"tabId", i}, {"bubbles", bubbles}}})}}.dump();
        sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void make_repo(const fs::path& repo, std::time_t now) {
    fs::create_directories(repo);
    run({"git", "init", "-q", "-b", "main", repo.native()});
    run({"git", "-C", repo.native(), "config", "user.email", kEmail});
    const fs::path stream = repo / ".git" / "import.txt";
    {
        std::ofstream out(stream, std::ios::binary);
        for (int i = 1; i <= kCommits; ++i) {
            const std::time_t when = now - (kCommits - i) * 3600;
            const std::string msg = "Make the uploader retry calmly, step " + std::to_string(i) + "\n";
            out << "commit refs/heads/main\nmark :" << i << "\n";
            out << "author Me <" << kEmail << "> " << when << " +0000\n";
            out << "committer Me <" << kEmail << "> " << when << " +0000\n";
            out << "data " << msg.size() << "\n" << msg;
            if (i > 1) out << "from :" << i - 1 << "\n";
            for (int f = 0; f < 3; ++f) {
                const std::string body = "line " + std::to_string(i) + "\nmore " + std::to_string(f) + "\n";
                out << "M 644 inline src/file" << (i + f) % 20 << ".cpp\ndata " << body.size() << "\n"
                    << body;
            }
            out << "\n";
        }
    }
    const std::string cmd = "git -C '" + repo.native() + "' fast-import --quiet < '" +
                            stream.native() + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "fast-import failed in %s\n", repo.c_str());
    fs::remove(stream);
}

Home make_home() {
    Home h;
    char tmpl[] = "/tmp/tolm-fluency-bench-XXXXXX";
    h.root = ::mkdtemp(tmpl);
    std::mt19937 rng(7);
    const std::time_t now = std::time(nullptr);
    int entries = 0;
    // Claude Code: one folder per project; Codex: year/month/day folders.
    for (int i = 0; i < kTranscripts; ++i) {
        const fs::path dir = h.root / ".claude" / "projects" / ("-home-me-code-p" + std::to_string(i % kProjects));
        if (fs::create_directories(dir)) ++entries;
        const std::string id = "c" + std::to_string(i);
        h.transcripts.push_back(dir / (id + ".jsonl"));
        write_lines(h.transcripts.back(), claude_rows(rng, "/home/me/code/p", id, now - 3600 - i * 60),
                    now - i * 60);
        ++entries;
    }
    for (int i = 0; i < kTranscripts; ++i) {
        const fs::path dir = h.root / ".codex" / "sessions" / "2026" / "12" / std::to_string(1 + i % 20);
        if (fs::create_directories(dir)) ++entries;
        const std::string id = "rollout-" + std::to_string(i);
        h.transcripts.push_back(dir / (id + ".jsonl"));
        write_lines(h.transcripts.back(), codex_rows(rng, "/home/me/code/p", id, now - 3600 - i * 60),
                    now - i * 60);
        ++entries;
    }
    // The rest of the 50,000 entries: small files beside the transcripts,
    // the way tools leave notes, images and old outputs lying about.
    for (int i = 0; entries < kEntries; ++i, ++entries) {
        const fs::path dir = i % 2 ? h.root / ".claude" / "projects" / ("-home-me-code-p" + std::to_string(i % kProjects))
                                   : h.root / ".codex" / "sessions" / "2026" / "12" / std::to_string(1 + i % 20);
        std::ofstream(dir / ("note-" + std::to_string(i) + ".json")) << "{}";
    }
    for (const char* app : {"Cursor", "Windsurf"}) {
        h.databases.push_back(h.root / ".config" / app / "User" / "globalStorage" / "state.vscdb");
        make_editor_db(h.databases.back(), rng);
    }
    for (int i = 0; i < kRepos; ++i) {
        h.repos.push_back(h.root / "code" / ("repo" + std::to_string(i)));
        make_repo(h.repos.back(), now);
    }
    return h;
}

// ---- The bare cost

std::size_t walk(const fs::path& dir, int depth) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    std::size_t n = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        ++n;
        if (e->d_type == DT_DIR && depth < 4) n += walk(dir / e->d_name, depth + 1);
    }
    ::closedir(d);
    return n;
}

std::size_t parse_transcripts(const std::vector<fs::path>& files) {
    std::size_t rows = 0;
    std::string bytes;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::size_t end = bytes.find('\n', at);
            if (end == std::string::npos) end = bytes.size();
            auto row = json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
            if (!row.is_discarded()) ++rows;
            at = end + 1;
        }
    }
    return rows;
}

std::size_t read_rows(const std::vector<fs::path>& dbs) {
    std::size_t bytes = 0;
    for (const auto& f : dbs) {
        sqlite3* db = nullptr;
        const std::string uri = "file:" + f.native() + "?immutable=1";
        sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT key, value FROM ItemTable WHERE key LIKE '%chat%' OR key LIKE "
                           "'%composer%' OR key LIKE '%aiservice%' OR key LIKE '%aichat%' OR key "
                           "LIKE '%cascade%' LIMIT 200",
                           -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            sqlite3_column_text(stmt, 0);
            sqlite3_column_text(stmt, 1);
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    return bytes;
}

std::size_t git_commands(const std::vector<fs::path>& repos, int days) {
    std::size_t bytes = 0;
    for (const auto& r : repos) {
        std::string email, log;
        run({"git", "-C", r.native(), "config", "user.email"}, &email);
        while (!email.empty() && email.back() == '\n') email.pop_back();
        run({"git", "-C", r.native(), "log", "--since=" + std::to_string(days) + " days ago",
             "--max-count=100", "--no-merges", "-F", "--author=<" + email + ">",
             "--pretty=format:%x01%H%x09%cI%x09%s", "--numstat"},
            &log);
        bytes += log.size();
    }
    return bytes;
}

long peak_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Figure {
    double secs = 1e9;
    long peak = 0;
};

// Runs `job` in a fresh child; its time and peak memory come back by pipe.
Figure measure(const std::function<std::string()>& job, std::string* said) {
    int p[2];
    if (::pipe(p) != 0) return {};
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string what = job();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string line = std::to_string(s) + " " + std::to_string(peak_kib()) + " " + what;
        if (::write(p[1], line.data(), line.size()) < 0) std::_Exit(1);
        std::_Exit(0);
    }
    ::close(p[1]);
    std::string line;
    char buf[512];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    Figure f;
    std::size_t used = 0;
    f.secs = std::stod(line, &used);
    line = line.substr(used + 1);
    f.peak = std::stol(line, &used);
    if (said) *said = line.substr(used + 1);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("building the home...\n");
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    Home home = make_home();
    std::printf("built in %.1f s at %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                home.root.c_str());
    ::setenv("HOME", home.root.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    static constexpr int kDays = 30;

    Figure scan, bare, walked, parsed, rows, git;
    std::string scan_said, bare_said;
    for (int r = 0; r < rounds; ++r) {
        auto s = measure(
            [] {
                auto result = tolm::redact::fluency_scan(kDays, {});
                const auto& a = result.aggregate;
                return "sessions=" + std::to_string(a.sessions_count) +
                       " prompts=" + std::to_string(result.insights.prompt_count) +
                       " commits=" + std::to_string(a.profile.commit_count) +
                       " tools=" + std::to_string(a.tools.size());
            },
            &scan_said);
        auto b = measure(
            [&] {
                const std::size_t entries = walk(home.root / ".claude" / "projects", 0) +
                                            walk(home.root / ".codex" / "sessions", 0) +
                                            walk(home.root / "code", 3);
                const std::size_t lines = parse_transcripts(home.transcripts);
                const std::size_t bytes = read_rows(home.databases);
                const std::size_t log = git_commands(home.repos, kDays);
                return "entries=" + std::to_string(entries) + " rows=" + std::to_string(lines) +
                       " db_bytes=" + std::to_string(bytes) + " git_bytes=" + std::to_string(log);
            },
            &bare_said);
        // The bare parts alone, so a gap can be placed.
        auto w = measure([&] {
            return std::to_string(walk(home.root / ".claude" / "projects", 0) +
                                  walk(home.root / ".codex" / "sessions", 0));
        }, nullptr);
        auto p = measure([&] { return std::to_string(parse_transcripts(home.transcripts)); }, nullptr);
        auto q = measure([&] { return std::to_string(read_rows(home.databases)); }, nullptr);
        auto g = measure([&] { return std::to_string(git_commands(home.repos, kDays)); }, nullptr);
        auto keep = [](Figure& best, const Figure& f) {
            if (f.secs < best.secs) best.secs = f.secs;
            best.peak = std::max(best.peak, f.peak);
        };
        keep(scan, s);
        keep(bare, b);
        keep(walked, w);
        keep(parsed, p);
        keep(rows, q);
        keep(git, g);
        std::printf("round %d: scan %.3f s, bare %.3f s\n", r + 1, s.secs, b.secs);
    }
    std::printf("ai_fluency_scan        %8.3f s  peak %7ld KiB  (%s)\n", scan.secs, scan.peak, scan_said.c_str());
    std::printf("bare cost              %8.3f s  peak %7ld KiB  (%s)\n", bare.secs, bare.peak, bare_said.c_str());
    std::printf("  readdir walk         %8.3f s\n", walked.secs);
    std::printf("  read + parse lines   %8.3f s\n", parsed.secs);
    std::printf("  SQLite rows          %8.3f s\n", rows.secs);
    std::printf("  git commands         %8.3f s\n", git.secs);
    std::printf("ratio %.2fx (goal 1.5x)\n", scan.secs / bare.secs);
    fs::remove_all(home.root);
}
