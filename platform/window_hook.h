#pragma once
// What the window layer's own facilities (the recorder pill) reach of the
// web application's windows: making one while the program runs, and the
// GTK widgets of one that exists. Platform code only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/webview.h"

namespace tolm::platform::hook {

struct NativeWindow {
    std::shared_ptr<Window> window;
    GtkWindow* gtk = nullptr;
    WebKitWebView* view = nullptr;
};

// Makes a window of the running application from `spec` (shown only when
// its `visible` flag asks), with `init_script` run at document start after the
// bridge, and, when `transparent`, an RGBA visual, no frame and a view that
// draws no background. None when the label is taken or the program is not
// running.
std::optional<NativeWindow> make_runtime_window(App& app, const WindowSpec& spec,
                                                const std::string& init_script, bool transparent);

// The widgets of a window the application made; none once it is gone.
std::optional<NativeWindow> native_window(const std::shared_ptr<Window>& window);

}  // namespace tolm::platform::hook
