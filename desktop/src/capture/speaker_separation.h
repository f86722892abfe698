#pragma once
// The private call-audio folder in the application's cache directory. This
// engine never holds call audio; start-up only clears what an earlier run left.
#include <filesystem>
#include <optional>

namespace tolm::speaker_separation {

// "<cache base>/<app id>/call-audio" for a given cache base folder.
std::filesystem::path hold_dir_in(const std::filesystem::path& cache_base);
// The cache base from XDG_CACHE_HOME (when absolute) or HOME/.cache (HOME
// absolute); none when neither resolves. Creates nothing.
std::optional<std::filesystem::path> hold_dir();

// Makes `dir` private (0700) and removes its regular `*.hold` files. A missing
// folder, a link or a folder of another account is left alone; nothing is
// reported.
void sweep(const std::filesystem::path& dir);

}  // namespace tolm::speaker_separation
