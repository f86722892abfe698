#pragma once
// Lowercase hexadecimal text, two digits per byte in order. Every hex text
// the program writes (story keys, text hashes, digests) goes through here,
// and every hex digit it reads (the platform's asset paths included).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolm {

std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
std::string hex_encode(const unsigned char* bytes, std::size_t size);

// The value of one hex digit (either case), or -1 for any other character.
// The one decoder of %XX escapes and hex text.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace tolm
