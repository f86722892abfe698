/*
 * Exercises the tray's platform layer against real processes, libraries, widgets and files. The
 * host probe runs a scripted gdbus found through a replaced PATH, the menu tests build GTK rows
 * and activate them in code, and the icon file tests put obstacles where the image or its cache
 * belongs and look at what is left on disk. Tests that need an X server or an indicator library
 * skip themselves when it is absent. PATH, the GTK setup and the created icon belong to the whole
 * process, so they outlive a single call and the order of tests can matter.
 */
#include "platform/tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "planted.h"
#include "platform/tray_internal.h"
#include "temp_dir.h"
#include "tray/tray_menu.h"
#include "xvfb_support.h"

namespace fs = std::filesystem;
using namespace tolm::platform;

namespace {

// Points PATH at a fresh, empty folder for its lifetime, so a gdbus installed on the machine
// cannot be found and the lookup depends on the test alone. The environment is shared by the whole
// process, so two of these must not overlap on different threads.
struct ScopedPath {
    fs::path dir;
    std::string saved;
    ScopedPath() {
        char tmpl[] = "/tmp/tolm-tray-XXXXXX";
        dir = ::mkdtemp(tmpl);
        saved = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~ScopedPath() {
        ::setenv("PATH", saved.c_str(), 1);
        fs::remove_all(dir);
    }
    // The script names /bin/sh in full and its bodies keep to shell built-ins or absolute paths,
    // because nothing else can be found while PATH is replaced. The unnamed stream closes the file
    // at the end of its statement, so the script is complete before it is run.
    void gdbus(const std::string& body) {
        fs::path p = dir / "gdbus";
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        ::chmod(p.c_str(), 0755);
    }
};

// GTK can be set up once per process, so the answer is computed on the first call and kept. The X
// server must come first, since gtk_init_check needs a display to connect to; it reports failure
// instead of ending the process.
bool gtk_ready() {
    static bool ready = tolm::test::Xvfb::use() && gtk_init_check(nullptr, nullptr);
    return ready;
}

// Only the list belongs to the caller, so it alone is freed. The widgets stay the menu's, and the
// returned pointers are good only until the menu is destroyed.
std::vector<GtkWidget*> rows_of(GtkWidget* menu) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c != nullptr; c = c->next) out.push_back(GTK_WIDGET(c->data));
    g_list_free(children);
    return out;
}

}  // namespace

TEST(TrayHostProbe, FollowsTheAnswerOfTheBus) {
    struct Case {
        const char* name;
        std::optional<std::string> script;  // none: gdbus is not installed
        bool present;
    };
    // The "exact arguments" script answers the wrong way round on purpose: a matching command line
    // prints false and any other prints true. Were it the normal way round, a mismatch would look
    // just like a missing owner. The last script prints a valid answer but does not exit, so the
    // expected false shows that output alone is not enough.
    const Case cases[] = {
        {"owner present", "echo '(true,)'", true},
        {"no owner", "echo '(false,)'", false},
        {"bus unreachable", "echo 'Error: cannot connect' >&2; exit 1", false},
        {"gdbus missing", std::nullopt, false},
        {"no output", "exit 0", false},
        {"exact arguments",
         "[ \"$*\" = 'call --session --dest org.freedesktop.DBus --object-path "
         "/org/freedesktop/DBus "
         "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher' ] && echo "
         "'(false,)' || echo '(true,)'",
         false},
        {"standard input is empty", "read line && echo '(false,)' || echo '(true,)'", true},
        {"bus never answers", "echo '(true,)'; exec /bin/sleep 30", false},
    };
    for (const auto& c : cases) {
        ScopedPath path;
        if (c.script) path.gdbus(*c.script);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(tray::detail::probe_host(), c.present) << c.name;
        // The extra second allows for starting and cleaning up the process; the bound catches a
        // probe that would sit through the 30-second sleep.
        EXPECT_LT(std::chrono::steady_clock::now() - t0,
                  tray::detail::kProbeLimit + std::chrono::seconds(1))
            << c.name;
    }
}

