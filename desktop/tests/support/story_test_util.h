#pragma once
// Shared scaffolding of the story-seed suites: a private temporary folder and
// a scoped environment variable.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "file_mode.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace story_test {

using TempDir = tolm::testing::TempDir;

using tolm::testing::mode_of;
using tolm::testing::ScopedEnv;

// Makes `p` (a link itself, not what it points to) look last written `age`
// ago, as a temporary left by a write that died.
inline void age_by(const std::filesystem::path& p, std::chrono::seconds age) {
    struct timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= static_cast<time_t>(age.count());
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace story_test
