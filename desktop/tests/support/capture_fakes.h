#pragma once
// Test doubles shared by the capture suites.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture.h"

#include "temp_dir.h"

namespace tolm::testing {

// Records every event and log line instead of broadcasting and writing.
struct RecordingSink : capture::CaptureEventSink {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::vector<std::string> lines;
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        events.emplace_back(std::string(event), payload);
    }
    void log(std::string_view line) override { lines.emplace_back(line); }

    std::vector<std::pair<std::string, nlohmann::ordered_json>> named(std::string_view name) const {
        std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
        for (const auto& e : events)
            if (e.first == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.first);
        return out;
    }
};

// Sets (or unsets, with nullptr) an environment variable for one scope.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const char* n, const char* value) : name(n) {
        if (const char* v = ::getenv(n)) old = v;
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    ~ScopedEnv() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

}  // namespace tolm::testing
