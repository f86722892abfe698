#pragma once
// Stand-in engine for builds without the Linux capture engine: it never
// records. Replaced by the real engine when that lands; nothing else may
// depend on this header.
#include "capture.h"

namespace tolm::capture {

class IdleCaptureEngine final : public CaptureEngine {
  public:
    std::expected<void, std::string> start(std::shared_ptr<CaptureEventSink>,
                                           SessionConfig) const override {
        return std::unexpected(std::string("recording is not available in this build"));
    }
    std::expected<CaptureResult, std::string> stop() const override {
        return std::unexpected(std::string("not recording"));
    }
    bool is_recording() const override { return false; }
    std::expected<void, std::string> pause() const override {
        return std::unexpected(std::string("not recording"));
    }
    std::expected<void, std::string> resume() const override {
        return std::unexpected(std::string("not recording"));
    }
    std::expected<void, std::string> refresh_session(SessionConfig) const override {
        return std::unexpected(std::string("not recording"));
    }
};

}  // namespace tolm::capture
