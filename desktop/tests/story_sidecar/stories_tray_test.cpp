// The small stories commands: the tray switch rebuilds the menu only on a
// change, the weekly reminder's body rules, and whether a notification
// service can answer on the session bus.
#include "story_sidecar/stories_tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/notify_probe.h"

// Tests three separate things with little shared between them. The tray tests pass in an install
// callback that records each menu view or fails, so no real tray is needed; staleness and reminder
// text are checked by value. The notification probe needs a process of its own: the parent starts
// a private bus, runs this same binary again with a filter for one test, and takes its exit code
// as the verdict. The inherited environment declared here is what that child's environment is
// built from.
extern char** environ;

namespace {

using namespace tolm;
using namespace tolm::story_sidecar;
namespace fs = std::filesystem;

TEST(TrayStories, RebuildsOnlyWhenTheFlagChanges) {
    Guarded<tray_menu::TrayState> tray;
    std::vector<tray_menu::TrayView> built;
    InstallMenu install = [&](const tray_menu::TrayView& v) -> std::expected<void, std::string> {
        built.push_back(v);
        return {};
    };
    const std::int64_t now = 10'000'000;
    ASSERT_TRUE(set_tray_stories(tray, true, now, install));
    // The flag is already on, so this call succeeds without calling install, and the count stays
    // at one.
    ASSERT_TRUE(set_tray_stories(tray, true, now, install));
    ASSERT_EQ(built.size(), 1u);
    EXPECT_TRUE(built[0].stories_on);
    EXPECT_TRUE(built[0].stale);  // no agenda was ever pushed

    tray.lock_recover()->agenda_pushed_at_ms = now - 900'000;
    ASSERT_TRUE(set_tray_stories(tray, false, now, install));
    ASSERT_EQ(built.size(), 2u);
    EXPECT_FALSE(built[1].stories_on);
    EXPECT_FALSE(built[1].stale);  // exactly 15 minutes is not yet stale

    InstallMenu failing = [](const tray_menu::TrayView&) -> std::expected<void, std::string> {
        return std::unexpected("no tray");
    };
    // The installer's error comes back unchanged.
    auto r = set_tray_stories(tray, true, now, failing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no tray");
    EXPECT_TRUE(tray.lock_recover()->stories_on);  // the flag stays set
}

TEST(TrayStories, StalenessSaturates) {
    // A push time of 0 means never pushed, which is stale even 5 ms into the clock.
    EXPECT_TRUE(agenda_stale(0, 5));
    EXPECT_FALSE(agenda_stale(1000, 1000 + 900'000));
    EXPECT_TRUE(agenda_stale(1000, 1000 + 900'001));
    EXPECT_FALSE(agenda_stale(5'000'000, 1000));  // a push from the future
    // The plain difference does not fit in 64 bits; wrapped around it could turn negative and look
    // fresh.
    EXPECT_TRUE(agenda_stale(INT64_MIN + 1, INT64_MAX));
    EXPECT_FALSE(agenda_stale(1, -5));  // a clock before the epoch counts as 0
}

TEST(WeeklyReminder, BodyRules) {
    // 160 characters but 161 bytes, so the limit has to count characters. One more is refused, not
    // cut off.
    const std::string e160 = std::string(159, 'a') + "\u00e9";
    EXPECT_EQ(reminder_body(e160), e160);
    EXPECT_FALSE(reminder_body(e160 + "b"));
    EXPECT_FALSE(reminder_body(" \n\t\u3000\r\n"));
    EXPECT_FALSE(reminder_body(""));
    const std::string b158(158, 'x');
    // Trimming comes before counting: with its surrounding spaces this is 163 characters, without
    // them 158.
    EXPECT_EQ(reminder_body("  \u00a0" + b158 + "\n "), b158);
}

// Set only for the child, so an ordinary run of the whole binary skips the child test.
constexpr const char* kChildFlag = "TOLM_TEST_NOTIFY_PROBE_CHILD";

// The argument pointers lead into args, which must outlive the call. A name without a slash is
// looked up in PATH, and -1 means that nothing was started.
pid_t spawn(const std::vector<std::string>& args, char** env) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env) != 0) return -1;
    return pid;
}

int run_child(const std::string& bus_address) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string v = *e;
        // The inherited address is dropped first, because with two entries of one name it is
        // unclear which the child would see.
        if (v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
        env_text.push_back(v);
    }
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
    env_text.push_back(std::string(kChildFlag) + "=1");
    // Pointers are taken only once env_text is complete, since a later push_back could move the
    // strings.
    std::vector<char*> env;
    for (auto& v : env_text) env.push_back(v.data());
    env.push_back(nullptr);
    pid_t child = spawn({"/proc/self/exe", "--gtest_filter=NotifyProbeChild.*"}, env.data());
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code; -1 makes that fail the comparison with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The session bus is bound once per process, so the checks run in a child
// whose session bus is a private one.
TEST(NotifyProbe, AnswersFromThePrivateSessionBus) {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array.
    char tmpl[] = "/tmp/tolm-probe-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    const fs::path socket = dir / "bus";
    // The unnamed stream closes at the end of this statement, so the config is on disk before the
    // daemon reads it.
    std::ofstream(dir / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    // Without forking, the pid stays that of the daemon, so the later kill and waitpid reach it.
    pid_t bus =
        spawn({"dbus-daemon", "--nofork", "--config-file=" + (dir / "bus.conf").string()}, environ);
    if (bus <= 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    // Waits up to 5 seconds (500 times 10 ms) for the socket, as the daemon needs a moment before
    // it listens.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(run_child("unix:path=" + socket.string()), 0);
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
    // No session bus at all: nothing could show a notification.
    EXPECT_EQ(run_child("unix:path=" + (dir / "none").string()), 0);
    fs::remove_all(dir);
}

TEST(NotifyProbeChild, ServiceOrNot) {
    if (std::getenv(kChildFlag) == nullptr) GTEST_SKIP() << "runs inside NotifyProbe only";
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    // True in both runs: either there is no bus, or the bus has no owner for the notifications
    // name yet.
    EXPECT_FALSE(platform::notify::service_reachable());
    // A private connection plays the notification service, apart from the shared session
    // connection.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (conn == nullptr) return;  // the no-bus run ends here
    GVariant* owned = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
    EXPECT_TRUE(platform::notify::service_reachable());
    // Closed last, because the bus drops the name when its owner disconnects.
    g_object_unref(conn);
}

}  // namespace
