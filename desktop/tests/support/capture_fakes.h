/*
 * Keeps what the capture code reports in memory, in call order, so a test can run that code first
 * and then check events, payloads and log lines.
 */
#pragma once
// Test doubles shared by the capture suites.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace tolm::testing {

// Records every event and log line instead of broadcasting and writing.
struct RecordingSink : capture::CaptureEventSink {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::vector<std::string> lines;
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        // The view is copied into a string because it may not outlive the call.
        events.emplace_back(std::string(event), payload);
    }
    void log(std::string_view line) override { lines.emplace_back(line); }

    // Returns copies in the order sent, or an empty list when no event matches.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> named(std::string_view name) const {
        std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
        for (const auto& e : events)
            if (e.first == name) out.push_back(e);
        return out;
    }
    // Repeated events stay repeated, so the result also checks counts.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.first);
        return out;
    }
};

}  // namespace tolm::testing
