#pragma once
// Start on login through a freedesktop autostart entry: writing the entry
// switches it on, removing it switches it off.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::login_startup {

struct Status {
    bool supported = false;
    bool enabled = false;
    bool requires_approval = false;
    bool status_unknown = false;
    nlohmann::ordered_json to_json() const;
};

// The program path quoted for an Exec line; none when it cannot be held.
std::optional<std::string> desktop_exec(std::string_view path);

// The entry's whole text for a program path with an Exec value.
std::string entry_text(std::string_view exec);

namespace autostart {
// <config root>/autostart/<app id>.desktop; none without a home folder.
std::optional<std::filesystem::path> entry();
}  // namespace autostart

namespace xdg_autostart {
std::expected<void, std::string> set_at(const std::filesystem::path& entry,
                                        std::string_view program, bool enabled);
bool is_on_at(const std::filesystem::path& entry, std::string_view program);
}  // namespace xdg_autostart

// The running package image, else the running executable.
std::optional<std::string> program_path();

std::expected<Status, std::string> set_login_startup(bool enabled);
Status login_startup_status();

}  // namespace tolm::login_startup
