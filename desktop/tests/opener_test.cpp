/*
 * Checks which program is started for a link or a path, in what order candidates are tried, and
 * what counts as failure. The fixture points PATH at a folder of shell scripts; a test calls
 * open_url or open_path and then polls the log folder for the arguments a script wrote. PATH and
 * BROWSER belong to the whole process, so they are saved before each test and put back after it.
 * The last test floods the link queue and counts threads and launcher processes through /proc.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "platform/runtime.h"

namespace fs = std::filesystem;
using namespace tolm::platform;

namespace {

// A PATH of stand-in launchers: each records its name and arguments, one
// line per argument, into the log folder.
class OpenerTest : public testing::Test {
  protected:
    // PATH holds nothing but the test's own folder, so launchers installed on the machine are not
    // found. That is also why the scripts call mv and sleep by absolute path.
    void SetUp() override {
        char tmpl[] = "/tmp/tolm-opener-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        bin_ = root_ / "bin";
        log_ = root_ / "log";
        fs::create_directories(bin_);
        fs::create_directories(log_);
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        if (const char* b = std::getenv("BROWSER")) saved_browser_ = b;
        ::setenv("PATH", bin_.c_str(), 1);
        ::unsetenv("BROWSER");
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        // An unset BROWSER and an empty one are different states, so the variable is removed again
        // if it was not there before.
        if (saved_browser_) {
            ::setenv("BROWSER", saved_browser_->c_str(), 1);
        } else {
            ::unsetenv("BROWSER");
        }
        fs::remove_all(root_);
    }

    // The script writes to a .tmp file and renames it within the same folder, so the log appears
    // in one step and ran() never reads half of it.
    fs::path stand_in(const std::string& name) {
        fs::path p = bin_ / name;
        // The temporary stream closes at the end of this statement. Linux refuses to execute a
        // file that is still open for writing, so it must not stay open until the launch.
        std::ofstream(p)
            << "#!/bin/sh\n"
            << "out='" << (log_ / name).string() << "'\n"
            << "printf '%s\\n' \"$@\" > \"$out.tmp\" && /bin/mv \"$out.tmp\" \"$out\"\n";
        ::chmod(p.c_str(), 0755);
        return p;
    }

    // The arguments the launcher got, once it has run.
    std::optional<std::string> ran(const std::string& name,
                                   std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        // The launcher is a separate process and may write its log after open_url has returned,
        // hence the polling. Nothing within the wait gives nullopt, which differs from a log with
        // empty content.
        auto until = std::chrono::steady_clock::now() + wait;
        const fs::path p = log_ / name;
        while (!fs::exists(p) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(p)) return std::nullopt;
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path root_, bin_, log_;
    std::string saved_path_;
    std::optional<std::string> saved_browser_;
};

}  // namespace

TEST_F(OpenerTest, FirstLauncherThatStartsIsUsedInOrder) {
    struct Case {
        std::vector<std::string> installed;
        std::string used;
        std::string args;
    };
    // Each row drops the launcher that won the row before, so every candidate gets its turn as the
    // first one present. Only gio takes a subcommand, which is why its log starts with a line
    // "open".
    const Case cases[] = {
        {{"xdg-open", "gio", "gnome-open", "kde-open"}, "xdg-open", "https://example.com/a?b=c\n"},
        {{"gio", "gnome-open", "kde-open"}, "gio", "open\nhttps://example.com/a?b=c\n"},
        {{"gnome-open", "kde-open"}, "gnome-open", "https://example.com/a?b=c\n"},
        {{"kde-open"}, "kde-open", "https://example.com/a?b=c\n"},
    };
    for (const auto& c : cases) {
        // A launcher left from the previous row would win again, and an old log would satisfy
        // ran() at once.
        for (const auto& e : fs::directory_iterator(bin_)) fs::remove(e.path());
        for (const auto& e : fs::directory_iterator(log_)) fs::remove(e.path());
        for (const auto& name : c.installed) stand_in(name);
        ASSERT_TRUE(opener::open_url("https://example.com/a?b=c").has_value()) << c.used;
        EXPECT_EQ(ran(c.used), c.args) << c.used;
        // Gives a wrongly started second launcher time to write its log before its absence is
        // checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& name : c.installed) {
            if (name != c.used) {
                EXPECT_FALSE(fs::exists(log_ / name)) << name << " also ran";
            }
        }
    }
}

// A launcher that refuses the link ("no method available") ends at once
// with a status other than 0: that is a failure the page must hear, and the
// next launcher is tried. One that runs on (the browser itself) has opened
// it.
TEST_F(OpenerTest, ALauncherThatRefusesIsAFailureAndTheNextIsTried) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> installed;  // name, script tail
        bool opened;
        const char* error;  // part of the message when not opened
    };
    // "exec" replaces the shell with sleep, so the started process itself outlives the 1500 ms
    // wait and counts as the browser running on. In the second row the refusal of xdg-open must
    // lead on to gio.
    const Case cases[] = {
        {"xdg-open refuses", {{"xdg-open", "exit 3"}}, false, "xdg-open exited with status 3"},
        {"xdg-open refuses, gio opens", {{"xdg-open", "exit 3"}, {"gio", "exit 0"}}, true, ""},
        {"xdg-open is killed",
         {{"xdg-open", "kill -TERM $$"}},
         false,
         "xdg-open ended by signal 15"},
        {"xdg-open runs on as the browser", {{"xdg-open", "exec /bin/sleep 5"}}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(bin_)) fs::remove(e.path());
        for (const auto& [name, tail] : c.installed) {
            fs::path p = bin_ / name;
            // The log line is written before the tail runs, so a launcher that refuses or is
            // killed still leaves proof that it started.
            std::ofstream(p) << "#!/bin/sh\n"
                             << "echo \"$@\" >> '" << (log_ / name).string() << "'\n"
                             << tail << "\n";
            ::chmod(p.c_str(), 0755);
        }
        auto t0 = std::chrono::steady_clock::now();
        auto r = opener::open_url("https://example.com/x", std::chrono::milliseconds(1500));
        // The limit lies between the 1.5 second wait and the 5 second sleep, so a call that waited
        // for the launcher to end would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
        EXPECT_EQ(r.has_value(), c.opened) << (r ? "" : r.error());
        if (!r) {
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        }
        // Applies to refused launchers too: in the gio row both scripts must have left a log.
        for (const auto& [name, tail] : c.installed) EXPECT_TRUE(ran(name)) << name;
    }
}

// The script folder is empty and BROWSER is unset, so there is nothing to start. An existing path
// such as /tmp fails in the same way.
TEST_F(OpenerTest, NoLauncherIsAnError) {
    auto r = opener::open_url("https://example.com");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("Could not open"), std::string::npos);
    EXPECT_FALSE(opener::open_path("/tmp").has_value());
}

TEST_F(OpenerTest, OnlyAllowedSchemesRunAnything) {
    stand_in("xdg-open");
    // Covers other schemes, bare paths, a scheme without its colon, and links holding a space, a
    // newline, DEL, a control character from U+0080 to U+009F, or one of the separators U+2028 and
    // U+2029.
    const char* refused[] = {"file:///etc/passwd",
                             "javascript:alert(1)",
                             "tolm-desktop://auth?code=1",
                             "smb://host/share",
                             "/etc/passwd",
                             "",
                             "https",
                             "ht tp://x",
                             "https://x\ny",
                             "https://x\x7fy",
                             "https://x\u0085y",
                             "https://x\u0080y",
                             "https://x\u009fy",
                             "https://x\u2028y",
                             "https://x\u2029y"};
    for (const char* url : refused) {
        EXPECT_FALSE(opener::open_url(url).has_value()) << url;
    }
    // The false results alone do not show that nothing was started, so the log gets 200 ms to stay
    // absent.
    EXPECT_FALSE(ran("xdg-open", std::chrono::milliseconds(200)).has_value());

    // Neighbours of the refused characters stay allowed.
    const char* allowed[] = {"http://a",
                             "HTTPS://a",
                             "mailto:someone@example.com",
                             "tel:+15550100",
                             "https://x\u00a0y\u00e9",
                             "https://x\u2027y\u202a"};
    for (const char* url : allowed) {
        // Without this, ran() would return the arguments of the previous link.
        fs::remove(log_ / "xdg-open");
        ASSERT_TRUE(opener::open_url(url).has_value()) << url;
        EXPECT_EQ(ran("xdg-open"), std::string(url) + "\n") << url;
    }
}

TEST_F(OpenerTest, BrowserVariableIsTriedFirstForWebLinksOnly) {
    stand_in("xdg-open");
    stand_in("fake-browser");
    ::setenv("BROWSER", (bin_ / "fake-browser").c_str(), 1);

    ASSERT_TRUE(opener::open_url("https://example.com/sign-in?x=1&y=2").has_value());
    // The & arrives intact, as it would not if an unquoted link went through a shell.
    EXPECT_EQ(ran("fake-browser"), "https://example.com/sign-in?x=1&y=2\n");
    EXPECT_FALSE(fs::exists(log_ / "xdg-open"));

    // Mail links go to the desktop, not the browser.
    fs::remove(log_ / "fake-browser");
    ASSERT_TRUE(opener::open_url("mailto:a@example.com").has_value());
    EXPECT_EQ(ran("xdg-open"), "mailto:a@example.com\n");
    EXPECT_FALSE(fs::exists(log_ / "fake-browser"));

    // A BROWSER that does not start falls through to the launchers; "%s"
    // places the URL inside the arguments.
    fs::remove(log_ / "xdg-open");
    ::setenv("BROWSER",
             ("missing-browser:" + (bin_ / "fake-browser").string() + " --new-tab=%s").c_str(), 1);
    // The variable is a list split at colons: missing-browser cannot start, so the second entry is
    // tried. Its "%s" is replaced in place and the link is not added again as a further argument.
    ASSERT_TRUE(opener::open_url("http://a/b").has_value());
    EXPECT_EQ(ran("fake-browser"), "--new-tab=http://a/b\n");

    fs::remove(log_ / "fake-browser");
    ::setenv("BROWSER", "missing-browser", 1);
    ASSERT_TRUE(opener::open_url("http://a/b").has_value());
    // With no entry left in BROWSER, the usual launchers take over.
    EXPECT_EQ(ran("xdg-open"), "http://a/b\n");
}

TEST_F(OpenerTest, OpenPathPassesThePathAsOneArgument) {
    stand_in("xdg-open");
    ASSERT_TRUE(opener::open_path("/home/me/Downloads/notes; rm -rf x.txt").has_value());
    // A single log line shows that the spaces and the semicolon neither split the path nor reached
    // a shell.
    EXPECT_EQ(ran("xdg-open"), "/home/me/Downloads/notes; rm -rf x.txt\n");
    fs::remove(log_ / "xdg-open");
    ASSERT_TRUE(opener::open_path("-n").has_value());
    // A path that starts with a dash gets "./" in front, so the launcher cannot read it as an
    // option.
    EXPECT_EQ(ran("xdg-open"), "./-n\n");
}

namespace {

// Linux lists one folder per thread of the process here, so the entries are the thread count.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

// A flood of links waits its turn on the link queue, one launcher at a time:
// an unrelated blocking task still runs at once, and neither threads nor
// launchers pile up, whether the launcher refuses slowly or never ends.
TEST_F(OpenerTest, AFloodOfLinksHoldsNeitherTheBlockingPoolNorAThreadPerLauncher) {
    struct Case {
        const char* name;
        const char* tail;
        std::chrono::milliseconds wait;  // how long a launcher has to refuse
    };
    const Case cases[] = {
        {"a slow refusal", "/bin/sleep 0.3; exit 3", std::chrono::milliseconds(500)},
        {"a launcher that never ends", "exec /bin/sleep 600", std::chrono::milliseconds(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(bin_)) fs::remove(e.path());
        const fs::path pids = log_ / "pids";
        fs::remove(pids);
        {
            std::ofstream script(bin_ / "xdg-open");
            // Each script appends its own pid. After exec the sleep keeps that pid, so the kill at
            // the end reaches the long-running process itself.
            script << "#!/bin/sh\necho $$ >> '" << pids.string() << "'\n" << c.tail << "\n";
        }
        ::chmod((bin_ / "xdg-open").c_str(), 0755);

        const std::size_t threads_before = thread_count();
        // Once set, links still waiting return without starting a launcher, so the queue drains
        // quickly. The queued tasks hold references to both variables, so the case waits for all
        // links to be answered before it ends.
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        constexpr int kLinks = 200;
        int refused = 0;
        for (int i = 0; i < kLinks; ++i) {
            if (!runtime::spawn_link([&stop, &answered, i, wait = c.wait] {
                    if (!stop)
                        (void)opener::open_url("https://example.com/" + std::to_string(i), wait);
                    ++answered;
                })) {
                // A refused link never runs its task, so it is counted as answered here; otherwise
                // the total could not reach 200.
                ++refused;
                ++answered;
            }
        }
        // This relies on the loop finishing before a launcher's wait ends and frees a place for
        // another link.
        EXPECT_GE(refused, kLinks - static_cast<int>(runtime::kLinksInHand))
            << "only a few links wait";

        auto t0 = std::chrono::steady_clock::now();
        std::promise<void> ran_task;
        auto ran_future = ran_task.get_future();
        // If the links occupied the blocking pool, this task would have to wait for one of them
        // and miss the 300 ms limit.
        runtime::spawn_blocking([&ran_task] { ran_task.set_value(); });
        ASSERT_EQ(ran_future.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300))
            << "an unrelated blocking task waited on the links";

        // Long enough for several turns: launchers that never end are given 100 ms each, and slow
        // refusals take about 300 ms.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LE(thread_count(), threads_before + 2 + runtime::kLinksInHand / 2)
            << "threads piled up behind the launchers";

        std::vector<pid_t> started;
        {
            std::ifstream in(pids);
            for (pid_t p; in >> p;) started.push_back(p);
        }
        EXPECT_GE(started.size(), 2u) << "the queue moved on";
        EXPECT_LE(started.size(), runtime::kLinksInHand) << "only the links in hand ran";

        // The member's own link after the flood answers within its wait,
        // never behind the flood.
        std::promise<void> later;
        auto later_answer = later.get_future();
        const auto asked = std::chrono::steady_clock::now();
        // If the queue refuses this link, the promise is fulfilled right away, so the wait below
        // ends in either case.
        if (!runtime::spawn_link([&later, wait = c.wait] {
                (void)opener::open_url("https://example.com/later", wait);
                later.set_value();
            }))
            later.set_value();
        ASSERT_EQ(later_answer.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
        {
            // Read again because more launchers, including the one for the later link, may have
            // started since the first reading.
            std::ifstream in(pids);
            started.clear();
            for (pid_t p; in >> p;) started.push_back(p);
        }

        stop = true;
        for (int i = 0; i < 100 && answered < kLinks; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(answered, kLinks);

        // Every launcher, ended or killed now, is reaped: none stays a zombie.
        for (pid_t p : started) ::kill(p, SIGKILL);
        // A zombie keeps its /proc entry until its parent waits for it, so a missing entry proves
        // the reaping. The test never waits for these processes itself.
        const auto gone = [&] {
            for (pid_t p : started)
                if (fs::exists("/proc/" + std::to_string(p))) return false;
            return true;
        };
        for (int i = 0; i < 100 && !gone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(gone()) << "a launcher was left unreaped";
    }
}
