#include "platform/notify.h"

#include <glib.h>
#include <libnotify/notify.h>

#include <cstring>
#include <mutex>

#include "platform/gobject_holder.h"

namespace tolm::platform::notify {

namespace {

// libnotify keeps one process-wide connection and is not documented as safe
// to call from several threads at once; notifications come from threads of
// their own, so every call goes through this lock.
std::mutex notify_mutex;

void drop_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool ensure_initialised() {
    if (notify_is_initted()) return true;
    // A notification that cannot be shown is dropped in silence: the client
    // library's own warnings (no service on the bus) stay off standard error.
    g_log_set_handler("libnotify",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      drop_log, nullptr);
    return notify_init(TOLM_PRODUCT_NAME);
}

bool server_wants_markup() {
    gobj::TextList caps(notify_get_server_caps());
    bool markup = false;
    for (GList* c = caps.get(); c != nullptr; c = c->next) {
        if (c->data != nullptr &&
            std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) {
            markup = true;
        }
    }
    return markup;
}

// D-Bus carries only valid UTF-8: a text cut in the middle of a character
// would make the whole call fail, so broken bytes become U+FFFD instead.
std::string valid_utf8(const std::string& text) {
    gobj::Text fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return std::string(fixed.get());
}

}  // namespace

std::string escape_markup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool show(const std::string& title, const std::string& body) {
    std::lock_guard lock(notify_mutex);
    if (!ensure_initialised()) return false;

    std::string summary = valid_utf8(title);
    std::string text = valid_utf8(body);
    if (server_wants_markup()) text = escape_markup(text);

    auto n = gobj::adopt(notify_notification_new(summary.c_str(), text.c_str(), nullptr));
    if (!n) return false;
    GError* error = nullptr;
    bool shown = notify_notification_show(n.get(), &error);
    gobj::Error dropped(error);
    // The client library delivers the service's signals for this
    // notification on the main loop; releasing it there means no signal
    // handler can run on a notification another thread just freed.
    g_idle_add(
        [](gpointer data) -> gboolean {
            gobj::Ref<NotifyNotification> last(static_cast<NotifyNotification*>(data));
            return G_SOURCE_REMOVE;
        },
        n.release());
    return shown;
}

}  // namespace tolm::platform::notify
