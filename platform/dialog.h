#pragma once
// The native open-file dialog (GtkFileChooserNative), shown on the main loop
// and waited for from another thread.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/app.h"

namespace tolm::platform::dialog {

struct OpenFile {
    std::string title;
    std::string filter_name;
    std::string extension;                    // matched in any case: "zip" also shows "Export.ZIP"
    std::optional<std::string> parent_label;  // the window it belongs to, when it exists
};

// The filter pattern for `extension` in any case ("*.[zZ][iI][pP]").
std::string any_case_pattern(const std::string& extension);

// Shows the dialog and blocks until the member answers; never call it on
// the main thread. The chosen file, none when cancelled or when the choice
// is no local file, or a text when the dialog could not be shown (the main
// loop is gone, or ends while the dialog is open).
std::expected<std::optional<std::filesystem::path>, std::string> pick_file(App& app,
                                                                           const OpenFile& spec);

}  // namespace tolm::platform::dialog
