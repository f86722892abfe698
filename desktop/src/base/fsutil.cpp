/*
 * Makes private folders, replaces files through temporaries, and reads or opens files with checks
 * on their type. `write_file_atomic` names its temporaries with `random_suffix`, and
 * `temporary_target` parses the same pattern back so that `sweep_temporaries` can find leftovers.
 * The readers go through `open_plain`, which checks the opened descriptor, and then `read_to_end`,
 * which enforces the cap; the two openers that may create a file share `open_checked`. The
 * descriptors those two return belong to the caller, who must close them.
 */
#include "base/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "base/clock.h"

namespace tolm::fsutil {

namespace fs = std::filesystem;

std::string errno_text(int err) { return std::strerror(err); }

// On failure part of the bytes may already be written, and errno still holds the reason, which
// `write_file_atomic` reads right after the call.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// Uses `lstat`, so a link is judged as a link and fails the folder test. Only group and other bits
// trigger the chmod: 0755 & 077 is 055, so it becomes 0700, while 0500 gives 0 and stays.
std::expected<void, std::string> check_plain_private_dir(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a plain folder");
    if (st.st_uid != ::geteuid())
        return std::unexpected(dir.string() + " belongs to another account");
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(errno_text(errno));
    return {};
}

constexpr char kTempMark[] = ".tmp-";
// `temporary_target` depends on this length and the alphabet below; after a change to either,
// temporaries left under the old pattern may no longer be recognised and swept.
constexpr std::size_t kSuffixLength = 12;
constexpr char kSuffixAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(kSuffixLength, 'x');
    // The `- 1` leaves out the array's terminating NUL, so the index runs from 0 to 35.
    for (auto& c : s) c = kSuffixAlphabet[rng() % (sizeof(kSuffixAlphabet) - 1)];
    return s;
}

// Reads `fd` to its end; past `max_bytes` (the file may grow while it is
// read) EFBIG, or with `cut` just the first `max_bytes`. The caller closes
// `fd`.
std::expected<std::string, std::error_code> read_to_end(int fd, std::size_t max_bytes,
                                                        bool cut = false) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n =
            ::read(fd, buf, cut ? std::min(sizeof buf, max_bytes - out.size()) : sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        if (n == 0) return out;
        // `out` never grows past `max_bytes`, so this subtraction cannot wrap. A file of exactly
        // `max_bytes` passes, since the next read returns 0.
        if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
            return std::unexpected(std::error_code(EFBIG, std::generic_category()));
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (cut && out.size() == max_bytes) return out;
    }
}

}  // namespace

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) return check_plain_private_dir(dir);
    if (errno != ENOENT) return std::unexpected(errno_text(errno));
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        fs::path parent = dir.parent_path();
        struct stat pst {};
        if (::lstat(parent.c_str(), &pst) != 0) {
            if (errno != ENOENT) return std::unexpected(errno_text(errno));
            // Recurses only for a missing parent, so the ownership and mode checks never touch
            // parents that were already there.
            if (auto r = ensure_private_dir(parent); !r) return r;
        }
    }
    // EEXIST is accepted because another process may create the folder after the `lstat` above;
    // the check that follows decides whether what now stands there is acceptable.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(errno_text(errno));
    return check_plain_private_dir(dir);
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   mode_t mode) {
    fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path tmp;
    int fd = -1;
    // Only a name collision is retried, up to eight times with a new suffix; any other open error
    // returns at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = folder / ("." + path.filename().string() + kTempMark + random_suffix());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
    }
    if (fd < 0) return std::unexpected(errno_text(EEXIST));
    // The umask may have narrowed the mode; never let it widen or narrow it.
    if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
        // Saved first because `close` and `unlink` may overwrite errno.
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(err));
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(err));
    }
    // The temporary lies in the target's own folder, so the rename normally stays within one file
    // system, where it replaces the target in one step. The data was synced before this, so the
    // new name does not point at unwritten contents.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(err));
    }
    // The new file is already in place here, so a failure to open or sync the folder is not
    // reported as a failed write.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::optional<std::string> temporary_target(std::string_view name) {
    constexpr std::size_t mark = sizeof(kTempMark) - 1;
    // The shortest match is 19 characters: the dot, a one-character name, the 5-character mark and
    // the 12-character suffix. This also keeps the `substr` arithmetic below from wrapping.
    if (name.size() < 1 + 1 + mark + kSuffixLength || name.front() != '.') return std::nullopt;
    std::string_view suffix = name.substr(name.size() - kSuffixLength);
    if (suffix.find_first_not_of(kSuffixAlphabet) != std::string_view::npos) return std::nullopt;
    // For ".notes.tmp-abc123def456" (23 characters) this takes 10 characters from index 1,
    // "notes.tmp-", and dropping the mark leaves "notes".
    std::string_view rest = name.substr(1, name.size() - 1 - kSuffixLength);
    if (!rest.ends_with(kTempMark)) return std::nullopt;
    return std::string(rest.substr(0, rest.size() - mark));
}

