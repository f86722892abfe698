/*
 * Keeps one owner's work notes on disk as a JSON document with a backup, a salt for keyed hashes,
 * and an append-only journal of skips and deletions. Opening loads the salt, journal and document,
 * falls back to the backup if the document does not parse, gives duplicate ids new ones, then
 * replays the journal lines the document does not yet include. Sequence numbers tie the two
 * together: the document records the last line it reflects, and replay passes over lines up to
 * that number. Journal lines hold salted keys, so the salt must reach the disk before anything
 * made with it. The rest is text measuring, date formatting and log helpers.
 */
#include "work_notes/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "base/fsutil.h"
#include "base/hex.h"
#include "base/text.h"

namespace tolm::work_notes::store {

namespace {

constexpr char kNotesName[] = "notes.json";
constexpr char kBackupName[] = "notes.json.bak";
constexpr char kJournalName[] = "deleted_keys.journal";
constexpr char kSaltName[] = "salt";

std::string sys_error(int err) { return fsutil::errno_text(err); }

// A file that is missing reads as nothing; any other failure is an error, so
// a file that exists is never mistaken for an absent one.
std::expected<std::optional<std::string>, std::string> read_existing(const fs::path& path) {
    auto r = fsutil::read_file(path);
    if (r) return std::optional<std::string>(std::move(*r));
    if (r.error().value() == ENOENT) return std::optional<std::string>();
    return std::unexpected(sys_error(r.error().value()));
}

// Flushes the folder itself, since syncing a new file does not by itself make its directory entry
// survive a crash. Best effort: failures are ignored.
void fsync_dir(const fs::path& dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0
    // becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of the March-based
    // year, which comes out as 1 January 1970.
    z += 719468;
    // Integer division rounds toward zero, so negative values are shifted first to land in the era
    // below; doe then stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year:
    // 1969 becomes 1970 in the example above.
    if (m <= 2) ++y;
}

// Appends exactly two digits. The value must be below 100, or the first character would not be a
// digit.
void put2(std::string& s, unsigned v) {
    s.push_back(static_cast<char>('0' + v / 10));
    s.push_back(static_cast<char>('0' + v % 10));
}

std::string date_text(std::int64_t y, unsigned m, unsigned d) {
    // Four digits are all the format has room for; callers get an empty string for other years and
    // must check for it.
    if (y < 0 || y > 9999) return {};
    std::string s;
    // Room for a full timestamp such as 1970-01-01T00:00:00Z, which rfc3339 builds on top of the
    // date.
    s.reserve(20);
    put2(s, static_cast<unsigned>(y / 100));
    put2(s, static_cast<unsigned>(y % 100));
    s.push_back('-');
    put2(s, m);
    s.push_back('-');
    put2(s, d);
    return s;
}

// Story keys for one pass over the journal. A replay compares every note id
// (and, for a purge, every seen entry) with the lines' keys: the keys are
// memoised, and made with one HMAC context keyed once with the salt instead
// of a fresh one per text. The result is exactly story_keys::keyed.
class KeyMemo {
  public:
    // If any OpenSSL step fails, ready_ stays false and keys come from the store's own key_of
    // instead. The salt is taken here once and the store is held by reference, so the store must
    // outlive the memo and keep its salt meanwhile.
    explicit KeyMemo(const NoteStore& store) : store_(store) {
        mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac_) ctx_ = EVP_MAC_CTX_new(mac_);
        if (ctx_) {
            char digest[] = "SHA256";
            OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                   OSSL_PARAM_construct_end()};
            ready_ = EVP_MAC_init(ctx_, store.salt.data(), store.salt.size(), params) == 1;
        }
    }
    ~KeyMemo() {
        EVP_MAC_CTX_free(ctx_);
        EVP_MAC_free(mac_);
    }
    KeyMemo(const KeyMemo&) = delete;
    KeyMemo& operator=(const KeyMemo&) = delete;

    // The returned reference stays good while the memo lives: adding entries to an unordered_map
    // does not move the existing ones.
    const std::string& of(const std::string& text) {
        auto it = cache_.find(text);
        if (it == cache_.end()) it = cache_.emplace(text, make(text)).first;
        return it->second;
    }

