#pragma once
// The send queue as text, for the capture_live suites: "a<samples> " for an
// audio item, "commit " and "clear " for the others.
#include <deque>
#include <string>

#include "capture/capture_live.h"

namespace tolm::testing {

inline std::string queue_kinds(const std::deque<capture_live::Outgoing>& q) {
    std::string s;
    for (const auto& o : q) {
        if (const auto* a = std::get_if<capture_live::AudioItem>(&o))
            s += "a" + std::to_string(a->samples.size()) + " ";
        else if (std::holds_alternative<capture_live::CommitItem>(o))
            s += "commit ";
        else
            s += "clear ";
    }
    return s;
}

}  // namespace tolm::testing
