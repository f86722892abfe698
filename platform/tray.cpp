#include "platform/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "base/child.h"
#include "platform/runtime.h"
#include "platform/tray_internal.h"

namespace tolm::platform::tray {

namespace {

// The few entry points of the app-indicator library, loaded at run time so
// the program starts (and can say why the tray failed) where it is missing.
struct IndicatorApi {
    using New = void* (*)(const char* id, const char* icon_name, int category);
    using SetStatus = void (*)(void* indicator, int status);
    using SetMenu = void (*)(void* indicator, GtkMenu* menu);
    using SetLabel = void (*)(void* indicator, const char* label, const char* guide);
    using SetTitle = void (*)(void* indicator, const char* title);
    using SetIconThemePath = void (*)(void* indicator, const char* path);
    using SetIconFull = void (*)(void* indicator, const char* icon_name, const char* desc);

    New create = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetLabel set_label = nullptr;
    SetTitle set_title = nullptr;
    SetIconThemePath set_icon_theme_path = nullptr;
    SetIconFull set_icon_full = nullptr;
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
const std::vector<std::string> kLibraries = {"libayatana-appindicator3.so.1",
                                             "libappindicator3.so.1"};
// Shown when the configuration gives no window icon.
constexpr const char* kFallbackIcon = "audio-input-microphone";

template <class F>
bool bind(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

std::expected<IndicatorApi, std::string> load_api(const std::vector<std::string>& libraries) {
    std::string errors;
    for (const auto& lib_name : libraries) {
        const char* name = lib_name.c_str();
        void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = dlerror();
            if (!errors.empty()) errors += "; ";
            errors += e != nullptr ? e : name;
            continue;
        }
        IndicatorApi api;
        bool ok = bind(lib, "app_indicator_new", api.create) &&
                  bind(lib, "app_indicator_set_status", api.set_status) &&
                  bind(lib, "app_indicator_set_menu", api.set_menu);
        // Optional: older builds lack some of these; the icon still works.
        bind(lib, "app_indicator_set_label", api.set_label);
        bind(lib, "app_indicator_set_title", api.set_title);
        bind(lib, "app_indicator_set_icon_theme_path", api.set_icon_theme_path);
        bind(lib, "app_indicator_set_icon_full", api.set_icon_full);
        if (ok) return api;
        if (!errors.empty()) errors += "; ";
        errors += std::string(name) + " lacks the indicator functions";
        dlclose(lib);
    }
    return std::unexpected("no tray library could be loaded (" + errors + ")");
}

struct Tray {
    IndicatorApi api;
    void* indicator = nullptr;
    GtkWidget* menu = nullptr;
    // Heap-held so the menu rows can point at it across menu rebuilds.
    std::unique_ptr<MenuHandler> on_select;
};

// Main thread only, like every GTK call.
Tray* g_tray = nullptr;
// No indicator library loaded: there is no tray to hide the window into.
std::atomic<bool> g_no_library{false};

void on_row_activate(GtkMenuItem* item, gpointer data) {
    auto* handler = static_cast<const MenuHandler*>(data);
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tolm-row-id"));
    if (handler != nullptr && *handler && id != nullptr) (*handler)(id);
}

bool is_separator(const MenuItem& item) {
    return item.id.empty() && item.label.empty() && item.children.empty();
}

// "Ctrl+Shift+Space" as a key and its modifiers; false when it names none.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
    key = 0;
    mods = static_cast<GdkModifierType>(0);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start + 1);
        if (plus == std::string::npos) plus = text.size();
        std::string part = text.substr(start, plus - start);
        const bool last = plus >= text.size();
        if (!last) {
            if (part == "Ctrl" || part == "CmdOrCtrl") {
                mods = static_cast<GdkModifierType>(mods | GDK_CONTROL_MASK);
            } else if (part == "Shift") {
                mods = static_cast<GdkModifierType>(mods | GDK_SHIFT_MASK);
            } else if (part == "Alt") {
                mods = static_cast<GdkModifierType>(mods | GDK_MOD1_MASK);
            } else {
                return false;
            }
        } else if (part.size() == 1) {
            key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(part[0])));
        } else {
            for (auto& c : part) c = g_ascii_tolower(c);
            key = gdk_keyval_from_name(part.c_str());
        }
        start = plus + 1;
    }
    return key != 0 && key != GDK_KEY_VoidSymbol;
}

void append_rows(GtkMenuShell* shell, const std::vector<MenuItem>& items,
                 const MenuHandler* on_select, GtkAccelGroup* accels) {
    for (const auto& item : items) {
        GtkWidget* row = nullptr;
        if (is_separator(item)) {
            row = gtk_separator_menu_item_new();
        } else if (item.checkable) {
            row = gtk_check_menu_item_new_with_label(item.label.c_str());
            // Setting the state activates the row: do it before connecting.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(row), item.checked);
        } else {
            row = gtk_menu_item_new_with_label(item.label.c_str());
        }
        if (!is_separator(item)) {
            gtk_widget_set_sensitive(row, item.enabled);
            if (!item.children.empty()) {
                GtkWidget* sub = gtk_menu_new();
                append_rows(GTK_MENU_SHELL(sub), item.children, on_select, accels);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(row), sub);
            } else {
                g_object_set_data_full(G_OBJECT(row), "tolm-row-id", g_strdup(item.id.c_str()),
                                       g_free);
                g_signal_connect(row, "activate", G_CALLBACK(on_row_activate),
                                 const_cast<MenuHandler*>(on_select));
            }
            guint key = 0;
            GdkModifierType mods{};
            if (!item.accelerator.empty() && parse_accelerator(item.accelerator, key, mods)) {
                // Shown beside the label and exported with the menu; the
                // menu is never focused, so the keys themselves do nothing.
                gtk_widget_add_accelerator(row, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
            }
        }
        gtk_menu_shell_append(shell, row);
    }
}

}  // namespace

