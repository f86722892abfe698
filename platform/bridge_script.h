#pragma once
// The page-side interface injected at document start into the program's own
// pages: window.__TOLM__ with invoke, listen, emit, version, openUrl and the
// calling window's own hide, show, focus and drag.
#include <string>

namespace tolm::platform {

// The script for one web view. `key` is the view's bridge key: the native
// side accepts only messages that carry it, so a frame of another origin,
// which cannot read it, cannot call anything.
std::string bridge_script(const std::string& window_label, const std::string& key,
                          const std::string& version);

}  // namespace tolm::platform
