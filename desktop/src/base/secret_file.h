#pragma once
// Small secret files (the sign-in token's fallback, the capture store's key
// file) in the private `secrets` folder of the data directory: folder 0700,
// files 0600, written atomically, never read through a link.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::secret_file {

// The secrets folder, or nothing when no home folder is known. Not created.
std::optional<std::filesystem::path> dir();

// What `read` takes at most unless told: a secret is a token or a key.
inline constexpr std::size_t kMaxSecretFile = 64 * 1024;

// The file's text with white space trimmed at both ends; nothing when the
// path is missing, not a regular file (a link included), unreadable, larger
// than `max_bytes` (never read then), not UTF-8 or blank.
std::optional<std::string> read(const std::filesystem::path& folder, std::string_view name,
                                std::size_t max_bytes = kMaxSecretFile);

// Creates the folder (0700, re-tightened when looser) and writes the bytes
// through a temporary file, fsync and rename. A folder that is a link or not
// a folder fails with "the secrets folder is not a plain directory".
std::expected<void, std::string> write(const std::filesystem::path& folder, std::string_view name,
                                       std::string_view bytes);

// Deletes the file. A missing file is no error; any other failure is
// reported so that callers that must not leave a secret behind can act.
std::expected<void, std::string> remove(const std::filesystem::path& folder, std::string_view name);

// The data directory: XDG_DATA_HOME when absolute, else ~/.local/share,
// followed by the application identifier. Nothing without a home folder.
std::optional<std::filesystem::path> data_dir();

}  // namespace tolm::secret_file
