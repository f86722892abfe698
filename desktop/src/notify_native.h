#pragma once
// Desktop notifications that never make their caller wait: each one is shown
// from a short-lived thread of its own.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/app.h"

namespace tolm {

// What clicking a notification would do. Callers build it; on this platform
// notifications carry no action, so the value is accepted and dropped.
namespace native_action {
struct Meeting {
    std::string meeting_id;
    std::optional<std::string> join_url;
    bool flag = false;
};
struct CallEnded {
    std::optional<std::uint64_t> countdown_secs;
};
struct CallSwitching {
    std::optional<std::uint64_t> countdown_secs;
};
struct StorySources {
    std::string text;
};
struct SwitchFailed {};
struct CaptureProblem {};
}  // namespace native_action

using NativeAction = std::variant<native_action::Meeting, native_action::CallEnded,
                                  native_action::CallSwitching, native_action::StorySources,
                                  native_action::SwitchFailed, native_action::CaptureProblem>;

// The notification service as a managed state, placed on the application at
// start-up. `show` blocks until the service answers and reports whether the
// notification was shown.
struct Notifier {
    std::function<bool(const std::string& title, const std::string& body)> show;
};

// Manages a Notifier backed by the desktop notification service.
void manage_desktop_notifier(platform::App& app);

// Shows a notification without waiting: copies the texts, starts one
// detached thread and returns. A notification that cannot be shown is
// dropped in silence. When the thread cannot start, the notification is
// dropped with one line on standard error; the program goes on.
void notify_native(platform::App& app, std::string title, std::string body, NativeAction action);

namespace notify_detail {
// Starts `job` on a detached thread, or says why it could not.
using ThreadStarter = std::function<std::expected<void, std::string>(std::function<void()> job)>;
std::expected<void, std::string> start_detached(std::function<void()> job);

void notify_native_with(platform::App& app, std::string title, std::string body,
                        NativeAction action, const ThreadStarter& start_thread);
}  // namespace notify_detail

}  // namespace tolm
