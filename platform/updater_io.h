#pragma once
// The updater's HTTP: a bounded GET of the feed and a bounded download of
// the payload into an open file, through libsoup.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace tolm::platform::updater_io {

struct Limits {
    std::chrono::seconds connect{15};
    std::chrono::seconds idle{20};
    std::chrono::seconds total{60};
    std::uint64_t max_bytes = 1 << 20;
};

struct Options {
    std::string accept;
    // A PEM file of the authorities to trust instead of the system's; empty:
    // the system's store.
    std::string ca_file;
};

struct Reply {
    unsigned status = 0;
    std::string content_type;
    std::string body;
};

// GET `url`; the body is read whole up to `limits.max_bytes` (a longer body
// is an error). Any status comes back; network errors and limits are errors.
std::expected<Reply, std::string> get(const std::string& url, const Options& options,
                                      const Limits& limits);

// GET `url` and write the body to `fd`. A status outside 200..299, a body
// over the cap, a stall or a total time over the limit is an error.
std::expected<std::uint64_t, std::string> download_to(const std::string& url,
                                                      const Options& options, const Limits& limits,
                                                      int fd);

}  // namespace tolm::platform::updater_io
