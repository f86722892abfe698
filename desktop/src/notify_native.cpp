#include "notify_native.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/notify.h"

namespace tolm {

void manage_desktop_notifier(platform::App& app) {
    app.manage(std::make_shared<Notifier>(Notifier{platform::notify::show}));
}

namespace notify_detail {

std::expected<void, std::string> start_detached(std::function<void()> job) {
    try {
        std::thread(std::move(job)).detach();
        return {};
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

void notify_native_with(platform::App& app, std::string title, std::string body,
                        NativeAction action, const ThreadStarter& start_thread) {
    (void)action;  // notifications carry no click action here
    if (!app.is_managed<Notifier>()) return;
    // The thread holds its own copy of the service, so it never reaches back
    // into the application object while the program winds down.
    auto show = app.state<Notifier>().show;
    if (!show) return;
    auto started =
        start_thread([show = std::move(show), title = std::move(title), body = std::move(body)] {
            try {
                show(title, body);
            } catch (...) {
                // A notification that fails is dropped; nothing else may end.
            }
        });
    if (!started) {
        std::fprintf(stderr, "[tolm] notification dropped: could not start its thread: %s\n",
                     started.error().c_str());
    }
}

}  // namespace notify_detail

void notify_native(platform::App& app, std::string title, std::string body, NativeAction action) {
    notify_detail::notify_native_with(app, std::move(title), std::move(body), std::move(action),
                                      notify_detail::start_detached);
}

}  // namespace tolm
