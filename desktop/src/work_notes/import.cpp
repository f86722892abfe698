#include "work_notes/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "story/story_keys.h"
#include "story/story_seeds.h"
#include "base/text.h"
#include "work_notes/keys.h"
#include "work_notes/signals.h"
#include "work_notes/store.h"

namespace tolm::work_notes::import {

using nlohmann::json;

namespace {

constexpr std::int64_t kDaySecs = 86'400;
// Serves both as the limit given to gh and as the count at which an answer is taken to be full, so
// the two uses have to stay equal.
constexpr std::size_t kSearchLimit = 150;
// The first search is not a narrowing, so one span costs at most 25 runs of gh.
constexpr int kMaxNarrowings = 24;
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kHeadLines = 40;
constexpr std::uint32_t kFetchPrompts = 4;  // more than this earns commits and an origin
constexpr std::string_view kSearchFields = "number,title,url,closedAt,repository";
constexpr std::string_view kViewFields = "number,title,body,baseRefName,headRefName,mergedAt,url";

// The part of the window after the covered range. With 100 to 200 covered and an end of 300, a
// since of 50 gives 200 to 300 and a since of 250 gives 250 to 300. Without a covered range it
// gives nothing, because older_span then takes the whole window.
std::optional<TimeSpan> newer_span(const store::Cursor& c, std::int64_t since, std::int64_t end) {
    if (!c.from || !c.to) return std::nullopt;
    if (*c.to >= end) return std::nullopt;
    return TimeSpan{std::max(*c.to, since), end};
}

// The part of the window before the covered range. With 100 to 200 covered, a since of 50 gives 50
// to 100, and a since of 100 or later gives nothing.
std::optional<TimeSpan> older_span(const store::Cursor& c, std::int64_t since, std::int64_t end) {
    if (!c.from || !c.to) return TimeSpan{since, end};
    if (*c.from <= since) return std::nullopt;
    return TimeSpan{since, *c.from};
}

// Reads a head row for its folder without building it: the top-level
// "cwd", else the "cwd" of a top-level "payload" object, the last of each
// name winning as in a parsed value. The whole row is still parsed, so a
// broken row names no folder.
class CwdReader {
  public:
    using string_t = json::string_t;

