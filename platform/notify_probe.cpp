#include "platform/notify_probe.h"

#include <gio/gio.h>

#include <cstring>

namespace tolm::platform::notify {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";

GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

}  // namespace

bool service_reachable() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    bool found = false;
    if (GVariant* owned = call_bus(bus, "NameHasOwner", g_variant_new("(s)", kName))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        found = has;
        g_variant_unref(owned);
    }
    if (!found) {
        if (GVariant* names = call_bus(bus, "ListActivatableNames", nullptr)) {
            GVariantIter* iter = nullptr;
            const char* name = nullptr;
            g_variant_get(names, "(as)", &iter);
            while (g_variant_iter_loop(iter, "&s", &name))
                if (std::strcmp(name, kName) == 0) found = true;
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    g_object_unref(bus);
    return found;
}

}  // namespace tolm::platform::notify
