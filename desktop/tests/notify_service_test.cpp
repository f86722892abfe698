// The notification layer against a stand-in notification service on a
// private session bus: what reaches the service, markup escaping by the
// server's capabilities, waiting for the answer, and no service at all.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/notify.h"

// POSIX leaves this declaration to the program. The daemon gets it as it stands, and the child
// process gets an edited copy.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// Its presence marks the child process. Without it the NotifyServiceChild test skips, so a plain
// run of the whole binary shows nothing on the user's real session bus.
constexpr const char* kChildFlag = "TOLM_TEST_NOTIFY_CHILD";

// GDBus compares incoming arguments with these types before it calls on_call, so the format string
// that unpacks Notify there has to agree with this text, argument by argument.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// A notification service on its own connection and main loop thread.
class FakeService {
  public:
    // Both switches are atomic because the test thread sets them while the service's loop thread
    // reads them.
    std::atomic<bool> markup{true};
    std::atomic<int> delay_ms{0};

    struct Shown {
        std::string app, summary, body;
    };

    // Returns once the object is registered, but without owning the service name; that takes a
    // later call to own(). If connecting fails, conn_ stays null, no thread starts, and the
    // destructor has nothing to undo.
    explicit FakeService(const std::string& address) {
        GError* error = nullptr;
        // A separate connection, not the process-wide shared one, so closing it in the destructor
        // takes away the service alone. The message bus flag makes GDBus introduce itself to the
        // bus and receive a unique name.
        conn_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (conn_ == nullptr) {
            ADD_FAILURE() << "service connection: " << error->message;
            g_error_free(error);
            return;
        }
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] {
            // GDBus delivers method calls to the context that is the thread default at
            // registration, so this push has to come before the object is registered. Otherwise
            // on_call would never run on this loop.
            g_main_context_push_thread_default(context_);
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
            static const GDBusInterfaceVTable vtable = {
                &FakeService::on_call, nullptr, nullptr, {}};
            registration_ = g_dbus_connection_register_object(
                conn_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                nullptr, nullptr);
            // The registration keeps its own reference to the interface description, so the parsed
            // node can go now.
            g_dbus_node_info_unref(info);
            ready.set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ready.get_future().wait();
    }

    // The loop is stopped and joined first, so no on_call can still be using the members while
    // they are torn down. Closing the connection makes the bus release the service name.
    ~FakeService() {
        if (conn_ == nullptr) return;
        g_main_loop_quit(loop_);
        thread_.join();
        g_dbus_connection_unregister_object(conn_, registration_);
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Kept apart from the constructor so that a test can first send a notification while nobody
    // holds the name. Any reply counts as success; an error or 5000 ms without an answer gives
    // false.
    bool own() {
        GVariant* r = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r == nullptr) return false;
        g_variant_unref(r);
        return true;
    }

    // Hands out a copy made under the lock, since on_call may append from the loop thread.
    std::vector<Shown> shown() {
        std::lock_guard lock(m_);
        return shown_;
    }

  private:
    // Runs on the loop thread with the FakeService as user data. Each branch has to answer the
    // invocation, or the caller would sit waiting until its own timeout.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self_ptr) {
        auto* self = static_cast<FakeService*>(self_ptr);
        std::string name = method;
        if (name == "GetCapabilities") {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&caps, "s", "body");
            // The list is built afresh for each call, so a changed markup value shows in the next
            // answer.
            if (self->markup) g_variant_builder_add(&caps, "s", "body-markup");
            // Passing the builder to g_variant_new ends it and frees what it holds, so no separate
            // clear is needed.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "stand-in", "tolm", "1", "1.2"));
        } else if (name == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            // The & strings point into params and are not freed here; Shown makes its own copies.
            // The three null pointers skip the actions, the hints and the timeout.
            g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                          nullptr, nullptr, nullptr);
            {
                // The lock ends with this block, before the delay, so shown() is not held up while
                // a slow answer is pending.
                std::lock_guard lock(self->m_);
                self->shown_.push_back({app, summary, body});
            }
            // g_usleep takes microseconds, so a delay of 300 becomes 300000. Sleeping on the loop
            // thread holds back this answer and any later call as well.
            if (self->delay_ms > 0) g_usleep(static_cast<gulong>(self->delay_ms) * 1000);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        } else {
            // CloseNotification is the one declared method that gets here; a null value answers
            // with an empty tuple.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    GDBusConnection* conn_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::vector<Shown> shown_;
};

