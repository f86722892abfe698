/*
 * Loads icon images from the resources built into the program, either as the default icons of GTK
 * windows or as raw bytes for a caller. An image that cannot be found is left out or reported as
 * nothing.
 */
#include "platform/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/gobject_holder.h"

namespace tolm::platform::app_icon {

void set_window_default() {
    GList* list = nullptr;
    for (const char* name : kWindowIcons) {
        const std::string path = std::string(kIconFolder) + name;
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
            list = g_list_append(list, icon);
        }
    }
    if (list == nullptr) return;
    gtk_window_set_default_icon_list(list);
    // GTK keeps its own references to the icons, so the list and the references taken while
    // loading are released here.
    g_list_free_full(list, g_object_unref);
}

std::optional<std::string> png(const char* name) {
    const std::string path = std::string(kIconFolder) + name;
    gobj::Bytes bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data, size);
}

}  // namespace tolm::platform::app_icon
