#pragma once
// Which helper path the agents' entries name: the helper shipped beside the
// program, or a private copy in the data directory when the shipped one sits
// in a package image or a temporary folder that goes away. Also the install
// record, which remembers whether the program added the tool permission.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app.h"

namespace tolm::story_sidecar {

namespace fs = std::filesystem;

// The decision over given facts, for tests: the running program's path, the
// package image check, the temporary folder, the home folder, and the slot
// that remembers the private copy.
struct HelperSlot {
    std::once_flag once;
    std::optional<fs::path> path;
};
struct HelperFacts {
    std::function<std::optional<fs::path>()> exe;
    std::function<bool()> in_image;
    fs::path temp_dir;
    std::function<std::optional<fs::path>()> home;
};
std::optional<fs::path> bundled_sidecar_with(const HelperFacts& facts, HelperSlot& slot);

// The helper path to register, or none. The private copy is made at most
// once per run (the slot is a managed state); a failed copy stays failed
// until the program starts again.
std::optional<fs::path> bundled_sidecar(platform::App& app);

// Copies `source` into `folder` as the helper, unless an equal copy is there.
std::expected<fs::path, std::string> install_private_copy(const fs::path& source,
                                                          const fs::path& folder);

bool read_install(const fs::path& record);
std::expected<void, std::string> write_install(const fs::path& record, bool permission_added);
// Removes the record; a missing one counts as removed.
std::expected<void, std::string> remove_install(const fs::path& record);

}  // namespace tolm::story_sidecar
