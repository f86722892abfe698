// Windows with their web views, the shared web context, and where a page
// may navigate.
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>

#include "platform/assets.h"
#include "platform/bridge_message.h"
#include "platform/bridge_script.h"
#include "platform/gobject_holder.h"
#include "platform/opener.h"
#include "platform/random.h"
#include "platform/runtime.h"
#include "platform/start_trace.h"
#include "platform/web_internal.h"

namespace tolm::platform::web {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string random_key() {
    unsigned char bytes[24];
    if (!platform::random_bytes(bytes)) {
        // No key means no page could ever be trusted; refuse to start rather
        // than run with a guessable one.
        std::fprintf(stderr, "[tolm] no random source for the command bridge\n");
        std::abort();
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A page's web process gives back the memory it freed once it holds more
// than this (at WebKit's own checks, every half minute: a check reads the
// process's whole memory map, and checking more often costs more at idle
// than it returns).
constexpr double kPageReleaseAboveMb = 16;

// What a window's signal handlers read: the host and the window's label.
struct WindowSignal {
    WindowHost* host;
    std::string label;
};

// What the navigation policy reads.
struct Navigation {
    std::string origin;
    std::vector<std::string> open_url_schemes;
};

void trim_context_menu(WebKitContextMenu* menu) {
    // Only editing entries: navigation, downloads and new windows have no
    // place in the program's own pages.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
                break;
            default:
                webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, Navigation* nav) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (own_page(nav->origin, uri) || target == "about:blank" || target == "about:srcdoc")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Anything else never loads inside a window. A link the member clicked
    // to the web, mail or phone goes to the desktop's handler.
    webkit_policy_decision_ignore(decision);
    bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    if (gesture && opener_scheme(nav->open_url_schemes, target)) {
        if (!runtime::spawn_link([target] {
                auto opened = opener::open_url(target);
                if (!opened)
                    std::fprintf(stderr, "[tolm] could not open a link: %s\n",
                                 opened.error().c_str());
            }))
            std::fprintf(stderr, "[tolm] could not open a link: %s\n", opener::kBusyText);
    }
    return TRUE;
}

void add_user_script(WebKitUserContentManager* content, const std::string& source,
                     const std::string& origin) {
    const std::string pattern = origin + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The bridge's message handler and the scripts every page of the window
// gets at document start: the bridge first, then the window's own.
gobj::Ref<WebKitUserContentManager> make_content(const WebConfig& config, const WindowSpec& spec,
                                                 const std::string& key, WindowHost& host) {
    auto content = gobj::adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "tolm",
                                                                           nullptr);
    gobj::connect(
        content.get(), "script-message-with-reply-received::tolm",
        +[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
            WindowSignal* s) -> gboolean {
            s->host->bridge_message(s->label, value, reply);
            return TRUE;
        },
        WindowSignal{&host, spec.label});
    const std::string origin = asset_origin(config);
    add_user_script(content.get(),
                    bridge_script(spec.label, key, config.version, bridge::message_budget()),
                    origin);
    if (!spec.init_script.empty()) add_user_script(content.get(), spec.init_script, origin);
    return content;
}

void connect_view(WebKitWebView* view, const WebConfig& config) {
    gobj::connect(view, "decide-policy", &decide_policy,
                  Navigation{asset_origin(config), config.open_url_schemes});
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                    gpointer) -> gboolean {
                         trim_context_menu(menu);
                         return webkit_context_menu_get_n_items(menu) == 0;
                     }),
                     nullptr);
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
            // A crashed page comes back rather than leaving a blank window.
            if (reason == WEBKIT_WEB_PROCESS_CRASHED ||
                reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
                std::fprintf(stderr, "[tolm] a page's web process ended; reloading it\n");
                webkit_web_view_reload(v);
            }
        }),
        nullptr);
}

void connect_window(GtkWidget* gtk, WindowHost& host, const std::string& label) {
    gobj::connect(
        gtk, "delete-event",
        +[](GtkWidget*, GdkEvent*, WindowSignal* s) -> gboolean {
            s->host->window_event(s->label, WindowEvent::CloseRequested);
            return TRUE;  // never destroyed by the window manager
        },
        WindowSignal{&host, label});
    gobj::connect(
        gtk, "notify::is-active",
        +[](GtkWindow* w, GParamSpec*, WindowSignal* s) {
            s->host->window_event(
                s->label, gtk_window_is_active(w) ? WindowEvent::Focused : WindowEvent::Blurred);
        },
        WindowSignal{&host, label});
    gobj::connect(
        gtk, "destroy", +[](GtkWidget*, WindowSignal* s) { s->host->window_destroyed(s->label); },
        WindowSignal{&host, label});
}

