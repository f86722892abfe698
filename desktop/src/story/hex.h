#pragma once
// Lowercase hexadecimal text, two digits per byte in order. Every hex text
// the program writes (story keys, text hashes, digests) goes through here.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolm {

std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

}  // namespace tolm
