#pragma once
// The tray icon on the StatusNotifier / app-indicator protocol, with the
// indicator library loaded at run time (ayatana first, then the older one).
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tolm::platform::tray {

// One row of the tray menu. A row with children is a submenu; an empty
// label with no id is a separator.
struct MenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
    bool checkable = false;
    std::vector<MenuItem> children;
    // Shown beside the label, as "Ctrl+Shift+Space" or "Ctrl+Q"; empty: none.
    std::string accelerator = {};
};

using MenuHandler = std::function<void(const std::string& id)>;

// Builds the icon. Main thread only.
std::expected<void, std::string> create(const std::string& id, const std::string& icon_path,
                                        MenuHandler on_select);
// Replaces the whole menu. Main thread only.
std::expected<void, std::string> set_menu(const std::vector<MenuItem>& items);
// Whether the icon was made.
bool exists();
// Whether `create` failed because no indicator library could be loaded.
bool library_missing();
// The text shown beside the icon where the host supports it.
void set_title(const std::string& title);

// Whether a StatusNotifier host answers on the session bus, asked once;
// false when the bus cannot be asked or no indicator library loaded, since
// then there may be no icon to come back by.
bool host_present();

}  // namespace tolm::platform::tray
