#pragma once
// A path's permission bits as lstat sees them: a link's own, never its
// target's, so a test can tell a planted link from the file it points at.
#include <sys/stat.h>

#include <filesystem>

namespace tolm::testing {

inline mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace tolm::testing
