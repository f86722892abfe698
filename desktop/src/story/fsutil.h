#pragma once
// The one way the program writes its own state files and makes its private
// folders: temporary file beside the target, fsync, rename, fsync the folder;
// files 0600, folders 0700, and a link where a folder is expected refused.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tolm::fsutil {

// Creates `dir` and any missing parents with mode 0700. An existing `dir`
// must be a real folder (not a link) owned by this user; looser modes are
// tightened to 0700. Parents that already exist are left as they are.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Writes `bytes` to `path` atomically: a fresh temporary file (exclusive,
// never following links) in the same folder, fsync, rename over the target,
// fsync of the folder. The folder must exist. Error text is the system's.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes, mode_t mode = 0600);

// Reads a whole file. With `nofollow`, a link at `path` is refused (ELOOP).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      bool nofollow = false);

// Writes every byte to `fd`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes);

// The system's text for an errno value, as strerror gives it.
std::string errno_text(int err);

}  // namespace tolm::fsutil
