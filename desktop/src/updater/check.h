#pragma once
// One update check over the outside world it is given, so the decisions can
// be driven without a network, a capture or a window.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "updater/updater.h"

namespace tolm::updater {

struct FeedReply {
    unsigned status = 0;
    std::string body;
};

struct CheckIo {
    // The package image; none: unsupported.
    std::function<std::optional<std::filesystem::path>()> image;
    // The public key's text; empty: this build can verify nothing.
    std::string public_key;
    std::string service_host;
    std::string running_version;
    std::function<bool()> busy;
    std::function<std::expected<FeedReply, std::string>()> fetch_feed;
    // Streams the payload into the open file.
    std::function<std::expected<void, std::string>(const std::string& url, int fd)> download;
    // Runs the step under the capture lock; false when a capture refused it.
    std::function<bool(const std::function<void()>& step)> with_capture_held;
    std::function<void(const UpdateState& state, bool manual,
                       const std::optional<std::string>& error)>
        publish;
    // Emits the state again without storing it.
    std::function<void(const UpdateState& state, bool manual,
                       const std::optional<std::string>& error)>
        emit;
    std::function<void()> restart;
    std::function<void(const std::string& line)> log;
    std::uint64_t max_entry = 512ull << 20;
};

// The whole check; true when it completed (see the background thread).
bool check_with(State& state, CheckIo& io, CheckMode mode);

}  // namespace tolm::updater
