#include "platform/notify.h"

#include <glib.h>
#include <libnotify/notify.h>

#include <cstring>
#include <mutex>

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
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c != nullptr; c = c->next) {
        if (c->data != nullptr &&
            std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) {
            markup = true;
        }
    }
    g_list_free_full(caps, g_free);
    return markup;
}

// D-Bus carries only valid UTF-8: a text cut in the middle of a character
// would make the whole call fail, so broken bytes become U+FFFD instead.
std::string valid_utf8(const std::string& text) {
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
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

    NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    if (n == nullptr) return false;
    GError* error = nullptr;
    bool shown = notify_notification_show(n, &error);
    if (error != nullptr) g_error_free(error);
    // The client library delivers the service's signals for this
    // notification on the main loop; releasing it there means no signal
    // handler can run on a notification another thread just freed.
    g_idle_add(
        [](gpointer data) -> gboolean {
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        },
        n);
    return shown;
}

}  // namespace tolm::platform::notify