TEST(TrayLibrary, LoadsTheFirstThatWorksAndNamesEveryFailure) {
    auto none = tray::detail::load_indicator({"libtolm-missing-a.so.1", "libtolm-missing-b.so.1"});
    ASSERT_FALSE(none.has_value());
    EXPECT_NE(none.error().find("no tray library could be loaded"), std::string::npos);
    EXPECT_NE(none.error().find("libtolm-missing-a.so.1"), std::string::npos);
    EXPECT_NE(none.error().find("libtolm-missing-b.so.1"), std::string::npos);

    // The C library loads without trouble but has none of the wanted functions, which reaches the
    // second kind of failure: found, yet unusable.
    auto wrong = tray::detail::load_indicator({"libc.so.6"});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().find("libc.so.6 lacks the indicator functions"), std::string::npos);

    if (!tray::detail::load_indicator({"libayatana-appindicator3.so.1"})) {
        GTEST_SKIP() << "no indicator library on this machine";
    }
    // A missing first candidate must not end the search, nor may its error be reported once a
    // later one loads.
    EXPECT_TRUE(
        tray::detail::load_indicator({"libtolm-missing-a.so.1", "libayatana-appindicator3.so.1"})
            .has_value());
}

// This relies on running before the TrayIcon test below, which does create an icon. GoogleTest
// keeps the order of definition within a process unless told to shuffle.
TEST(TrayMenu, MenuWithoutAnIconIsNoErrorAndDrawsNothing) {
    // No icon was created in this process: installing succeeds quietly and
    // touches no display.
    EXPECT_TRUE(tray::set_menu({{"quit", "Quit", true, false, false, {}}}).has_value());
    // Offers no window and accepts no work for the main thread, so the success expected below
    // cannot depend on either.
    struct NoApp : App {
        bool emit(std::string_view, const Json&, std::optional<std::string>) override {
            return true;
        }
        std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
        bool post_main(std::function<void()>) override { return false; }
        void exit(int) override {}
    } app;
    EXPECT_TRUE(tolm::tray_menu::install_tray_menu(app, tolm::tray_menu::TrayView{}).has_value());
}

TEST(TrayMenu, BuildsRowsAndReportsTheClickedId) {
    if (!gtk_ready()) GTEST_SKIP() << "no X server for GTK";
    std::vector<std::string> clicked;
    // The menu is given this handler's address, so the handler has to outlive every row that may
    // still call it.
    tray::MenuHandler handler = [&](const std::string& id) { clicked.push_back(id); };
    // The row with an empty id and label becomes a separator. In the third row the last two flags
    // ask for a check mark and set it; the fourth has its first flag off and must come out
    // insensitive.
    std::vector<tray::MenuItem> items = {
        {"show", "Open Tolm", true, false, false, {}},
        {"", "", true, false, false, {}},
        {"hide_screenshare", "Hide from screen share", true, true, true, {}},
        {"app_version", "Tolm v1.46.0_beta", false, false, false, {}},
        {"more", "More", true, false, false, {{"a", "Row A", true, false, false, {}}}},
    };
    GtkWidget* menu = tray::detail::build_menu(items, &handler);
    auto rows = rows_of(menu);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(rows[0])), "Open Tolm");
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(rows[1]));
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(rows[2]));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(rows[2])));
    EXPECT_FALSE(gtk_widget_get_sensitive(rows[3]));
    // The underscore has to survive as a single one, neither swallowed as a mnemonic marker nor
    // doubled by escaping.
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(rows[3])), "Tolm v1.46.0_beta");
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(rows[4]));
    ASSERT_NE(sub, nullptr);
    auto sub_rows = rows_of(sub);
    ASSERT_EQ(sub_rows.size(), 1u);

    // Building, with a checked row among them, reports no click.
    EXPECT_TRUE(clicked.empty());
    // Activating a row in code takes the same signal path as a click. The submenu's row reports
    // its own id through the same handler, and the clicks arrive in the order made.
    gtk_menu_item_activate(GTK_MENU_ITEM(rows[0]));
    gtk_menu_item_activate(GTK_MENU_ITEM(rows[2]));
    gtk_menu_item_activate(GTK_MENU_ITEM(sub_rows[0]));
    EXPECT_EQ(clicked, (std::vector<std::string>{"show", "hide_screenshare", "a"}));

    // Destroying comes first, while the reference held here still keeps the memory valid; the
    // unref then gives up that reference. Without it the menu would leak.
    gtk_widget_destroy(menu);
    g_object_unref(menu);
}

