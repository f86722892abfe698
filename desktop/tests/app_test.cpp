/*
 * Tests how the desktop shell reacts to its surroundings: the session type, the hotkey, a second
 * launch, files on disk and commands from the page. The app is a FakeApp that records emitted
 * events and holds fake windows, so tests set a window hidden, act, and look at both. Tests that
 * touch files get a TempDir, and calls that could hang on a fifo run under a time limit.
 */
#include "app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "base/fsutil.h"
#include "commands/router.h"
#include "env_lookup.h"
#include "fake_app.h"
#include "planted.h"
#include "platform/deep_link.h"
#include "scoped_env.h"
#include "temp_dir.h"

using namespace tolm;

namespace {

using tolm::testing::env_of;

// WAYLAND_DISPLAY counts as soon as it is set, even to "". XDG_SESSION_TYPE has to equal "wayland"
// in full, in upper or lower case, so "waylandish" and "" are both false.
TEST(App, WaylandDetection) {
    const std::pair<std::map<std::string, std::string>, bool> cases[] = {
        {{}, false},
        {{{"WAYLAND_DISPLAY", ""}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"XDG_SESSION_TYPE", "Wayland"}}, true},
        {{{"XDG_SESSION_TYPE", "WAYLAND"}}, true},
        {{{"XDG_SESSION_TYPE", "x11"}}, false},
        {{{"XDG_SESSION_TYPE", "waylandish"}}, false},
        {{{"XDG_SESSION_TYPE", ""}}, false},
    };
    for (const auto& [vars, want] : cases) {
        EXPECT_EQ(app::is_wayland_session(env_of(vars)), want)
            << (vars.empty() ? "(none)" : vars.begin()->first + "=" + vars.begin()->second);
    }
}

TEST(App, HotkeyActsOnPressOnly) {
    fakes::FakeApp fake;
    auto main = fake.add_window("main");
    main->visible = false;
    // The release goes first, while the window is hidden and no event is recorded, so a reaction
    // to it would show before the press can cover it up.
    app::on_hotkey(fake, platform::hotkey::KeyState::Released);
    EXPECT_TRUE(fake.event_names().empty());
    EXPECT_FALSE(main->visible);
    app::on_hotkey(fake, platform::hotkey::KeyState::Pressed);
    EXPECT_EQ(fake.event_names(), std::vector<std::string>{"hotkey-new-note"});
    EXPECT_TRUE(fake.emitted[0].payload.is_null());
    EXPECT_TRUE(main->visible);
}

