#pragma once
// The page-side interface injected at document start into the program's own
// pages: window.__TOLM__ with invoke, listen, emit, version, openUrl and the
// calling window's own hide, show, focus and drag.
#include <cstddef>
#include <optional>
#include <string>

namespace tolm::platform {

// The script for one web view. `key` is the view's bridge key: the native
// side accepts only messages that carry it, so a frame of another origin,
// which cannot read it, cannot call anything.
// With a `budget` (bytes, see bridge::message_budget) a message that would
// not pass is refused in the page, so its caller hears an error instead of
// waiting for an answer that cannot come.
std::string bridge_script(const std::string& window_label, const std::string& key,
                          const std::string& version,
                          std::optional<std::size_t> budget = std::nullopt);

}  // namespace tolm::platform
