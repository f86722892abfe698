#include "platform/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <glib-unix.h>
#include <glib.h>

#include <memory>
#include <string>

namespace tolm::platform::hotkey {

namespace {

// The libX11 entry points the hotkey needs, bound at run time so the
// program carries no link-time dependency on X11.
struct XApi {
    decltype(&XOpenDisplay) open_display = nullptr;
    decltype(&XCloseDisplay) close_display = nullptr;
    decltype(&XDefaultRootWindow) default_root = nullptr;
    decltype(&XKeysymToKeycode) keysym_to_keycode = nullptr;
    decltype(&XGrabKey) grab_key = nullptr;
    decltype(&XUngrabKey) ungrab_key = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XSetErrorHandler) set_error_handler = nullptr;
    decltype(&XGetModifierMapping) get_modifier_mapping = nullptr;
    decltype(&XFreeModifiermap) free_modifiermap = nullptr;
    decltype(&XPending) pending = nullptr;
    decltype(&XNextEvent) next_event = nullptr;
    decltype(&XConnectionNumber) connection_number = nullptr;
    decltype(&XkbSetDetectableAutoRepeat) detectable_auto_repeat = nullptr;  // optional
};

template <class F>
bool bind(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

std::expected<XApi, std::string> load_x11() {
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* e = dlerror();
        return std::unexpected(std::string("libX11 could not be loaded: ") +
                               (e ? e : "unknown error"));
    }
    XApi x;
    bool ok = bind(lib, "XOpenDisplay", x.open_display) &&
              bind(lib, "XCloseDisplay", x.close_display) &&
              bind(lib, "XDefaultRootWindow", x.default_root) &&
              bind(lib, "XKeysymToKeycode", x.keysym_to_keycode) &&
              bind(lib, "XGrabKey", x.grab_key) && bind(lib, "XUngrabKey", x.ungrab_key) &&
              bind(lib, "XSync", x.sync) && bind(lib, "XSetErrorHandler", x.set_error_handler) &&
              bind(lib, "XGetModifierMapping", x.get_modifier_mapping) &&
              bind(lib, "XFreeModifiermap", x.free_modifiermap) &&
              bind(lib, "XPending", x.pending) && bind(lib, "XNextEvent", x.next_event) &&
              bind(lib, "XConnectionNumber", x.connection_number);
    bind(lib, "XkbSetDetectableAutoRepeat", x.detectable_auto_repeat);
    if (!ok) {
        dlclose(lib);
        return std::unexpected(std::string("libX11 lacks a needed function"));
    }
    return x;
}

struct Registration {
    XApi x;
    Display* display = nullptr;
    KeyCode keycode = 0;
    std::function<void(KeyState)> handler;
    guint source = 0;
    bool held = false;
};

// Main thread only.
Registration* g_registration = nullptr;

// X errors arrive through one process-wide handler. While the grab is being
// checked, errors of our own connection are recorded; anything else goes on
// to the handler that was there before (GTK's, for its own connection).
Display* g_checked_display = nullptr;
int g_grab_error = 0;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    if (display == g_checked_display) {
        if (g_grab_error == 0) g_grab_error = event->error_code;
        return 0;
    }
    return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

// The modifier bit NumLock is mapped to, so the hotkey also fires with
// NumLock on. 0 when NumLock has no modifier.
unsigned int numlock_mask(const XApi& x, Display* display) {
    XModifierKeymap* map = x.get_modifier_mapping(display);
    if (map == nullptr) return 0;
    KeyCode numlock = x.keysym_to_keycode(display, XK_Num_Lock);
    unsigned int mask = 0;
    for (int mod = 0; mod < 8 && numlock != 0; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
        }
    }
    x.free_modifiermap(map);
    return mask;
}

gboolean on_x_events(gint, GIOCondition condition, gpointer) {
    Registration* r = g_registration;
    if (r == nullptr) return G_SOURCE_REMOVE;
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        r->source = 0;
        return G_SOURCE_REMOVE;
    }
    while (r->x.pending(r->display) > 0) {
        XEvent event;
        r->x.next_event(r->display, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        if (event.xkey.keycode != r->keycode) continue;
        // Holding the keys down is one press: the key's auto-repeat is not
        // passed on as more presses.
        const bool press = event.type == KeyPress;
        if (press && r->held) continue;
        r->held = press;
        if (r->handler) r->handler(press ? KeyState::Pressed : KeyState::Released);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<void, std::string> register_new_note(std::function<void(KeyState)> handler) {
    if (g_registration != nullptr) {
        g_registration->handler = std::move(handler);
        return {};
    }
    auto x = load_x11();
    if (!x) return std::unexpected(x.error());

    Display* display = x->open_display(nullptr);
    if (display == nullptr) return std::unexpected(std::string("cannot open the X display"));

    KeyCode keycode = x->keysym_to_keycode(display, XK_space);
    if (keycode == 0) {
        x->close_display(display);
        return std::unexpected(std::string("the X display has no Space key"));
    }

    const unsigned int base = ControlMask | ShiftMask;
    const unsigned int numlock = numlock_mask(*x, display);
    const unsigned int extras[] = {0, LockMask, numlock, LockMask | numlock};
    Window root = x->default_root(display);

    g_checked_display = display;
    g_grab_error = 0;
    g_previous_handler = x->set_error_handler(on_x_error);
    for (unsigned int extra : extras) {
        x->grab_key(display, keycode, base | extra, root, False, GrabModeAsync, GrabModeAsync);
    }
    x->sync(display, False);
    x->set_error_handler(g_previous_handler);
    int error = g_grab_error;
    g_checked_display = nullptr;

    if (error != 0) {
        for (unsigned int extra : extras) x->ungrab_key(display, keycode, base | extra, root);
        x->sync(display, False);
        x->close_display(display);
        if (error == BadAccess) {
            return std::unexpected(
                std::string("Control+Shift+Space is already taken by another program"));
        }
        return std::unexpected("the X server refused the key grab (error " + std::to_string(error) +
                               ")");
    }

    // Without this, a held key arrives as release and press pairs that
    // cannot be told from real ones.
    if (x->detectable_auto_repeat != nullptr) {
        Bool supported = False;
        x->detectable_auto_repeat(display, True, &supported);
    }

    auto* r = new Registration;
    r->x = *x;
    r->display = display;
    r->keycode = keycode;
    r->handler = std::move(handler);
    g_registration = r;
    r->source = g_unix_fd_add(x->connection_number(display),
                              static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_x_events,
                              nullptr);
    // Events may already sit in Xlib's queue, where the fd watch cannot see them.
    on_x_events(0, G_IO_IN, nullptr);
    return {};
}

}  // namespace tolm::platform::hotkey
