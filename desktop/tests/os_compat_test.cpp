/*
 * Checks when a process counts as running from an AppImage, and when one path lies inside another.
 * Most cases go through appimage_with, which takes the environment lookup and the executable's
 * path as callables, so made-up values can be fed in without changing the process. The image and
 * its folders are real files in a temporary folder, because the rules look at the file system. One
 * test calls appimage() itself and clears the variables it sets.
 */
#include "os_compat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

using tolm::testing::TempDir;

}  // namespace

TEST(AppImage, GivenOnlyWhenEveryCheckHolds) {
    TempDir t;
    const fs::path image = t.path / "Tolm.AppImage";
    std::ofstream(image) << "x";
    fs::create_directories(t.path / "mnt" / "usr" / "bin");
    // The name begins with "mnt", so a plain text prefix comparison would wrongly place the
    // sibling inside APPDIR.
    fs::create_directories(t.path / "mntx" / "usr" / "bin");
    const std::string appdir = (t.path / "mnt").string();
    // Neither executable is ever created; the position of its path is what decides.
    const fs::path inside = t.path / "mnt" / "usr" / "bin" / "tolm-desktop";
    const fs::path sibling = t.path / "mntx" / "usr" / "bin" / "tolm-desktop";

    struct Case {
        const char* name;
        std::optional<std::string> appimage;
        std::optional<std::string> appdir;
        std::optional<fs::path> exe;
        bool given;
    };
    // Each refused row changes one input of the first row, so a failure points to a single rule.
    const Case cases[] = {
        {"all hold", image.string(), appdir, inside, true},
        {"APPDIR with trailing slash", image.string(), appdir + "/", inside, true},
        {"APPIMAGE unset", std::nullopt, appdir, inside, false},
        {"APPIMAGE relative", "Tolm.AppImage", appdir, inside, false},
        {"APPIMAGE missing", (t.path / "gone.AppImage").string(), appdir, inside, false},
        {"APPIMAGE names a folder", t.path.string(), appdir, inside, false},
        {"APPDIR unset", image.string(), std::nullopt, inside, false},
        {"APPDIR relative", image.string(), "mnt", inside, false},
        {"APPDIR empty", image.string(), "", inside, false},
        {"executable unknown", image.string(), appdir, std::nullopt, false},
        {"executable in a sibling with a longer name", image.string(), appdir, sibling, false},
        {"executable outside", image.string(), appdir, fs::path("/usr/bin/tolm-desktop"), false},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::optional<std::string>> env{{"APPIMAGE", c.appimage},
                                                              {"APPDIR", c.appdir}};
        // Variables and executable come from the row alone. An empty optional stands for a
        // variable that is not set.
        auto got = os_compat::appimage_with([&](const char* name) { return env[name]; },
                                            [&] { return c.exe; });
        if (c.given) {
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_EQ(*got, *c.appimage) << c.name;
        } else {
            EXPECT_FALSE(got.has_value()) << c.name;
        }
    }
}

TEST(AppImage, SymlinkToImageCountsAsTheFileAndValueIsKeptAsGiven) {
    TempDir t;
    std::ofstream(t.path / "real.AppImage") << "x";
    fs::create_symlink(t.path / "real.AppImage", t.path / "link.AppImage");
    fs::create_directories(t.path / "mnt");
    const std::string given = (t.path / "link.AppImage").string();
    auto got = os_compat::appimage_with(
        [&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "APPIMAGE") return given;
            return (t.path / "mnt").string();
        },
        [&] { return std::optional<fs::path>(t.path / "mnt" / "AppRun"); });
    ASSERT_TRUE(got.has_value());
    // The check follows the link to a regular file, but the answer is the path as given and not
    // its target.
    EXPECT_EQ(*got, given);
}

TEST(AppImage, RealProcessOutsideAnImageGetsNone) {
    // This test binary never runs from an image; the environment may say so.
    ::setenv("APPIMAGE", "/bin/sh", 1);
    ::setenv("APPDIR", "/nonexistent-appdir", 1);
    // /bin/sh is an absolute path to an existing file, so APPIMAGE alone would pass. The refusal
    // has to come from APPDIR, which does not hold this executable.
    EXPECT_FALSE(os_compat::appimage().has_value());
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
}

TEST(PathWithin, ComparesWholeComponents) {
    EXPECT_TRUE(os_compat::path_within("/a/b/c", "/a/b"));
    // A folder counts as within itself.
    EXPECT_TRUE(os_compat::path_within("/a/b", "/a/b"));
    // Doubled slashes, "." parts and a trailing slash are ignored, so this compares /a/b/c with
    // /a/b.
    EXPECT_TRUE(os_compat::path_within("/a//b/./c", "/a/b/"));
    EXPECT_FALSE(os_compat::path_within("/a/bc/d", "/a/b"));
    EXPECT_FALSE(os_compat::path_within("/a", "/a/b"));
    // Relative paths are refused even when their components match.
    EXPECT_FALSE(os_compat::path_within("a/b", "a"));
}
