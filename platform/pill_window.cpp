#include "platform/pill_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

#include "platform/web_internal.h"

namespace tolm::platform::pill {

namespace {

GdkDisplay* display() { return gdk_display_get_default(); }

std::shared_ptr<web::WebWindow> web_of(const std::shared_ptr<Window>& window) {
    auto win = std::dynamic_pointer_cast<web::WebWindow>(window);
    return win && win->alive() ? win : nullptr;
}

GtkWindow* gtk_of(const std::shared_ptr<Window>& window) {
    auto win = web_of(window);
    return win ? GTK_WINDOW(win->gtk_) : nullptr;
}

MonitorInfo info_of(GdkMonitor* monitor) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    return {{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
             static_cast<double>(r.height)},
            static_cast<double>(gdk_monitor_get_scale_factor(monitor))};
}

std::unexpected<std::string> gone() { return std::unexpected(std::string("window is gone")); }

// Where the program last placed a window. A window manager may pull a new
// window fully onto the screen when it first maps it; the pill's spot hangs
// a little past the edge on purpose, so it is asked for again once mapped.
constexpr const char* kPlacedKey = "tolm-placed";

struct Placed {
    int x = 0;
    int y = 0;
    // One more request once the window manager has answered a move.
    bool insist = true;
};

// The member never resizes the pill: its size is the one the program asks
// for, held by equal minimum and maximum hints.
void fix_size(GtkWindow* gtk, int width, int height) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(
        gtk, nullptr, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(gtk, width, height);
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    if (auto* placed = static_cast<Placed*>(g_object_get_data(G_OBJECT(widget), kPlacedKey)))
        gtk_window_move(GTK_WINDOW(widget), placed->x, placed->y);
    return FALSE;
}

// A window manager that keeps windows on the screen may pull a grown window
// back in when a resize and a move arrive together; the same move asked on
// its own is honoured.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer) {
    auto* placed = static_cast<Placed*>(g_object_get_data(G_OBJECT(widget), kPlacedKey));
    if (!placed || !placed->insist) return FALSE;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    if (x == placed->x && y == placed->y) return FALSE;
    placed->insist = false;
    gtk_window_move(GTK_WINDOW(widget), placed->x, placed->y);
    return FALSE;
}

}  // namespace

bool places_windows() {
    GdkDisplay* d = display();
    return d && GDK_IS_X11_DISPLAY(d);
}

std::expected<std::shared_ptr<Window>, std::string> build(App& app, const Spec& spec) {
    if (!display()) return std::unexpected(std::string("no display"));
    WindowSpec ws;
    ws.label = spec.label;
    ws.page = spec.page;
    ws.title = spec.title;
    ws.width = spec.width;
    ws.height = spec.height;
    ws.visible = false;
    ws.decorated = false;
    ws.transparent = true;
    ws.init_script = spec.init_script;
    auto made = web_of(app.open_window(ws));
    if (!made) return std::unexpected(std::string("the recorder window could not be made"));
    GtkWindow* gtk = GTK_WINDOW(made->gtk_);
    // A few small repaints a second cost far less painted directly than
    // through a GL compositor, which would redraw and read back the whole
    // window for each one where the GPU is not used.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(made->view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Everything the window manager reads at map time is set before the
    // window is first mapped: above the others, on every workspace, out of
    // the taskbar and pager, and never given the keyboard focus, so a click
    // on it leaves the call's window focused.
    gtk_window_set_keep_above(gtk, TRUE);
    gtk_window_stick(gtk);
    gtk_window_set_skip_taskbar_hint(gtk, TRUE);
    gtk_window_set_skip_pager_hint(gtk, TRUE);
    gtk_window_set_accept_focus(gtk, FALSE);
    gtk_window_set_focus_on_map(gtk, FALSE);
    gtk_widget_set_can_focus(GTK_WIDGET(made->view_), FALSE);
    fix_size(gtk, spec.width, spec.height);
    g_signal_connect(gtk, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(gtk, "configure-event", G_CALLBACK(on_configure), nullptr);
    gtk_widget_realize(GTK_WIDGET(gtk));
    return made;
}

std::optional<std::vector<MonitorInfo>> monitors() {
    GdkDisplay* d = display();
    if (!d) return std::nullopt;
    const int n = gdk_display_get_n_monitors(d);
    std::vector<MonitorInfo> out;
    for (int i = 0; i < n; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(info_of(m));
    }
    return out;
}

std::optional<MonitorInfo> primary_monitor() {
    GdkDisplay* d = display();
    if (!d) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // A display without a primary output names none; its first one stands in.
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    return info_of(m);
}

std::optional<Point> pointer_position() {
    if (!places_windows()) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return Point{x, y};
}

std::optional<bool> has_focus(const std::shared_ptr<Window>& window) {
    GtkWindow* gtk = gtk_of(window);
    if (!gtk) return std::nullopt;
    return gtk_window_is_active(gtk) != FALSE;
}

std::expected<Rect, std::string> outer_rect(const std::shared_ptr<Window>& window) {
    GtkWindow* gtk = gtk_of(window);
    if (!gtk) return gone();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(gtk))) {
        GdkRectangle r{};
        gdk_window_get_frame_extents(gdk, &r);
        return Rect{static_cast<double>(r.x), static_cast<double>(r.y),
                    static_cast<double>(r.width), static_cast<double>(r.height)};
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(gtk, &x, &y);
    gtk_window_get_size(gtk, &w, &h);
    return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
                static_cast<double>(h)};
}

std::optional<MonitorInfo> monitor_of(const std::shared_ptr<Window>& window) {
    GtkWindow* gtk = gtk_of(window);
    if (!gtk || !gtk_widget_get_mapped(GTK_WIDGET(gtk))) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display(), gdk) : nullptr;
    if (!m) return std::nullopt;
    return info_of(m);
}

std::expected<void, std::string> set_size(const std::shared_ptr<Window>& window, int width,
                                          int height) {
    GtkWindow* gtk = gtk_of(window);
    if (!gtk) return gone();
    fix_size(gtk, width, height);
    return {};
}

std::expected<void, std::string> set_position(const std::shared_ptr<Window>& window, int x, int y) {
    GtkWindow* gtk = gtk_of(window);
    if (!gtk) return gone();
    g_object_set_data_full(G_OBJECT(gtk), kPlacedKey, new Placed{x, y},
                           [](gpointer p) { delete static_cast<Placed*>(p); });
    gtk_window_move(gtk, x, y);
    return {};
}

bool show_passive(const std::shared_ptr<Window>& window) {
    GtkWindow* gtk = gtk_of(window);
    if (!gtk) return false;
    gtk_window_set_focus_on_map(gtk, FALSE);
    gtk_widget_show_all(GTK_WIDGET(gtk));
    return true;
}

bool main_after(std::chrono::milliseconds delay, std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    const auto ms = static_cast<guint>(std::max<long long>(0, delay.count()));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
                // A timer's step that fails must not take the loop with it.
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

}  // namespace tolm::platform::pill