  private:
    std::string make(std::string_view text) {
        unsigned char mac[EVP_MAX_MD_SIZE];
        std::size_t len = 0;
        // Starting again with a null key resets the context for a new text but keeps the salt it
        // was keyed with, which saves the key setup each time.
        if (ready_ && EVP_MAC_init(ctx_, nullptr, 0, nullptr) == 1 &&
            EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size()) == 1 &&
            EVP_MAC_final(ctx_, mac, &len, sizeof mac) == 1 && len >= 16) {
            // The key is a fixed prefix and the first 16 of the MAC's 32 bytes in hex. It has to
            // stay identical to what key_of gives, or journal lines would no longer match their
            // notes.
            std::string key = "k-";
            key += hex_encode(std::span<const std::uint8_t>(mac, 16));
            return key;
        }
        return store_.key_of(text);
    }

    const NoteStore& store_;
    EVP_MAC* mac_ = nullptr;
    EVP_MAC_CTX* ctx_ = nullptr;
    bool ready_ = false;
    std::unordered_map<std::string, std::string> cache_;
};

}  // namespace

// ---- Text measures ----

std::size_t text_limit(const WorkNote& note) {
    return note.source == NoteSource::McpSeed ? kSeedTextLimit : kTextLimit;
}

// Counts code points by passing over UTF-8 continuation bytes (10xxxxxx), so a two-byte letter
// counts once. Expects valid UTF-8.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Span offsets are in UTF-16 units, not bytes or characters. An "a" followed by a four-byte
// character is 5 bytes, 2 characters and 3 units.
std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;  // outside the Basic Multilingual Plane: a surrogate pair
    }
    return n;
}

std::string_view trim_ws(std::string_view text) { return story_text::trim(text); }

// Shortens the text to at most limit characters, the closing ellipsis included, and returns
// whether it cut. With limit 5, "abcdefg" becomes "abcd" plus the ellipsis. A limit of 0 leaves an
// empty text without one.
bool fit(std::string& text, std::vector<Span>& spans, std::size_t limit) {
    if (char_count(text) <= limit) return false;
    std::size_t keep_chars = limit == 0 ? 0 : limit - 1;
    std::size_t cut = 0, chars = 0;
    while (cut < text.size()) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) {
            // Stops only at the first byte of a character, so a multi-byte character is kept whole
            // or dropped whole.
            if (chars == keep_chars) break;
            ++chars;
        }
        ++cut;
    }
    const std::uint64_t kept_units = utf16_length(std::string_view(text).substr(0, cut));
    // A span that reaches past the cut is dropped entirely rather than shortened. In the example 4
    // units are kept, so a span ending at 4 stays and one ending at 5 goes.
    std::erase_if(spans, [&](const Span& s) { return s.end > kept_units; });
    text.resize(cut);
    if (limit > 0) text += "\xE2\x80\xA6";
    return true;
}

// Finds the markers left to right without overlap and returns their places in UTF-16 units. The
// running unit count means earlier text is not measured again for each marker.
std::vector<Span> block_spans(std::string_view text) {
    std::vector<Span> out;
    std::size_t from = 0;
    std::uint64_t units = 0;  // UTF-16 offset of byte `from`
    for (;;) {
        std::size_t at = text.find(kBlockMarker, from);
        if (at == std::string_view::npos) break;
        units += utf16_length(text.substr(from, at - from));
        // Uses the marker's byte length as its unit length, which holds only while the marker is
        // plain ASCII.
        out.push_back({units, units + kBlockMarker.size()});
        units += kBlockMarker.size();
        from = at + kBlockMarker.size();
    }
    return out;
}

// ---- Files, times, the support log ----

std::expected<void, std::string> private_dir(const fs::path& folder) {
    return fsutil::ensure_private_dir(folder);
}

std::expected<void, std::string> write_private(const fs::path& path, std::string_view bytes) {
    return fsutil::write_file_atomic(path, bytes, 0600);
}

std::string text_hash(std::string_view title, std::string_view body) {
    std::string msg;
    // The newline keeps title and body apart: "ab" with "c" and "a" with "bc" would otherwise hash
    // alike.
    msg.reserve(title.size() + 1 + body.size());
    msg.append(title).push_back('\n');
    msg.append(body);
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(msg.data(), msg.size(), digest, &len, EVP_sha256(), nullptr);
    return hex_encode(std::span<const std::uint8_t>(digest, 32));
}

