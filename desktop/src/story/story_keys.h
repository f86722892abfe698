#pragma once
// Story keys: a keyed digest that names a piece of work (a pull request, a
// branch, a working folder) without revealing it, under the member's salt;
// and the text rules that make the raw texts of work comparable.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolm::story_keys {

using Salt = std::array<std::uint8_t, 32>;

// "k-" followed by the first 32 lower-case hex digits of HMAC-SHA-256(salt, text).
std::string keyed(std::span<const std::uint8_t, 32> salt, std::string_view text);

bool is_key(std::string_view text);

// The 32-byte `salt` file of a work-note folder; nothing when it is missing,
// unreadable or of any other length.
std::optional<Salt> read_salt(const std::filesystem::path& work_notes_dir);

// "host/owner/repo" in lower case, or nothing for a remote that names no
// hosted repository.
std::optional<std::string> normalise_origin(std::string_view remote);

bool is_work_branch(std::string_view branch);

// "branchwork:" origin "|" branch.
std::string branch_work_raw(std::string_view origin, std::string_view branch);

struct PrRef {
    std::string origin;
    std::uint64_t number = 0;
    bool operator==(const PrRef&) const = default;
};

std::optional<PrRef> pr_from_url(std::string_view url);

}  // namespace tolm::story_keys