void sweep_temporaries(const fs::path& folder,
                       const std::function<bool(std::string_view target)>& mine,
                       std::chrono::seconds older_than) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* dir = ::fdopendir(dfd);
    if (dir == nullptr) {
        ::close(dfd);
        return;
    }
    // Names are gathered before anything is removed, so the folder does not change under `readdir`
    // through this function's own unlinks. `dfd` now belongs to `dir`: it stays usable until
    // `closedir`, which closes it too.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        auto target = temporary_target(e->d_name);
        if (target && mine(*target)) names.emplace_back(e->d_name);
    }
    const std::int64_t now_ms = clock::now_ms();
    const std::int64_t limit_ms = std::chrono::milliseconds(older_than).count();
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        // Age is compared in milliseconds and strictly: with the default of 60 seconds, a file
        // 60,000 ms old stays and one 60,001 ms old goes.
        const std::int64_t written_ms =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
        // A clock set back makes a temporary look younger, never older.
        if (now_ms - written_ms > limit_ms) (void)::unlinkat(dfd, name.c_str(), 0);
    }
    ::closedir(dir);
}

namespace {

// A regular file opened for reading without blocking, or the errno.
std::expected<int, int> open_plain(const fs::path& path, bool nofollow, struct stat& st) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before `fstat` could reject
    // it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (nofollow ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::unexpected(errno);
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;  // what reading it would have said
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    }
    if (err == 0) return fd;
    ::close(fd);
    return std::unexpected(err);
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const fs::path& path, bool nofollow) {
    return read_plain_file(path, kReadFileCap, nofollow);
}

std::expected<std::string, std::error_code> read_plain_file(const fs::path& path,
                                                            std::size_t max_bytes, bool nofollow) {
    struct stat st {};
    auto fd = open_plain(path, nofollow, st);
    if (!fd) return std::unexpected(std::error_code(fd.error(), std::generic_category()));
    // Refuses a file already too large before reading any of it; `read_to_end` applies the same
    // cap again in case the file grows afterwards.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(*fd);
        return std::unexpected(std::error_code(EFBIG, std::generic_category()));
    }
    auto out = read_to_end(*fd, max_bytes);
    ::close(*fd);
    return out;
}

std::expected<std::string, std::error_code> read_plain_head(const fs::path& path,
                                                            std::size_t max_bytes) {
    struct stat st {};
    auto fd = open_plain(path, true, st);
    if (!fd) return std::unexpected(std::error_code(fd.error(), std::generic_category()));
    // No size test comes first, because a file above the cap is cut here instead of refused.
    auto out = read_to_end(*fd, max_bytes, true);
    ::close(*fd);
    return out;
}

namespace {

// The checks run on the open descriptor, not the path, so the file examined is the one handed back
// even if the path is replaced meanwhile. `mode` matters only when the call creates the file; an
// existing one keeps its own.
std::expected<int, int> open_checked(const fs::path& path, int flags, mode_t mode, bool mine) {
    int fd = ::open(path.c_str(), flags | O_CREAT | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (mine && st.st_uid != ::geteuid()) {
        err = EPERM;
    } else {
        // Regular files never block; the flag only kept a FIFO from holding
        // the open.
        int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    return std::unexpected(err);
}

}  // namespace

std::expected<int, int> open_regular_file(const fs::path& path, int access, mode_t mode) {
    return open_checked(path, access, mode, false);
}

std::expected<int, int> open_private_file(const fs::path& path, int access) {
    return open_checked(path, access | O_NOFOLLOW, 0600, true);
}

}  // namespace tolm::fsutil
