#include "capture/speaker_separation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/folders.h"

#ifndef TOLM_APP_ID
#define TOLM_APP_ID "app.tolm.desktop"
#endif

namespace tolm::speaker_separation {
namespace {

// The extension as the file name's part after its last dot, none for a name
// that only begins with a dot.
bool has_hold_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "hold";
}

}  // namespace

std::filesystem::path hold_dir_in(const std::filesystem::path& cache_base) {
    return cache_base / TOLM_APP_ID / "call-audio";
}

std::optional<std::filesystem::path> hold_dir() {
    if (auto cache = folders::base(folders::Kind::Cache)) return hold_dir_in(*cache);
    return std::nullopt;
}

void sweep(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // It vanished between the two looks: make it again, private.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
        fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return;  // a link now stands there, or it cannot be read
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0700);
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (dirent* e = ::readdir(d)) {
        if (!has_hold_extension(e->d_name)) continue;
        struct stat est {};
        if (::fstatat(fd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(est.st_mode))
            continue;
        ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace tolm::speaker_separation
