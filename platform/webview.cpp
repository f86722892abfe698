/*
 * Runs the GTK application that hosts the WebKit windows and connects them to the program's hooks.
 * run_app builds one WebApp, whose run blocks in the GApplication loop; the first command-line
 * signal assembles the program, makes the web context and the windows, and runs the setup hook.
 * Events travel from emit to the listeners and then, as small scripts posted to the main loop, to
 * the pages that listen for them. The window map and the start and quit flags have no lock and
 * belong to the main thread; only posting jobs, the loop flag and the set of listened events are
 * built for other threads.
 */
#include "platform/webview.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/bridge_message.h"
#include "platform/start_trace.h"
#include "platform/web_internal.h"

namespace tolm::platform {

namespace {

using web::WebWindow;

std::string json_literal(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

class WebApp final : public App, web::WindowHost, web::BridgeHost {
  public:
    WebApp(WebConfig config, AppHooks hooks)
        : config_(std::move(config)), hooks_(std::move(hooks)), origin_(asset_origin(config_)) {}

    // False means a bad event name, a finished loop, or a payload that cannot be encoded or is too
    // large. True does not mean that a page got the event. The target narrows down the pages only;
    // listeners are notified whatever it is.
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

    // Gives null before start-up, once quitting has begun, and for a label already in use.
    std::shared_ptr<Window> open_window(const WindowSpec& spec) override {
        if (!started_ || quitting_ || !context_) return nullptr;
        return make_window(spec);
    }

    // Can be called from any thread. True means that the job is queued, not that it will run: when
    // the loop ends first, it may never do so.
    bool post_main(std::function<void()> job) override {
        if (!loop_alive_.load()) return false;
        auto* boxed = new std::function<void()>(std::move(job));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* fn = static_cast<std::function<void()>*>(data);
                // The caller of this function is GLib's C code, which an exception must not pass
                // through.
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
        // The destroy callback given above frees the box when the source is removed, whether or
        // not the job ran.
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
        // With this flag a second launch sends its command line to the process already running,
        // where it arrives as a remote one in on_command_line.
        gapp_ = gtk_application_new(config_.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
        g_signal_connect(
            gapp_, "command-line",
            G_CALLBACK(+[](GApplication* g, GApplicationCommandLine* cl, gpointer self) -> int {
                return static_cast<WebApp*>(self)->on_command_line(g, cl);
            }),
            this);
        start_trace::mark("application run");
        int status = g_application_run(G_APPLICATION(gapp_), argc, argv);
        // Still false in a process that only handed its command line to a running one; it keeps
        // the status from GApplication and skips the hooks.
        if (started_) {
            status = exit_status_;
            // The order matters: the exited hook can still emit and post, then the flag stops new
            // jobs, and only after that are the windows taken down.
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
        // This part runs in the first process on behalf of a later launch. The arguments leave out
        // the program name, and the returned 0 becomes the exit status of the launching process.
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
        start_trace::mark("command line");
        // Keeps the application running even with no window open; quit_loop ends it regardless of
        // the hold.
        g_application_hold(gapp);
        // Has to come before the context and the windows are made, since both are given this flag.
        for (const auto& a : launch_args_) {
            if (a == "--automation") automation_ = true;
        }
        // GLib calls these handlers from the main loop and not in signal context, so the exit hook
        // may do ordinary work. The source stays installed because that hook can refuse, and a
        // later signal must then ask again.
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
            // The windows need the context, and the setup hook can already look up the configured
            // windows by label.
            if (hooks_.assemble) hooks_.assemble(*this);
            start_trace::mark("assembled");
            make_context();
            start_trace::mark("web context");
            for (const auto& spec : config_.windows) make_window(spec);
            start_trace::mark("windows");
            if (hooks_.setup) {
                auto done = hooks_.setup(*this);
                if (!done) {
                    std::fprintf(stderr, "[tolm] error while running the setup step: %s\n",
                                 done.error().c_str());
                    fail_start();
                }
            }
            start_trace::mark("setup done");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[tolm] error while building %s: %s\n",
                         config_.product_name.c_str(), e.what());
            fail_start();
        }
        return 0;
    }

    // Does not ask the exit hook, so a failed start cannot be held up. The 101 reaches the caller
    // through run, which takes `exit_status_` once `started_` is set; the 0 from on_command_line
    // does not count.
    void fail_start() {
        exit_status_ = 101;
        quit_loop();
    }

    void make_context() {
        context_ = web::make_context(config_, automation_, [this]() -> WebKitWebView* {
            // The view is chosen anew at each call: "main" if it is alive, else the first live
            // window in label order, else null.
            auto main = windows_.find("main");
            if (main != windows_.end() && main->second->alive()) return main->second->view_;
            for (auto& [label, w] : windows_) {
                if (w->alive()) return w->view_;
            }
            return nullptr;
        });
    }

    std::shared_ptr<WebWindow> make_window(const WindowSpec& spec) {
        // Labels are unique: a second window with the same one is refused, and the label is free
        // again after window_destroyed.
        if (windows_.count(spec.label)) return nullptr;
        auto win = web::make_window(gapp_, context_, config_, spec, automation_, *this);
        windows_[spec.label] = win;
        return win;
    }

    // ---- the bridge ------------------------------------------------------

    void bridge_message(const std::string& label, JSCValue* value,
                        WebKitScriptMessageReply* reply) override {
        web::handle_bridge_message(*this, config_, label, value, reply);
    }

    std::shared_ptr<WebWindow> bridge_window(const std::string& label) override {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second->alive()) return nullptr;
        return it->second;
    }

    void invoke(std::string name, Json args, std::string window, InvokeReply reply) override {
        // The page is waiting for an answer, so a missing hook is reported through `reply` as an
        // error.
        if (!hooks_.invoke) return reply(std::unexpected("Command " + name + " not found"));
        hooks_.invoke(std::move(name), std::move(args), std::move(window), std::move(reply));
    }

    void page_ready(const std::string& label) override {
        // Only the first ready page of a label is announced. Labels are not removed from this set,
        // so a reload, or a new window with an old label, stays silent.
        if (!ready_pages_.insert(label).second) return;
        notify_listeners(kPageReadyEvent, Json(label));
    }

    void page_listens(WebWindow& window, std::string event) override {
        {
            std::lock_guard lock(listened_mutex_);
            // Copied here because the window takes the original below. Without this entry
            // deliver_to_pages would drop the event before looking at any window. Entries are
            // never removed, so the set can only say that some page once listened.
            listened_.insert(event);
        }
        window.listen(std::move(event));
    }

    // Whether any page has listened for `event`. Asked on any thread, so an
    // event no page wants (a level while no meter shows) is neither encoded
    // nor wakes the main loop.
    bool page_listens_to(std::string_view event) {
        std::lock_guard lock(listened_mutex_);
        return listened_.find(event) != listened_.end();
    }

    // Runs on any thread; the pages are reached on the main thread. The
    // cost of an event to a page is mostly waking its web process and
    // running a script there, not compiling the short script: calling one
    // fixed function body with the payload as an argument measured dearer
    // (its arguments are converted in both processes and its result comes
    // back as a promise), so each event stays one small script.
    bool deliver_to_pages(std::string event, const Json& payload,
                          std::optional<std::string> target) override {
        // An event that no page wants is not a failure, so the caller gets true.
        if (!page_listens_to(event)) return true;
        std::string payload_text;
        try {
            payload_text = dump_json(payload);
        } catch (const std::exception&) {
            return false;
        }
        // The payload is encoded twice, as JSON and then as a string literal: for the event
        // "level" with {"v":1} the call is _deliver("level","{\"v\":1}"). The leading test makes
        // the script do nothing in a page without the bridge object.
        std::string script = "window.__TOLM__&&window.__TOLM__._deliver(" + json_literal(event) +
                             "," + json_literal(payload_text) + ");";
        if (!bridge::fits(script, bridge::message_budget())) {
            std::fprintf(stderr, "[tolm] %s not sent: too large for the file size limit\n",
                         event.c_str());
            return false;
        }
        return post_main([this, event = std::move(event), script = std::move(script),
                          target = std::move(target)] {
            for (auto& [label, w] : windows_) {
                if (target && *target != label) continue;
                // These tests belong here on the main thread: between the posting and this moment
                // a window may have closed or gone to another page.
                if (!w->alive() || !w->listens(event)) continue;
                if (!web::own_page(origin_, w->uri().c_str())) continue;
                webkit_web_view_evaluate_javascript(w->view_, script.c_str(),
                                                    static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
            }
        });
    }

    // ---- windows and exit ------------------------------------------------

    void window_event(const std::string& label, WindowEvent event) override {
        auto it = windows_.find(label);
        if (it == windows_.end() || !it->second->alive() || !hooks_.window_event) return;
        // The hook may destroy the window, which erases it from the map; this reference keeps the
        // object valid until the hook returns.
        auto keep = it->second;
        hooks_.window_event(*this, *keep, event);
    }

    void window_destroyed(const std::string& label) override {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        // Set before the entry goes, because others may still hold the pointer.
        it->second->destroyed_ = true;
        windows_.erase(it);
        // If the hook refuses this exit, the application runs on without a window.
        if (windows_.empty() && !quitting_) request_exit(std::nullopt);
    }

    // Signals and the closing of the last window pass no code, which gives status 0; exit passes
    // its own. The hook refuses by setting `prevent`, and then nothing has changed and a later
    // request asks again.
    void request_exit(std::optional<int> code) {
        if (quitting_) return;
        ExitRequest request{code, false};
        if (hooks_.exit_requested) hooks_.exit_requested(*this, request);
        if (request.prevent) return;
        exit_status_ = code.value_or(0);
        quit_loop();
    }

    void quit_loop() {
        // Set first, so that windows destroyed during the shutdown do not ask for another exit and
        // open_window refuses new ones.
        quitting_ = true;
        g_application_quit(G_APPLICATION(gapp_));
    }

    void shut_down() {
        // Closing the views lets WebKit write what the pages stored before
        // its processes go.
        std::vector<std::shared_ptr<WebWindow>> open;
        // Destroying a widget can lead to window_destroyed, which erases from `windows_`, so the
        // loop below must not walk the map itself.
        for (auto& [label, w] : windows_) open.push_back(w);
        for (auto& w : open) {
            if (w->alive()) gtk_widget_destroy(w->gtk_);
        }
        windows_.clear();
        // Let WebKit take the views down, but never wait long for it.
        const gint64 until = g_get_monotonic_time() + 500 * 1000;
        // Runs pending events without blocking and stops as soon as none are left, or after
        // 500,000 microseconds, half a second.
        while (g_get_monotonic_time() < until && g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Must stay declared before `origin_`, which is computed from it in the constructor, where the
    // argument has already been moved from.
    WebConfig config_;
    AppHooks hooks_;
    std::string origin_;
    GtkApplication* gapp_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::shared_ptr<WebWindow>> windows_;
    std::set<std::string> ready_pages_;  // windows whose page has been ready once
    // Every event a page has listened for, in any window since start.
    std::mutex listened_mutex_;
    std::set<std::string, std::less<>> listened_;
    // True from construction, so jobs posted before run are queued for the loop. Atomic because
    // emit and post_main read it on other threads.
    std::atomic<bool> loop_alive_{true};
    bool started_ = false;
    bool quitting_ = false;
    bool automation_ = false;
    int exit_status_ = 0;
};

}  // namespace

std::string asset_origin(const WebConfig& config) { return config.asset_scheme + "://localhost"; }

// The configuration is copied and the hooks are moved into the application, so neither argument
// has to outlive the call. Blocks until the application has quit and returns its exit status.
int run_app(const WebConfig& config, AppHooks hooks, int argc, char** argv) {
    // The application outlives every thread that may still hold it.
    auto* app = new WebApp(config, std::move(hooks));
    return app->run(argc, argv);
}

}  // namespace tolm::platform