TEST(App, SecondLaunchRaisesTheLinksAndShowsTheWindow) {
    fakes::FakeApp fake;
    auto main = fake.add_window("main");
    main->visible = false;
    // A flag and a web address are mixed in with two links of the app's scheme. The two links
    // arrive in one event, in argument order and with their spelling kept, although the scheme is
    // matched without regard to case.
    app::second_launch(
        fake,
        {"--flag", "tolm-desktop://auth?code=X&state=Y", "TOLM-DESKTOP://x?code=2", "https://a"},
        "/");
    ASSERT_EQ(fake.emitted.size(), 1u);
    EXPECT_EQ(fake.emitted[0].name, platform::deep_link::kOpenedEvent);
    EXPECT_EQ(fake.emitted[0].payload,
              platform::Json::parse(
                  R"(["tolm-desktop://auth?code=X&state=Y","TOLM-DESKTOP://x?code=2"])"));
    EXPECT_TRUE(main->visible);

    fake.emitted.clear();
    main->visible = false;
    // A launch without links still raises the window, but sends no empty list to the page.
    app::second_launch(fake, {}, "/");
    EXPECT_TRUE(fake.emitted.empty());
    EXPECT_TRUE(main->visible);
}

TEST(App, HandlerEntryQuotesTheProgramPath) {
    // The path holds the characters that are special in an Exec line. Inside the quotes, " and $
    // need a backslash; a % is doubled, since a single one starts a field code such as the %u at
    // the end.
    auto entry = platform::deep_link::handler_entry(
        "Tolm", "/opt/my \"app\"/$HOME/100%/tolm-desktop", "tolm-desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/my \\\"app\\\"/\\$HOME/100%%/tolm-desktop\" %u\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/tolm-desktop;\n"), std::string::npos);
}

// The handler entry is read at every start: a fifo, a link to one or a huge
// file in its place is replaced at once, a folder refused with its error.
TEST(App, APlantedHandlerEntryIsReplacedOrRefusedAtOnce) {
    const std::string entry = platform::deep_link::handler_entry("Tolm", "/opt/t", "tolm-desktop");
    for (auto p : tolm::testing::kPlantedOrHuge) {
        // A new folder for each kind keeps one planted item from affecting the next.
        tolm::testing::TempDir tmp;
        const auto file = tmp.path / "tolm-desktop-handler.desktop";
        const auto fifo = tolm::testing::plant(p, file);
        const std::string what = tolm::testing::planted_name(p);
        // Opening a fifo to read normally waits until something opens it to write, so a careless
        // read would hang the whole test run.
        auto placed = tolm::testing::answers_within_a_second(
            [&] { return platform::deep_link::place_handler_entry(file, entry); }, fifo, what);
        if (p == tolm::testing::Planted::Folder) {
            // A folder is not replaced, so there is no entry to compare.
            EXPECT_FALSE(placed) << what;
            continue;
        }
        ASSERT_TRUE(placed) << what;
        // The value says whether the entry was written, which is separate from whether the call
        // succeeded.
        EXPECT_TRUE(*placed) << what;
        EXPECT_EQ(fsutil::read_file(file, true).value_or(""), entry) << what;
        // value_or(true) turns an error into a failure as well: the second call has to succeed and
        // report that it wrote nothing.
        EXPECT_FALSE(platform::deep_link::place_handler_entry(file, entry).value_or(true))
            << "an entry that matches is left alone";
    }
}

// The default-handler tool rewrites mimeapps.list through a reader that
// waits for good on a fifo: anything there but a file (or a link to one) is
// found first, at once, and the tool is not run.
TEST(App, AMimeappsListThatIsNoFileIsFoundAtOnce) {
    for (auto p : tolm::testing::kPlanted) {
        tolm::testing::TempDir tmp;
        // Points the lookup at the temporary folder, so the test never depends on the user's own
        // mimeapps.list.
        tolm::testing::ScopedEnv config("XDG_CONFIG_HOME", tmp.path.c_str());
        const auto list = tmp.path / "mimeapps.list";
        const auto fifo = tolm::testing::plant(p, list);
        const std::string what = tolm::testing::planted_name(p);
        auto found = tolm::testing::answers_within_a_second(
            [] { return platform::deep_link::unreadable_mimeapps_list(); }, fifo, what);
        // The answer is the path that stands in the way; nullopt means that nothing does.
        EXPECT_EQ(found, std::optional(list)) << what;
    }
    tolm::testing::TempDir tmp;
    tolm::testing::ScopedEnv config("XDG_CONFIG_HOME", tmp.path.c_str());
    // A list that doesn't exist yet is no obstacle, and neither is a link that leads to a regular
    // file.
    EXPECT_EQ(platform::deep_link::unreadable_mimeapps_list(), std::nullopt) << "missing";
    std::ofstream(tmp.path / "elsewhere") << "[Default Applications]\n";
    std::filesystem::create_symlink(tmp.path / "elsewhere", tmp.path / "mimeapps.list");
    EXPECT_EQ(platform::deep_link::unreadable_mimeapps_list(), std::nullopt) << "a linked file";
}

TEST(ShellCommands, FixedAnswers) {
    fakes::FakeApp fake;
    fake.add_window("main");
    commands::Router router(fake);
    commands::register_all(router);
    // Works only for commands that answer before dispatch returns, because the callback writes to
    // a local variable. If no answer has come by then, the result is the error "no answer".
    auto call = [&](const std::string& name, platform::Json args = platform::Json::object()) {
        std::optional<commands::Result> got;
        bool known =
            router.dispatch({name, args, "main", [&](commands::Result r) { got = std::move(r); }});
        EXPECT_TRUE(known) << name;
        return got.value_or(std::unexpected(std::string("no answer")));
    };
    for (const char* name : {"accessibility_trusted", "request_accessibility",
                             "screen_capture_allowed", "request_screen_capture"}) {
        EXPECT_EQ(call(name), commands::Result(platform::Json(false))) << name;
    }
    EXPECT_EQ(call("app_platform"), commands::Result(platform::Json("linux")));
    EXPECT_EQ(call("open_accessibility_settings"),
              commands::Result(std::unexpected("speaker names need macOS")));
    EXPECT_EQ(call("new_note_hotkey_live"), commands::Result(platform::Json(false)));
    // The command reads the flag kept for this app at each call, so the change shows without
    // registering again.
    new_note_hotkey_live(fake).store(true);
    EXPECT_EQ(call("new_note_hotkey_live"), commands::Result(platform::Json(true)));
    // "Theme" differs from the expected key in its first letter's case, so the argument counts as
    // missing. The error has to name both the argument and the command.
    auto theme = call("set_window_theme", {{"Theme", "dark"}});
    ASSERT_FALSE(theme);
    EXPECT_NE(theme.error().find("`theme`"), std::string::npos);
    EXPECT_NE(theme.error().find("set_window_theme"), std::string::npos);
    // Command names match exactly: another case or a trailing space makes dispatch return false.
    for (const char* unknown : {"App_Platform", "app_platform ", "Start_Capture"}) {
        EXPECT_FALSE(
            router.dispatch({unknown, platform::Json::object(), "main", [](commands::Result) {}}));
    }
}

}  // namespace
