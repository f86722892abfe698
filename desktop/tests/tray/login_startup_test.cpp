/*
 * Checks how the program is registered to start at login through a desktop entry file.
 * desktop_exec quotes the program's path, entry_text wraps the result in an entry, set_at writes
 * or removes the file, and is_on_at reads it back and compares it with the program asked about.
 * The tests work on real files in a temporary folder, including entries edited by hand and things
 * planted at the entry's name. The last one has the desktop's own tools check and launch the
 * result.
 */
#include "login_startup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/fsutil.h"
#include "planted.h"
#include "temp_dir.h"

namespace tolm::login_startup {
namespace {

TEST(DesktopExec, QuotingTable) {
    struct Case {
        std::string path;
        std::optional<std::string> want;
    };
    // The value is unescaped twice when read, once as a string and once as a quoted argument, so a
    // quote, backtick or dollar gets two backslashes in front and a backslash becomes four. A
    // percent sign is doubled because a single one starts a field code. Control characters, U+0085
    // among them, and bytes that are not UTF-8 have no quoted form and give nullopt; other
    // non-ASCII text passes unchanged.
    const Case cases[] = {
        {"/opt/Tolm/tolm.AppImage", "\"/opt/Tolm/tolm.AppImage\""},
        {"/opt/my apps/tolm", "\"/opt/my apps/tolm\""},
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a`b", "\"/a\\\\`b\""},
        {"/a$b", "\"/a\\\\$b\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%", "\"/100%%\""},
        {"/a\nb", std::nullopt},
        {"/a\tb", std::nullopt},
        {"/a\x7f", std::nullopt},
        {"/a\xc2\x85", std::nullopt},
        {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
        {"/bad\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_exec(c.path), c.want) << c.path;
    }
}

TEST(Autostart, OnOffAndWhatReadsAsOn) {
    testing::TempDir dir;
    // The "autostart" folder does not exist yet, so switching on has to create it, and reading or
    // switching off has to cope without it.
    const auto entry = dir.path / "autostart" / "tolm.desktop";
    const std::string program = "/opt/my apps/tolm";
    EXPECT_FALSE(xdg_autostart::is_on_at(entry, program));
    ASSERT_TRUE(xdg_autostart::set_at(entry, program, false)) << "off without an entry succeeds";
    ASSERT_TRUE(xdg_autostart::set_at(entry, program, true));
    EXPECT_TRUE(xdg_autostart::is_on_at(entry, program));
    EXPECT_FALSE(xdg_autostart::is_on_at(entry, "/elsewhere/tolm"))
        << "a moved program reads as off";
    auto text = *fsutil::read_file(entry);
    EXPECT_EQ(text, entry_text("\"/opt/my apps/tolm\""));
    // Both sides of the comparison above come from entry_text, so counting the newlines is a
    // separate check on the shape of the text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);

    // Each line is appended to an otherwise valid entry, so it alone turns the reading to off,
    // even with blanks around it. Switching on again rewrites the file, which gives the next edit
    // a fresh entry to start from.
    for (const char* edit : {"Hidden=true", "  X-GNOME-Autostart-enabled=false  "}) {
        std::ofstream(entry, std::ios::app) << edit << "\n";
        EXPECT_FALSE(xdg_autostart::is_on_at(entry, program)) << edit;
        ASSERT_TRUE(xdg_autostart::set_at(entry, program, true));
        EXPECT_TRUE(xdg_autostart::is_on_at(entry, program));
    }
    // Opened without app, so this replaces the whole entry. The blank after the closing quote is
    // enough to make the Exec value differ from the expected one.
    std::ofstream(entry) << "[Desktop Entry]\nExec=\"/opt/my apps/tolm\" \n";
    EXPECT_FALSE(xdg_autostart::is_on_at(entry, program)) << "a trailing blank reads as off";

    // A path that desktop_exec cannot quote comes back as a message fit for the user.
    EXPECT_EQ(xdg_autostart::set_at(entry, "/a\nb", true).error(),
              "Tolm\u2019s location has characters a login item can\u2019t hold.");
    // Off means that the file is removed, not that a disabling key is written into it.
    ASSERT_TRUE(xdg_autostart::set_at(entry, program, false));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

// Whatever is planted at the entry's name reads as off, and switching on
// fails with the system's text, as for an unreadable entry: never a wait.
// A huge file is a file: it reads as off and switching on rewrites it.
TEST(Autostart, APlantedEntryReadsAsOffAndRefusesTheWriteAtOnce) {
    const std::string program = "/opt/tolm";
    for (auto p : testing::kPlantedOrHuge) {
        testing::TempDir dir;
        std::filesystem::create_directory(dir.path / "autostart");
        const auto entry = dir.path / "autostart" / "tolm.desktop";
        const auto fifo = testing::plant(p, entry);
        const std::string what = testing::planted_name(p);
        // Opening a FIFO can block until its other end is opened, so both calls run under a time
        // limit instead of being made directly.
        EXPECT_FALSE(testing::answers_within_a_second(
            [&] { return xdg_autostart::is_on_at(entry, program); }, fifo, what))
            << what;
        auto set = testing::answers_within_a_second(
            [&] { return xdg_autostart::set_at(entry, program, true); }, fifo, what);
        if (p == testing::Planted::HugeSparse) {
            ASSERT_TRUE(set) << what;
            EXPECT_TRUE(xdg_autostart::is_on_at(entry, program)) << what;
            continue;
        }
        ASSERT_FALSE(set) << what;
        EXPECT_FALSE(set.error().empty()) << what;
    }
}

// The entry passes the desktop's own checker and GLib's desktop-entry
// reader starts the program it names, whatever its path holds.
TEST(Autostart, ValidatesAndLaunchesAnAwkwardPath) {
    if (std::system("command -v desktop-file-validate >/dev/null && command -v gio >/dev/null") !=
        0)
        GTEST_SKIP() << "desktop-file-utils or gio missing";
    testing::TempDir dir;
    // The name gathers the characters that need escaping: blanks, quotes, a dollar, backticks, a
    // percent sign and a backslash.
    const auto folder = dir.path / "we ird \"q\" $x `b` %p \\s";
    std::filesystem::create_directories(folder);
    const auto program = folder / "stand-in";
    const auto marker = dir.path / "started";
    // The program leaves a marker file as proof that it ran. The marker's path sits in single
    // quotes in the script, so the temporary folder's path must not hold one; the same goes for
    // the shell commands below.
    std::ofstream(program) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // GLib looks the program up before it expands "%%" to "%", so it finds
    // nothing at a path holding "%". A decoy at the unexpanded path lets it
    // load the entry; the launch itself must then start the real program.
    const auto decoy_folder = dir.path / "we ird \"q\" $x `b` %%p \\s";
    std::filesystem::create_directories(decoy_folder);
    const auto decoy_marker = dir.path / "decoy-started";
    std::ofstream(decoy_folder / "stand-in")
        << "#!/bin/sh\ntouch '" << decoy_marker.string() << "'\n";
    std::filesystem::permissions(decoy_folder / "stand-in", std::filesystem::perms::owner_all);
    const auto entry = dir.path / "autostart" / "tolm-test.desktop";
    ASSERT_TRUE(xdg_autostart::set_at(entry, program.string(), true));
    EXPECT_TRUE(xdg_autostart::is_on_at(entry, program.string()));
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("gio launch '" + entry.string() + "' 2>&1").c_str()), 0);
    // gio can return before the program has run, so the marker is polled for up to 50 times 100
    // ms, about five seconds.
    for (int i = 0; i < 50 && !std::filesystem::exists(marker); ++i) ::usleep(100'000);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(decoy_marker));
}

}  // namespace
}  // namespace tolm::login_startup
