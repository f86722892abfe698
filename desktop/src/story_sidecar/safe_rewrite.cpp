#include "story_sidecar/safe_rewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/fsutil.h"
#include "base/text.h"

namespace tolm::story_sidecar {

namespace {

constexpr const char* kLinkGone = "That settings file is a link to something that isn't there.";
constexpr const char* kNotOurs = "That settings file isn't one Tolm can change.";
constexpr const char* kReadOnly =
    "That settings file is read-only, so Tolm left it as it is. Make it writable to change it "
    "from here.";
constexpr const char* kHardLinked =
    "That settings file is hard-linked to another file, so Tolm left it as it is (replacing it "
    "would break the link).";
constexpr const char* kUnreadable = "Tolm couldn't read that settings file.";
constexpr const char* kChanged =
    "That settings file changed while Tolm was updating it. Try again.";

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The whole file through links, or nothing. Used to see whether the target
// still holds what was read, which is never past the cap.
std::optional<std::string> read_whole(const fs::path& path) {
    auto r = fsutil::read_plain_file(path, kFileCap);
    if (!r) return std::nullopt;
    return std::move(*r);
}

void sync_dir(const fs::path& dir) {
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace

std::string system_text(int err) {
    return fsutil::errno_text(err) + " (os error " + std::to_string(err) + ")";
}

std::optional<std::string> read_capped(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kFileCap)
        return std::nullopt;
    // Non-blocking, so a file swapped for a pipe after the look-up cannot hang the read.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) return std::nullopt;
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string out;
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, kFileCap)));
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (out.size() >= kFileCap) break;
            out.resize(std::min<std::size_t>(kFileCap, out.size() + 65536));
        }
        ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    if (!story_text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::expected<void, std::string> write_new(const fs::path& path, std::string_view text,
                                           bool set_mode, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0)
        return std::unexpected(system_text(errno));
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (f.fd < 0) return std::unexpected(system_text(errno));
    if (!fsutil::write_all(f.fd, text)) return std::unexpected(system_text(errno));
    if (set_mode) (void)::fchmod(f.fd, mode);
    if (::fsync(f.fd) != 0) return std::unexpected(system_text(errno));
    return {};
}

std::expected<void, std::string> make_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(system_text(EEXIST));
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        auto up = make_dirs(dir.parent_path());
        if (!up) return up;
    }
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(system_text(errno));
    return {};
}

namespace {

// The file that was read: a different file, or the same one written since,
// differs in one of these.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
};

Identity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool same_file(const Identity& a, const struct stat& st) {
    return a.dev == st.st_dev && a.ino == st.st_ino && a.size == st.st_size &&
           a.mtime.tv_sec == st.st_mtim.tv_sec && a.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// How many times a rewrite starts again after another program replaced the
// file right before the swap.
constexpr int kAttempts = 5;

enum class Swap { Done, Raced };

bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

// Puts `temp` in the target's place only if the target is still the file
// that was read (`read`; nothing when the target was absent), and leaves no
// temporary file behind. The swap is an exchange, so the file it displaced
// can be checked afterwards and put back when someone else wrote it
// meanwhile: a check before a plain rename leaves a moment in which their
// write is lost.
std::expected<Swap, std::string> swap_in(const fs::path& temp, const fs::path& target,
                                         const std::optional<Identity>& read) {
    auto drop = [&](std::expected<Swap, std::string> r) {
        ::unlink(temp.c_str());
        return r;
    };
    if (!read) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return Swap::Done;
        int err = errno;
        if (err == EEXIST) return drop(Swap::Raced);
        if (!unsupported(err)) return drop(std::unexpected(system_text(err)));
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) return drop(Swap::Raced);
    } else {
        struct stat ours {};
        if (::lstat(temp.c_str(), &ours) != 0) return std::unexpected(system_text(errno));
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat st {};
            if (::lstat(temp.c_str(), &st) == 0 && same_file(*read, st)) return drop(Swap::Done);
            // Theirs goes back in place and ours is dropped. Should yet
            // another write have replaced ours meanwhile, that newest one is
            // what comes back here, and it goes in place instead.
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) ==
                0) {
                if (::lstat(temp.c_str(), &st) == 0 && st.st_dev == ours.st_dev &&
                    st.st_ino == ours.st_ino)
                    return drop(Swap::Raced);
            }
            if (::rename(temp.c_str(), target.c_str()) == 0) return Swap::Raced;
            return std::unexpected(system_text(errno));
        }
        int err = errno;
        if (!unsupported(err)) return drop(std::unexpected(system_text(err)));
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0 || !same_file(*read, st)) return drop(Swap::Raced);
    }
    // A file system without the atomic forms: the check above, then a rename.
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return drop(std::unexpected(system_text(errno)));
    return Swap::Done;
}

