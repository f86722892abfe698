#include "temp_dir.h"
#include "os_compat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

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
    fs::create_directories(t.path / "mntx" / "usr" / "bin");
    const std::string appdir = (t.path / "mnt").string();
    const fs::path inside = t.path / "mnt" / "usr" / "bin" / "tolm-desktop";
    const fs::path sibling = t.path / "mntx" / "usr" / "bin" / "tolm-desktop";

    struct Case {
        const char* name;
        std::optional<std::string> appimage;
        std::optional<std::string> appdir;
        std::optional<fs::path> exe;
        bool given;
    };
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
    EXPECT_EQ(*got, given);
}

TEST(AppImage, RealProcessOutsideAnImageGetsNone) {
    // This test binary never runs from an image; the environment may say so.
    ::setenv("APPIMAGE", "/bin/sh", 1);
    ::setenv("APPDIR", "/nonexistent-appdir", 1);
    EXPECT_FALSE(os_compat::appimage().has_value());
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
}

TEST(PathWithin, ComparesWholeComponents) {
    EXPECT_TRUE(os_compat::path_within("/a/b/c", "/a/b"));
    EXPECT_TRUE(os_compat::path_within("/a/b", "/a/b"));
    EXPECT_TRUE(os_compat::path_within("/a//b/./c", "/a/b/"));
    EXPECT_FALSE(os_compat::path_within("/a/bc/d", "/a/b"));
    EXPECT_FALSE(os_compat::path_within("/a", "/a/b"));
    EXPECT_FALSE(os_compat::path_within("a/b", "a"));
}

namespace {

// Whether `pid` is still a process of any kind (a zombie included).
bool process_exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace

TEST(SpawnReaped, MissingProgramFailsAtOnce) {
    os_compat::Command c;
    c.program = "tolm-no-such-program-anywhere";
    auto t0 = std::chrono::steady_clock::now();
    auto r = os_compat::spawn_reaped(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    c.program = "/nonexistent/dir/tool";
    r = os_compat::spawn_reaped(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

TEST(SpawnReaped, ReturnsWhileChildRunsAndLeavesNoZombie) {
    TempDir t;
    const fs::path pidfile = t.path / "pid";
    const fs::path release = t.path / "release";
    os_compat::Command c;
    c.program = "sh";
    // The child records its pid, then waits until the test lets it end.
    c.args = {
        "-c",
        "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.02; done",
        "sh", pidfile.string(), release.string()};
    c.in = os_compat::Stdio::Null;
    ASSERT_TRUE(os_compat::spawn_reaped(c).has_value());

    ASSERT_TRUE(wait_for([&] { return fs::exists(pidfile); }, std::chrono::seconds(5)));
    pid_t pid = 0;
    std::ifstream(pidfile) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_exists(pid));  // the call did not wait for the child

    std::ofstream(release) << "";
    EXPECT_TRUE(wait_for([&] { return !process_exists(pid); }, std::chrono::seconds(5)))
        << "the child was not collected and stays a zombie";
}

TEST(SpawnReaped, ArgumentsReachTheChildUnchangedWithoutAShell) {
    TempDir t;
    const fs::path out = t.path / "args";
    os_compat::Command c;
    c.program = "sh";
    c.args = {"-c", "printf '%s\\n' \"$@\" > \"$0\"", out.string(), "a b", "$(touch x)", ";|&"};
    ASSERT_TRUE(os_compat::spawn_reaped(c).has_value());
    ASSERT_TRUE(wait_for([&] { return fs::exists(out) && fs::file_size(out) > 0; },
                         std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "a b\n$(touch x)\n;|&\n");
    EXPECT_FALSE(fs::exists(t.path / "x"));
}
