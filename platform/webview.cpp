#include "platform/webview.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/assets.h"
#include "platform/bridge_script.h"
#include "platform/window_hook.h"

namespace tolm::platform {

namespace {

std::string json_literal(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string random_key() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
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

class WebApp;

class WebWindow final : public Window {
  public:
    WebWindow(WindowSpec spec, std::string key) : spec_(std::move(spec)), key_(std::move(key)) {}

    std::string label() const override { return spec_.label; }
    bool show() override {
        if (!alive()) return false;
        gtk_widget_show_all(gtk_);
        return true;
    }
    bool hide() override {
        if (!alive()) return false;
        gtk_widget_hide(gtk_);
        return true;
    }
    bool set_focus() override {
        if (!alive()) return false;
        gtk_window_present(GTK_WINDOW(gtk_));
        return true;
    }
    bool minimize() override {
        if (!alive()) return false;
        gtk_window_iconify(GTK_WINDOW(gtk_));
        return true;
    }
    bool unminimize() override {
        if (!alive()) return false;
        gtk_window_deiconify(GTK_WINDOW(gtk_));
        return true;
    }
    bool close() override {
        if (!alive()) return false;
        gtk_widget_destroy(gtk_);
        return true;
    }
    std::optional<bool> is_minimized() const override {
        if (!alive()) return std::nullopt;
        GdkWindow* gdk = gtk_widget_get_window(gtk_);
        if (!gdk) return false;
        return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    std::optional<bool> is_visible() const override {
        if (!alive()) return std::nullopt;
        return gtk_widget_get_visible(gtk_) != FALSE;
    }
    bool set_theme_dark(bool dark) override {
        if (!alive()) return false;
        GtkSettings* settings = gtk_widget_get_settings(gtk_);
        if (!settings) return false;
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        return true;
    }

    bool start_dragging() {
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

    bool alive() const { return gtk_ != nullptr && !destroyed_; }
    const std::string& key() const { return key_; }
    const WindowSpec& spec() const { return spec_; }

    GtkWidget* gtk_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool destroyed_ = false;

  private:
    WindowSpec spec_;
    std::string key_;
};

struct ViewRef {
    WebApp* app;
    std::string label;
};

class WebApp final : public App {
  public:
    WebApp(WebConfig config, AppHooks hooks)
        : config_(std::move(config)), hooks_(std::move(hooks)), origin_(asset_origin(config_)) {}

    bool emit(std::string_view event, const Json& payload,
              std::optional<std::string> target = std::nullopt) override {
        if (!valid_event_name(event)) return false;
        if (!loop_alive_.load()) return false;
        notify_listeners(event, payload);
        return deliver_to_pages(std::string(event), payload, std::move(target));
    }

    std::shared_ptr<Window> window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        if (it == windows_.end() || !it->second->alive()) return nullptr;
        return it->second;
    }

    bool post_main(std::function<void()> job) override {
        if (!loop_alive_.load()) return false;
        auto* boxed = new std::function<void()>(std::move(job));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* fn = static_cast<std::function<void()>*>(data);
                try {
                    (*fn)();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "[tolm] main-loop task failed: %s\n", e.what());
                } catch (...) {
                    std::fprintf(stderr, "[tolm] main-loop task failed\n");
                }
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return true;
    }

    void exit(int status) override {
        post_main([this, status] { request_exit(status); });
    }

    int run(int argc, char** argv) {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            launch_args_.push_back(a);
        }
        gapp_ = gtk_application_new(config_.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
        g_signal_connect(
            gapp_, "command-line",
            G_CALLBACK(+[](GApplication* g, GApplicationCommandLine* cl, gpointer self) -> int {
                return static_cast<WebApp*>(self)->on_command_line(g, cl);
            }),
            this);
        int status = g_application_run(G_APPLICATION(gapp_), argc, argv);
        if (started_) {
            status = exit_status_;
            if (hooks_.exited) hooks_.exited(*this);
            loop_alive_.store(false);
            shut_down();
        }
        loop_alive_.store(false);
        return status;
    }

  private:
    // ---- start-up -------------------------------------------------------

    int on_command_line(GApplication* gapp, GApplicationCommandLine* cl) {
        if (g_application_command_line_get_is_remote(cl)) {
            int argc = 0;
            gchar** argv = g_application_command_line_get_arguments(cl, &argc);
            std::vector<std::string> args;
            for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
            g_strfreev(argv);
            const gchar* cwd = g_application_command_line_get_cwd(cl);
            if (hooks_.second_launch && started_) {
                try {
                    hooks_.second_launch(*this, std::move(args), cwd ? cwd : "");
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "[tolm] second launch failed: %s\n", e.what());
                }
            }
            return 0;
        }
        if (started_) return 0;
        started_ = true;
        g_application_hold(gapp);
        for (const auto& a : launch_args_) {
            if (a == "--automation") automation_ = true;
        }
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            g_unix_signal_add(
                sig,
                [](gpointer self) -> gboolean {
                    static_cast<WebApp*>(self)->request_exit(std::nullopt);
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
        try {
            if (hooks_.assemble) hooks_.assemble(*this);
            make_context();
            for (const auto& spec : config_.windows) make_window(spec);
            if (hooks_.setup) {
                auto done = hooks_.setup(*this);
                if (!done) {
                    std::fprintf(stderr, "[tolm] error while running the setup step: %s\n",
                                 done.error().c_str());
                    fail_start();
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[tolm] error while building %s: %s\n",
                         config_.product_name.c_str(), e.what());
            fail_start();
        }
        return 0;
    }

    void fail_start() {
        exit_status_ = 101;
        quit_loop();
    }

    void make_context() {
        std::error_code ec;
        auto storage = config_.website_data_dir / "storage";
        auto cache = config_.website_data_dir / "cache";
        WebKitWebsiteDataManager* data = nullptr;
        if (!config_.website_data_dir.empty()) {
            data = webkit_website_data_manager_new("base-data-directory", storage.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
        } else {
            data = webkit_website_data_manager_new_ephemeral();
        }
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        // The pages are local: keep WebKit's memory caches small.
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(
            context_, config_.asset_scheme.c_str(),
            [](WebKitURISchemeRequest* request, gpointer self) {
                static_cast<WebApp*>(self)->serve(request);
            },
            this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              config_.asset_scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                    config_.asset_scheme.c_str());
        if (automation_) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(
                context_, "automation-started",
                G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                    static_cast<WebApp*>(self)->on_automation(session);
                }),
                this);
        }
    }

    void on_automation(WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, config_.product_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                             return static_cast<WebApp*>(self)->automation_view();
                         }),
                         this);
    }