std::expected<Swap, std::string> rewrite_once(const fs::path& path,
                                              const std::optional<std::string>& default_text,
                                              const Edit& edit) {
    // 1. A link is followed to the file it names; the link itself stays.
    fs::path target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
        if (!real) return std::unexpected(std::string(kLinkGone));
        target = real.get();
    }

    // 2. What is there now.
    std::string current;
    std::optional<Identity> read;
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(system_text(errno));
        if (!default_text) return Swap::Done;
        current = *default_text;
    } else {
        if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kFileCap)
            return std::unexpected(std::string(kNotOurs));
        // Replacing by a rename makes the new file ours: another user's file
        // would quietly change owner.
        if (st.st_uid != ::geteuid()) return std::unexpected(std::string(kNotOurs));
        if ((st.st_mode & S_IWUSR) == 0) return std::unexpected(std::string(kReadOnly));
        if (st.st_nlink > 1) return std::unexpected(std::string(kHardLinked));
        auto text = read_capped(target);
        if (!text) return std::unexpected(std::string(kUnreadable));
        current = std::move(*text);
        read = identity_of(st);
        mode = st.st_mode & 07777;
    }
    const bool present = read.has_value();

    // 3-4. The change itself; nothing to write when it changes nothing.
    auto next = edit(current);
    if (!next) return std::unexpected(next.error());
    if (*next == current) return Swap::Done;

    // 5-6. Where the files beside it go.
    fs::path dir = target.parent_path();
    if (dir.empty()) return std::unexpected(std::string("No folder for that settings file."));
    if (auto made = make_dirs(dir); !made) return std::unexpected(made.error());
    if (!target.has_filename()) return std::unexpected(std::string("No file name."));
    std::string name = story_text::lossy_utf8(target.filename().native());
    fs::path backup = dir / (name + ".tolm-backup");
    fs::path temp = dir / ("." + name + ".tolm-tmp");

    // 7-8. The old contents kept, the new contents ready beside the target.
    if (present) {
        if (auto b = write_new(backup, current, false, 0); !b) return std::unexpected(b.error());
    }
    if (auto t = write_new(temp, *next, present, mode); !t) return std::unexpected(t.error());

    // 9. Someone else may have written the file meanwhile: their change wins.
    auto again = read_whole(target);
    bool unchanged = present ? (again && *again == current) : !again.has_value();
    if (!unchanged) {
        ::unlink(temp.c_str());
        return std::unexpected(std::string(kChanged));
    }

    // 10. One swap: the file is either the old or the new document, and a
    // write by someone else that lands right before it is never lost.
    auto swapped = swap_in(temp, target, read);
    if (swapped && *swapped == Swap::Done) sync_dir(dir);
    return swapped;
}

}  // namespace

std::expected<void, std::string> rewrite(const fs::path& path,
                                         const std::optional<std::string>& default_text,
                                         const Edit& edit) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto r = rewrite_once(path, default_text, edit);
        if (!r) return std::unexpected(r.error());
        if (*r == Swap::Done) return {};
    }
    return std::unexpected(std::string(kChanged));
}

}  // namespace tolm::story_sidecar
