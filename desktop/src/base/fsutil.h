#pragma once
// The one way the program writes its own state files and makes its private
// folders: temporary file beside the target, fsync, rename, fsync the folder;
// files 0600, folders 0700, and a link where a folder is expected refused.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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

// The name of the file a temporary of `write_file_atomic` was to become:
// "NAME" for ".NAME.tmp-" and its random suffix; nothing for any other name.
std::optional<std::string> temporary_target(std::string_view name);

// Removes from `folder` the temporaries of `write_file_atomic` whose target
// `mine` claims and that nothing has written to for longer than
// `older_than`. A write that died between creating its temporary and the
// rename leaves one behind for good; one still in progress keeps its own,
// since it is fresh. A link in such a name is removed, never followed; a
// folder stays. Errors are ignored: the sweep is housekeeping.
void sweep_temporaries(const std::filesystem::path& folder,
                       const std::function<bool(std::string_view target)>& mine,
                       std::chrono::seconds older_than = std::chrono::seconds(60));

// What `read_file` reads at most: the largest state file the program keeps
// (the work-note store's) fits. A file the program keeps small is read with
// `read_plain_file` and a cap that fits it; a caller that expects more says so.
inline constexpr std::size_t kReadFileCap = 16u << 20;

// Reads a whole regular file of at most `kReadFileCap` bytes: a pipe or
// device in its place is refused without blocking on it (EINVAL), a folder
// as reading it would (EISDIR), a larger file without reading it (EFBIG),
// so each answers like an unreadable file. With `nofollow`, a link at
// `path` is refused (ELOOP).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      bool nofollow = false);

// Reads a whole regular file of at most `max_bytes`, refused as `read_file`
// refuses, and a larger file without reading it all (EFBIG).
std::expected<std::string, std::error_code> read_plain_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes,
                                                            bool nofollow = false);

// Reads at most the first `max_bytes` of a regular file, never through a
// link (ELOOP) and refused as `read_file` refuses:
// for files of other programs that may change between listing and reading.
std::expected<std::string, std::error_code> read_plain_head(const std::filesystem::path& path,
                                                            std::size_t max_bytes);

// Opens a regular file, creating it with `mode` (narrowed by the umask): a
// FIFO or device in its place is refused without blocking on it (EINVAL).
// `access` is O_RDWR or O_WRONLY, with O_APPEND or O_TRUNC as wanted. The
// error is the errno.
std::expected<int, int> open_regular_file(const std::filesystem::path& path, int access,
                                          mode_t mode);

// Opens a file of the program's own (log, lock) as `open_regular_file`
// does, with mode 0600, never through a link (ELOOP) and only a file owned
// by this user (EPERM).
std::expected<int, int> open_private_file(const std::filesystem::path& path, int access);

// Writes every byte to `fd`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes);

// The system's text for an errno value, as strerror gives it.
std::string errno_text(int err);

}  // namespace tolm::fsutil
