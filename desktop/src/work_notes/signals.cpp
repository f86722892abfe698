#include "work_notes/signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "base/clock.h"
#include "base/fsutil.h"
#include "base/text.h"
#include "chat_export/entry_reader.h"
#include "chat_export/json_reader.h"
#include "story/member_prompts.h"
#include "story/story_seeds.h"
#include "work_notes/keys.h"
#include "work_notes/row_skim.h"

namespace tolm::signals {

namespace fs = std::filesystem;

namespace {
constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxEntries = 49'999;
constexpr std::size_t kSourceEvents = 10'000;
constexpr std::size_t kFilesPerSource = 400;
constexpr std::size_t kFileBytes = 8 * 1024 * 1024;
constexpr std::size_t kTextChars = 4000;
constexpr int kEditorRows = 200;
constexpr std::size_t kEditorTexts = 400;
constexpr int kEditorValueBytes = 64 * 1024 * 1024;
constexpr std::size_t kRepos = 25;

// Of one transcript row's content parts, the text kept for the event: past
// it the rest of the parts is skipped.
constexpr std::size_t kRowTextBytes = 256 * 1024;

using Steady = std::chrono::steady_clock;
using chat_export::JsonPull;

// The bytes of one JSON value, handed to the streaming reader a chunk at a
// time; past the deadline the reading stops.
class ViewSource final : public chat_export::ByteSource {
  public:
    ViewSource(std::string_view bytes, std::optional<Steady::time_point> deadline)
        : rest_(bytes), deadline_(deadline) {}
    chat_export::ReadResult read(char* buf, std::size_t n) override {
        if (deadline_ && Steady::now() > *deadline_)
            return std::unexpected(std::string("past the scan's deadline"));
        n = std::min(n, rest_.size());
        std::copy_n(rest_.data(), n, buf);
        rest_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view rest_;
    std::optional<Steady::time_point> deadline_;
};

// Reads `bytes` as one JSON value with `take`, which walks it as it streams
// and keeps only what it wants: no tree of the whole value is built, so
// memory does not grow with what the value holds. Strings are cut at
// `string_limit` bytes. Nothing unless the whole input was one well-formed
// value read before the deadline: a value the reader had to mend (raw
// control characters, bad escapes, lone surrogates) is not JSON, and is
// skipped like any other.
template <class Take>
auto stream_json(std::string_view bytes, std::optional<Steady::time_point> deadline,
                 std::size_t string_limit, Take&& take)
    -> decltype(take(std::declval<JsonPull&>())) {
    chat_export::Budget budget(std::make_unique<ViewSource>(bytes, deadline), std::nullopt, 0,
                               std::make_shared<std::uint64_t>(bytes.size() + 1),
                               std::make_shared<bool>(false));
    auto repairs = std::make_shared<std::uint64_t>(0);
    chat_export::Clip clip(std::move(budget), repairs, string_limit);
    chat_export::ClipInput input(clip);
    JsonPull pull(input);
    auto out = take(pull);
    if (pull.failed() || !pull.at_end() || input.error) return {};
    input.settle();
    if (*repairs > 0) return {};
    return out;
}

// What the signals read of a transcript row: the row's flags, role, type,
// times and session names, its message (or payload) with role, content and
// the automation marks, and of a list of content parts only the text parts
// (up to kRowTextBytes) and the first tool call naming a file.
const work_notes::row_skim::Keeps& signal_keeps() {
    static const work_notes::row_skim::Keeps keeps{
        {"type", "role", "timestamp", "ts", "created_at", "sessionId", "session_id",
         "conversation_id", "isSidechain", "isMeta", "isCompactSummary",
         "isVisibleInTranscriptOnly"},
        {"role", "originator"},
        true,
        work_notes::row_skim::Keeps::Parts::TextsAndFirstTool,
        kRowTextBytes,
    };
    return keeps;
}

constexpr const char* kRoleKeys[] = {"role", "author", "type", "kind", "sender"};
constexpr const char* kTextKeys[] = {"text", "content", "message", "prompt", "value"};

template <std::size_t N>
int index_in(const char* const (&keys)[N], const std::string& key) {
    for (std::size_t i = 0; i < N; ++i)
        if (key == keys[i]) return static_cast<int>(i);
    return -1;
}

// The first text `collect_user_texts` finds in a value, found as the value
// streams by: an object's own user text before its members', its members in
// ascending key order (a later member of the same name replacing an earlier
// one), as over a parsed value. Holds only the candidates of the objects
// open at the moment, and of an object's members only the one that comes
// first in key order: a value of countless members with a user text each
// costs no more than one. (When a later member of the same name holds no
// text, the object's earlier members are not looked at again.)
std::optional<std::string> first_user_text(JsonPull& j) {
    switch (j.peek()) {
        case JsonPull::Kind::Array: {
            j.begin_array();
            std::optional<std::string> found;
            while (j.next_element()) {
                if (found)
                    j.skip();
                else
                    found = first_user_text(j);
            }
            return found;
        }
        case JsonPull::Kind::Object: {
            j.begin_object();
            std::optional<std::string> roles[std::size(kRoleKeys)];
            std::optional<std::string> texts[std::size(kTextKeys)];
            std::optional<std::pair<std::string, std::string>> below;  // key, text
            std::string key;
            while (j.next_key(key)) {
                const int r = index_in(kRoleKeys, key);
                const int t = index_in(kTextKeys, key);
                if (r >= 0) roles[r].reset();
                if (t >= 0) texts[t].reset();
                if (below && below->first == key) below.reset();
                if (j.peek() == JsonPull::Kind::String) {
                    std::string v;
                    j.string(v);
                    if (r >= 0) roles[r] = v;
                    if (t >= 0) texts[t] = std::move(v);
                    continue;
                }
                if (below && below->first < key) {
                    j.skip();
                    continue;
                }
                if (auto found = first_user_text(j)) below.emplace(key, std::move(*found));
            }
            const auto role = std::find_if(std::begin(roles), std::end(roles),
                                           [](const auto& v) { return v.has_value(); });
            if (role != std::end(roles)) {
                std::string lower = **role;
                for (auto& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (lower == "human" || lower == "user") {
                    for (auto& t : texts)
                        if (t && !story_text::trim(*t).empty()) return std::move(*t);
                }
            }
            if (below) return std::move(below->second);
            return std::nullopt;
        }
        default:
            j.skip();
            return std::nullopt;
    }
}

// A file URI for SQLite: every byte outside the unreserved set escaped, so
// no '?', '#' or '%' in a folder name is read as part of the URI.
std::string file_uri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The date part of a time text: before its first "T" or blank.
std::string date_part(const std::string& ts) { return ts.substr(0, ts.find_first_of("T ")); }

// The first of `keys` the row has decides; a value of another type gives none.
std::optional<std::string> first_string(const nlohmann::json& row,
                                        std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        auto it = row.find(k);
        if (it == row.end()) continue;
        if (it->is_string()) return it->get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> string_at(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// One transcript row as an event, or none when the row is not a message.
std::optional<SessionEvent> row_event(const std::string& label, const nlohmann::json& row,
                                      const std::optional<std::string>& stem) {
    const nlohmann::json* message = &row;
    if (auto it = row.find("message"); it != row.end())
        message = &*it;
    else if (auto p = row.find("payload"); p != row.end())
        message = &*p;
    std::optional<std::string> role;
    if (message->is_object()) role = string_at(*message, "role");
    if (!role) role = string_at(row, "role");
    if (!role) role = string_at(row, "type");
    if (!role) return std::nullopt;
    SessionEvent e;
    if (*role == "user" || *role == "human")
        e.kind = 0;
    else if (*role == "assistant" || *role == "ai" || *role == "model")
        e.kind = 1;
    else
        return std::nullopt;
    e.tool = label;
    e.timestamp = first_string(row, {"timestamp", "ts", "created_at"});
    e.session = first_string(row, {"sessionId", "session_id", "conversation_id"});
    if (!e.session) e.session = stem;
    const nlohmann::json* content = nullptr;
    if (message->is_object()) {
        if (auto c = message->find("content"); c != message->end()) content = &*c;
    }
    if (!content) {
        if (auto c = row.find("content"); c != row.end()) content = &*c;
    }
    if (content) {
        auto text = e.kind == 0 ? member_prompts::member_text(*content) : extract_text(*content);
        if (text) e.text = cap_text(std::move(*text));
        e.file_path = extract_file_path(*content);
    }
    return e;
}

std::int64_t days_now() { return clock::now_secs() / 86400; }

// The member's own commits of one repository, newest first.
void commit_events(work_notes::keys::Git& git, const fs::path& repo, std::int64_t days,
                   std::vector<SessionEvent>& out) {
    auto email = git_config_email(repo);
    if (!email) return;
    const std::string folder = story_text::lossy_utf8(repo.native());
    // Only the commit lines are kept, as they come: a commit touching a
    // vast number of files must not fill memory or, past the output cap,
    // cost the repository all its commits.
    auto log =
        git.run_keeping(folder,
                        {"-C", folder, "log", "--since=" + std::to_string(days) + " days ago",
                         "--max-count=100", "--no-merges", "-F", "--author=<" + *email + ">",
                         "--pretty=format:%x01%H%x09%cI%x09%s", "--numstat"},
                        '\x01');
    if (!log) return;
    std::size_t at = 0;
    while (at <= log->size() && out.size() < kMaxEvents) {
        std::size_t end = log->find('\n', at);
        if (end == std::string::npos) end = log->size();
        std::string_view line(log->data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() != '\x01') continue;
        line.remove_prefix(1);
        SessionEvent e;
        e.tool = "git";
        e.kind = 2;
        const auto tab1 = line.find('\t');
        if (tab1 != std::string_view::npos) {
            const auto rest = line.substr(tab1 + 1);
            const auto tab2 = rest.find('\t');
            if (tab2 == std::string_view::npos) {
                e.timestamp = std::string(rest);
            } else {
                e.timestamp = std::string(rest.substr(0, tab2));
                e.subject = std::string(rest.substr(tab2 + 1));
            }
        }
        out.push_back(std::move(e));
    }
}

std::vector<fs::path> repositories(const fs::path& home) {
    std::vector<fs::path> repos;
    for (const char* root :
         {"repos", "code", "dev", "src", "projects", "work", "Developer", "git", "go/src"}) {
        if (repos.size() >= kRepos) break;
        std::error_code ec;
        fs::directory_iterator it(home / root, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path p = it->path();
            std::error_code e1, e2;
            if (!fs::is_directory(p, e1)) continue;
            if (!fs::exists(fs::symlink_status(p / ".git", e2))) continue;
            repos.push_back(p);
            if (repos.size() >= kRepos) break;
        }
    }
    return repos;
}
}  // namespace

std::string civil_date(std::int64_t days_since_epoch) {
    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{days_since_epoch}}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

std::string cap_text(std::string text) {
    if (story_text::char_count(text) <= kTextChars) return text;
    return story_text::clip_chars(text, kTextChars);
}

std::optional<std::string> extract_file_path(const nlohmann::json& content) {
    if (!content.is_array()) return std::nullopt;
    for (const auto& part : content) {
        if (!part.is_object() || string_at(part, "type") != "tool_use") continue;
        auto input = part.find("input");
        if (input == part.end() || !input->is_object()) continue;
        for (const char* key : {"file_path", "path", "notebook_path"}) {
            if (auto v = string_at(*input, key)) return v;
        }
    }
    return std::nullopt;
}

void jsonl_events(const std::string& label, const fs::path& folder, const std::string& since_date,
                  std::int64_t since_time, std::vector<SessionEvent>& out, Deadline deadline) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    const auto files = recent_jsonl_timed(folder, since_time, kFilesPerSource);
    const std::size_t cap = std::min(out.size(), kSourceEvents) + kSourceEvents;
    auto past = [&] { return deadline && Steady::now() > *deadline; };
    for (const auto& [mtime, path] : files) {
        if (out.size() >= cap || past()) return;
        // Only the file's first 8 MiB are read; a row cut there fails to parse.
        // A file swapped for a link or a pipe since the listing is skipped.
        auto read = fsutil::read_plain_head(path, kFileBytes);
        if (!read) continue;
        const std::string& window = *read;
        std::optional<std::string> stem;
        if (story_text::is_valid_utf8(path.stem().native())) stem = path.stem().native();
        std::size_t at = 0;
        while (at < window.size()) {
            std::size_t end = window.find('\n', at);
            if (end == std::string::npos) end = window.size();
            const std::string_view line(window.data() + at, end - at);
            at = end + 1;
            if (past()) return;
            if (!story_text::is_valid_utf8(line)) break;
            if (story_text::trim(line).empty()) continue;
            // Strings whole: an injected block of any length is cut from a
            // prompt later, and the member's words after it kept.
            auto row = stream_json(line, deadline, line.size(), [](JsonPull& j) {
                return work_notes::row_skim::skim(j, signal_keeps());
            });
            if (!row) continue;
            if (automated_session(*row)) break;
            if (!row->is_object() || member_prompts::not_the_member(*row)) continue;
            auto e = row_event(label, *row, stem);
            if (!e) continue;
            if (e->timestamp && date_part(*e->timestamp) < since_date) continue;
            out.push_back(std::move(*e));
            if (out.size() >= cap) return;
        }
    }
}

fs::path vscdb_path(const fs::path& home, const std::string& app) {
    return story_seeds::config_root(home) / app / "User" / "globalStorage" / "state.vscdb";
}

void collect_user_texts(const nlohmann::json& value, std::vector<std::string>& out) {
    if (out.size() >= kEditorTexts) return;
    if (value.is_array()) {
        for (const auto& v : value) {
            if (out.size() >= kEditorTexts) return;
            collect_user_texts(v, out);
        }
        return;
    }
    if (!value.is_object()) return;
    std::optional<std::string> role;
    for (const char* k : {"role", "author", "type", "kind", "sender"}) {
        if ((role = string_at(value, k))) break;
    }
    if (role) {
        std::string lower = *role;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "human" || lower == "user") {
            for (const char* k : {"text", "content", "message", "prompt", "value"}) {
                auto t = string_at(value, k);
                if (t && !story_text::trim(*t).empty()) {
                    out.push_back(std::move(*t));
                    break;
                }
            }
        }
    }
    // nlohmann's object keeps its members in ascending key order.
    for (const auto& [key, v] : value.items()) {
        if (out.size() >= kEditorTexts) return;
        collect_user_texts(v, out);
    }
}

void vscode_fork_events(const std::string& label, const fs::path& db, const std::string& since_date,
                        std::vector<SessionEvent>& out, Deadline scan_deadline) {
    struct stat st {};
    if (::stat(db.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string date = civil_date(
        st.st_mtim.tv_sec >= 0 ? st.st_mtim.tv_sec / 86400 : (st.st_mtim.tv_sec - 86399) / 86400);
    if (date < since_date) return;
    sqlite3* handle = nullptr;
    const std::string uri = file_uri(db.native()) + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(handle);
        return;
    }
    // The file is not ours: no code of its schema is trusted, no value may be
    // larger than any chat (a larger one ends the source), and the query
    // gives up at a deadline, so a crafted database cannot hold the scan.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, kEditorValueBytes);
    // One deadline for the whole source: the query's steps and the reading
    // of each value alike.
    auto deadline = Steady::now() + kScanDeadline;
    if (scan_deadline) deadline = std::min(deadline, *scan_deadline);
    sqlite3_progress_handler(
        handle, 10'000,
        [](void* until) -> int {
            return std::chrono::steady_clock::now() >
                           *static_cast<std::chrono::steady_clock::time_point*>(until)
                       ? 1
                       : 0;
        },
        &deadline);
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT key, value FROM ItemTable WHERE key LIKE '%chat%' OR key LIKE '%composer%' OR key "
        "LIKE '%aiservice%' OR key LIKE '%aichat%' OR key LIKE '%cascade%' LIMIT ?1";
    if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_int(stmt, 1, kEditorRows);
        while (out.size() < kMaxEvents && Steady::now() <= deadline &&
               sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* k = sqlite3_column_text(stmt, 0);
            const auto* v = sqlite3_column_text(stmt, 1);
            if (!k || !v) continue;
            std::string key(reinterpret_cast<const char*>(k),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
            std::string_view value(reinterpret_cast<const char*>(v),
                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
            if (!story_text::is_valid_utf8(key)) continue;
            // Only the first user text counts: it is looked for as the value
            // streams by, never in a tree of the whole value.
            auto text = stream_json(value, deadline, chat_export::kStringLimit, first_user_text);
            if (!text) continue;
            SessionEvent e;
            e.tool = label;
            e.timestamp = date;
            e.session = label + ":" + key;
            e.text = cap_text(std::move(*text));
            e.kind = 0;
            out.push_back(std::move(e));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
}

std::vector<SessionEvent> discover(std::int64_t days) {
    std::vector<SessionEvent> out;
    const auto home = story_seeds::home_dir();
    if (!home) return out;
    const std::int64_t today = days_now();
    const std::int64_t d = std::max<std::int64_t>(days, 0);
    const std::int64_t since_day = std::max<std::int64_t>(today - d, 0);
    const std::string since_date = civil_date(today - d);
    const std::int64_t since_time = since_day * 86400;
    // One deadline over everything read from disk: no transcript or database
    // is begun after it. Repositories are not cut by it: each git run has a
    // deadline of its own, so a hung repository costs that once and the
    // others are still read.
    const Deadline deadline = Steady::now() + kScanDeadline;
    jsonl_events("Claude Code", *home / ".claude" / "projects", since_date, since_time, out,
                 deadline);
    jsonl_events("Codex", *home / ".codex" / "sessions", since_date, since_time, out, deadline);
    vscode_fork_events("Cursor", vscdb_path(*home, "Cursor"), since_date, out, deadline);
    vscode_fork_events("Windsurf", vscdb_path(*home, "Windsurf"), since_date, out, deadline);
    work_notes::keys::Git git;
    for (const auto& repo : repositories(*home)) {
        if (out.size() >= kMaxEvents) break;
        commit_events(git, repo, days, out);
    }
    if (out.size() > kMaxEvents) out.resize(kMaxEvents);
    return out;
}

namespace {

// The walk below an open folder. Entries are looked at relative to their
// folder's descriptor, so no path is resolved from the root again, and a
// folder swapped for a link since it was listed is not followed.
void walk_at(int dir_fd, const fs::path& folder, int depth, std::size_t& counter,
             std::vector<std::pair<std::int64_t, fs::path>>& out) {
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (++counter > kMaxEntries) break;
        // What the listing already tells needs no stat: only transcripts
        // (for their time) and entries of unknown type are looked at.
        const std::string_view n(name);
        const bool jsonl = n.size() > 6 && n.ends_with(".jsonl");
        unsigned char type = entry->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN || (type == DT_REG && jsonl)) {
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG) {
            if (jsonl) out.emplace_back(st.st_mtim.tv_sec, folder / n);
        } else if (type == DT_DIR) {
            if (n == "subagents" || n == "tool-results" || n == "memory") continue;
            if (depth + 1 > kMaxDepth) continue;
            const int sub =
                ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            walk_at(sub, folder / n, depth + 1, counter, out);
            if (counter > kMaxEntries) break;
        }
    }
    ::closedir(dir);
}

}  // namespace

void walk_jsonl(const fs::path& folder, int depth, std::size_t& counter,
                std::vector<std::pair<std::int64_t, fs::path>>& out) {
    if (depth > kMaxDepth || counter > kMaxEntries) return;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    walk_at(fd, folder, depth, counter, out);
}

std::vector<std::pair<std::int64_t, fs::path>> recent_jsonl_timed(const fs::path& root,
                                                                  std::int64_t since,
                                                                  std::size_t limit) {
    std::vector<std::pair<std::int64_t, fs::path>> all;
    std::size_t counter = 0;
    walk_jsonl(root, 0, counter, all);
    std::erase_if(all, [since](const auto& e) { return e.first < since; });
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (all.size() > limit) all.resize(limit);
    return all;
}

JsonlBetween jsonl_between(const fs::path& root, std::int64_t from, std::int64_t to,
                           std::size_t limit) {
    JsonlBetween out;
    std::size_t counter = 0;
    walk_jsonl(root, 0, counter, out.files);
    out.truncated = counter > kMaxEntries;
    std::erase_if(out.files, [&](const auto& e) { return e.first < from || e.first > to; });
    std::stable_sort(out.files.begin(), out.files.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (out.files.size() > limit) {
        out.files.resize(limit);
        out.truncated = true;
    }
    return out;
}

bool automated_session(const nlohmann::json& row) {
    if (!row.is_object()) return false;
    auto type = row.find("type");
    if (type == row.end() || *type != "session_meta") return false;
    auto payload = row.find("payload");
    if (payload == row.end() || !payload->is_object()) return false;
    auto originator = payload->find("originator");
    if (originator != payload->end() && *originator == "codex_exec") return true;
    auto source = payload->find("source");
    if (source == payload->end()) return false;
    if (*source == "exec") return true;
    return source->is_object() && source->contains("subagent");
}

std::optional<std::string> extract_text(const nlohmann::json& content) {
    if (content.is_string()) return content.get<std::string>();
    if (!content.is_array()) return std::nullopt;
    std::string out;
    bool any = false;
    for (const auto& part : content) {
        if (!part.is_object()) continue;
        auto type = part.find("type");
        auto text = part.find("text");
        if (type == part.end() || text == part.end() || !text->is_string()) continue;
        if (*type != "text" && *type != "output_text" && *type != "input_text") continue;
        if (any) out += ' ';
        out += text->get_ref<const std::string&>();
        any = true;
    }
    if (!any) return std::nullopt;
    return out;
}

std::optional<std::string> git_config_email(const fs::path& folder) {
    work_notes::keys::Git git;
    return work_notes::keys::git_config_email(git, folder);
}

}  // namespace tolm::signals