std::string rfc3339(std::int64_t secs) {
    // Floor division so times before 1970 land on the right day.
    std::int64_t days = secs / 86400, rem = secs % 86400;
    // One second before the epoch gives day 0 and remainder -1, corrected to day -1 and 86399,
    // that is 1969-12-31T23:59:59Z.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    std::string s = date_text(y, m, d);
    if (s.empty()) return s;
    s.push_back('T');
    put2(s, static_cast<unsigned>(rem / 3600));
    s.push_back(':');
    put2(s, static_cast<unsigned>(rem % 3600 / 60));
    s.push_back(':');
    put2(s, static_cast<unsigned>(rem % 60));
    s.push_back('Z');
    return s;
}

// The calendar day in the machine's time zone, so it can differ from the date in rfc3339 for the
// same second. Empty if the time cannot be converted.
std::string local_date(std::int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return {};
    return date_text(static_cast<std::int64_t>(tm.tm_year) + 1900,
                     static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

// Builds one line such as "[stories] store_restored notes=3", with the counts in the order given.
std::string log_line(std::string_view event, const Counts& counts) {
    std::string line = "[stories] ";
    line.append(event);
    for (const auto& [name, n] : counts) {
        line.push_back(' ');
        line.append(name).push_back('=');
        line.append(std::to_string(n));
    }
    // With no counts the event ends the line, so blanks or a line break at its end are removed
    // here.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' ||
                             line.back() == '\r'))
        line.pop_back();
    return line;
}

void log_counts(const StoreEnv& env, std::string_view event, const Counts& counts) {
    if (env.log) env.log(log_line(event, counts));
}

// Lists regular files only, in whatever order the folder yields them; callers that need an order
// must sort. A folder that cannot be opened gives an empty list.
std::vector<fs::path> queue_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    const int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Does not follow links, so a link to a file is left out. An entry that vanished since it
        // was listed is passed over.
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) out.push_back(folder / e->d_name);
    }
    ::closedir(d);
    return out;
}

std::expected<void, std::string> remove_seed_files(const std::optional<fs::path>& folder,
                                                   const std::vector<std::string>& names) {
    if (!folder || names.empty()) return {};
    for (const auto& name : names) {
        // Names that do not have the form of a seed file are passed over, so a stray name in the
        // list cannot delete another file.
        if (!story_seeds::is_seed_file_name(name)) continue;
        fs::path p = *folder / name;
        // A file already gone counts as removed, so the call can be repeated. Any other failure
        // stops at once, with the earlier names already deleted.
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) return std::unexpected(sys_error(errno));
    }
    return {};
}

// ---- The journal ----

std::string_view to_text(JournalKind kind) {
    switch (kind) {
        case JournalKind::Skip:
            return "skip";
        case JournalKind::Unskip:
            return "unskip";
        case JournalKind::Gone:
            return "gone";
        case JournalKind::Purge:
            return "purge";
    }
    return "skip";
}

namespace {

// Accepts the text only if all of it is a number that fits the type: "12x", an empty text, a lone
// sign and an overflow all fail. A leading plus is removed by hand because from_chars does not
// take one.
template <class I>
bool parse_int(std::string_view s, I& out, bool allow_minus) {
    if (s.empty()) return false;
    bool neg = false;
    if (s.front() == '+') {
        s.remove_prefix(1);
    } else if (s.front() == '-' && allow_minus) {
        neg = true;
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    if (!neg) {
        auto r = std::from_chars(s.data(), s.data() + s.size(), out);
        return r.ec == std::errc() && r.ptr == s.data() + s.size();
    }
    // Parse with the sign attached so the most negative value fits.
    std::string with_sign(1, '-');
    with_sign.append(s);
    auto r = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), out);
    return r.ec == std::errc() && r.ptr == with_sign.data() + with_sign.size();
}

