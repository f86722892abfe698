#pragma once
// The application object: managed states keyed by type, the window registry,
// events to the pages, the main-loop queue and the exit. The GTK/WebKit
// implementation lives in app_gtk.cpp; tests use their own subclass.
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tolm::platform {

// Key order is kept as built: several answers and payloads fix their order.
using Json = nlohmann::ordered_json;

// One native window with its web view. Every operation may fail when the
// window is gone; callers ignore failures where the program does.
class Window {
  public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool set_focus() = 0;
    virtual bool minimize() = 0;
    virtual bool unminimize() = 0;
    virtual bool close() = 0;
    virtual std::optional<bool> is_minimized() const = 0;
    virtual std::optional<bool> is_visible() const = 0;
    virtual bool set_theme_dark(bool dark) = 0;
};

enum class WindowEvent { Focused, Blurred, CloseRequested };

// A window with its web view, made from the embedded front-end.
struct WindowSpec {
    std::string label;
    std::string page;  // path in the front-end bundle, e.g. "index.html"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool visible = true;
    bool decorated = true;     // false: no title bar or frame
    bool transparent = false;  // the page paints the whole window, background included
    // A script of the window's own, run at document start after the bridge
    // (so it may use window.__TOLM__), in the program's own pages only.
    std::string init_script = {};
};

class App {
  public:
    virtual ~App() = default;

    // Managed state, one value per type for the life of the process.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(states_mutex_);
        states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    }
    template <class T>
    bool is_managed() const {
        std::lock_guard lock(states_mutex_);
        return states_.count(std::type_index(typeid(T))) != 0;
    }
    // The state of type T, made by `make` when none is managed yet (so a
    // program and each test get their own). `make` runs under the states'
    // lock: it must not reach other states.
    template <class T, class Make>
    std::shared_ptr<T> managed(Make make) {
        std::lock_guard lock(states_mutex_);
        const std::type_index key(typeid(T));
        auto it = states_.find(key);
        if (it == states_.end()) it = states_.emplace(key, std::shared_ptr<T>(make())).first;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }
    template <class T>
    std::shared_ptr<T> managed() {
        return managed<T>([] { return std::make_shared<T>(); });
    }
    // Reading a state before it is managed is a programming error.
    template <class T>
    T& state() const {
        std::lock_guard lock(states_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) throw std::logic_error("state read before it was managed");
        return *std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // Sends `event` with `payload` to every window (no target) or to the
    // window with that label. Callable from any thread; false when the event
    // name is invalid or the main loop is gone.
    virtual bool emit(std::string_view event, const Json& payload,
                      std::optional<std::string> target = std::nullopt) = 0;

    // The window with this label, if it exists. Main thread only.
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;

    // Opens a window made from `spec` once the program runs (main thread
    // only). Nothing when its label is taken or windows cannot be made.
    virtual std::shared_ptr<Window> open_window(const WindowSpec& spec) {
        (void)spec;
        return nullptr;
    }

    // Runs `job` on the main thread. Callable from any thread; false when
    // the main loop is gone (the job is dropped).
    virtual bool post_main(std::function<void()> job) = 0;

    // Asks the event loop to end with this status. An exit the program asks
    // for itself carries a status and is never held back.
    virtual void exit(int status) = 0;

    // Native listeners of an event name. Every event sent with `emit` (and
    // the events the platform facilities raise, such as opened deep links)
    // reaches them on the thread that emitted it; page-to-page events do not.
    using Listener = std::function<void(const Json& payload)>;
    void listen(std::string event, Listener listener) {
        std::lock_guard lock(listeners_mutex_);
        listeners_[std::move(event)].push_back(std::move(listener));
    }

    // The command-line arguments the program was started with, without the
    // program's own name.
    const std::vector<std::string>& launch_args() const { return launch_args_; }

  protected:
    void notify_listeners(std::string_view event, const Json& payload) {
        std::vector<Listener> targets;
        {
            std::lock_guard lock(listeners_mutex_);
            auto it = listeners_.find(std::string(event));
            if (it == listeners_.end()) return;
            targets = it->second;
        }
        for (auto& l : targets) l(payload);
    }

    mutable std::mutex states_mutex_;
    std::unordered_map<std::type_index, std::any> states_;
    std::mutex listeners_mutex_;
    std::unordered_map<std::string, std::vector<Listener>> listeners_;
    std::vector<std::string> launch_args_;
};

// Whether `name` may name an event: letters, digits, '-', '/', ':' and '_',
// not empty.
inline bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace tolm::platform