    WebKitWebView* automation_view() {
        auto main = windows_.find("main");
        if (main != windows_.end() && main->second->alive()) return main->second->view_;
        for (auto& [label, w] : windows_) {
            if (w->alive()) return w->view_;
        }
        return nullptr;
    }

    std::shared_ptr<WebWindow> make_window(const WindowSpec& spec,
                                           const std::string& init_script = "",
                                           bool transparent = false) {
        auto win = std::make_shared<WebWindow>(spec, random_key());
        GtkWidget* gtk = gtk_application_window_new(gapp_);
        if (transparent) {
            // The page paints its own glass: an RGBA visual, nothing drawn
            // behind the view.
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(gtk)))
                gtk_widget_set_visual(gtk, rgba);
            gtk_widget_set_app_paintable(gtk, TRUE);
            gtk_window_set_decorated(GTK_WINDOW(gtk), FALSE);
            // Each frame starts from nothing: without this, the last frame
            // shows through wherever the page paints translucent glass.
            g_signal_connect(gtk, "draw",
                             G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                                 cairo_save(cr);
                                 cairo_set_source_rgba(cr, 0, 0, 0, 0);
                                 cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                                 cairo_paint(cr);
                                 cairo_restore(cr);
                                 return FALSE;
                             }),
                             nullptr);
        }
        gtk_window_set_title(GTK_WINDOW(gtk), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(gtk), spec.width, spec.height);
        if (spec.min_width > 0 || spec.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = spec.min_width;
            hints.min_height = spec.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(gtk), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolm",
                                                                               nullptr);
        auto* ref = new ViewRef{this, spec.label};
        g_signal_connect_data(
            content, "script-message-with-reply-received::tolm",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                auto* r = static_cast<ViewRef*>(data);
                r->app->on_message(r->label, value, reply);
                return TRUE;
            }),
            ref, [](gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); },
            G_CONNECT_DEFAULT);
        const std::string script = bridge_script(spec.label, win->key(), config_.version);
        const std::string pattern = origin_ + "/*";
        const gchar* allow[] = {pattern.c_str(), nullptr};
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        if (!init_script.empty()) {
            // The window's own start-up globals, after the bridge, in the
            // program's own pages only.
            WebKitUserScript* own = webkit_user_script_new(
                init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
            webkit_user_content_manager_add_script(content, own);
            webkit_user_script_unref(own);
        }

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        if (const char* console = std::getenv("TOLM_WEB_CONSOLE"); console && console[0] == '1') {
            webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        }

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", content, "settings",
                                                  settings, "is-controlled-by-automation",
                                                  automation_ ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        g_object_unref(settings);
        if (transparent) {
            GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view, &clear);
        }

        auto* vref = new ViewRef{this, spec.label};
        g_signal_connect_data(
            view, "decide-policy",
            G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                return static_cast<ViewRef*>(data)->app->decide_policy(decision, type);
            }),
            vref, [](gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); },
            G_CONNECT_DEFAULT);
        g_signal_connect(view, "create",
                         G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                        gpointer) -> GtkWidget* { return nullptr; }),
                         nullptr);
        g_signal_connect(view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu,
                                        WebKitHitTestResult*, gpointer) -> gboolean {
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

        gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(view));
        win->gtk_ = gtk;
        win->view_ = view;
        windows_[spec.label] = win;

        auto* wref = new ViewRef{this, spec.label};
        g_signal_connect_data(
            gtk, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* r = static_cast<ViewRef*>(data);
                r->app->window_event(r->label, WindowEvent::CloseRequested);
                return TRUE;  // never destroyed by the window manager
            }),
            wref, [](gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); },
            G_CONNECT_DEFAULT);
        auto* aref = new ViewRef{this, spec.label};
        g_signal_connect_data(
            gtk, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
                auto* r = static_cast<ViewRef*>(data);
                r->app->window_event(r->label, gtk_window_is_active(w) ? WindowEvent::Focused
                                                                       : WindowEvent::Blurred);
            }),
            aref, [](gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); },
            G_CONNECT_DEFAULT);
        auto* dref = new ViewRef{this, spec.label};
        g_signal_connect_data(
            gtk, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                auto* r = static_cast<ViewRef*>(data);
                r->app->window_destroyed(r->label);
            }),
            dref, [](gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); },
            G_CONNECT_DEFAULT);

        webkit_web_view_load_uri(view, (origin_ + "/" + spec.page).c_str());
        gtk_widget_show(GTK_WIDGET(view));
        if (spec.visible) {
            gtk_widget_show_all(gtk);
            gtk_window_present(GTK_WINDOW(gtk));
        }
        return win;
    }

  public:
    // A window made once the program runs; none when its label is taken.
    std::shared_ptr<WebWindow> make_runtime_window(const WindowSpec& spec,
                                                   const std::string& init_script,
                                                   bool transparent) {
        if (!started_ || quitting_ || window(spec.label)) return nullptr;
        return make_window(spec, init_script, transparent);
    }

  private:

    static void trim_context_menu(WebKitContextMenu* menu) {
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

    // ---- the asset scheme ----------------------------------------------

    void serve(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        GError* error = nullptr;
        GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, &error);
        if (!parsed) {
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const char* host = g_uri_get_host(parsed);
        std::string raw_path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
        bool local = host && std::string(host) == "localhost";
        g_uri_unref(parsed);
        auto not_found = [&] {
            GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
        };
        if (!local) return not_found();
        auto path = assets::normalize_path(raw_path);
        if (!path) return not_found();
        const std::string prefix = config_.resource_prefix + "/";
        auto entry = assets::resolve(*path, [&](const std::string& p) {
            gsize size = 0;
            guint32 flags = 0;
            return g_resources_get_info((prefix + p).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size,
                                        &flags, nullptr) != FALSE;
        });
        if (!entry) return not_found();
        GBytes* bytes = g_resources_lookup_data((prefix + *entry).c_str(),
                                                G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        if (!bytes) return not_found();

        std::string mime;
        if (auto by_ext = assets::mime_by_extension(*entry)) {
            mime = *by_ext;
        } else {
            gsize size = 0;
            const void* data = g_bytes_get_data(bytes, &size);
            gboolean uncertain = FALSE;
            gchar* type = g_content_type_guess(entry->c_str(), static_cast<const guchar*>(data),
                                               size, &uncertain);
            gchar* m = type ? g_content_type_get_mime_type(type) : nullptr;
            mime = m ? m : "application/octet-stream";
            g_free(m);
            g_free(type);
        }

        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (mime == "text/html") {
            const std::string nonce = assets::make_nonce();
            gsize size = 0;
            const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            std::string body =
                assets::replace_nonce_placeholder(std::string_view(data, size), nonce);
            g_bytes_unref(bytes);
            bytes = g_bytes_new(body.data(), body.size());
            const std::string policy =
                assets::policy_with_nonce(config_.content_security_policy, nonce);
            soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        }
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // ---- navigation ------------------------------------------------------

    bool own_page(const char* uri) const {
        if (!uri) return false;
        std::string u(uri);
        return u.rfind(origin_ + "/", 0) == 0 || u == origin_;
    }

    bool opener_scheme(const std::string& uri) const {
        auto colon = uri.find(':');
        if (colon == std::string::npos) return false;
        const std::string scheme = lower(uri.substr(0, colon));
        for (const auto& s : config_.open_url_schemes) {
            if (lower(s) == scheme) return true;
        }
        return false;
    }

    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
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
            (own_page(uri) || target == "about:blank" || target == "about:srcdoc")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Anything else never loads inside a window. A link the member
        // clicked to the web, mail or phone goes to the desktop's handler.
        webkit_policy_decision_ignore(decision);
        bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
        if (gesture && opener_scheme(target) && hooks_.open_url) {
            auto opened = hooks_.open_url(target);
            if (!opened)
                std::fprintf(stderr, "[tolm] could not open a link: %s\n", opened.error().c_str());
        }
        return TRUE;
    }

    // ---- the bridge ------------------------------------------------------

    void on_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
        webkit_script_message_reply_ref(reply);
        JSCContext* js = jsc_value_get_context(value);
        g_object_ref(js);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        InvokeReply answer = [this, reply, js, answered](InvokeResult result) {
            if (answered->exchange(true)) return;
            Json envelope = Json::object();
            if (result) {
                envelope["ok"] = std::move(*result);
            } else {
                envelope["error"] = result.error();
            }
            std::string text;
            try {
                text = dump_json(envelope);
            } catch (const std::exception& e) {
                text = dump_json(
                    Json{{"error", std::string("could not encode the answer: ") + e.what()}});
            }
            auto deliver = [reply, js, text] {
                JSCValue* v = jsc_value_new_string(js, text.c_str());
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            };
            if (!post_main(deliver)) {
                // The loop is gone; the page goes with it.
            }
        };

        auto win = windows_.find(label);
        if (win == windows_.end() || !win->second->alive())
            return answer(std::unexpected("window is gone"));
        WebWindow& w = *win->second;

        Json message;
        char* text = jsc_value_to_json(value, 0);
        if (text) {
            message = Json::parse(text, nullptr, false);
            g_free(text);
        }
        bool keyed = false;
        if (message.is_object() && message.contains("key") && message["key"].is_string()) {
            const auto& sent = message["key"].get_ref<const std::string&>();
            keyed = sent.size() == w.key().size() &&
                    CRYPTO_memcmp(sent.data(), w.key().data(), sent.size()) == 0;
        }
        if (!keyed || !own_page(webkit_web_view_get_uri(w.view_))) {
            std::fprintf(stderr, "[tolm] refused a call from outside the program's pages\n");
            return answer(std::unexpected("Calls are accepted only from the program's own pages"));
        }
        const std::string kind = message.value("kind", "");
        try {
            if (kind == "invoke") {
                if (!message.contains("cmd") || !message["cmd"].is_string()) {
                    return answer(std::unexpected("invalid command name"));
                }
                std::string name = message["cmd"];
                Json args = message.contains("args") ? message["args"] : Json::object();
                bool known = hooks_.invoke && hooks_.invoke(name, std::move(args), label, answer);
                if (!known) {
                    answer(std::unexpected(hooks_.not_found_text
                                               ? hooks_.not_found_text(name)
                                               : "Command " + name + " not found"));
                }
                return;
            }
            if (kind == "emit") {
                std::string event = message.value("event", "");
                if (!valid_event_name(event)) return answer(std::unexpected("invalid event name"));
                std::optional<std::string> target;
                if (message.contains("target") && message["target"].is_string())
                    target = message["target"];
                deliver_to_pages(event, message.contains("payload") ? message["payload"] : Json(),
                                 std::move(target));
                return answer(Json());
            }
            if (kind == "open") {
                std::string url = message.value("url", "");
                if (!opener_scheme(url))
                    return answer(std::unexpected("this link cannot be opened"));
                if (!hooks_.open_url) return answer(std::unexpected("no system opener"));
                auto opened = hooks_.open_url(url);
                if (!opened) return answer(std::unexpected(opened.error()));
                return answer(Json());
            }
            if (kind == "ready") {
                if (trace_ready_) {
                    std::fprintf(stderr, "[tolm] page ready: %s at %.3f ms\n", label.c_str(),
                                 static_cast<double>(g_get_monotonic_time()) / 1000.0);
                }
                return answer(Json());
            }
            if (kind == "window") {
                std::string op = message.value("op", "");
                bool ok = false;
                if (op == "hide") {
                    ok = w.hide();
                } else if (op == "show") {
                    ok = w.show();
                } else if (op == "focus") {
                    ok = w.set_focus();
                } else if (op == "drag") {
                    ok = w.start_dragging();
                } else {
                    return answer(std::unexpected("unknown window operation"));
                }
                if (!ok) return answer(std::unexpected("window is gone"));
                return answer(Json());
            }
        } catch (const std::exception& e) {
            return answer(std::unexpected(std::string(e.what())));
        }
        answer(std::unexpected("unknown message"));
    }

    // Runs on any thread; the pages are reached on the main thread.
    bool deliver_to_pages(std::string event, const Json& payload,
                          std::optional<std::string> target) {
        std::string payload_text;
        try {
            payload_text = dump_json(payload);
        } catch (const std::exception&) {
            return false;
        }
        std::string script = "window.__TOLM__&&window.__TOLM__._deliver(" + json_literal(event) +
                             "," + json_literal(payload_text) + ");";
        return post_main([this, script = std::move(script), target = std::move(target)] {
            for (auto& [label, w] : windows_) {
                if (target && *target != label) continue;
                if (!w->alive() || !own_page(webkit_web_view_get_uri(w->view_))) continue;
                webkit_web_view_evaluate_javascript(w->view_, script.c_str(),
                                                    static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
            }
        });
    }

    // ---- windows and exit ------------------------------------------------

    void window_event(const std::string& label, WindowEvent event) {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second->alive() || !hooks_.window_event) return;
        auto keep = it->second;
        hooks_.window_event(*this, *keep, event);
    }

    void window_destroyed(const std::string& label) {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        it->second->destroyed_ = true;
        windows_.erase(it);
        if (windows_.empty() && !quitting_) request_exit(std::nullopt);
    }

    void request_exit(std::optional<int> code) {
        if (quitting_) return;
        ExitRequest request{code, false};
        if (hooks_.exit_requested) hooks_.exit_requested(*this, request);
        if (request.prevent) return;
        exit_status_ = code.value_or(0);
        quit_loop();
    }

    void quit_loop() {
        quitting_ = true;
        g_application_quit(G_APPLICATION(gapp_));
    }

    void shut_down() {
        // Closing the views lets WebKit write what the pages stored before
        // its processes go.
        std::vector<std::shared_ptr<WebWindow>> open;
        for (auto& [label, w] : windows_) open.push_back(w);
        for (auto& w : open) {
            if (w->alive()) gtk_widget_destroy(w->gtk_);
        }
        windows_.clear();
        // Let WebKit take the views down, but never wait long for it.
        const gint64 until = g_get_monotonic_time() + 500 * 1000;
        while (g_get_monotonic_time() < until && g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    WebConfig config_;
    AppHooks hooks_;
    std::string origin_;
    GtkApplication* gapp_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::shared_ptr<WebWindow>> windows_;
    std::atomic<bool> loop_alive_{true};
    bool started_ = false;
    bool quitting_ = false;
    bool automation_ = false;
    // TOLM_TRACE_READY=1: a line with the monotonic time when a page reaches
    // DOMContentLoaded (the start-up benchmark reads it).
    bool trace_ready_ = [] {
        const char* v = std::getenv("TOLM_TRACE_READY");
        return v && v[0] == '1';
    }();
    int exit_status_ = 0;
};

}  // namespace

namespace hook {

std::optional<NativeWindow> make_runtime_window(App& app, const WindowSpec& spec,
                                                const std::string& init_script, bool transparent) {
    auto* web = dynamic_cast<WebApp*>(&app);
    if (!web) return std::nullopt;
    auto win = web->make_runtime_window(spec, init_script, transparent);
    if (!win) return std::nullopt;
    return NativeWindow{win, GTK_WINDOW(win->gtk_), win->view_};
}

std::optional<NativeWindow> native_window(const std::shared_ptr<Window>& window) {
    auto win = std::dynamic_pointer_cast<WebWindow>(window);
    if (!win || !win->alive()) return std::nullopt;
    return NativeWindow{win, GTK_WINDOW(win->gtk_), win->view_};
}

}  // namespace hook

std::string asset_origin(const WebConfig& config) { return config.asset_scheme + "://localhost"; }

int run_app(const WebConfig& config, AppHooks hooks, int argc, char** argv) {
    // The application outlives every thread that may still hold it.
    auto* app = new WebApp(config, std::move(hooks));
    return app->run(argc, argv);
}

}  // namespace tolm::platform