// The tray menu is rebuilt whenever the agenda changes: letting go of the
// old one must not touch anything already freed (its rows' accelerator
// labels listen to the menu's accelerator group until they go).
TEST(TrayMenu, ARebuiltMenuWithAcceleratorsFreesCleanly) {
    if (!gtk_ready()) GTEST_SKIP() << "no X server for GTK";
    struct Seen {
        int complaints = 0;
        std::string first;
    } seen;
    // GObject reports many kinds of misuse, such as acting on an object already freed, as a
    // warning or critical message and carries on. Counting those messages turns them into a test
    // failure.
    const guint id = g_log_set_handler(
        "GLib-GObject", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
        +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
            // A GLib callback is a plain function pointer, so the lambda captures nothing and gets
            // its state through the data argument. Only the first message is kept, since later
            // ones are often its consequences.
            auto* s = static_cast<Seen*>(data);
            if (s->complaints++ == 0) s->first = message;
        },
        &seen);
    tray::MenuHandler handler = [](const std::string&) {};
    std::vector<tray::MenuItem> items = {
        {"record", "Start recording", true, false, false, {}, "Ctrl+Shift+R"},
        {"more", "More", true, false, false, {{"a", "Row A", true, false, false, {}, "Ctrl+A"}}},
        {"quit", "Quit Tolm", true, false, false, {}, "Ctrl+Q"},
    };
    for (int round = 0; round < 3; ++round) {
        GtkWidget* menu = tray::detail::build_menu(items, &handler);
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }
    // Removed before the counter goes out of scope, as GLib would otherwise keep a pointer into
    // this stack frame.
    g_log_remove_handler("GLib-GObject", id);
    EXPECT_EQ(seen.complaints, 0) << seen.first;
}

TEST(TrayIcon, CreatedWithoutAHostAndMenuReplaced) {
    if (!gtk_ready()) GTEST_SKIP() << "no X server for GTK";
    std::vector<std::string> clicked;
    auto made =
        tray::create("tolm-tray", "", [&](const std::string& id) { clicked.push_back(id); });
    // Only a missing library is a reason to skip; any other error falls through to the assertion
    // and fails.
    if (!made && made.error().find("no tray library") != std::string::npos) {
        GTEST_SKIP() << made.error();
    }
    ASSERT_TRUE(made.has_value()) << made.error();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(tray::set_menu({{"quit", "Quit Tolm", true, false, false, {}}}).has_value());
    }
    tray::set_title("Standup in 5 min");
    tray::set_title("");
    // Runs whatever is already queued, without blocking, so that work put off by the calls above
    // happens inside this test.
    while (g_main_context_iteration(nullptr, false)) {
    }
}

