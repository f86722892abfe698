/*
 * Keeps asked.json, a small JSON record of time-stamped keys and tickets, and lets separate
 * processes share it through a file lock. read_asked turns the file into an Asked, prune_asked
 * drops what is too old or too many, and write_asked stores the result. Those three take no lock
 * themselves, so a caller that changes the record has to hold an AskedLock from the read to the
 * write, or another process's update can be lost. The hook's decision log is also written here and
 * doesn't depend on that lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/fsutil.h"
#include "base/text.h"
#include "hook.h"
#include "lib.h"

namespace tolm::mcp {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxAskedBytes = 4194304;
constexpr std::size_t kMaxEntries = 4000;
constexpr std::size_t kMaxTickets = 64;
// Lives are in seconds: two hours for a ticket, 365 days for an asked key, one day for a key that
// only has a lookup stamp.
constexpr std::int64_t kTicketLife = 7200;
constexpr std::int64_t kAskedLife = 31536000;
constexpr std::int64_t kLookupLife = 86400;
constexpr std::int64_t kLatestStamp = 253402300799;  // 9999-12-31T23:59:59Z

bool is_i64(const json& v) {
    if (v.is_number_integer()) return true;  // signed, or unsigned within i64
    return false;
}

// The parser stores a non-negative integer as unsigned, and is_number_integer() is true for that
// type too, so the unsigned case must come first. 9223372036854775808 is one past INT64_MAX and
// gives nullopt instead of wrapping negative; 5.0 is a float and gives nullopt as well.
std::optional<std::int64_t> as_i64(const json& v) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> age(const std::optional<std::int64_t>& at, std::int64_t now) {
    return at ? age_of(*at, now) : std::nullopt;
}

}  // namespace

// A stamp before 1970 or after the year 9999 counts as no stamp. One later than now still gets an
// age, a negative one: at 1000 and now 400 give -600, which prune_asked doesn't treat as expired.
std::optional<std::int64_t> age_of(std::int64_t at, std::int64_t now) {
    std::int64_t secs;
    if (at < 0 || at > kLatestStamp || __builtin_sub_overflow(now, at, &secs)) return std::nullopt;
    return secs;
}

std::string asked_to_json(const Asked& doc) {
    ordered_json keys = ordered_json::object();
    for (const auto& [name, entry] : doc.keys) {
        ordered_json e = ordered_json::object();
        // An unset stamp is left out rather than written as null; asked_from_json reads both forms
        // as unset.
        if (entry.asked_at) e["asked_at"] = *entry.asked_at;
        if (entry.last_pr_check_at) e["last_pr_check_at"] = *entry.last_pr_check_at;
        keys[name] = std::move(e);
    }
    ordered_json tickets = ordered_json::array();
    for (const auto& t : doc.tickets) {
        ordered_json o;
        o["cwd"] = t.cwd;
        o["work"] = t.work;
        o["story_key"] = t.story_key;
        o["pr_number"] = t.pr_number;
        o["asked_at"] = t.asked_at;
        tickets.push_back(std::move(o));
    }
    ordered_json root;
    root["keys"] = std::move(keys);
    root["tickets"] = std::move(tickets);
    // The replace handler swaps invalid UTF-8, say in a cwd, for replacement characters. The
    // default handler would throw, and the record would not be saved.
    return root.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// All or nothing: one wrong type in a known member rejects the whole text, so a caller never gets
// half a record. A missing keys or tickets member leaves that part empty, and unknown members are
// ignored.
std::optional<Asked> asked_from_json(std::string_view text) {
    auto parsed = story_text::parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Asked doc;
    if (auto k = parsed->find("keys"); k != parsed->end()) {
        if (!k->is_object()) return std::nullopt;
        for (const auto& [name, value] : k->items()) {
            if (!value.is_object()) return std::nullopt;
            AskedEntry entry;
            for (auto [member, out] : {std::pair{"asked_at", &entry.asked_at},
                                       std::pair{"last_pr_check_at", &entry.last_pr_check_at}}) {
                auto m = value.find(member);
                if (m == value.end() || m->is_null()) continue;
                auto n = as_i64(*m);
                if (!n) return std::nullopt;
                *out = *n;
            }
            doc.keys[name] = entry;
        }
    }
    if (auto t = parsed->find("tickets"); t != parsed->end()) {
        if (!t->is_array()) return std::nullopt;
        for (const auto& item : *t) {
            if (!item.is_object()) return std::nullopt;
            Ticket ticket;
            // Unlike the stamps of a key, these members are required: a ticket without one of them
            // rejects the document.
            for (auto [member, out] :
                 {std::pair{"cwd", &ticket.cwd}, std::pair{"work", &ticket.work},
                  std::pair{"story_key", &ticket.story_key}}) {
                auto m = item.find(member);
                if (m == item.end() || !m->is_string()) return std::nullopt;
                *out = m->get<std::string>();
            }
            auto pr = item.find("pr_number");
            // Takes an unsigned number or a signed one that isn't negative, so the conversion to
            // uint64_t can't wrap. Zero passes; -1 and 3.0 don't.
            if (pr == item.end() || !(pr->is_number_unsigned() ||
                                      (pr->is_number_integer() && pr->get<std::int64_t>() >= 0)))
                return std::nullopt;
            ticket.pr_number = pr->get<std::uint64_t>();
            auto at = item.find("asked_at");
            if (at == item.end() || !is_i64(*at)) return std::nullopt;
            auto n = as_i64(*at);
            if (!n) return std::nullopt;
            ticket.asked_at = *n;
            doc.tickets.push_back(std::move(ticket));
        }
    }
    return doc;
}

// An unreadable file and unparsable text both come back as an empty record, so callers can't tell
// a first run from a damaged file.
Asked read_asked(const fs::path& work_notes_dir) {
    auto bytes = fsutil::read_plain_file(work_notes_dir / "asked.json", kMaxAskedBytes, true);
    if (!bytes) return {};
    return asked_from_json(*bytes).value_or(Asked{});
}

std::expected<void, story_seeds::IoError> write_asked(const fs::path& work_notes_dir,
                                                      const Asked& doc) {
    return story_seeds::write_atomic(work_notes_dir / "asked.json", asked_to_json(doc));
}

// Expiry runs before the size caps, so stale entries don't push out live ones, and the sort below
// can count on usable stamps.
void prune_asked(Asked& doc, std::int64_t now) {
    std::erase_if(doc.keys, [&](const auto& kv) {
        const AskedEntry& e = kv.second;
        // A usable asked_at decides alone; the lookup stamp counts only without one. A key asked
        // 10 days ago stays however old its lookup is, while a key with just a lookup 90000
        // seconds old goes.
        if (auto asked = age(e.asked_at, now)) return *asked > kAskedLife;
        auto checked = age(e.last_pr_check_at, now);
        return !checked || *checked > kLookupLife;
    });
    if (doc.keys.size() > kMaxEntries) {
        std::vector<std::pair<std::int64_t, std::string>> stamps;
        for (const auto& [name, e] : doc.keys) {
            // Every entry left has a possible stamp, by the pruning above.
            const bool asked = age(e.asked_at, now).has_value();
            stamps.emplace_back(asked ? *e.asked_at : e.last_pr_check_at.value_or(0), name);
        }
        // Sorts oldest first, with equal stamps ordered by name so the choice is repeatable. With
        // 4003 entries the first 3 are erased.
        std::sort(stamps.begin(), stamps.end());
        for (std::size_t i = 0; i < stamps.size() - kMaxEntries; ++i)
            doc.keys.erase(stamps[i].second);
    }
    std::erase_if(doc.tickets, [&](const Ticket& t) {
        auto asked = age_of(t.asked_at, now);
        return !asked || *asked > kTicketLife;
    });
    // Cuts from the front, so 70 tickets lose their first 6. This keeps the newest only while new
    // tickets are appended at the end.
    if (doc.tickets.size() > kMaxTickets)
        doc.tickets.erase(
            doc.tickets.begin(),
            doc.tickets.begin() + static_cast<std::ptrdiff_t>(doc.tickets.size() - kMaxTickets));
}

namespace {

int open_lock_file(const fs::path& work_notes_dir) {
    auto fd = fsutil::open_private_file(work_notes_dir / "asked.lock", O_RDWR);
    return fd ? *fd : -1;
}

}  // namespace

// Gives up at once if another holder has the lock. nullopt covers both a held lock and a failure
// to open or lock the file.
std::optional<AskedLock> AskedLock::try_lock(const fs::path& work_notes_dir) {
    int fd = open_lock_file(work_notes_dir);
    if (fd < 0) return std::nullopt;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
    }
    return AskedLock(fd);
}

// Same as try_lock but without LOCK_NB, so it blocks until the holder lets go, with no time limit.
std::optional<AskedLock> AskedLock::wait_lock(const fs::path& work_notes_dir) {
    int fd = open_lock_file(work_notes_dir);
    if (fd < 0) return std::nullopt;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
    }
    return AskedLock(fd);
}

// The moved-from lock is left with -1, so its destructor doesn't close the descriptor and release
// the lock early.
AskedLock::AskedLock(AskedLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Closing the descriptor is what releases the flock; the lock file itself stays in place.
AskedLock::~AskedLock() {
    if (fd_ >= 0) ::close(fd_);
}

void log_decision(const fs::path& data_dir, const HookDecision& decision, std::int64_t now) {
    fs::path log = data_dir / "stories-hook.log";
    struct stat st {};
    // lstat looks at a link itself, not its target. Anything but a plain file, or a log over 65536
    // bytes, is removed, so the log starts afresh instead of growing.
    if (::lstat(log.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 65536))
        ::unlink(log.c_str());
    // O_NOFOLLOW refuses a symlink as the last path part, and O_NONBLOCK keeps the open from
    // hanging on a FIFO without a reader.
    int fd = ::open(log.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return;
    // Whatever was put there between the look and the open, write only into a plain file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    std::string line = iso_utc(now) + " [stories] hook decision=" +
                       (decision.block ? std::string("block") : "silent reason=" + decision.text) +
                       "\n";
    std::string_view rest = line;
    // A write may take only part of the line, so the rest is sent again; on an error the remainder
    // is dropped, as logging must not disturb the hook.
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

}  // namespace tolm::mcp
