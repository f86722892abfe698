// The token storage against real Secret Service buses: one where
// gnome-keyring answers, one where nothing owns org.freedesktop.secrets.
// libsecret keeps one connection per process, so each case re-runs this
// test program inside its own private session bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "file_mode.h"
#include "temp_dir.h"
#include "auth.h"
#include "commands/router.h"
#include "platform/runtime.h"
#include "platform/secret.h"
#include "base/secret_file.h"

namespace fs = std::filesystem;
using namespace tolm;
using namespace std::chrono_literals;

namespace {

// The shell's own lookup answers, with exit status 0 when the program is found. The name goes into
// the command unquoted, so pass only plain program names.
bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

using tolm::testing::TempDir;

// Runs the disabled test `name` of this program in a fresh session bus with
// a fresh home. `real` starts an unlocked gnome-keyring in it first.
int run_in_bus(bool real, const std::string& name) {
    // Holds the child's home, runtime folder, bus configuration and captured output, so it has to
    // live until the output has been read.
    TempDir home;
    fs::path runtime = home.path / "run";
    fs::create_directories(runtime);
    // The XDG rules want the runtime folder to be open to its owner only, and programs may refuse
    // one that is not.
    fs::permissions(runtime, fs::perms::owner_all);
    // Resolves the link here, in the parent. Inside the child's shell the same /proc path would
    // name the shell.
    fs::path exe = fs::read_symlink("/proc/self/exe");
    // Picks exactly one test. Its DISABLED_ prefix keeps it out of ordinary runs, so the child
    // also needs --gtest_also_run_disabled_tests.
    std::string filter = "--gtest_filter=KeyringChild.DISABLED_" + name;
    // Paths are wrapped in single quotes for the shell, so none may contain a single quote. The
    // last variable is the one in_child looks for.
    std::string env = "env HOME='" + home.path.string() + "' XDG_DATA_HOME='" +
                      (home.path / "data").string() + "' XDG_RUNTIME_DIR='" + runtime.string() +
                      "' TOLM_KEYRING_CHILD=1 ";
    std::string cmd;
    if (real) {
        // The two arguments after the sh -c script arrive in it as $0 and $1, here the test
        // program and its filter, which avoids nesting quotes inside the script. exec replaces the
        // shell with the test program, and && keeps the test from starting if the keyring daemon
        // fails to unlock.
        cmd = env +
              "dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock "
              "--components=secrets"
              " >/dev/null 2>&1 && exec \"$0\" \"$1\" --gtest_also_run_disabled_tests' '" +
              exe.string() + "' '" + filter + "'";
    } else {
        // No service folders: nothing can be activated on this bus.
        fs::path conf = home.path / "bus.conf";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bus reads it.
        std::ofstream(conf)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        cmd = env + "dbus-run-session --config-file='" + conf.string() + "' -- '" + exe.string() +
              "' '" + filter + "' --gtest_also_run_disabled_tests";
    }
    cmd += " >'" + (home.path / "out").string() + "' 2>&1";
    int status = std::system(cmd.c_str());
    std::ifstream in(home.path / "out");
    std::string out((std::istreambuf_iterator<char>(in)), {});
    // The exit status alone is not enough: a child that skipped its test, or whose filter matched
    // nothing, also exits with 0. Asking for one passed test catches both, for example when a
    // child test is renamed but its name here is not.
    if (status != 0 || out.find("[  PASSED  ] 1 test") == std::string::npos) {
        // Records the failure with the child's full output, so callers can ignore the return
        // value.
        ADD_FAILURE() << out;
        return 1;
    }
    return 0;
}

// Only the presence of the variable counts, not its value.
bool in_child() { return std::getenv("TOLM_KEYRING_CHILD") != nullptr; }

// An app without windows or a main loop. Events are accepted and dropped.
struct FakeApp : platform::App {
    bool emit(std::string_view, const platform::Json&, std::optional<std::string>) override {
        return true;
    }
    std::shared_ptr<platform::Window> window(std::string_view) override { return nullptr; }
    bool post_main(std::function<void()> job) override {
        // Runs the job at once on the calling thread, so anything a command posts is done before
        // post_main returns.
        job();
        return true;
    }
    void exit(int) override {}
};

// Calls a command through the real router and waits for its answer.
commands::Result call(commands::Router& router, const std::string& name, commands::Json args) {
    // Shared with the callback, so an answer that comes after the timeout below still finds a live
    // promise to write to.
    auto promise = std::make_shared<std::promise<commands::Result>>();
    auto answer = promise->get_future();
    bool known = router.dispatch({name, std::move(args), "main", [promise](commands::Result r) {
                                      promise->set_value(std::move(r));
                                  }});
    EXPECT_TRUE(known) << name;
    // Bounds the wait, so a command that never answers fails its test instead of hanging the whole
    // run.
    if (answer.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << name << " did not answer";
        return std::unexpected(std::string("timeout"));
    }
    return answer.get();
}

using tolm::testing::mode_of;

}  // namespace

TEST(Keyring, RealSecretService) {
    // Machines without these programs skip the test instead of failing it.
    if (!have("dbus-run-session") || !have("gnome-keyring-daemon"))
        GTEST_SKIP() << "no dbus-run-session or gnome-keyring";
    run_in_bus(true, "RealSecretService");
}

TEST(Keyring, NoSecretService) {
    if (!have("dbus-run-session")) GTEST_SKIP() << "no dbus-run-session";
    run_in_bus(false, "NoSecretService");
}