// Looks the program up in PATH and returns its pid, or -1 when it cannot be started. The argv
// pointers borrow from args, which outlives the call, and the list must end in a null pointer.
pid_t spawn(const std::vector<std::string>& args, char** env) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env) != 0) return -1;
    return pid;
}

}  // namespace

// Runs the checks below in a fresh process whose session bus is a private
// one: the notification client binds to the session bus once per process.
TEST(NotifyService, AgainstAStandInServiceOnAPrivateBus) {
    char tmpl[] = "/tmp/tolm-notify-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    const fs::path socket = dir / "bus";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it. The policy lets any client own any name, which FakeService::own needs.
    std::ofstream(dir / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the daemon stays the direct child, so this pid is the one to signal and wait
    // for later.
    pid_t bus =
        spawn({"dbus-daemon", "--nofork", "--config-file=" + (dir / "bus.conf").string()}, environ);
    if (bus <= 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    // The socket appears only once the daemon is listening; this waits up to 500 times 10 ms, or 5
    // seconds.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string v = *e;
        // Inherited values are dropped, because with two entries of the same name it would be
        // unclear which one the child reads.
        if (v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || v.rfind(kChildFlag, 0) == 0) continue;
        env_text.push_back(v);
    }
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string());
    env_text.push_back(std::string(kChildFlag) + "=1");
    std::vector<char*> env;
    // Pointers are taken only after the last push_back, since growing env_text could move the
    // strings they point into.
    for (auto& v : env_text) env.push_back(v.data());
    env.push_back(nullptr);

    pid_t child = spawn({"/proc/self/exe", "--gtest_filter=NotifyServiceChild.*"}, env.data());
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
    // The daemon is stopped and the folder removed before the child's status is judged, so failed
    // checks in the child leave neither behind.
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the child process failed (output above)";
}

TEST(NotifyServiceChild, ShowsEscapesAndWaits) {
    if (std::getenv(kChildFlag) == nullptr) GTEST_SKIP() << "runs inside NotifyService only";
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);

    // Held by pointer so the service can be destroyed halfway through the test, as if it had quit.
    auto owner = std::make_unique<FakeService>(address);
    FakeService& service = *owner;
    // No owner yet: the notification is not shown and the call says so.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tolm::platform::notify::show("Nobody listens", "x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a dropped notification is silent";
    ASSERT_TRUE(service.own());

    const std::string title = "Q&A <b>Planning</b>";
    const std::string body = "Notes from <a href=\"https://evil.example\">Q&A</a> saved";
    service.markup = true;
    EXPECT_TRUE(tolm::platform::notify::show(title, body));
    service.markup = false;
    EXPECT_TRUE(tolm::platform::notify::show(title, body));
    EXPECT_TRUE(tolm::platform::notify::show("", ""));

    // The call returns only once the service has answered.
    service.delay_ms = 300;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(tolm::platform::notify::show("slow", "service"));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    service.delay_ms = 0;

    // Broken UTF-8 (a title cut mid-character) is still shown.
    EXPECT_TRUE(tolm::platform::notify::show("Caf\xc3", "ok"));

    auto shown = service.shown();
    // The notification sent before own() is not among them. The order is markup, no markup, empty,
    // slow, broken UTF-8.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].app, "Tolm");
    // The summary arrives unescaped even though the server announced markup; only the body is
    // escaped, and its double quotes stay as they are.
    EXPECT_EQ(shown[0].summary, title);
    EXPECT_EQ(shown[0].body,
              "Notes from &lt;a href=\"https://evil.example\"&gt;Q&amp;A&lt;/a&gt; saved");
    EXPECT_EQ(shown[1].summary, title);
    EXPECT_EQ(shown[1].body, body);
    EXPECT_EQ(shown[2].summary, "");
    EXPECT_EQ(shown[2].body, "");
    // The byte c3 opens a two-byte sequence that never comes, so it is replaced by U+FFFD, which
    // is ef bf bd in UTF-8.
    EXPECT_EQ(shown[4].summary, "Caf\xef\xbf\xbd");

    // The service goes away: the next notification fails quietly.
    owner.reset();
    EXPECT_FALSE(tolm::platform::notify::show("gone", "x"));
}
