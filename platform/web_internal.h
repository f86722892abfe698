#pragma once
// The pieces of the web application that share GTK and WebKit types: the
// window with its view, the web context, the asset scheme and the bridge.
// webview.cpp assembles them into the application object.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webview.h"

namespace tolm::platform::web {

// One native window with its web view and its bridge key.
class WebWindow final : public Window {
  public:
    WebWindow(WindowSpec spec, std::string key) : spec_(std::move(spec)), key_(std::move(key)) {}

    std::string label() const override { return spec_.label; }
    bool show() override;
    bool hide() override;
    bool set_focus() override;
    bool minimize() override;
    bool unminimize() override;
    bool close() override;
    std::optional<bool> is_minimized() const override;
    std::optional<bool> is_visible() const override;
    bool set_theme_dark(bool dark) override;
    bool start_dragging();

    bool alive() const { return gtk_ != nullptr && !destroyed_; }
    const std::string& key() const { return key_; }
    const WindowSpec& spec() const { return spec_; }
    // The address the view shows now, empty when it shows nothing.
    std::string uri() const;
    // The events a page in this window has listened for. A reloaded page
    // keeps the names of the one before: sending it an event it does not
    // listen for costs a little and loses nothing.
    void listen(std::string event) { listened_.insert(std::move(event)); }
    bool listens(std::string_view event) const { return listened_.find(event) != listened_.end(); }

    GtkWidget* gtk_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool destroyed_ = false;

  private:
    WindowSpec spec_;
    std::string key_;
    std::set<std::string, std::less<>> listened_;
};

// Whether `uri` is one of the program's own pages (served from `origin`).
bool own_page(const std::string& origin, const char* uri);

// Whether `url`'s scheme is one a page may hand to the system opener.
bool opener_scheme(const std::vector<std::string>& schemes, const std::string& url);

// What a window's signals reach in the application, on the main thread.
class WindowHost {
  public:
    virtual ~WindowHost() = default;
    virtual void bridge_message(const std::string& label, JSCValue* value,
                                WebKitScriptMessageReply* reply) = 0;
    virtual void window_event(const std::string& label, WindowEvent event) = 0;
    virtual void window_destroyed(const std::string& label) = 0;
};

// The one web context every window shares: website data under the
// configured folder (ephemeral without one), the asset scheme, automation
// when asked for. `automation_view` answers the automation session's
// request for a view.
WebKitWebContext* make_context(const WebConfig& config, bool automation,
                               std::function<WebKitWebView*()> automation_view);

// The bundle is served straight from the program's read-only image. WebKit
// keeps its own copy of every answer, and each lookup touches key names
// spread over the whole bundle (the kernel maps their neighbours too), so
// after start-up the bundle's pages would only add megabytes to our resident
// memory. Once the first page is up they are dropped, and again a moment
// after each later burst of requests; the file cache still holds them.
class BundlePages {
  public:
    using Extent = std::pair<std::uintptr_t, std::uintptr_t>;  // [first, second)

    void set_prefix(std::string prefix);  // before any other call

    // Drops the pages now and arms `served`. Any thread: the first page may
    // be declared up by a worker.
    void drop_and_keep_dropping();

    // Main thread, after serving: drops the pages again 2 s later.
    void served();

    // Drops whole pages of the entries under the prefix, only where every
    // one of them lies in a read-only segment of the program itself (they
    // come back unchanged from the file; a bundle loaded into the heap must
    // never be touched). Answers the bytes dropped.
    std::size_t drop();

  private:
    std::string prefix_;
    std::mutex mutex_;
    bool extent_known_ = false;
    std::optional<Extent> extent_;
    std::atomic<bool> armed_{false};
    bool pending_ = false;  // main thread only
};

// Serves the front-end bundle under the configured scheme on `context`.
void register_asset_scheme(WebKitWebContext* context, const WebConfig& config);

// Builds a window and its view from `spec`, loads its page, and shows it
// unless `spec.visible` is false. Its signals reach `host`, which outlives it.
std::shared_ptr<WebWindow> make_window(GtkApplication* gapp, WebKitWebContext* context,
                                       const WebConfig& config, const WindowSpec& spec,
                                       bool automation, WindowHost& host);

// What a bridge message may reach in the application.
class BridgeHost {
  public:
    virtual ~BridgeHost() = default;
    virtual std::shared_ptr<WebWindow> bridge_window(const std::string& label) = 0;
    virtual bool deliver_to_pages(std::string event, const Json& payload,
                                  std::optional<std::string> target) = 0;
    virtual bool post_main(std::function<void()> job) = 0;
    virtual void invoke(std::string name, Json args, std::string window, InvokeReply reply) = 0;
    // The window's page reached DOMContentLoaded.
    virtual void page_ready(const std::string& label) = 0;
    // A page of `window` listens for `event` from now on.
    virtual void page_listens(WebWindow& window, std::string event) = 0;
};

// Answers one message a page posted on the bridge.
void handle_bridge_message(BridgeHost& host, const WebConfig& config, const std::string& label,
                           JSCValue* value, WebKitScriptMessageReply* reply);

}  // namespace tolm::platform::web
