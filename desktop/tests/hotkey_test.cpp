#include "platform/hotkey.h"

// GoogleTest first: Xlib defines macros (None, Bool) its names collide with.
#include <gtest/gtest.h>

#include <thread>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on
#include <dlfcn.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "xvfb_support.h"

using tolm::platform::hotkey::KeyState;
namespace hotkey = tolm::platform::hotkey;

namespace {

// A second X client for the test: it can hold the hotkey first, and it types
// keys through the XTEST extension. Bound at run time like the program does.
struct Typist {
    decltype(&XOpenDisplay) open = nullptr;
    decltype(&XCloseDisplay) close = nullptr;
    decltype(&XKeysymToKeycode) keycode = nullptr;
    decltype(&XGrabKey) grab = nullptr;
    decltype(&XDefaultRootWindow) root = nullptr;
    decltype(&XSync) sync = nullptr;
    int (*fake_key)(Display*, unsigned int, int, unsigned long) = nullptr;
    Display* display = nullptr;

    bool load() {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW);
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (x11 == nullptr || xtst == nullptr) return false;
        open = reinterpret_cast<decltype(open)>(dlsym(x11, "XOpenDisplay"));
        close = reinterpret_cast<decltype(close)>(dlsym(x11, "XCloseDisplay"));
        keycode = reinterpret_cast<decltype(keycode)>(dlsym(x11, "XKeysymToKeycode"));
        grab = reinterpret_cast<decltype(grab)>(dlsym(x11, "XGrabKey"));
        root = reinterpret_cast<decltype(root)>(dlsym(x11, "XDefaultRootWindow"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(x11, "XSync"));
        fake_key = reinterpret_cast<decltype(fake_key)>(dlsym(xtst, "XTestFakeKeyEvent"));
        return open && close && keycode && grab && root && sync && fake_key;
    }
    bool connect() {
        display = open(nullptr);
        return display != nullptr;
    }
    void disconnect() {
        if (display != nullptr) close(display);
        display = nullptr;
    }
    void grab_hotkey() {
        grab(display, keycode(display, XK_space), ControlMask | ShiftMask, root(display), False,
             GrabModeAsync, GrabModeAsync);
        sync(display, False);
    }
    void hold_and_repeat() {
        const KeyCode space = keycode(display, XK_space);
        fake_key(display, keycode(display, XK_Control_L), True, 0);
        fake_key(display, keycode(display, XK_Shift_L), True, 0);
        fake_key(display, space, True, 0);
        sync(display, False);
        // Longer than the server's auto-repeat delay (660 ms by default).
        g_usleep(1200 * 1000);
        fake_key(display, space, False, 0);
        fake_key(display, keycode(display, XK_Shift_L), False, 0);
        fake_key(display, keycode(display, XK_Control_L), False, 0);
        sync(display, False);
    }
    void type(const std::vector<KeySym>& held, KeySym key) {
        for (KeySym k : held) fake_key(display, keycode(display, k), True, 0);
        fake_key(display, keycode(display, key), True, 0);
        fake_key(display, keycode(display, key), False, 0);
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            fake_key(display, keycode(display, *it), False, 0);
        }
        sync(display, False);
    }
};

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
}

}  // namespace

// One test, because a process registers the hotkey at most once: the
// failures come first, then the working registration.
TEST(NewNoteHotkey, FailsWithoutDisplayOrWhenTakenThenDeliversPressAndRelease) {
    const char* saved = std::getenv("DISPLAY");
    std::string saved_display = saved ? saved : "";
    ::unsetenv("DISPLAY");
    auto none = hotkey::register_new_note([](KeyState) {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "cannot open the X display");

    if (!tolm::test::Xvfb::use()) GTEST_SKIP() << "Xvfb is not available";
    Typist other;
    if (!other.load()) GTEST_SKIP() << "libXtst is not available";
    ASSERT_TRUE(other.connect());

    other.grab_hotkey();
    auto taken = hotkey::register_new_note([](KeyState) {});
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), "Control+Shift+Space is already taken by another program");
    other.disconnect();  // its grab goes with it

    // The server drops the other client's grab when it notices the closed
    // connection, which under load can lag behind our next request.
    std::vector<KeyState> seen;
    auto ok = hotkey::register_new_note([&](KeyState s) { seen.push_back(s); });
    for (int i = 0; i < 40 && !ok.has_value(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ok = hotkey::register_new_note([&](KeyState s) { seen.push_back(s); });
    }
    ASSERT_TRUE(ok.has_value()) << ok.error();

    ASSERT_TRUE(other.connect());
    other.type({XK_Control_L, XK_Shift_L}, XK_space);
    pump_until([&] { return seen.size() >= 2; }, std::chrono::seconds(5));
    EXPECT_EQ(seen, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));

    // A key held down past the auto-repeat delay is one press.
    seen.clear();
    other.hold_and_repeat();
    pump_until([&] { return seen.size() >= 2; }, std::chrono::seconds(5));
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(seen, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));

    // Caps Lock on still fires; Space alone or with one modifier does not.
    seen.clear();
    other.type({XK_Control_L}, XK_space);
    other.type({XK_Shift_L}, XK_space);
    other.type({}, XK_space);
    other.type({XK_Caps_Lock}, XK_Caps_Lock);  // toggles Caps Lock on
    other.type({XK_Control_L, XK_Shift_L}, XK_space);
    pump_until([&] { return seen.size() >= 2; }, std::chrono::seconds(5));
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(seen, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));
    other.disconnect();

    if (!saved_display.empty()) ::setenv("DISPLAY", saved_display.c_str(), 1);
}
