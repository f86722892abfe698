#pragma once
// Saving a transcript the page hands over as a new text file in the member's
// Downloads folder. An existing file is never overwritten: a taken name gets
// a number.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::transcript_export {

// The file name for a suggestion: a trailing ".txt" dropped, everything but
// ASCII letters, digits, "_", "-" and "." turned into "-", "-" and "."
// trimmed at both ends, at most 80 characters, "transcript" when nothing is
// left, then ".txt".
std::string safe_file_name(std::string_view suggested);

// Opens a folder in the desktop's file manager; failures are the caller's to
// ignore.
using FolderOpener = std::function<void(const std::filesystem::path&)>;

// Writes `text` unchanged into home/Downloads under the safe name (numbered
// "name (n).txt" from 2 to 999 when taken), opens the folder and returns the
// saved file's name. `home` is the member's home folder, if there is one.
std::expected<std::string, std::string> save_to_downloads(
    const std::optional<std::filesystem::path>& home, std::string_view suggested,
    std::string_view text, const FolderOpener& open_folder);

}  // namespace tolm::transcript_export
