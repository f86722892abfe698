#pragma once
// The capture spool folder left in the temporary directory by earlier runs:
// this engine never writes it, start-up only empties it.
#include <filesystem>

namespace tolm::capture_spool {

// "<TMPDIR or /tmp>/tolm-capture-spool"
std::filesystem::path spool_dir();

// Removes the regular files directly inside `dir`. Acts only when `dir` is a
// real folder (not a link) owned by this user; sub-folders and links inside
// stay, and nothing is created or reported.
void sweep(const std::filesystem::path& dir);

}  // namespace tolm::capture_spool
