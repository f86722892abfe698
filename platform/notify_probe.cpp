/*
 * Asks the bus daemon, not the notification service itself, first whether the name has an owner
 * now and, failing that, whether the bus could start one, so probing neither shows anything nor
 * launches the service.
 */
#include "platform/notify_probe.h"

#include <gio/gio.h>

#include <cstring>

#include "platform/gobject_holder.h"

namespace tolm::platform::notify {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";

// Blocks up to 2000 ms and gives null on any error, which the caller takes as "no". A floating
// `args` is consumed by the call.
GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

}  // namespace

bool service_reachable() {
    auto bus = gobj::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    bool found = false;
    if (gobj::Variant owned{call_bus(bus.get(), "NameHasOwner", g_variant_new("(s)", kName))}) {
        gboolean has = FALSE;
        g_variant_get(owned.get(), "(b)", &has);
        found = has;
    }
    if (!found) {
        if (gobj::Variant names{call_bus(bus.get(), "ListActivatableNames", nullptr)}) {
            GVariantIter* iter = nullptr;
            const char* name = nullptr;
            g_variant_get(names.get(), "(as)", &iter);
            gobj::VariantIter each(iter);
            // "&s" borrows each string from `names`, so nothing is freed per step.
            while (g_variant_iter_loop(each.get(), "&s", &name))
                if (std::strcmp(name, kName) == 0) found = true;
        }
    }
    return found;
}

}  // namespace tolm::platform::notify