// Reads "sequence kind time keys", split at single blanks. "7 skip 1700000000 k-a,k-b" gives
// sequence 7, a skip at that time and two keys. Anything after a fourth blank is ignored.
std::optional<JournalLine> parse_journal_line(std::string_view line) {
    std::string_view fields[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // After the last field pos is one past the end, so a line with fewer than four fields is
        // refused here. A line ending in a blank gets an empty last field and fails the check for
        // keys below.
        if (pos > line.size()) return std::nullopt;
        std::size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        fields[i] = line.substr(pos, end - pos);
        pos = end + 1;
    }
    JournalLine out;
    if (!parse_int(fields[0], out.seq, false)) return std::nullopt;
    if (fields[1] == "skip")
        out.kind = JournalKind::Skip;
    else if (fields[1] == "unskip")
        out.kind = JournalKind::Unskip;
    else if (fields[1] == "gone")
        out.kind = JournalKind::Gone;
    else if (fields[1] == "purge")
        out.kind = JournalKind::Purge;
    else
        return std::nullopt;
    if (!parse_int(fields[2], out.at, true)) return std::nullopt;
    std::string_view keys = fields[3];
    std::size_t kpos = 0;
    while (kpos <= keys.size()) {
        std::size_t comma = keys.find(',', kpos);
        if (comma == std::string_view::npos) comma = keys.size();
        // Empty pieces are dropped: "k-a,,k-b" still gives two keys.
        if (comma > kpos) out.keys.emplace_back(keys.substr(kpos, comma - kpos));
        kpos = comma + 1;
    }
    if (out.keys.empty()) return std::nullopt;
    return out;
}

// Calls f for each line, blank ones included, without its line break or a carriage return before
// it. A last line without a break is still passed on; a break at the very end adds no extra empty
// line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
}

}  // namespace

// Lines that do not parse are left out and the others kept in file order, so one damaged line does
// not cost the whole journal.
std::vector<JournalLine> parse_journal(std::string_view text) {
    std::vector<JournalLine> out;
    for_each_line(text, [&](std::string_view line) {
        if (auto l = parse_journal_line(line)) out.push_back(std::move(*l));
    });
    return out;
}

// ---- The store ----

StoreEnv StoreEnv::system() {
    StoreEnv env;
    env.clock = [] { return now_secs(); };
    env.random = [](std::span<std::uint8_t> out) {
        if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
            std::random_device rd;
            for (auto& b : out) b = static_cast<std::uint8_t>(rd());
        }
    };
    return env;
}

std::string NoteStore::key_of(std::string_view text) const {
    return story_keys::keyed(std::span<const std::uint8_t, 32>(salt), text);
}

// Searches the open notes only, not the skipped ones. Do not hold the pointer across a change to
// the list.
WorkNote* NoteStore::find_note(std::string_view id) {
    for (auto& n : file.notes)
        if (n.id == id) return &n;
    return nullptr;
}