TEST(KeyringChild, DISABLED_RealSecretService) {
    // Asking gtest for disabled tests by hand would otherwise run this against the user's own
    // session and keyring.
    if (!in_child()) GTEST_SKIP();
    // The platform layer itself.
    ASSERT_TRUE(platform::secret::store("probe", "v1"));
    // Two layers: value() demands that the lookup itself worked, and the optional inside says
    // whether a secret was there. An absent secret is thus a success holding nullopt, as the check
    // after the removal shows.
    EXPECT_EQ(platform::secret::load("probe").value(), "v1");
    ASSERT_TRUE(platform::secret::remove("probe"));
    EXPECT_EQ(platform::secret::load("probe").value(), std::nullopt);
    EXPECT_TRUE(platform::secret::remove("probe"));  // nothing left: still fine

    // The commands, as the page calls them.
    FakeApp app;
    // The app must own a PendingAuth before commands run, as the sign-in commands share it through
    // the app.
    app.manage(std::make_shared<auth::PendingAuth>());
    commands::Router router(app);
    commands::register_all(router);
    auto file = *secret_file::dir() / "auth-token";

    auto stored = call(router, "store_auth_token", {{"token", "tok-1"}, {"seq", 1}});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, (commands::Json{{"stored", true}, {"stale", false}, {"seq", 1}}));
    EXPECT_EQ(platform::secret::load(auth::kTokenUser).value(), "tok-1");
    EXPECT_FALSE(fs::exists(file)) << "no plain copy beside the keyring";

    auto loaded = call(router, "load_auth_token", commands::Json::object());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (commands::Json{{"token", "tok-1"}, {"seq", 1}}));

    // Reuses seq 1, which is already taken by tok-1. An equal number is late, not only a smaller
    // one, so the page must count up for each change.
    auto late = call(router, "store_auth_token", {{"token", "tok-0"}, {"seq", 1}});
    ASSERT_TRUE(late);
    EXPECT_EQ((*late)["stale"], true);

    auto cleared = call(router, "clear_auth_token", {{"seq", 2}});
    ASSERT_TRUE(cleared);
    // Clearing answers with the bare sequence number, unlike storing, which answers with an
    // object.
    EXPECT_EQ(*cleared, 2);
    EXPECT_EQ(platform::secret::load(auth::kTokenUser).value(), std::nullopt);
    auto after = call(router, "load_auth_token", commands::Json::object());
    ASSERT_TRUE(after);
    EXPECT_TRUE((*after)["token"].is_null());
    platform::runtime::shutdown();
}

TEST(KeyringChild, DISABLED_NoSecretService) {
    if (!in_child()) GTEST_SKIP();
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::secret::store("probe", "v"));
    // With no service the lookup itself fails. That differs from the keyring case, where a missing
    // secret is a successful empty answer.
    EXPECT_FALSE(platform::secret::load("probe"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a missing keyring must fail fast";

    FakeApp app;
    app.manage(std::make_shared<auth::PendingAuth>());
    commands::Router router(app);
    commands::register_all(router);
    auto dir = *secret_file::dir();

    auto stored = call(router, "store_auth_token", {{"token", "tok-file"}, {"seq", 3}});
    ASSERT_TRUE(stored) << stored.error();
    // The same answer as with a keyring: falling back to a file does not show in the reply.
    EXPECT_EQ(*stored, (commands::Json{{"stored", true}, {"stale", false}, {"seq", 3}}));
    // Only the owner may enter the folder or read the token file, which matters because the token
    // lies there as plain text.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "auth-token"), 0600u);

    auto loaded = call(router, "load_auth_token", commands::Json::object());
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["token"], "tok-file");

    auto cleared = call(router, "clear_auth_token", {{"seq", 4}});
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_FALSE(fs::exists(dir / "auth-token"));
    auto after = call(router, "load_auth_token", commands::Json::object());
    ASSERT_TRUE(after);
    EXPECT_TRUE((*after)["token"].is_null());
    // The number of the clear outlives the token, so a page that loads again knows where to go on
    // counting.
    EXPECT_EQ((*after)["seq"], 4);
    platform::runtime::shutdown();
}

// Runs in the ordinary process with no private bus. The store and clear calls here are all meant
// to be refused for their arguments.
TEST(AuthCommands, ArgumentsAndTheSheetThatThisPlatformLacks) {
    FakeApp app;
    app.manage(std::make_shared<auth::PendingAuth>());
    commands::Router router(app);
    commands::register_all(router);

    auto sheet = call(router, "start_slack_auth", {{"url", "https://example.test/desktop/signin"}});
    ASSERT_FALSE(sheet);
    EXPECT_EQ(sheet.error(), "unsupported");
    auto no_url = call(router, "start_slack_auth", commands::Json::object());
    ASSERT_FALSE(no_url);
    // A missing url must give a different error, so the arguments are checked before the
    // platform's "unsupported" answer.
    EXPECT_NE(no_url.error(), "unsupported");

    // A sequence number has to be a whole number, not negative: -1, 1.5, the text "7" and null are
    // each refused.
    for (auto bad :
         {commands::Json(-1), commands::Json(1.5), commands::Json("7"), commands::Json(nullptr)}) {
        auto r = call(router, "clear_auth_token", {{"seq", bad}});
        EXPECT_FALSE(r) << bad.dump();
    }
    EXPECT_FALSE(call(router, "store_auth_token", {{"seq", 1}}));

    EXPECT_EQ(call(router, "take_pending_auth", commands::Json::object()).value(), nullptr);
    auth::handle_auth_links(app, {"tolm-desktop://auth?code=C&state=S"});
    EXPECT_EQ(call(router, "take_pending_auth", commands::Json::object()).value(),
              (commands::Json{{"code", "C"}, {"state", "S"}}));
    // Taking the pending sign-in also empties it, so the same code cannot be handed out twice.
    EXPECT_EQ(call(router, "take_pending_auth", commands::Json::object()).value(), nullptr);
    platform::runtime::shutdown();
}