// Start-up timing of a view's page load (TOLM_TRACE_READY=1).
void trace_loads(WebKitWebView* view, const std::string& label) {
    if (!start_trace::on()) return;
    gobj::connect(
        view, "load-changed",
        +[](WebKitWebView*, WebKitLoadEvent event, std::string* label) {
            const char* step = event == WEBKIT_LOAD_STARTED     ? "load started"
                               : event == WEBKIT_LOAD_COMMITTED ? "load committed"
                               : event == WEBKIT_LOAD_FINISHED  ? "load finished"
                                                                : "load redirected";
            start_trace::mark(*label + " " + step);
        },
        std::string(label));
}

// A window without a frame or background of its own: the page draws it.
void make_transparent(GtkWidget* gtk, WebKitWebView* view) {
    GdkScreen* screen = gtk_widget_get_screen(gtk);
    if (GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr) {
        gtk_widget_set_visual(gtk, rgba);
    }
    gtk_widget_set_app_paintable(gtk, TRUE);
    // Each frame starts from nothing: without this, the last frame shows
    // through wherever the page paints translucent glass.
    g_signal_connect(gtk, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_save(cr);
                         cairo_set_source_rgba(cr, 0, 0, 0, 0);
                         cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                         cairo_paint(cr);
                         cairo_restore(cr);
                         return FALSE;
                     }),
                     nullptr);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
}

}  // namespace

