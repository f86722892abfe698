/*
 * Stores and fetches small secrets as single files in a private folder, and deletes them. dir()
 * derives the folder from data_dir(); callers pass a folder and a file name to read, write and
 * remove, which keep no state between calls. Reading turns each failure into an empty optional,
 * while writing and removing return an error text. A write first brings the folder to mode 0700
 * and only then hands over the bytes.
 */
#include "base/secret_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/folders.h"
#include "base/fsutil.h"

namespace tolm::secret_file {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotPlain = "the secrets folder is not a plain directory";

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_blank(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// The lead byte tells how many continuation bytes must follow, and each of those must look like
// 10xxxxxx.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        if (c < 0x80)
            extra = 0;
        else if ((c >> 5) == 0x6)
            extra = 1;
        else if ((c >> 4) == 0xE)
            extra = 2;
        else if ((c >> 3) == 0x1E)
            extra = 3;
        else
            return false;
        // A sequence cut off at the end is refused before the loop below can index past it: a
        // two-byte lead as the last of five bytes gives 4 + 1 >= 5.
        if (i + extra >= s.size() && extra != 0) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::optional<fs::path> data_dir() { return folders::app_data(); }

std::optional<fs::path> dir() {
    auto base = data_dir();
    if (!base) return std::nullopt;
    return *base / "secrets";
}

std::optional<std::string> read(const fs::path& folder, std::string_view name,
                                std::size_t max_bytes) {
    fs::path path = folder / name;
    struct stat st {};
    // lstat looks at the link itself, so a link fails the regular-file test even when its target
    // is a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Opened without following a link, so a link swapped in after the check
    // is refused too.
    auto bytes = fsutil::read_plain_file(path, max_bytes, /*nofollow=*/true);
    if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
    std::string text = trim(*bytes);
    if (text.empty()) return std::nullopt;
    return text;
}

std::expected<void, std::string> write(const fs::path& folder, std::string_view name,
                                       std::string_view bytes) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string(kNotPlain));
        // Re-tighten anything that is not exactly 0700 (looser or odd).
        if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
            return std::unexpected(fsutil::errno_text(errno));
    } else if (errno != ENOENT) {
        return std::unexpected(fsutil::errno_text(errno));
    }
    if (auto made = fsutil::ensure_private_dir(folder); !made) {
        // The path is looked at again so that a non-directory that turned up after the first check
        // gets the same message.
        if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return std::unexpected(std::string(kNotPlain));
        return std::unexpected(made.error());
    }
    return fsutil::write_file_atomic(folder / name, bytes, 0600);
}

std::expected<void, std::string> remove(const fs::path& folder, std::string_view name) {
    fs::path path = folder / name;
    // unlink takes away a link itself and leaves its target alone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fsutil::errno_text(errno));
    return {};
}

}  // namespace tolm::secret_file
