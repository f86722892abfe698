/*
 * Opens a chat export zip, checks it before trusting its contents to the reader, and reads its
 * project list. The directory is first walked by hand for size, count and names, then compared
 * entry by entry with what the zip library reports; only then are the conversations and projects
 * entries chosen. Entries are unpacked through a source that checks the declared size, under a
 * budget per entry and one for the whole archive. Two shared flags carry the cause of a failure
 * past the JSON parser: one for damage, one for a budget overrun.
 */
#include "chat_export/archive.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "chat_export/json_reader.h"
#include "work_notes/scan.h"

namespace tolm::chat_export {

namespace {

// ZIP record signatures as little-endian numbers: the bytes 50 4b 05 06 in the file read as
// 0x06054b50.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kHeaderSig = 0x02014b50;
constexpr const char* kDamaged = "a damaged zip";
constexpr const char* kBadProjects = "projects.json that isn\u2019t a list of Projects";

ExportError error(ExportError::Kind kind) { return ExportError{kind, {}, {}}; }
ExportError could_not_read(std::string format, std::optional<Vendor> vendor) {
    return ExportError{ExportError::Kind::CouldNotRead, std::move(format), vendor};
}

// Reads from the highest byte down, so p[0] ends up lowest: 2e 00 gives 46. At most 8 bytes fit
// the result.
std::uint64_t le(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool read_at(int fd, std::uint64_t offset, unsigned char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        // pread leaves the descriptor's own offset alone, so these reads do not disturb another
        // user of it. It may return fewer bytes than asked, hence the loop.
        ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        // The end of the file before n bytes is a failure too, never a short success.
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The name rules that keep every entry inside the export.
bool outside(std::string_view name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.find('\0') != std::string_view::npos) return true;
    // Catches drive prefixes such as "C:"; any name with a colon as its second character is
    // refused.
    if (name.size() > 1 && name[1] == ':') return true;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            // Only a whole part equal to ".." counts, with either slash as separator: "a/../b" and
            // "a\..\b" are outside, "a..b" is not. The loop runs one past the end to check the
            // last part.
            if (name.substr(start, i - start) == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

// An entry's bytes as the zip reader unpacks them. Any failure of the
// reader, and an entry that ends before or runs past the size its header
// declares (a cut deflate stream can end quietly), is a damaged archive;
// but an entry that runs past its size is unpacked on, unseen, to learn
// whether it ends within its budget: a small declared size hides no bomb.
class ZipSource : public ByteSource {
  public:
    ZipSource(std::unique_ptr<platform::zip::Stream> s, std::uint64_t declared,
              std::optional<std::uint64_t> limit, std::shared_ptr<std::uint64_t> unpack_left,
              std::shared_ptr<bool> damaged, std::shared_ptr<bool> tripped)
        : stream_(std::move(s)),
          declared_(declared),
          limit_(limit),
          unpack_left_(std::move(unpack_left)),
          damaged_(std::move(damaged)),
          tripped_(std::move(tripped)) {}
    // The running total includes this read. An end before the declared size turns into an error,
    // and a read beyond it goes to past_declared, which always returns an error, so no surplus
    // byte is reported to the caller as data.
    ReadResult read(char* buf, std::size_t n) override {
        auto got = stream_->read(buf, n);
        if (got) {
            read_ += *got;
            if (*got == 0 && read_ < declared_) got = std::unexpected(std::string(kDamaged));
            if (got && read_ > declared_) got = past_declared(buf, n, read_ - *got);
        }
        // A budget overrun must not be reported as damage as well, so the damage flag is set only
        // when the overrun flag is clear.
        if (!got && !*tripped_) *damaged_ = true;
        return got;
    }

  private:
    // The rest of an entry that ran past its size, read and dropped: over
    // the entry's or the archive's budget it trips as any read would.
    ReadResult past_declared(char* buf, std::size_t n, std::uint64_t handed) {
        for (;;) {
            // Counts from the start of the read that crossed the size; bytes from earlier reads
            // are left out. With a declared size of 10 and a first read of 16, handed is 0 and
            // extra starts at 16.
            const std::uint64_t extra = read_ - handed;
            if ((limit_ && read_ > *limit_) || extra > *unpack_left_) {
                *tripped_ = true;
                return std::unexpected(std::string(kPastBudget));
            }
            auto more = stream_->read(buf, n);
            // Whether the reader fails or the entry simply ends within budget, its size was
            // declared wrongly, so it is damaged.
            if (!more || *more == 0) return std::unexpected(std::string(kDamaged));
            read_ += *more;
        }
    }

    std::unique_ptr<platform::zip::Stream> stream_;
    std::uint64_t declared_;
    std::optional<std::uint64_t> limit_;
    std::shared_ptr<std::uint64_t> unpack_left_;
    std::uint64_t read_ = 0;
    std::shared_ptr<bool> damaged_;
    std::shared_ptr<bool> tripped_;
};

// A project's id or name: a string's first 4000 characters, a number's text.
class ProjectsReader {
  public:
    using json = nlohmann::json;
    std::vector<ExportProject> projects;

    // The handlers feed a streaming JSON parse; returning false stops it. A null or boolean clears
    // the field, so a project with a null name is left out.
    bool null() { return scalar(std::nullopt); }
    bool boolean(bool) { return scalar(std::nullopt); }
    bool number_integer(json::number_integer_t v) { return scalar(std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(std::to_string(v)); }
    // Uses the number's text as it stood in the file, so no digits change through rounding.
    bool number_float(json::number_float_t, const std::string& s) { return scalar(s); }
    bool string(std::string& s) {
        return scalar(story_text::clip_chars(story_text::lossy_utf8(s), 4000));
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        if (depth_ == 0) return false;  // the top value must be a list
        // An id or name whose value is an object or a list counts as missing, replacing any
        // earlier value under that key.
        if (depth_ == 2) scalar(std::nullopt);
        if (depth_ == 1) {
            // Each project starts blank, so one without a name cannot inherit the name of the
            // project before it.
            id_.reset();
            name_.reset();
        }
        ++depth_;
        return true;
    }
    bool end_object() {
        // True only when a project itself closes, not an object nested in it. After 500 projects
        // the rest is still parsed, so broken JSON further on still fails.
        if (--depth_ == 1 && id_ && name_ && projects.size() < 500)
            projects.push_back({*id_, work_notes::scan::clip(*name_, 120)});
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 1) return false;  // an element must be an object
        if (depth_ == 2) scalar(std::nullopt);
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(std::string& k) {
        // Keys of nested objects are ignored, so a "name" deeper inside a project does not replace
        // the project's own.
        if (depth_ == 2) key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    bool scalar(std::optional<std::string> text) {
        // The top value must be a list and its elements objects; anything else ends the parse.
        if (depth_ == 0 || depth_ == 1) return false;  // a scalar top value or element
        if (depth_ == 2) {
            // Both keys fill the same field, so the later one in the object wins. Values nested
            // deeper than the project itself never get here.
            if (key_ == "uuid" || key_ == "id") id_ = text;
            if (key_ == "name") name_ = text;
        }
        return true;
    }
    // 0 outside the list, 1 in the list, 2 in a project, 3 or more in values nested inside a
    // project.
    int depth_ = 0;
    std::string key_;
    std::optional<std::string> id_, name_;
};

}  // namespace

std::string_view to_string(Vendor v) { return v == Vendor::Claude ? "claude" : "chatgpt"; }

// Each text says that nothing was added, so an error may be shown only when the import has kept
// nothing. The format is used for CouldNotRead alone.
std::string ExportError::message() const {
    switch (kind) {
        case Kind::NotAnExport:
            return "This isn\u2019t a Claude or ChatGPT export. Choose the .zip from the export "
                   "email. Nothing was added.";
        case Kind::CouldNotRead: {
            std::string app = !vendor                     ? "unknown app"
                              : *vendor == Vendor::Claude ? "Claude"
                                                          : "ChatGPT";
            return "Couldn\u2019t read this export (" + app + ", format seen: " + format +
                   "). Nothing was added.";
        }
        case Kind::TooBig:
            // The size is written out here; a change to kMaxFile needs this text changed with it.
            return "This export is over 2 GB, more than tolm reads on this computer. Nothing was "
                   "added.";
        case Kind::OverBudget:
            return "This export unpacks to far more than its size, so tolm stopped reading it. "
                   "Nothing was added.";
        case Kind::TooManyFiles:
            return "This export holds more files than tolm reads on this computer. Nothing was "
                   "added.";
        case Kind::OutsidePath:
            return "This file has entries that point outside the export, so tolm won\u2019t read "
                   "it. Nothing was added.";
        case Kind::Encrypted:
            return "This export is password-protected, so tolm can\u2019t read it. Nothing was "
                   "added.";
        case Kind::OpenFailed:
            return "Couldn\u2019t open that file. Nothing was added.";
    }
    return {};
}

OpenedFile::~OpenedFile() {
    if (fd >= 0) ::close(fd);
}

std::expected<OpenedFile, ExportError> open_file(const fs::path& path) {
    // Non-blocking, and only a regular file: a pipe named *.zip must not hang
    // the quick look.
    OpenedFile f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f.fd < 0) return std::unexpected(error(ExportError::Kind::OpenFailed));
    struct stat st {};
    // Checks the opened descriptor and not the path, so the file examined is the one read later.
    // On this early return the destructor closes it.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(error(ExportError::Kind::OpenFailed));
    f.length = static_cast<std::uint64_t>(st.st_size);
    return f;
}

// Finds the central directory from the end of the file and returns its entry names in order. The
// limits are checked before the directory is walked, so an oversized one costs little to refuse.
std::expected<Directory, ExportError> check_directory(int fd, std::uint64_t length) {
    using K = ExportError::Kind;
    if (length > kMaxFile) return std::unexpected(error(K::TooBig));
    // The end record alone takes 22 bytes, so a shorter file cannot be a zip.
    if (length < 22) return std::unexpected(error(K::NotAnExport));
    const std::uint64_t tail_len = std::min(length, kTail);
    const std::uint64_t tail_at = length - tail_len;
    std::vector<unsigned char> tail(tail_len);
    if (!read_at(fd, tail_at, tail.data(), tail.size()))
        return std::unexpected(error(K::NotAnExport));
    std::optional<std::uint64_t> rec;
    // Searches backwards from the last place where a whole record fits, since a comment may follow
    // it. For a 22-byte file the only position tried is 0.
    for (std::uint64_t p = tail_len - 22 + 1; p-- > 0;) {
        if (le(&tail[p], 4) == kEndSig) {
            rec = p;
            break;
        }
    }
    if (!rec) return std::unexpected(error(K::NotAnExport));
    const unsigned char* end = &tail[*rec];
    const std::uint64_t end_at = tail_at + *rec;
    std::uint64_t count = le(end + 10, 2);
    std::uint64_t dir_size = le(end + 12, 4);
    const std::uint64_t dir_offset = le(end + 16, 4);
    std::uint64_t dir_end = end_at;
    // A field at its maximum means the real value sits in the ZIP64 record, found through a
    // 20-byte locator just before the end record. Without a locator the plain values stand.
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
        if (end_at < 20) return std::unexpected(error(K::NotAnExport));
        unsigned char loc[20];
        if (!read_at(fd, end_at - 20, loc, 20)) return std::unexpected(error(K::NotAnExport));
        if (le(loc, 4) == kLocatorSig) {
            const std::uint64_t at = le(loc + 8, 8);
            // The first test keeps at + 56 from wrapping round; the second makes the record end
            // before its locator.
            if (at > UINT64_MAX - 56 || at + 56 > end_at - 20)
                return std::unexpected(error(K::NotAnExport));
            unsigned char rec64[56];
            if (!read_at(fd, at, rec64, 56) || le(rec64, 4) != kEnd64Sig)
                return std::unexpected(error(K::NotAnExport));
            if (le(rec64 + 32, 8) > kMaxEntries) return std::unexpected(error(K::TooManyFiles));
            dir_size = le(rec64 + 40, 8);
            // With ZIP64 the directory ends where the ZIP64 record begins, not at the plain end
            // record.
            dir_end = at;
        }
    }
    if (dir_size > kMaxDirectory) return std::unexpected(error(K::TooManyFiles));
    // Keeps the subtraction below from going under zero.
    if (dir_size > dir_end) return std::unexpected(error(K::NotAnExport));
    // The start is counted back from the end, not taken from the stored offset: a directory of 300
    // bytes ending at 1000 starts at 700.
    const std::uint64_t dir_start = dir_end - dir_size;

    Directory out;
    std::uint64_t walked = 0;
    while (dir_size >= 46 && walked + 46 <= dir_size) {
        unsigned char h[46];
        if (!read_at(fd, dir_start + walked, h, 46)) return std::unexpected(error(K::NotAnExport));
        // Something other than an entry header ends the walk without an error; open_archive then
        // compares the number of names found with the library's count.
        if (le(h, 4) != kHeaderSig) break;
        if (out.names.size() + 1 > kMaxEntries) return std::unexpected(error(K::TooManyFiles));
        const std::uint64_t name_len = le(h + 28, 2), extra = le(h + 30, 2),
                            comment = le(h + 32, 2);
        std::string name(name_len, '\0');
        if (name_len > 0 && !read_at(fd, dir_start + walked + 46,
                                     reinterpret_cast<unsigned char*>(name.data()), name_len))
            return std::unexpected(error(K::NotAnExport));
        out.names.push_back(std::move(name));
        // The extra field and comment are stepped over unread; only the name is kept.
        walked += 46 + name_len + extra + comment;
    }
    return out;
}

// Gives the depth at which the file is found: "users.json" is 0, "export/users.json" is 1, and
// "a/b/users.json" is none. Empty parts from doubled slashes do not count.
std::optional<int> ours(std::string_view name, std::string_view file) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            if (i > start) parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.empty() || parts.size() > 2 || parts.back() != file) return std::nullopt;
    return static_cast<int>(parts.size()) - 1;
}

std::expected<Archive, ExportError> open_archive(const OpenedFile& file) {
    using K = ExportError::Kind;
    auto dir = check_directory(file.fd, file.length);
    if (!dir) return std::unexpected(dir.error());
    auto zip = platform::zip::open_fd(file.fd);
    if (!zip) return std::unexpected(error(K::NotAnExport));
    // The library's directory must be the one just checked: two directories
    // in one file would show the checker one content and the reader another.
    if ((*zip)->count() != dir->names.size()) return std::unexpected(error(K::NotAnExport));

    Archive a;
    // Depth and index of the best match so far. A shallower entry replaces it; at equal depth the
    // first one stays.
    std::optional<std::pair<int, std::uint64_t>> conv, proj;
    bool claude = false, chatgpt = false;
    for (std::uint64_t i = 0; i < dir->names.size(); ++i) {
        const std::string& raw = dir->names[i];
        std::string name = story_text::is_valid_utf8(raw) ? raw : story_text::lossy_utf8(raw);
        // The rules are applied both to the raw bytes and to the repaired text, as later steps go
        // by the repaired name.
        if (outside(raw) || outside(name)) return std::unexpected(error(K::OutsidePath));
        auto info = (*zip)->info(i);
        // Equal counts are not enough: each index must also name the same entry in both
        // directories, since entries are opened by index later.
        if (!info || info->raw_name != raw) return std::unexpected(error(K::NotAnExport));
        if (auto d = ours(name, "conversations.json")) {
            if (!conv || *d < conv->first) conv = std::pair{*d, i};
        } else if (auto p = ours(name, "projects.json")) {
            claude = true;
            if (!proj || *p < proj->first) proj = std::pair{*p, i};
        } else if (ours(name, "users.json")) {
            claude = true;
        } else if (ours(name, "chat.html") || ours(name, "user.json") ||
                   ours(name, "message_feedback.json") || ours(name, "shared_conversations.json")) {
            chatgpt = true;
        }
    }
    if (!conv) return std::unexpected(error(K::NotAnExport));
    a.conversations_entry = conv->second;
    if (proj) a.projects_entry = proj->second;
    // Files typical of both vendors, or of neither, leave the guess empty.
    if (claude != chatgpt) a.guess = claude ? Vendor::Claude : Vendor::ChatGpt;
    a.zip = std::move(*zip);
    return a;
}

// Checks an entry's header before unpacking anything, then wraps its stream in the size check and
// the budget. The overrun flag belongs to the caller's read, while the damage flag and the
// remaining allowance are the archive's, shared by its entries.
std::expected<Budget, ExportError> Archive::entry(std::uint64_t index,
                                                  std::shared_ptr<bool> tripped,
                                                  std::function<void(Progress)> progress) {
    if (index >= zip->count()) return std::unexpected(could_not_read(kDamaged, guess));
    auto info = zip->info(index);
    if (!info) return std::unexpected(could_not_read(kDamaged, guess));
    if (info->encrypted) return std::unexpected(error(ExportError::Kind::Encrypted));
    if (info->method != platform::zip::kStored && info->method != platform::zip::kDeflate)
        return std::unexpected(could_not_read(
            "entries packed with " + platform::zip::method_name(info->method), guess));
    std::optional<std::uint64_t> limit;
    // An entry may unpack to 100 times its packed size: 1,000 packed bytes allow 100,000. Where
    // the product would overflow there is no limit of its own, and the archive's allowance still
    // applies.
    if (info->packed <= UINT64_MAX / 100) limit = info->packed * 100;
    if ((limit && info->size > *limit) || info->size > *unpack_left)
        return std::unexpected(error(ExportError::Kind::OverBudget));
    auto stream = zip->open(index);
    if (!stream) return std::unexpected(could_not_read(kDamaged, guess));
    auto source = std::make_unique<ZipSource>(std::move(*stream), info->size, limit, unpack_left,
                                              damaged, tripped);
    return Budget(std::move(source), limit, info->size, unpack_left, std::move(tripped),
                  std::move(progress));
}

std::expected<std::vector<ExportProject>, ExportError> read_projects(Archive& archive) {
    // An export without projects is no error; it gives an empty list.
    if (!archive.projects_entry) return std::vector<ExportProject>{};
    auto tripped = std::make_shared<bool>(false);
    auto budget = archive.entry(*archive.projects_entry, tripped);
    if (!budget) return std::unexpected(budget.error());
    Clip clip(std::move(*budget), std::make_shared<std::uint64_t>(0));
    ClipInput input(clip);
    ProjectsReader reader;
    bool ok = JsonReader(input, reader).run();
    // The parser sees only a failed read, so the flags tell the causes apart. The overrun is asked
    // first, then damage, and only then is the JSON itself blamed.
    if (!ok && *tripped) return std::unexpected(error(ExportError::Kind::OverBudget));
    if (*archive.damaged) return std::unexpected(could_not_read(kDamaged, archive.guess));
    if (!ok)
        return std::unexpected(
            could_not_read(kBadProjects, archive.guess.value_or(Vendor::Claude)));
    return std::move(reader.projects);
}

std::string format_of(Vendor vendor, bool has_projects) {
    if (vendor == Vendor::ChatGpt) return "conversations.json with a mapping tree";
    return has_projects ? "conversations.json with chat_messages, projects.json"
                        : "conversations.json with chat_messages";
}

std::string seen_shape(const std::optional<std::vector<std::string>>& keys) {
    // No keys at all and an empty list of keys read the same.
    if (!keys || keys->empty()) return "conversations.json that isn\u2019t a list of chats";
    std::string out = "conversations with ";
    bool first = true;
    for (const auto& k : *keys) {
        std::string clean;
        // Key names come from the file and end up in a message, so only letters, digits and "_"
        // are kept: "chat-id" shows as "chatid". The cast is needed because isalnum is undefined
        // for negative values.
        for (char c : k)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') clean += c;
        if (!first) out += ", ";
        out += clean;
        first = false;
    }
    return out;
}

}  // namespace tolm::chat_export
