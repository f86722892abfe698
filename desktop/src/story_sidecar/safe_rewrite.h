#pragma once
// Reading and replacing the coding agents' own files. A change keeps the old
// contents in a backup beside the file, lands in one rename, refuses files it
// must not replace, and is dropped when someone else changed the file while
// it was being prepared.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::story_sidecar {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kFileCap = 64ull << 20;

// The file's text: a regular file (links followed) of at most kFileCap
// bytes holding UTF-8. Nothing otherwise.
std::optional<std::string> read_capped(const fs::path& path);

// Replaces whatever file is at `path` with a fresh 0600 file (exclusive,
// never through a link) holding `text`, then sets `mode` when asked and
// flushes it to disk. The error is the system's text.
std::expected<void, std::string> write_new(const fs::path& path, std::string_view text,
                                           bool set_mode, mode_t mode);

// The system's text for an error number, with the number.
std::string system_text(int err);

using Edit = std::function<std::expected<std::string, std::string>(const std::string& text)>;

// Changes `path` through `edit` (see the header comment). `default_text`
// stands in for a missing file; without it a missing file is left missing.
std::expected<void, std::string> rewrite(const fs::path& path,
                                         const std::optional<std::string>& default_text,
                                         const Edit& edit);

// Creates `dir` and its missing parents with mode 0777 before the mask.
std::expected<void, std::string> make_dirs(const fs::path& dir);

}  // namespace tolm::story_sidecar
