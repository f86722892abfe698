#pragma once
// Read-only access to a ZIP archive (libzip): entries by index in directory
// order with their raw names, sizes, method and encryption, and a stream of
// one entry's unpacked bytes. Nothing is ever written.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tolm::platform::zip {

struct EntryInfo {
    std::string raw_name;  // as stored (cut at a NUL by the library)
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint16_t method = 0;
    bool encrypted = false;
};

class Stream {
  public:
    virtual ~Stream() = default;
    // Fills up to n bytes; 0 at the end; the library's text on failure.
    virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t n) = 0;
};

class Archive {
  public:
    virtual ~Archive() = default;
    virtual std::uint64_t count() const = 0;
    virtual std::expected<EntryInfo, std::string> info(std::uint64_t index) const = 0;
    virtual std::expected<std::unique_ptr<Stream>, std::string> open(std::uint64_t index) = 0;
};

// Opens the archive from a duplicate of `fd` (the caller keeps its own).
std::expected<std::unique_ptr<Archive>, std::string> open_fd(int fd);

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;

// A readable name of a compression method ("bzip2", "method 99").
std::string method_name(std::uint16_t method);

}  // namespace tolm::platform::zip
