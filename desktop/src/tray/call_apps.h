#pragma once
// Known call apps, the call-detection switches the pages push, the
// call-related notifications' texts and the opening of a meeting link.
#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock_recover.h"
#include "platform/app.h"

namespace tolm::call_apps {

enum class CallKind { Meeting, Huddle, Call, Browser };
std::string_view kind_name(CallKind kind);

struct CallApp {
    std::string id;
    std::string name;
    CallKind kind;
    bool operator==(const CallApp&) const = default;
};

// The table of known apps, in order.
const std::vector<CallApp>& list_call_apps();

// The table row a reported app id stands for: trimmed, aliases followed,
// a ".helper" suffix cut, compared ignoring ASCII case.
std::optional<CallApp> call_app(std::string_view id);

// Call detection, stored as the pages push it; nothing on this desktop
// detects calls, so nothing reads it yet. Managed.
struct CallDetection {
    std::atomic<bool> enabled{false};
    Guarded<std::optional<std::set<std::string>>> muted;
    // The app of the call in progress the member is asked about.
    Guarded<std::optional<CallApp>> ask_in_progress;
};
CallDetection& call_detection(platform::App& app);

// Notification texts: {title, body}.
struct Texts {
    std::string title;
    std::string body;
};
Texts call_ended_texts(std::uint32_t seconds, bool absent);
Texts call_switching_texts(std::uint32_t seconds, std::string_view title);
Texts switch_failed_texts(std::string_view saved_title);

namespace call_link {
// The meeting app's own link for a web meeting link, when one can be built.
std::optional<std::string> native_link(std::string_view url);
bool is_zoom_host(std::string_view host);
// Whether the desktop has a handler for a native link's scheme: never here.
bool has_handler(std::string_view link);
// What to try, in order: a native link with a handler, then the link itself.
std::vector<std::string> open_targets(std::string_view url);
}  // namespace call_link

using Opener = std::function<std::expected<void, std::string>(const std::string& url)>;

// Opens a meeting link: "not a call link", "nothing to open", or the
// opener's last error.
std::expected<void, std::string> open_call_url_with(std::string_view url, const Opener& open);
// The same through the desktop's URL opener.
std::expected<void, std::string> open_call_url(std::string_view url);

}  // namespace tolm::call_apps