std::expected<NoteStore, std::string> NoteStore::open(const fs::path& data_dir,
                                                      const QueueOwner& owner, StoreEnv env) {
    NoteStore s;
    s.env_ = std::move(env);
    s.dir = owner.work_notes_dir(data_dir);

    struct stat st {};
    // Looks at the entry itself rather than a link's target, so a link standing in for the folder
    // is refused. A missing folder is fine: it is created by the first write.
    if (::lstat(s.dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return std::unexpected(s.dir.string() + " is not a plain folder");
    } else if (errno != ENOENT) {
        return std::unexpected(sys_error(errno));
    }

    auto salt_bytes = read_existing(s.dir / kSaltName);
    if (!salt_bytes) return std::unexpected(salt_bytes.error());
    // Only a salt of exactly the right size is used. Otherwise a new one lives in memory until
    // ensure_salt writes it, and a file of the wrong size is remembered so that it can be moved
    // aside first.
    if (*salt_bytes && (*salt_bytes)->size() == s.salt.size()) {
        std::copy((*salt_bytes)->begin(), (*salt_bytes)->end(), s.salt.begin());
        s.salt_saved = true;
    } else {
        s.env_.random(std::span<std::uint8_t>(s.salt));
        s.salt_saved = false;
        s.salt_on_disk_bad_ = salt_bytes->has_value();
    }

    std::vector<JournalLine> lines;
    if (auto j = fsutil::read_file(s.dir / kJournalName); j && story_text::is_valid_utf8(*j))
        lines = parse_journal(*j);

    auto notes = read_existing(s.dir / kNotesName);
    if (!notes) return std::unexpected(notes.error());
    std::optional<StoreFile> doc;
    if (*notes) doc = parse_store_file(**notes);
    if (doc) {
        s.file = std::move(*doc);
        s.restored = false;
    } else {
        auto backup = read_existing(s.dir / kBackupName);
        if (!backup) return std::unexpected(backup.error());
        if (!*backup) {
            s.file = StoreFile{};
            // No backup either: a first start is not a restore, but a document that was there and
            // did not parse is reported as one.
            s.restored = notes->has_value();
        } else if (auto b = parse_store_file(**backup)) {
            s.file = std::move(*b);
            s.restored = true;
            log_counts(s.env_, "store_restored",
                       {{"notes", static_cast<std::uint32_t>(s.file.notes.size())}});
        } else {
            s.file = StoreFile{};
            s.restored = true;
            log_counts(s.env_, "store_restored", {{"notes", 0}});
        }
    }

    // Before the journal: a line names a note by its id, and a send's line
    // means the first note under it, the one the payload took.
    const bool renamed = s.part_twins();
    s.replay(lines);
    std::uint64_t max_seq = 0;
    for (const auto& l : lines) max_seq = std::max(max_seq, l.seq);
    // Takes the higher of the two so that new numbers stay above both. If the document says 12 and
    // the journal ends at 9, the next line must be 13; a 10 would be passed over by the next
    // replay.
    s.last_seq = std::max(s.file.journal_seq, max_seq);
    // Kept on disk at once so the ids the pages see stay put; a failed save
    // changes nothing, since the next open parts the twins the same way.
    if (renamed) (void)s.save();
    return s;
}

// The first note with an id keeps it, open notes before skipped ones, and later holders get a
// fresh one. The twins are gathered before any is renamed, and the pointers hold only while
// neither list grows or shrinks.
bool NoteStore::part_twins() {
    std::unordered_set<std::string> ids;
    std::vector<WorkNote*> twins;
    for (auto* list : {&file.notes, &file.skipped})
        for (auto& n : *list)
            if (!ids.insert(n.id).second) twins.push_back(&n);
    for (WorkNote* n : twins) n->id = free_id(n->id);
    return !twins.empty();
}

void NoteStore::replay(const std::vector<JournalLine>& lines) {
    const std::uint64_t loaded = file.journal_seq;
    KeyMemo memo(*this);
    bool deleted = false;
    for (const auto& line : lines) {
        if (line.seq <= loaded) continue;
        // The first key identifies the note. The remaining keys matter only to skip and unskip,
        // which record or clear all of them.
        const std::string& first = line.keys.front();
        auto matches = [&](const WorkNote& n) { return memo.of(n.id) == first; };
        switch (line.kind) {
            case JournalKind::Skip: {
                auto it = std::find_if(file.notes.begin(), file.notes.end(), matches);
                if (it != file.notes.end()) {
                    WorkNote n = std::move(*it);
                    file.notes.erase(it);
                    n.skipped_at = line.at;
                    n.ticked = false;
                    n.ticked_at.reset();
                    file.skipped.push_back(std::move(n));
                }
                // Recorded even when no open note matched, so the skip is remembered without the
                // note.
                for (const auto& k : line.keys) file.skipped_keys[k] = line.at;
                break;
            }
            case JournalKind::Unskip: {
                auto it = std::find_if(file.skipped.begin(), file.skipped.end(), matches);
                if (it != file.skipped.end()) {
                    WorkNote n = std::move(*it);
                    file.skipped.erase(it);
                    n.skipped_at.reset();
                    // The note returns as if new, dated by the time of the unskip.
                    n.created_at = line.at;
                    file.notes.push_back(std::move(n));
                }
                for (const auto& k : line.keys) file.skipped_keys.erase(k);
                break;
            }
            case JournalKind::Gone:
            case JournalKind::Purge:
                // The note may have been sent: its id is never given again.
                if (line.kind == JournalKind::Gone) mark_seen(first);
                std::erase_if(file.notes, matches);
                std::erase_if(file.skipped, matches);
                // A purge also forgets the id, where a plain deletion remembers it.
                if (line.kind == JournalKind::Purge)
                    std::erase_if(file.seen,
                                  [&](const std::string& e) { return memo.of(e) == first; });
                deleted = true;
                break;
        }
        file.journal_seq = line.seq;
    }
    // Makes the next save overwrite the backup too, which may still hold the deleted notes.
    scrub_backup = deleted;
}

// Called by save and journal before they write anything else: keys made with a salt that was never
// stored could not be matched after a restart.
std::expected<void, std::string> NoteStore::ensure_salt() {
    if (salt_saved) return {};
    if (auto r = private_dir(dir); !r) return r;
    const fs::path path = dir / kSaltName;
    if (salt_on_disk_bad_) {
        // Keep the odd salt beside the new one rather than destroying it.
        fs::path aside = dir / ("salt.bad-" + std::to_string(env_.clock()));
        if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(sys_error(errno));
        // Cleared as soon as the odd file is out of the way, so a retry after a failed write below
        // does not move anything again.
        salt_on_disk_bad_ = false;
    }
    std::string_view bytes(reinterpret_cast<const char*>(salt.data()), salt.size());
    if (auto r = write_private(path, bytes); !r) return r;
    salt_saved = true;
    return {};
}

std::expected<void, std::string> NoteStore::save() {
    if (auto r = private_dir(dir); !r) return r;
    if (auto r = ensure_salt(); !r) return r;
    // Serialised before the notes or the backup are touched, so a failure here leaves both as they
    // were.
    auto bytes = write_store_file(file);
    if (!bytes) return std::unexpected(bytes.error());

    const fs::path notes = dir / kNotesName;
    const fs::path backup = dir / kBackupName;
    if (scrub_backup) {
        // The old document may still hold notes a deletion removed.
        if (auto r = write_private(backup, *bytes); !r) return r;
    } else {
        struct stat st {};
        // On the first save there is no document to back up. The old backup is unlinked first
        // because link refuses a name that exists.
        if (::stat(notes.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::unlink(backup.c_str());
            // The link keeps the old content: notes.json is replaced by a
            // rename below, never rewritten in place.
            if (::link(notes.c_str(), backup.c_str()) != 0) {
                // Some file systems have no hard links; the old document is then copied instead.
                auto old = fsutil::read_file(notes);
                if (!old) return std::unexpected(sys_error(old.error().value()));
                if (auto r = write_private(backup, *old); !r) return r;
            }
        }
    }
    if (auto r = write_private(notes, *bytes); !r) return r;
    // Cleared only once both files are written, so a save that failed in between scrubs the backup
    // again next time.
    scrub_backup = false;
    return {};
}

// Appends one line, for example "8 skip 1700000000 k-a,k-b", and syncs it before returning
// success. It does not touch the notes themselves. Keys must contain no blank, comma or line
// break, since the parser splits on those.
std::expected<void, std::string> NoteStore::journal(JournalKind kind, std::int64_t now,
                                                    const std::vector<std::string>& keys) {
    if (keys.empty()) return std::unexpected(std::string("a journal line needs a key"));
    if (auto r = private_dir(dir); !r) return r;
    if (auto r = ensure_salt(); !r) return r;
    const std::uint64_t seq = last_seq + 1;

    std::string line = std::to_string(seq);
    line.push_back(' ');
    line.append(to_text(kind));
    line.push_back(' ');
    line.append(std::to_string(now));
    line.push_back(' ');
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) line.push_back(',');
        line.append(keys[i]);
    }
    line.push_back('\n');

    const fs::path path = dir / kJournalName;
    bool created = false;
    // Appends at the end and refuses a link in the file's place. Read access is needed as well, to
    // look at the last byte below.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        // Exclusive creation shows whether this call made the file, which decides if the folder
        // needs a sync. If another process created it in the meantime, the plain open is tried
        // again.
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0600);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) return std::unexpected(sys_error(errno));

    // A line cut short by a crash must not swallow the next one: start on a
    // fresh line when the file does not end with one.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(sys_error(err));
    }
    if (st.st_size > 0) {
        // Preset to a line break, so a failed read adds nothing to the line.
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(0, 1, '\n');
    }
    if (!fsutil::write_all(fd, line) || ::fdatasync(fd) != 0) {
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(sys_error(err));
    }
    if (::close(fd) != 0) return std::unexpected(sys_error(errno));
    if (created) fsync_dir(dir);

    // Numbers advance only after the line is on disk. From here the document in memory claims to
    // include this line, so the matching change must be in it before the next save, or replay
    // would pass over the line and the change would be lost.
    last_seq = seq;
    file.journal_seq = seq;
    if (kind == JournalKind::Gone || kind == JournalKind::Purge) scrub_backup = true;
    return {};
}

}  // namespace tolm::work_notes::store
