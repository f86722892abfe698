/*
 * Checks how base folders are derived from environment variables. The lookups take the environment
 * as a function, so env_of can feed them a fixed map and the real environment is touched only in
 * the last test. An absolute XDG variable wins; an unset, empty or relative one falls back to a
 * fixed path under the home folder, which must itself be absolute.
 */
#include "base/folders.h"

#include <gtest/gtest.h>

#include <map>

#include "env_lookup.h"

using namespace tolm;
namespace fs = std::filesystem;

using tolm::testing::env_of;

TEST(Folders, HomeMustBeAbsolute) {
    EXPECT_EQ(folders::home(env_of({{"HOME", "/home/m"}})), fs::path("/home/m"));
    for (const char* bad : {"", "home/m"})
        EXPECT_FALSE(folders::home(env_of({{"HOME", bad}}))) << bad;
    EXPECT_FALSE(folders::home(env_of({})));
}

TEST(Folders, EachKindFromItsXdgVariableElseUnderHome) {
    using folders::Kind;
    struct Case {
        Kind kind;
        const char* variable;
        const char* under_home;
    } cases[] = {
        {Kind::Data, "XDG_DATA_HOME", "/home/m/.local/share"},
        {Kind::Config, "XDG_CONFIG_HOME", "/home/m/.config"},
        {Kind::State, "XDG_STATE_HOME", "/home/m/.local/state"},
        {Kind::Cache, "XDG_CACHE_HOME", "/home/m/.cache"},
    };
    const fs::path home = "/home/m";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        EXPECT_EQ(folders::base_in(c.kind, home, env_of({})), fs::path(c.under_home));
        EXPECT_EQ(folders::base_in(c.kind, home, env_of({{c.variable, "/x"}})), fs::path("/x"));
        // Only an absolute value counts.
        for (const char* ignored : {"", "rel/x"})
            EXPECT_EQ(folders::base_in(c.kind, home, env_of({{c.variable, ignored}})),
                      fs::path(c.under_home));
        // Another kind's variable is not read.
        EXPECT_EQ(
            folders::base_in(
                c.kind, home,
                env_of({{c.kind == Kind::Data ? "XDG_CACHE_HOME" : "XDG_DATA_HOME", "/other"}})),
            fs::path(c.under_home));
        // Without a home folder only the variable gives one.
        EXPECT_EQ(folders::base(c.kind, env_of({{c.variable, "/x"}})), fs::path("/x"));
        // The relative value is ignored and there is no HOME to fall back on, so no folder
        // results.
        EXPECT_FALSE(folders::base(c.kind, env_of({{c.variable, "rel"}})));
        EXPECT_EQ(folders::base(c.kind, env_of({{"HOME", "/home/m"}})), fs::path(c.under_home));
    }
}

TEST(Folders, TheProgramsDataFolderNeedsAHome) {
    EXPECT_EQ(folders::app_data(env_of({{"HOME", "/home/m"}})),
              "/home/m/.local/share/app.tolm.desktop");
    EXPECT_EQ(folders::app_data(env_of({{"HOME", "/home/m"}, {"XDG_DATA_HOME", "/x/data"}})),
              "/x/data/app.tolm.desktop");
    EXPECT_EQ(folders::app_data(env_of({{"HOME", "/home/m"}, {"XDG_DATA_HOME", "rel"}})),
              "/home/m/.local/share/app.tolm.desktop");
    EXPECT_EQ(folders::app_data(env_of({{"HOME", "relative"}})), std::nullopt);
    // Stricter than folders::base, which accepts the variable alone: without a usable HOME there
    // is no program folder, even though XDG_DATA_HOME is absolute.
    EXPECT_EQ(folders::app_data(env_of({{"XDG_DATA_HOME", "/x/data"}})), std::nullopt);
    EXPECT_EQ(folders::app_data(env_of({})), std::nullopt);
    // The home folder is passed in here, so the environment needs no HOME.
    EXPECT_EQ(folders::app_data_in("/home/m", env_of({{"XDG_DATA_HOME", "/x/data"}})),
              "/x/data/app.tolm.desktop");
}

TEST(Folders, TheProcessEnvironmentIsReadAsItStands) {
    ::setenv("TOLM_FOLDERS_TEST", "rel", 1);
    // The relative value comes back as it is, because the test for an absolute path belongs to the
    // folder lookups. An unset name gives no value, not an empty one.
    EXPECT_EQ(folders::process_env("TOLM_FOLDERS_TEST"), "rel");
    ::unsetenv("TOLM_FOLDERS_TEST");
    EXPECT_FALSE(folders::process_env("TOLM_FOLDERS_TEST"));
}
