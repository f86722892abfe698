/*
 * Writes a transcript to a new file in the Downloads folder under a name reduced to plain ASCII.
 * The suggestion is cleaned first, then numbered names are tried until one can be created, and
 * only then is the text written. A failed write or close removes the file again, so an error
 * leaves no partial transcript under the chosen name. The folder is opened only after the close
 * has succeeded.
 */
#include "capture/transcript_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fsutil.h"

namespace tolm::transcript_export {

namespace fs = std::filesystem;

namespace {

bool keeps(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// Length in bytes of the UTF-8 character starting at s[i]; a broken lead
// byte counts as one character of its own.
std::size_t char_len(std::string_view s, std::size_t i) {
    // The high bits of the lead byte give the length: 0xC3 starts with 110, so two bytes are
    // expected. A character cut off by the end, or lacking a continuation byte, falls back to 1,
    // so the caller always moves forward.
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 1;
    if (i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

std::string failure(const std::string& why) { return "Couldn’t save the transcript: " + why; }

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    if (suggested.size() >= 4 && suggested.ends_with(".txt")) suggested.remove_suffix(4);
    std::string out;
    for (std::size_t i = 0; i < suggested.size();) {
        std::size_t n = char_len(suggested, i);
        auto c = static_cast<unsigned char>(suggested[i]);
        // A multi-byte character becomes a single dash, not one per byte: "é" is two bytes and
        // gives one "-".
        out.push_back(n == 1 && keeps(c) ? static_cast<char>(c) : '-');
        i += n;
    }
    std::size_t b = out.find_first_not_of("-.");
    // Nothing but dashes and dots, or nothing at all; the fallback name below takes over.
    if (b == std::string::npos) {
        out.clear();
    } else {
        std::size_t e = out.find_last_not_of("-.");
        out = out.substr(b, e - b + 1);
    }
    // Every character is one byte by now.
    if (out.size() > 80) out.resize(80);
    if (out.empty()) out = "transcript";
    return out + ".txt";
}

std::expected<std::string, std::string> save_to_downloads(const std::optional<fs::path>& home,
                                                          std::string_view suggested,
                                                          std::string_view text,
                                                          const FolderOpener& open_folder) {
    if (!home) return std::unexpected("Couldn’t find your home folder.");
    const std::string name = safe_file_name(suggested);
    const fs::path dir = *home / "Downloads";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(failure(ec.message()));

    // safe_file_name always ends in ".txt", so cutting four characters is in range and the number
    // lands before the extension: "notes.txt", then "notes (2).txt".
    const std::string stem = name.substr(0, name.size() - 4);
    std::string chosen = name;
    int fd = -1;
    for (int n = 1; n <= 999; ++n) {
        if (n > 1) chosen = stem + " (" + std::to_string(n) + ").txt";
        // O_EXCL makes the check for a taken name and the creation one step, so two savers cannot
        // get the same file. A link of that name counts as taken too, even a dangling one.
        fd = ::open((dir / chosen).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0666);
        if (fd >= 0) break;
        // Only a taken name is worth another number; other errors end the save at once.
        if (errno != EEXIST) return std::unexpected(failure(fsutil::errno_text(errno)));
        if (n == 999) return std::unexpected(failure("too many transcripts with this name"));
    }

    const fs::path path = dir / chosen;
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t w = ::write(fd, rest.data(), rest.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // The error is kept before close and unlink, which may change errno. A write of zero
            // bytes sets none, so it is reported as an I/O error.
            int err = w < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            return std::unexpected(failure(fsutil::errno_text(err)));
        }
        rest.remove_prefix(static_cast<std::size_t>(w));
    }
    // Some file systems report a failed write only at close. An interrupted close counts as done,
    // since Linux has released the descriptor by then.
    if (::close(fd) != 0 && errno != EINTR) {
        int err = errno;
        ::unlink(path.c_str());
        return std::unexpected(failure(fsutil::errno_text(err)));
    }
    if (open_folder) open_folder(dir);
    return chosen;
}

}  // namespace tolm::transcript_export