    // Values other than strings also go through value(), so a later "cwd": null replaces an
    // earlier folder and the pending key is cleared.
    bool null() { return value(nullptr); }
    bool boolean(bool) { return value(nullptr); }
    bool number_integer(json::number_integer_t) { return value(nullptr); }
    bool number_unsigned(json::number_unsigned_t) { return value(nullptr); }
    bool number_float(json::number_float_t, const string_t&) { return value(nullptr); }
    bool string(string_t& v) { return value(&v); }
    bool binary(json::binary_t&) { return value(nullptr); }
    bool start_object(std::size_t) {
        // Only a row that is itself an object can name a folder; for an array or a bare value
        // object_ stays false and folder() gives nothing.
        if (depth_ == 0) object_ = true;
        // Has to be read before value() runs, since that call resets pending_.
        const bool opens_payload = pending_ == Pending::Payload;
        value(nullptr);
        if (opens_payload) {
            payload_object_ = true;
            in_payload_ = true;
        }
        // Returning false stops the parse, so a row whose nesting reaches 64 levels names no
        // folder.
        return ++depth_ < kDepth;
    }
    bool end_object() {
        // Depth 1 is the inside of the row's own object, so the payload has just closed; objects
        // nested deeper in it leave the flag set.
        if (--depth_ == 1) in_payload_ = false;
        return true;
    }
    bool start_array(std::size_t) {
        value(nullptr);
        return ++depth_ < kDepth;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(string_t& k) {
        // Depth 1 means a member of the row itself and depth 2 with in_payload_ a direct member of
        // the payload. A "cwd" nested any deeper sets nothing pending and is ignored.
        if (depth_ == 1 && k == "cwd") {
            pending_ = Pending::Cwd;
        } else if (depth_ == 1 && k == "payload") {
            pending_ = Pending::Payload;
            // A repeated "payload" discards what the earlier one gave, even when the new one is
            // not an object or has no "cwd".
            payload_object_ = false;
            payload_cwd_seen_ = false;
            payload_cwd_.reset();
        } else if (depth_ == 2 && in_payload_ && k == "cwd") {
            pending_ = Pending::PayloadCwd;
        }
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        // Makes sax_parse return false, so a folder already seen in a broken row is not used.
        return false;
    }

    // Moves the text out of the reader, so it is to be called once, after the parse has succeeded.
    std::optional<std::string> folder() && {
        if (!object_) return std::nullopt;
        // A top-level "cwd" that is not a string still wins: the answer is then empty and the
        // payload is not consulted.
        if (cwd_seen_) return std::move(cwd_);
        if (payload_object_ && payload_cwd_seen_) return std::move(payload_cwd_);
        return std::nullopt;
    }

  private:
    static constexpr int kDepth = 64;
    enum class Pending { None, Cwd, Payload, PayloadCwd };

    // Every value, the string ones with their text.
    bool value(string_t* text) {
        if (pending_ == Pending::Cwd) {
            cwd_seen_ = true;
            cwd_ = text ? std::optional(std::move(*text)) : std::nullopt;
        } else if (pending_ == Pending::PayloadCwd) {
            payload_cwd_seen_ = true;
            payload_cwd_ = text ? std::optional(std::move(*text)) : std::nullopt;
        }
        // The key applies to one value only. Without the reset, the values inside an object or
        // array given for "cwd" would be taken as the folder.
        pending_ = Pending::None;
        return true;
    }

    int depth_ = 0;
    bool object_ = false;
    Pending pending_ = Pending::None;
    bool cwd_seen_ = false;
    std::optional<std::string> cwd_;
    bool in_payload_ = false;
    bool payload_object_ = false;
    bool payload_cwd_seen_ = false;
    std::optional<std::string> payload_cwd_;
};

// The cwd of one head line, if it names one.
std::optional<std::string> line_cwd(std::string_view line) {
    // A row without the name spelt out or escaped has no such member: most
    // rows are skipped without being parsed.
    if (line.find("cwd") == std::string_view::npos && line.find("\\u") == std::string_view::npos)
        return std::nullopt;
    try {
        CwdReader reader;
        if (!json::sax_parse(line.begin(), line.end(), &reader)) return std::nullopt;
        return std::move(reader).folder();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The working folder a transcript names in its first lines: the top-level
// "cwd" of a Claude Code row, or a Codex row's "/payload/cwd". The head is
// read a piece at a time and the reading stops at the first line naming
// one, since it usually comes first.
std::optional<std::string> transcript_cwd(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW refuses a path whose
    // last part is a symbolic link. The fstat check then turns away whatever is not a regular
    // file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    constexpr std::size_t kPiece = 8 * 1024;
    std::string head;
    head.reserve(kPiece);
    std::size_t scanned = 0;  // where the first unread line starts
    std::size_t lines = 0;
    bool ended = false;
    std::optional<std::string> found;
    while (!found && lines < kHeadLines) {
        if (!ended && head.size() < kHeadBytes) {
            const std::size_t at = head.size();
            // Grows the buffer by one piece, from 8192 to 16384 bytes for example, and never
            // beyond kHeadBytes.
            head.resize(std::min(kHeadBytes, at + kPiece));
            ssize_t n = 0;
            do n = ::read(fd, head.data() + at, head.size() - at);
            while (n < 0 && errno == EINTR);
            // Cuts the buffer back to the bytes that arrived. A failed read counts as zero bytes
            // and ends the reading like the end of the file, so what came before is still scanned.
            head.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n <= 0) ended = true;
        }
        // At the size limit the last line may be cut short; as a JSON row it then fails to parse
        // and names no folder.
        const bool all = ended || head.size() >= kHeadBytes;
        // Whole lines only, unless the head is complete: then its last line
        // counts as it stands.
        while (!found && lines < kHeadLines && scanned < head.size()) {
            std::size_t nl = head.find('\n', scanned);
            // An unfinished line waits for the next piece; scanned stays at its start, so it is
            // later read whole.
            if (nl == std::string::npos && !all) break;
            if (nl == std::string::npos) nl = head.size();
            found = line_cwd(std::string_view(head).substr(scanned, nl - scanned));
            // After a last line without a newline this lies one past the end of head, which the
            // loop condition catches before the next substr.
            scanned = nl + 1;
            ++lines;
        }
        if (all) break;
    }
    ::close(fd);
    return found;
}

// Origins looked up once per folder for the length of one gathering or fetch.
class OriginCache {
  public:
    // Both spellings are kept: the normalised one to match repositories, the raw one to make the
    // repository tag.
    struct Origin {
        std::string raw;  // as git prints it
        std::string normalised;
    };
    const std::optional<Origin>& lookup(const std::string& folder) {
        // The empty entry goes in before git is asked, so a folder without a usable origin is
        // remembered too and not asked about again. Adding to a std::map moves no entries, so
        // references returned earlier stay valid.
        auto [it, fresh] = cache_.try_emplace(folder);
        if (fresh) {
            if (auto raw = keys::raw_origin_of(git_, fs::path(folder)))
                if (auto normalised = story_keys::normalise_origin(*raw))
                    it->second = Origin{std::move(*raw), std::move(*normalised)};
        }
        return it->second;
    }
    std::optional<std::string> of(const std::string& folder) {
        const auto& o = lookup(folder);
        return o ? std::optional(o->normalised) : std::nullopt;
    }
    keys::Git& git() { return git_; }

  private:
    keys::Git git_;
    std::map<std::string, std::optional<Origin>> cache_;
};

std::vector<std::string> search_args(TimeSpan span) {
    return {"search",
            "prs",
            "--author=@me",
            "--merged-at",
            store::rfc3339(span.first) + ".." + store::rfc3339(span.second),
            "--limit",
            std::to_string(kSearchLimit),
            "--json",
            std::string(kSearchFields)};
}

struct SpanSearch {
    // While this is false, prs and span hold nothing of use.
    bool ok = false;
    std::vector<FoundPr> prs;  // newest first
    TimeSpan span;             // as finally searched
};

// Searches one span, narrowing it towards the covered range while the
// answer comes back full.
SpanSearch search_span(GhRunner& gh, const std::string& cwd, TimeSpan span, bool older) {
    SpanSearch out;
    for (int narrowings = 0;; ++narrowings) {
        auto answer = gh.run(search_args(span), cwd);
        std::optional<json> parsed;
        if (answer) parsed = story_text::parse_json(*answer, 64);
        // A run that failed and an answer that is not a JSON array both leave ok false, even after
        // earlier searches in this loop succeeded.
        if (!parsed || !parsed->is_array()) return out;
        auto list = parse_pr_search(*parsed, older);
        std::stable_sort(list.begin(), list.end(), [](const FoundPr& a, const FoundPr& b) {
            return a.closed_at > b.closed_at;
        });
        const std::int64_t width = span.second - span.first;
        // A full answer may have left matches out, so the half farther from the covered range is
        // dropped and the search repeated. A full 0 to 1000 becomes 500 to 1000 when older and 0
        // to 500 when newer. A width of at least 2 makes each step move by a second or more. If
        // the list is still full at the last step it is returned as ok, and the caller has to
        // check its size.
        if (list.size() >= kSearchLimit && narrowings < kMaxNarrowings && width >= 2) {
            if (older)
                span.first += width / 2;
            else
                span.second -= width / 2;
            continue;
        }
        out.ok = true;
        out.prs = std::move(list);
        out.span = span;
        return out;
    }
}

// A missing member, a null and a value of another type all give the empty string.
std::string string_or_empty(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // A failure is kept apart from a size of 0, which import_fetch relies on to tell an empty file
    // from an unreadable one.
    if (ec) return std::nullopt;
    return size;
}

}  // namespace

std::string_view to_text(GhState state) {
    switch (state) {
        case GhState::Ok:
            return "ok";
        case GhState::Missing:
            return "missing";
        case GhState::Failed:
            return "failed";
        case GhState::Skipped:
            break;
    }
    return "skipped";
}

ImportWindow import_window(const store::ImportCursors& cursors, std::uint32_t days, bool sessions,
                           bool prs, bool other_repos, std::int64_t now) {
    // Zero days count as one, so since is then 86,400 seconds before now; larger requests are held
    // to kMaxDays. The window's days field keeps the number as asked.
    const std::int64_t d = days == 0 ? 1 : std::min<std::int64_t>(days, kMaxDays);
    ImportWindow w;
    w.days = days;
    w.sessions = sessions;
    w.prs = prs;
    w.other_repos = other_repos;
    w.now = now;
    w.since = now - kDaySecs * d;
    // Session spans stop kQuietSecs short of now, which leaves out transcripts that may still be
    // written to. Pull request spans run up to now.
    const std::int64_t sessions_end = now - kQuietSecs;
    w.sessions_newer = newer_span(cursors.sessions, w.since, sessions_end);
    w.sessions_older = older_span(cursors.sessions, w.since, sessions_end);
    // Searches with and without other repositories cover different things, so each has its own
    // cursor.
    const store::Cursor& pr_cursor = other_repos ? cursors.prs_all : cursors.prs;
    w.prs_newer = newer_span(pr_cursor, w.since, now);
    w.prs_older = older_span(pr_cursor, w.since, now);
    w.max_files = kMaxFiles;
    return w;
}

std::optional<std::string> SystemGh::run(const std::vector<std::string>& args,
                                         const std::string& cwd) {
    auto r = pr::run_bounded_with(gh_.native(), args, fs::path(cwd), deadline_secs_, {}, false);
    // Any other ending gives nothing, which search_span treats as a failed search and import_fetch
    // as an unreadable pull request.
    if (r.kind != pr::BoundedRun::Kind::Output) return std::nullopt;
    return std::move(r.output);
}

Roots session_roots() {
    auto home = story_seeds::home_dir();
    // With no home folder there are no roots, so gathering finds no transcripts and no
    // repositories. The labels below become each file's tool, which import_fetch passes to
    // scan::read_session.
    if (!home) return {};
    return {{"Claude Code", *home / ".claude" / "projects"},
            {"Codex", *home / ".codex" / "sessions"}};
}

FilesBetween files_between(const Roots& roots, TimeSpan span, bool older) {
    const std::int64_t from = std::max<std::int64_t>(span.first, 0);
    const std::int64_t to = std::max<std::int64_t>(span.second, 0);
    FilesBetween out;
    for (const auto& [label, root] : roots) {
        auto found = signals::jsonl_between(root, from, to, SIZE_MAX);
        // One truncated root marks the whole result as capped.
        out.capped = out.capped || found.truncated;
        for (auto& [mtime, path] : found.files) {
            FoundFile f;
            f.tool = label;
            f.modified = std::max<std::int64_t>(mtime, 0);
            // The key needs the path, so it is made before the path is moved away. A file whose
            // size cannot be read is keyed as size 0.
            f.key = scan::session_key(path, size_of(path).value_or(0));
            f.path = std::move(path);
            f.older = older;
            out.files.push_back(std::move(f));
        }
    }
    // Both orders lead away from the covered range. With 100 to 200 covered, newer files come as
    // 210, 220, 230 and older ones as 90, 80, 70, so taking only the first few leaves no gap.
    // Equal times are ordered by key to keep positions repeatable.
    std::stable_sort(out.files.begin(), out.files.end(),
                     [older](const FoundFile& a, const FoundFile& b) {
                         if (a.modified != b.modified)
                             return older ? a.modified > b.modified : a.modified < b.modified;
                         return a.key < b.key;
                     });
    return out;
}

std::vector<FoundPr> parse_pr_search(const json& answer, bool older) {
    std::vector<FoundPr> out;
    if (!answer.is_array()) return out;
    for (const auto& element : answer) {
        // An entry that lacks something needed is skipped by itself and does not fail the whole
        // answer.
        if (!element.is_object()) continue;
        auto url = element.find("url");
        if (url == element.end() || !url->is_string()) continue;
        // The address becomes an argument of `gh pr view`: only a web
        // address, never a text gh would take for an option.
        const std::string& address = url->get_ref<const std::string&>();
        if (!address.starts_with("https://") && !address.starts_with("http://")) continue;
        auto ref = story_keys::pr_from_url(address);
        if (!ref) continue;
        auto closed = element.find("closedAt");
        if (closed == element.end() || !closed->is_string()) continue;
        auto when = pr::parse_rfc3339(story_text::trim(closed->get_ref<const std::string&>()));
        if (!when) continue;
        out.push_back({url->get<std::string>(), ref->origin, ref->number, when->secs, older});
    }
    return out;
}

Gathered import_gather(const ImportWindow& window, const Roots& roots, GhRunner* gh,
                       const std::string& cwd) {
    Gathered g;
    if (window.sessions) {
        std::vector<FoundFile> newer;
        if (window.sessions_newer) {
            auto found = files_between(roots, *window.sessions_newer, false);
            // A complete listing covers the span to its end. A capped one reaches only the last
            // file found, which is the newest here, or the start of the span when there are none.
            if (!found.capped)
                g.sessions_newer_end = window.sessions_newer->second;
            else
                g.sessions_newer_end = found.files.empty() ? window.sessions_newer->first
                                                           : found.files.back().modified;
            newer = std::move(found.files);
        }
        std::vector<FoundFile> older;
        if (window.sessions_older) {
            auto found = files_between(roots, *window.sessions_older, true);
            g.sessions_older_capped = found.capped;
            older = std::move(found.files);
        }
        // Newer files come first, then older ones. These positions are what ImportTodo::files
        // refers to.
        g.files = std::move(newer);
        g.files.insert(g.files.end(), std::make_move_iterator(older.begin()),
                       std::make_move_iterator(older.end()));
    }

    // The repositories serve only the pull request side, so without it no transcript is opened
    // here.
    if (!window.prs) {
        g.gh = GhState::Skipped;
        return g;
    }

    OriginCache origins;
    std::set<std::string> folders;
    // Only the folders matter here, in no order: the walk's paths are read
    // without the keys and order files_between adds.
    for (const auto& [label, root] : roots) {
        // Walks the whole window and not just the uncovered spans, so a repository whose sessions
        // were imported before still counts.
        auto found = signals::jsonl_between(root, std::max<std::int64_t>(window.since, 0),
                                            std::max<std::int64_t>(window.now, 0), SIZE_MAX);
        for (const auto& [mtime, path] : found.files)
            if (auto folder = transcript_cwd(path)) folders.insert(std::move(*folder));
    }
    for (const auto& folder : folders) {
        const auto& origin = origins.lookup(folder);
        if (!origin) continue;
        g.repos.insert(origin->normalised);
        // Two clones may spell one origin differently; the smaller spelling
        // is kept so the same folders always give the same tag.
        auto [it, fresh] = g.raw_origins.try_emplace(origin->normalised, origin->raw);
        if (!fresh && origin->raw < it->second) it->second = origin->raw;
    }

    // Checked after the repositories are collected, so they are filled in even when gh is missing.
    if (!gh) {
        g.gh = GhState::Missing;
        return g;
    }
    g.gh = GhState::Ok;
    if (window.prs_newer) {
        auto found = search_span(*gh, cwd, *window.prs_newer, false);
        if (!found.ok) {
            g.gh = GhState::Failed;
            return g;
        }
        // The end is the one finally searched: a span of 0 to 1000 narrowed to 0 to 500 records
        // 500. A list that is still full records no end, since some matches may be absent from it.
        if (found.prs.size() < kSearchLimit) g.prs_newer_end = found.span.second;
        // Turned to oldest first, so newer pull requests lead away from the covered range as newer
        // files do.
        std::reverse(found.prs.begin(), found.prs.end());
        g.prs = std::move(found.prs);
    }
    if (window.prs_older) {
        auto found = search_span(*gh, cwd, *window.prs_older, true);
        // The newer results and their end, gathered above, stay in place although the state says
        // failed.
        if (!found.ok) {
            g.gh = GhState::Failed;
            return g;
        }
        // May be later than the start asked for, when the search had to narrow.
        g.prs_older_start = found.span.first;
        g.prs_older_full = found.prs.size() >= kSearchLimit;
        g.prs.insert(g.prs.end(), std::make_move_iterator(found.prs.begin()),
                     std::make_move_iterator(found.prs.end()));
    }
    return g;
}

Fetched import_fetch(const ImportTodo& todo, const Gathered& gathered, const std::string& cwd,
                     GhRunner* gh) {
    Fetched out;
    if (gh) {
        for (const auto& url : todo.prs) {
            // A pull request that cannot be read is noted by its address and the loop goes on to
            // the next.
            auto unreadable = [&] { out.unreadable_prs.insert(url); };
            auto answer = gh->run({"pr", "view", url, "--json", std::string(kViewFields)}, cwd);
            if (!answer) {
                unreadable();
                continue;
            }
            auto parsed = story_text::parse_json(*answer, 64);
            auto ref = story_keys::pr_from_url(url);
            if (!parsed || !parsed->is_object() || !ref) {
                unreadable();
                continue;
            }
            FetchedPr item;
            item.info.title = string_or_empty(*parsed, "title");
            // A title that is absent, not a string or only blanks makes the pull request
            // unreadable; the other fields may be empty.
            if (story_text::trim(item.info.title).empty()) {
                unreadable();
                continue;
            }
            item.info.body = string_or_empty(*parsed, "body");
            item.info.base_ref_name = string_or_empty(*parsed, "baseRefName");
            item.info.merged_at = string_or_empty(*parsed, "mergedAt");
            item.info.number = ref->number;
            item.info.url = url;
            // Tagged from the member's clone as the refresh tags it, so a pull
            // request the refresh also meets keeps one id; a repository with no
            // clone here falls back to the origin in the URL.
            auto raw = gathered.raw_origins.find(ref->origin);
            item.info.repo_tag =
                pr::repo_tag_of(raw != gathered.raw_origins.end() ? raw->second : ref->origin);
            item.head = string_or_empty(*parsed, "headRefName");
            out.prs.insert_or_assign(url, std::move(item));
        }
    }

    OriginCache origins;
    for (std::size_t pos : todo.files) {
        // Positions outside the gathered list are ignored.
        if (pos >= gathered.files.size()) continue;
        const FoundFile& file = gathered.files[pos];
        auto summary = scan::read_session(file.path, file.tool);
        if (!summary) {
            // Only a size known to be 0 counts as empty; a file whose size cannot be read goes
            // with the unreadable ones.
            if (size_of(file.path) == std::optional<std::uint64_t>(0))
                out.empty.insert(pos);
            else
                out.unreadable.insert(pos);
            continue;
        }
        FetchedSession session{std::move(*summary), {}};
        // Five prompts pass and four do not. Automated and short sessions are stored without an
        // origin or commits being looked up for them.
        if (!session.summary.automated && session.summary.prompts > kFetchPrompts) {
            if (session.summary.cwd) session.summary.origin = origins.of(*session.summary.cwd);
            session.commits = keys::session_commits(origins.git(), session.summary);
        }
        out.sessions.insert_or_assign(pos, std::move(session));
    }
    return out;
}

// ordered_json writes the keys in the order they are set here.
nlohmann::ordered_json to_json(const ImportEstimate& e) {
    nlohmann::ordered_json j;
    j["sessions"] = e.sessions;
    j["prs"] = e.prs;
    j["other_repo_prs"] = e.other_repo_prs;
    j["total"] = e.total;
    j["room"] = e.room;
    j["gh"] = std::string(to_text(e.gh));
    return j;
}

nlohmann::ordered_json to_json(const ImportOutcome& o) {
    nlohmann::ordered_json j;
    j["added"] = o.added;
    j["prs"] = o.prs;
    j["sessions"] = o.sessions;
    j["full"] = o.full;
    j["more"] = o.more;
    j["gh"] = std::string(to_text(o.gh));
    // The key is present in either case, with null when there is no value.
    j["covered_back_to"] = o.covered_back_to ? nlohmann::ordered_json(*o.covered_back_to)
                                             : nlohmann::ordered_json(nullptr);
    j["room"] = o.room;
    return j;
}

nlohmann::ordered_json to_json(const ChatImportOutcome& o) {
    nlohmann::ordered_json j;
    // Null when no vendor was recognised, so readers have to accept both a string and null.
    j["vendor"] = o.vendor ? nlohmann::ordered_json(std::string(chat_export::to_string(*o.vendor)))
                           : nlohmann::ordered_json(nullptr);
    j["added"] = o.added;
    j["full"] = o.full;
    j["more"] = o.more;
    j["conversations"] = o.conversations;
    j["short"] = o.short_;
    j["unreadable"] = o.unreadable;
    j["room"] = o.room;
    return j;
}

}  // namespace tolm::work_notes::import
