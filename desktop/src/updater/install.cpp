// Putting a verified payload in place of the package image: the new image
// is whole on disk before one atomic rename makes it the image.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/updater.h"

namespace tolm::updater {

namespace {

// Sorts an errno into the two kinds that install_error_message tells apart. EROFS counts as denied
// beside EACCES and EPERM, because an image on a read-only mount is equally out of the member's
// reach.
InstallError from_errno(int err, const std::string& what) {
    const bool denied = err == EACCES || err == EPERM || err == EROFS;
    return {denied ? InstallErrorKind::PermissionDenied : InstallErrorKind::Other,
            what + ": " + std::strerror(err)};
}

// A rename is recorded in the folder, not in the file, so syncing the file alone would not keep
// the new name through a power loss.
std::expected<void, InstallError> fsync_dir(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(from_errno(errno, "open folder"));
    const int rc = ::fsync(fd);
    // Saved at once, because close may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(from_errno(err, "sync folder"));
    return {};
}

// The new image gets the old one's mode, reaches the disk, and is renamed
// over the image; then the rename itself reaches the disk.
std::expected<void, InstallError> put_in_place(const std::filesystem::path& image,
                                               const std::filesystem::path& fresh, mode_t mode) {
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(from_errno(errno, "open update"));
    // Both steps must come before the rename. A file from mkostemp starts as 0600 and could not be
    // run, and an unsynced file could turn up empty or cut short under the image's name after a
    // crash.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(from_errno(err, "prepare update"));
    }
    ::close(fd);
    // Both paths must lie on one filesystem, or rename fails with EXDEV. After success the fresh
    // path no longer exists.
    if (::rename(fresh.c_str(), image.c_str()) != 0)
        return std::unexpected(from_errno(errno, "replace image"));
    return fsync_dir(image.parent_path());
}

// Streams the first regular entry named like an image into a new temporary in the folder and
// returns its path. The caller then owns that file and must rename or unlink it. The entry's own
// folders are cut off and its name is never used for writing.
std::expected<std::filesystem::path, InstallError> unpack_image(
    const std::filesystem::path& archive_path, const std::filesystem::path& folder,
    std::uint64_t max_entry) {
    struct archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    // Frees the reader on each of the returns below.
    struct Closer {
        struct archive* a;
        ~Closer() { archive_read_free(a); }
    } closer{a};
    if (archive_read_open_filename(a, archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(InstallError{InstallErrorKind::Other, archive_error_string(a)
                                                                         ? archive_error_string(a)
                                                                         : "unreadable archive"});
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
        std::string_view n(name);
        auto slash = n.rfind('/');
        std::string_view base = slash == std::string_view::npos ? n : n.substr(slash + 1);
        // The suffix is 9 characters long, so a file called just ".AppImage" is passed over while
        // "x.AppImage", with 10, is taken.
        if (!base.ends_with(".AppImage") || base.size() <= 9) continue;
        // Refuses on the declared size before anything is written. The header may carry no size,
        // so the loop below also counts the bytes it really gets.
        if (archive_entry_size_is_set(entry) &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > max_entry)
            return std::unexpected(
                InstallError{InstallErrorKind::Other, "the update's image is larger than allowed"});
        std::string pattern = (folder / (std::string(kTempPrefix) + "XXXXXX")).string();
        // mkostemp writes the chosen name over the X's, so from here on pattern holds the real
        // path.
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return std::unexpected(from_errno(errno, "create image"));
        std::uint64_t total = 0;
        char buf[64 * 1024];
        for (;;) {
            const la_ssize_t got = archive_read_data(a, buf, sizeof buf);
            if (got == 0) break;
            // A negative result means a read error. Cast to unsigned it would become a huge
            // number, so it adds nothing here and is caught by the next line.
            total += got > 0 ? static_cast<std::uint64_t>(got) : 0;
            bool failed = got < 0 || total > max_entry;
            // write may take less than it was offered: if 40000 of 65536 bytes go out, the next
            // round offers the remaining 25536 from that offset.
            for (la_ssize_t off = 0; !failed && off < got;) {
                const ssize_t w = ::write(fd, buf + off, static_cast<std::size_t>(got - off));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0)
                    failed = true;
                else
                    off += w;
            }
            if (failed) {
                ::close(fd);
                ::unlink(pattern.c_str());
                return std::unexpected(InstallError{InstallErrorKind::Other,
                                                    "the update's image could not be unpacked"});
            }
        }
        ::close(fd);
        return std::filesystem::path(pattern);
    }
    return std::unexpected(InstallError{InstallErrorKind::Other, "the update holds no .AppImage"});
}

}  // namespace

// Chooses by the payload's first bytes, not its name. An ELF payload is itself renamed over the
// image, while a gzip one is unpacked beside the image first and then deleted.
std::expected<void, InstallError> swap_image(const std::filesystem::path& image,
                                             const std::filesystem::path& payload,
                                             std::uint64_t max_entry) {
    struct stat st {};
    if (::stat(image.c_str(), &st) != 0) return std::unexpected(from_errno(errno, "read image"));
    // The rename needs only the folder; the member must also be allowed the
    // file itself, or an image they may not write would be replaced.
    if (::access(image.c_str(), W_OK) != 0)
        return std::unexpected(from_errno(errno, "write image"));
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so 0100755
    // becomes 0755.
    const mode_t mode = st.st_mode & 07777;
    char magic[4] = {};
    {
        const int fd = ::open(payload.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(from_errno(errno, "open update"));
        const ssize_t n = ::read(fd, magic, sizeof magic);
        ::close(fd);
        if (n < 2)
            return std::unexpected(InstallError{InstallErrorKind::Other, "the update is empty"});
    }
    // The literal is split because a hex escape runs on through hex digits, and the E of ELF would
    // be read as part of it.
    if (std::memcmp(magic,
                    "\x7f"
                    "ELF",
                    4) == 0)
        return put_in_place(image, payload, mode);
    // Plain char may be signed, in which case 0x8b would read as -117 and never match without the
    // cast.
    if (static_cast<unsigned char>(magic[0]) == 0x1f &&
        static_cast<unsigned char>(magic[1]) == 0x8b) {
        auto unpacked = unpack_image(payload, image.parent_path(), max_entry);
        if (!unpacked) return std::unexpected(unpacked.error());
        auto placed = put_in_place(image, *unpacked, mode);
        if (!placed) ::unlink(unpacked->c_str());
        ::unlink(payload.c_str());
        return placed;
    }
    return std::unexpected(
        InstallError{InstallErrorKind::Other, "the update is neither an image nor an archive"});
}

// Finds leftovers by the prefix unpack_image gives its temporaries. It must not run during an
// install, whose half-written file it would delete. Errors are dropped, so a failed sweep stops
// nothing.
void sweep_temporaries(const std::filesystem::path& image) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(image.parent_path(), ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(kTempPrefix) && entry.is_regular_file(ec))
            std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace tolm::updater
