#pragma once
// Signature checks on OpenSSL: minisign signatures (Ed25519 over the file,
// or over its BLAKE2b-512 digest for prehashed signatures) with their
// trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::platform::crypto {

// Standard Base64 with padding; none for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

namespace minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// A public key from the text of a minisign public-key file, from the
// Base64 of that whole file, or from its key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> sig{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_sig{};
};

// A signature from the text of a signature file or the Base64 of that file.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks the file at `path` against the signature and key. The file is
// streamed (prehashed) or mapped (legacy), never copied whole into memory.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             const std::filesystem::path& path);

// The same over bytes in memory.
std::expected<void, std::string> verify_bytes(const PublicKey& key, const Signature& signature,
                                              std::string_view bytes);

}  // namespace minisign
}  // namespace tolm::platform::crypto