bool WebWindow::show() {
    if (!alive()) return false;
    gtk_widget_show_all(gtk_);
    return true;
}
bool WebWindow::hide() {
    if (!alive()) return false;
    gtk_widget_hide(gtk_);
    // A hidden window draws nothing until it shows again: its last frames'
    // memory goes back once the server has them.
    g_timeout_add_seconds(
        1,
        +[](gpointer) -> gboolean {
            release_idle_drawing_memory();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return true;
}
bool WebWindow::set_focus() {
    if (!alive()) return false;
    gtk_window_present(GTK_WINDOW(gtk_));
    return true;
}
bool WebWindow::minimize() {
    if (!alive()) return false;
    gtk_window_iconify(GTK_WINDOW(gtk_));
    return true;
}
bool WebWindow::unminimize() {
    if (!alive()) return false;
    gtk_window_deiconify(GTK_WINDOW(gtk_));
    return true;
}
bool WebWindow::close() {
    if (!alive()) return false;
    gtk_widget_destroy(gtk_);
    return true;
}
std::optional<bool> WebWindow::is_minimized() const {
    if (!alive()) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(gtk_);
    if (!gdk) return false;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
std::optional<bool> WebWindow::is_visible() const {
    if (!alive()) return std::nullopt;
    return gtk_widget_get_visible(gtk_) != FALSE;
}
bool WebWindow::set_theme_dark(bool dark) {
    if (!alive()) return false;
    GtkSettings* settings = gtk_widget_get_settings(gtk_);
    if (!settings) return false;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    return true;
}
bool WebWindow::start_dragging() {
    if (!alive()) return false;
    GdkDisplay* display = gtk_widget_get_display(gtk_);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(gtk_), 1, x, y, GDK_CURRENT_TIME);
    return true;
}
std::string WebWindow::uri() const {
    if (!alive()) return {};
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
}

bool own_page(const std::string& origin, const char* uri) {
    if (!uri) return false;
    std::string u(uri);
    return u.rfind(origin + "/", 0) == 0 || u == origin;
}

bool opener_scheme(const std::vector<std::string>& schemes, const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    const std::string scheme = lower(url.substr(0, colon));
    for (const auto& s : schemes) {
        if (lower(s) == scheme) return true;
    }
    return false;
}

WebKitWebContext* make_context(const WebConfig& config, bool automation,
                               std::function<WebKitWebView*()> automation_view) {
    gobj::Ref<WebKitWebsiteDataManager> data;
    if (!config.website_data_dir.empty()) {
        auto storage = config.website_data_dir / "storage";
        auto cache = config.website_data_dir / "cache";
        data = gobj::adopt(webkit_website_data_manager_new("base-data-directory", storage.c_str(),
                                                           "base-cache-directory", cache.c_str(),
                                                           nullptr));
    } else {
        data = gobj::adopt(webkit_website_data_manager_new_ephemeral());
    }
    // The web process keeps what starting the page freed (free heap pages,
    // decoded resources, caches) until memory runs short, which on a
    // desktop with gigabytes free is never; a page of ours at rest needs
    // far less than WebKit's threshold. Past a small footprint it gives
    // back what it freed at each check. Only the mild release: the strict
    // one (dropping compiled code, a full collection at every check) keeps
    // WebKit's own threshold.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    const double limit_mb = webkit_memory_pressure_settings_get_memory_limit(pressure);
    if (limit_mb > kPageReleaseAboveMb) {
        webkit_memory_pressure_settings_set_conservative_threshold(pressure,
                                                                   kPageReleaseAboveMb / limit_mb);
    }
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // The pages are local, so WebKit's caches stay small, but not the
    // document viewer's: without a memory cache every script the preload
    // scanner fetched is dropped and fetched again, one after the other, as
    // the parser reaches it.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    register_asset_scheme(context, config);
    if (automation) {
        struct Automation {
            std::string product_name;
            std::function<WebKitWebView*()> view;
        };
        webkit_web_context_set_automation_allowed(context, TRUE);
        gobj::connect(
            context, "automation-started",
            +[](WebKitWebContext*, WebKitAutomationSession* session, Automation* a) {
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info, a->product_name.c_str());
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                gobj::connect(
                    session, "create-web-view",
                    +[](WebKitAutomationSession*, Automation* a) -> WebKitWebView* {
                        return a->view();
                    },
                    Automation{*a});
            },
            Automation{config.product_name, std::move(automation_view)});
    }
    return context;
}

std::shared_ptr<WebWindow> make_window(GtkApplication* gapp, WebKitWebContext* context,
                                       const WebConfig& config, const WindowSpec& spec,
                                       bool automation, WindowHost& host) {
    auto win = std::make_shared<WebWindow>(spec, random_key());
    GtkWidget* gtk = gtk_application_window_new(gapp);
    gtk_window_set_title(GTK_WINDOW(gtk), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(gtk), spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(gtk), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (!spec.decorated) gtk_window_set_decorated(GTK_WINDOW(gtk), FALSE);

    auto content = make_content(config, spec, win->key(), host);
    auto settings = gobj::adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    if (const char* console = std::getenv("TOLM_WEB_CONSOLE"); console && console[0] == '1') {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content.get(), "settings",
                                              settings.get(), "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    connect_view(view, config);
    if (spec.transparent) make_transparent(gtk, view);

    gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(view));
    win->gtk_ = gtk;
    win->view_ = view;
    connect_window(gtk, host, spec.label);
    trace_loads(view, spec.label);

    webkit_web_view_load_uri(view, (asset_origin(config) + "/" + spec.page).c_str());
    gtk_widget_show(GTK_WIDGET(view));
    if (spec.visible) {
        gtk_widget_show_all(gtk);
        gtk_window_present(GTK_WINDOW(gtk));
    }
    return win;
}

}  // namespace tolm::platform::web

namespace tolm::platform {

// Under X11 the pictures a window draws reach the server through shared
// memory: cairo keeps one pool per display and frees it only when a later
// image finds it wholly unused. A burst of full-window frames (the first
// page, the sign-in card) touches one window-sized block per frame in
// flight, and those megabytes stay resident until the next frame. With the
// server caught up, one small image made and dropped lets cairo find the
// pool unused and give it back; the next frame makes a new one.
void release_idle_drawing_memory() {
    GList* tops = gtk_window_list_toplevels();
    GdkWindow* drawn = nullptr;
    for (GList* l = tops; l != nullptr && drawn == nullptr; l = l->next) {
        if (gtk_widget_get_realized(GTK_WIDGET(l->data)))
            drawn = gtk_widget_get_window(GTK_WIDGET(l->data));
    }
    g_list_free(tops);
    if (drawn == nullptr || !GDK_IS_X11_WINDOW(drawn)) return;
    gdk_display_sync(gdk_window_get_display(drawn));
    cairo_surface_destroy(
        gdk_window_create_similar_image_surface(drawn, CAIRO_FORMAT_ARGB32, 64, 64, 1));
}

}  // namespace tolm::platform