// The tray reads its image from a file in the program's data folder: written
// privately once, left alone while it matches, replaced when it does not
// (a planted link is replaced, never followed).
TEST(TrayIconFile, WrittenPrivatelyOnceAndReplacedWhenDifferent) {
    tolm::testing::TempDir tmp;
    const std::string png = "\x89PNG fake image";
    // Without a data folder or without image bytes there is nothing to write, and the answer is an
    // empty path.
    EXPECT_EQ(tolm::tray_menu::tray_icon_file(std::nullopt, png), "");
    EXPECT_EQ(tolm::tray_menu::tray_icon_file(tmp.path, std::nullopt), "");

    const fs::path file = tmp.path / "icons" / "tolm-desktop.png";
    ASSERT_EQ(tolm::tray_menu::tray_icon_file(tmp.path, png), file.string());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The inode number tells whether the file was swapped for a new one, which equal contents and
    // an equal name would not show.
    struct stat before {};
    ::stat(file.c_str(), &before);
    EXPECT_EQ(tolm::tray_menu::tray_icon_file(tmp.path, png), file.string());
    struct stat again {};
    ::stat(file.c_str(), &again);
    EXPECT_EQ(before.st_ino, again.st_ino) << "an icon that matches is not written again";

    // Writing through the link would overwrite "keep" in the target, so both sides are checked:
    // the name now holds a real file and the target is untouched.
    const fs::path target = tmp.path / "elsewhere";
    std::ofstream(target) << "keep";
    fs::remove(file);
    fs::create_symlink(target, file);
    EXPECT_EQ(tolm::tray_menu::tray_icon_file(tmp.path, png), file.string());
    EXPECT_FALSE(fs::is_symlink(file));
    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "keep");
}

// The icons folder is handed to the icon code as a theme path, and that
// code opens an icon-theme.cache there without a deadline: whatever is at
// that name and is not a plain file is gone before the path is answered.
TEST(TrayIconFile, AnIconCacheThatIsNoPlainFileIsRemovedAtOnce) {
    const std::string png = "\x89PNG fake image";
    for (auto p : tolm::testing::kPlanted) {
        tolm::testing::TempDir tmp;
        const fs::path icons = tmp.path / "icons";
        fs::create_directory(icons);
        ::chmod(icons.c_str(), 0700);
        const fs::path cache = icons / "icon-theme.cache";
        const auto fifo = tolm::testing::plant(p, cache);
        // A folder with something in it cannot be removed by a plain unlink or rmdir, so this case
        // needs a recursive removal.
        if (p == tolm::testing::Planted::Folder) std::ofstream(cache / "inside") << "x";
        const std::string what = tolm::testing::planted_name(p);
        auto answer = tolm::testing::answers_within_a_second(
            [&] { return tolm::tray_menu::tray_icon_file(tmp.path, png); }, fifo, what);
        EXPECT_EQ(answer, (icons / "tolm-desktop.png").string()) << what;
        // The status is taken of the name itself. Following it would report a link with no target
        // as absent although the link was still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache))) << what;
        // The planted fifo is sometimes the cache name itself and sometimes the target of a link
        // there; only in the second case must it survive.
        if (!fifo.empty() && fifo != cache) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(fifo)))
                << what << ": the link's target stays";
        }
    }
    // A plain file there is the icon code's to judge, and stays.
    tolm::testing::TempDir tmp;
    fs::create_directories(tmp.path / "icons");
    std::ofstream(tmp.path / "icons" / "icon-theme.cache") << "cache";
    EXPECT_NE(tolm::tray_menu::tray_icon_file(tmp.path, png), "");
    EXPECT_TRUE(fs::is_regular_file(tmp.path / "icons" / "icon-theme.cache"));
}

// A fifo, a link to one or a huge file in the icon's place is replaced at
// once, never read whole; a folder there leaves the tray without an image
// file.
TEST(TrayIconFile, APlantedIconIsReplacedOrRefusedAtOnce) {
    const std::string png = "\x89PNG fake image";
    for (auto p : tolm::testing::kPlantedOrHuge) {
        tolm::testing::TempDir tmp;
        const fs::path file = tmp.path / "icons" / "tolm-desktop.png";
        fs::create_directory(tmp.path / "icons");
        const auto fifo = tolm::testing::plant(p, file);
        const std::string what = tolm::testing::planted_name(p);
        auto answer = tolm::testing::answers_within_a_second(
            [&] { return tolm::tray_menu::tray_icon_file(tmp.path, png); }, fifo, what);
        // Unlike the cache name, a folder in the image's place is not cleared away: the call gives
        // up with an empty path.
        if (p == tolm::testing::Planted::Folder) {
            EXPECT_EQ(answer, "") << what;
            continue;
        }
        EXPECT_EQ(answer, file.string()) << what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << what;
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), png) << what;
    }
}
