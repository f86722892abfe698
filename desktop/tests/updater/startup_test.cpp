// What the updater does at start-up and on the way out: the program file it
// was launched as, the staging folder of older builds, the restart step.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "env_lookup.h"
#include "fake_app.h"
#include "story_test_util.h"
#include "temp_dir.h"
#include "updater/updater.h"

namespace tolm::updater {
namespace {

namespace fs = std::filesystem;
using tolm::testing::env_of;
using tolm::testing::TempDir;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LaunchIdentity, IsTheProgramFileThatWasStarted) {
    // The test program's own file, found through the name it was started by.
    struct stat started {};
    ASSERT_EQ(::stat(program_invocation_name, &started), 0) << program_invocation_name;
    auto id = exe_identity();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->device, static_cast<std::uint64_t>(started.st_dev));
    EXPECT_EQ(id->inode, static_cast<std::uint64_t>(started.st_ino));

    fakes::FakeApp app;
    EXPECT_FALSE(state(app).launched_as());
    record_launch(app);
    EXPECT_EQ(state(app).launched_as(), id);
    // Recorded once: a later record, even of nothing, changes nothing.
    EXPECT_FALSE(state(app).record_launched_as(ExeIdentity{1, 2}));
    EXPECT_FALSE(state(app).record_launched_as(std::nullopt));
    record_launch(app);
    EXPECT_EQ(state(app).launched_as(), id);
}

class StagedUpdate : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path cache = tmp.path / "cache";
    fs::path app_cache = cache / TOLM_APP_ID;
    fs::path staged = app_cache / "staged-update";

    void plant_folder() {
        fs::create_directories(staged / "inner");
        std::ofstream(staged / "Tolm.AppImage") << "old payload";
        std::ofstream(staged / "inner" / "part") << "x";
    }
};

TEST_F(StagedUpdate, FolderGoesWithItsContentsAndNothingElse) {
    plant_folder();
    fs::create_directories(app_cache / "call-audio");
    remove_staged_update(env_of({{"XDG_CACHE_HOME", cache.string()}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
    EXPECT_TRUE(fs::is_directory(app_cache / "call-audio"));

    // Nothing to remove is no error; without XDG_CACHE_HOME (or with a
    // relative one) the cache folder is the home folder's .cache.
    remove_staged_update(env_of({{"XDG_CACHE_HOME", cache.string()}}));
    fs::path home = tmp.path / "home";
    fs::path home_staged = home / ".cache" / TOLM_APP_ID / "staged-update";
    for (const auto& vars : {std::map<std::string, std::string>{{"HOME", home.string()}},
                             {{"HOME", home.string()}, {"XDG_CACHE_HOME", "rel/cache"}}}) {
        fs::create_directories(home_staged / "inner");
        remove_staged_update(env_of(vars));
        EXPECT_FALSE(fs::exists(home_staged));
    }
    EXPECT_FALSE(staged_update_dir(env_of({})));
}

TEST_F(StagedUpdate, LinkInItsPlaceGoesAloneNeverFollowed) {
    fs::path target = tmp.path / "elsewhere";
    fs::create_directories(target);
    std::ofstream(target / "keep") << "member's file";
    fs::create_directories(app_cache);
    fs::create_directory_symlink(target, staged);
    remove_staged_update(env_of({{"XDG_CACHE_HOME", cache.string()}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
    EXPECT_EQ(read_text(target / "keep"), "member's file");

    // A link to a file, and a link inside the folder, the same.
    std::ofstream(tmp.path / "file") << "member's file";
    fs::create_symlink(tmp.path / "file", staged);
    remove_staged_update(env_of({{"XDG_CACHE_HOME", cache.string()}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
    fs::create_directories(staged);
    fs::create_directory_symlink(target, staged / "link");
    remove_staged_update(env_of({{"XDG_CACHE_HOME", cache.string()}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
    EXPECT_EQ(read_text(target / "keep"), "member's file");
    EXPECT_EQ(read_text(tmp.path / "file"), "member's file");
}

TEST_F(StagedUpdate, StartUpFromThePackageImageRemovesItBeforeAnyCheck) {
    plant_folder();
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    fs::path image = tmp.path / "Tolm.AppImage";
    std::ofstream(image) << "image";
    story_test::ScopedEnv cache_env("XDG_CACHE_HOME", cache.c_str());
    story_test::ScopedEnv image_env("APPIMAGE", image.c_str());
    story_test::ScopedEnv dir_env("APPDIR", exe.parent_path().c_str());
    // No public key: the checker thread never starts, the sweep still runs.
    fakes::FakeApp app;
    spawn_background_checks(app);
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
    EXPECT_EQ(current(app).kind, UpdateState::Kind::Unsupported);
}

TEST(RestartStep, SaysWhichVersionItInstalledBeforeRestarting) {
    struct Case {
        const char* name;
        std::expected<std::optional<std::string>, std::string> applied;
        std::vector<std::string> want;  // what happened, in order
        bool ok;
    };
    const Case cases[] = {
        {"installed a staged update",
         std::optional<std::string>("1.47.0"),
         {"log [update] installed 1.47.0; restarting", "restart"},
         true},
        {"nothing staged", std::optional<std::string>(), {"restart"}, true},
        {"install failed", std::unexpected(std::string("disk full")), {}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        auto r = apply_staged_then_restart(
            [&] { return c.applied; },
            [&](const std::string& line) { seen.push_back("log " + line); },
            [&] { seen.push_back("restart"); });
        EXPECT_EQ(seen, c.want) << c.name;
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error(), "disk full");
        }
    }
    // Here updates are written in place: nothing is ever staged.
    auto staged = apply_staged();
    ASSERT_TRUE(staged);
    EXPECT_FALSE(*staged);
}

}  // namespace
}  // namespace tolm::updater