namespace detail {

GtkWidget* build_menu(const std::vector<MenuItem>& items, const MenuHandler* on_select) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    append_rows(GTK_MENU_SHELL(menu), items, on_select, accels);
    // The rows' labels listen to the group until they go, and a destroyed
    // menu lets go of its group before its rows: the menu keeps a reference
    // of its own until it is freed.
    g_object_set_data_full(G_OBJECT(menu), "tolm-accels", accels, g_object_unref);
    gtk_widget_show_all(menu);
    return menu;
}

std::expected<void, std::string> load_indicator(const std::vector<std::string>& libraries) {
    auto api = load_api(libraries);
    if (!api) return std::unexpected(api.error());
    return {};
}

bool probe_host() {
    child::Command gdbus;
    gdbus.program = "gdbus";
    gdbus.args = {"call",
                  "--session",
                  "--dest",
                  "org.freedesktop.DBus",
                  "--object-path",
                  "/org/freedesktop/DBus",
                  "--method",
                  "org.freedesktop.DBus.NameHasOwner",
                  "org.kde.StatusNotifierWatcher"};
    child::Limits limits;
    limits.timeout = kProbeLimit;
    limits.max_output = 4096;
    auto run = child::run(gdbus, limits);
    // Only a bus that says so counts as a host. Guessing one would let
    // closing the window hide it on a desktop with no icon to come back by.
    if (run.kind != child::Outcome::Kind::Exited || run.status != 0) return false;
    return run.output.find("true") != std::string::npos;
}

}  // namespace detail

std::expected<void, std::string> create(const std::string& id, const std::string& icon_path,
                                        MenuHandler on_select) {
    if (g_tray != nullptr) {
        *g_tray->on_select = std::move(on_select);
        return {};
    }
    auto api = load_api(kLibraries);
    if (!api) {
        g_no_library.store(true);
        return std::unexpected(api.error());
    }

    std::string icon_name = kFallbackIcon;
    std::string theme_path;
    if (!icon_path.empty()) {
        std::filesystem::path p(icon_path);
        if (p.has_parent_path()) {
            // The indicator takes icon names: a file is named by its stem
            // inside a theme path made of its folder.
            theme_path = p.parent_path().string();
            icon_name = p.stem().string();
        } else {
            icon_name = icon_path;
        }
    }

    void* indicator = api->create(id.c_str(), icon_name.c_str(), kCategoryApplicationStatus);
    if (indicator == nullptr) return std::unexpected("the tray icon could not be created");
    if (!theme_path.empty() && api->set_icon_theme_path != nullptr) {
        api->set_icon_theme_path(indicator, theme_path.c_str());
        if (api->set_icon_full != nullptr) {
            api->set_icon_full(indicator, icon_name.c_str(), TOLM_PRODUCT_NAME);
        }
    }
    if (api->set_title != nullptr) api->set_title(indicator, TOLM_PRODUCT_NAME);
    api->set_status(indicator, kStatusActive);

    auto* tray = new Tray;
    tray->api = *api;
    tray->indicator = indicator;
    tray->on_select = std::make_unique<MenuHandler>(std::move(on_select));
    g_tray = tray;
    // The answer is wanted when the main window closes, on the main thread:
    // ask the bus now, off it.
    runtime::spawn_blocking([] { (void)host_present(); });
    // An indicator needs a menu before some hosts show it.
    return set_menu({});
}

std::expected<void, std::string> set_menu(const std::vector<MenuItem>& items) {
    if (g_tray == nullptr) return {};
    GtkWidget* menu = detail::build_menu(items, g_tray->on_select.get());
    if (menu == nullptr) return std::unexpected("the tray menu could not be built");
    g_tray->api.set_menu(g_tray->indicator, GTK_MENU(menu));
    if (g_tray->menu != nullptr) {
        gtk_widget_destroy(g_tray->menu);
        g_object_unref(g_tray->menu);
    }
    g_tray->menu = menu;
    return {};
}

void set_title(const std::string& title) {
    if (g_tray == nullptr) return;
    if (g_tray->api.set_label != nullptr)
        g_tray->api.set_label(g_tray->indicator, title.c_str(), "");
    if (g_tray->api.set_title != nullptr) {
        g_tray->api.set_title(g_tray->indicator, title.empty() ? TOLM_PRODUCT_NAME : title.c_str());
    }
}

bool exists() { return g_tray != nullptr; }

bool library_missing() { return g_no_library.load(); }

bool host_present() {
    if (g_no_library.load()) return false;
    static std::once_flag once;
    static bool present = false;
    std::call_once(once, [] { present = detail::probe_host(); });
    return present;
}

}  // namespace tolm::platform::tray
