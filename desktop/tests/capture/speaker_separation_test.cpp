/*
 * Checks the clean-up of the folder for held call audio and the rule that decides where that
 * folder lies. The sweep tests build a small tree in a temporary folder, call sweep on its path,
 * and read back which names are left and with what mode. The path test steers hold_dir through
 * XDG_CACHE_HOME and HOME, set for one scope at a time.
 */
#include "capture/speaker_separation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "capture_fakes.h"
#include "file_mode.h"

using namespace tolm;
using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;
namespace fs = std::filesystem;

namespace {
using tolm::testing::mode_of;
}  // namespace

TEST(CallAudioSweep, TightensTheFolderAndRemovesHoldFiles) {
    TempDir t;
    const fs::path dir = t.path / "call-audio";
    // A folder with a matching name has to survive the sweep.
    fs::create_directories(dir / "sub.hold");
    ::chmod(dir.c_str(), 0755);
    // Only a.hold may go: the suffix is case-sensitive, has to come last, and needs a stem before
    // it.
    for (const char* name : {"a.hold", "b.HOLD", "c.hold.txt", ".hold", "d.wav"})
        std::ofstream(dir / name) << "x";
    const fs::path outside = t.path / "outside.hold";
    std::ofstream(outside) << "x";
    fs::create_symlink(outside, dir / "link.hold");

    speaker_separation::sweep(dir);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_FALSE(fs::exists(dir / "a.hold"));
    for (const char* kept : {"b.HOLD", "c.hold.txt", ".hold", "d.wav", "sub.hold"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(dir / "link.hold"));
    EXPECT_TRUE(fs::exists(outside));
}

TEST(CallAudioSweep, LinksAndMissingFoldersAreLeftAlone) {
    TempDir t;
    const fs::path target = t.path / "target";
    fs::create_directories(target);
    ::chmod(target.c_str(), 0755);
    std::ofstream(target / "x.hold") << "x";
    // The swept path is itself a link here. Following it would delete x.hold and change the mode
    // of a folder elsewhere.
    fs::create_directory_symlink(target, t.path / "call-audio");
    speaker_separation::sweep(t.path / "call-audio");
    EXPECT_TRUE(fs::exists(target / "x.hold"));
    EXPECT_EQ(mode_of(target), 0755u);

    speaker_separation::sweep(t.path / "missing");
    EXPECT_FALSE(fs::exists(t.path / "missing"));
}

TEST(CallAudioSweep, HoldDirFromTheCacheHome) {
    {
        ScopedEnv c("XDG_CACHE_HOME", "/cache");
        EXPECT_EQ(speaker_separation::hold_dir(), fs::path("/cache/" TOLM_APP_ID "/call-audio"));
    }
    {
        // A relative value is passed over, and the path falls back to .cache under HOME.
        ScopedEnv c("XDG_CACHE_HOME", "rel");
        ScopedEnv h("HOME", "/home/m");
        EXPECT_EQ(speaker_separation::hold_dir(),
                  fs::path("/home/m/.cache/" TOLM_APP_ID "/call-audio"));
    }
    ScopedEnv c("XDG_CACHE_HOME", nullptr);
    ScopedEnv h("HOME", nullptr);
    EXPECT_FALSE(speaker_separation::hold_dir());
    EXPECT_EQ(speaker_separation::hold_dir_in("/c"), fs::path("/c/" TOLM_APP_ID "/call-audio"));
}
