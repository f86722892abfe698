#pragma once
// The GTK/WebKit application: one GtkApplication (which also keeps a single
// running instance), windows with web views made from the embedded
// configuration, the asset scheme that serves the front-end bundle, and the
// command bridge between the pages and the native side. The pieces live in
// web_windows.cpp, asset_scheme.cpp and web_bridge.cpp. Links leaving the
// program go to the system opener (opener.h).
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace tolm::platform {

struct WebConfig {
    std::string app_id;        // also the single-instance name on the session bus
    std::string product_name;  // window titles, the automation session
    std::string version;       // what the pages' version query answers
    std::string asset_scheme = "tolm";
    std::string resource_prefix = "/app/tolm/frontend";
    std::string content_security_policy;
    std::vector<WindowSpec> windows;  // created at start-up
    // URL schemes a page may hand to the system opener (openUrl, link clicks).
    std::vector<std::string> open_url_schemes;
    // WebKit's local storage, caches and cookies; the caller makes it 0700.
    std::filesystem::path website_data_dir;
};

// The origin of every page the program serves, e.g. "tolm://localhost".
std::string asset_origin(const WebConfig& config);

// Called once the first page is up: lets go of the program's own pages of
// the embedded front-end files (WebKit holds its copies), now and a moment
// after each later burst of requests, which read them back from the file.
// Any thread.
void release_served_assets();

// Gives back the shared memory the last frames of the program's windows
// left resident under X11 (nothing elsewhere). Main thread; harmless while
// drawing goes on.
void release_idle_drawing_memory();

// Raised to native listeners (App::listen) once per window, the first time
// its page reaches DOMContentLoaded; the payload is the window's label.
inline constexpr const char* kPageReadyEvent = "page-ready";

using InvokeResult = std::expected<Json, std::string>;
using InvokeReply = std::function<void(InvokeResult)>;

// A run event that can be held back: an exit request. `code` is set when
// the program asked for the exit itself; a request without a code comes
// from outside (a termination signal, the last window closed).
struct ExitRequest {
    std::optional<int> code;
    bool prevent = false;
};

struct AppHooks {
    // Places the managed states; runs before anything else, with no window.
    std::function<void(App&)> assemble;
    // The one-time setup step, on the main thread after the windows exist.
    // An error stops start-up.
    std::function<std::expected<void, std::string>(App&)> setup;
    // One command call. Every call is answered through `reply`, an unknown
    // name included.
    std::function<void(std::string name, Json args, std::string window, InvokeReply reply)> invoke;
    std::function<void(App&, Window&, WindowEvent)> window_event;
    std::function<void(App&, ExitRequest&)> exit_requested;
    std::function<void(App&)> exited;
    // A second launch of the program: its arguments (without the program
    // name) and working folder, on the running instance's main thread.
    std::function<void(App&, std::vector<std::string> args, std::string cwd)> second_launch;
};

// Builds the application and runs its event loop on the calling thread.
// Returns the exit status: the one the program asked for, 0 for an exit
// from outside, 101 when start-up failed. A second launch hands its
// arguments to the running instance and returns 0.
int run_app(const WebConfig& config, AppHooks hooks, int argc, char** argv);

}  // namespace tolm::platform
