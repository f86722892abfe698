// Removing every matching entry from a long array of a settings file: the
// careful text edit beside a plain parse, filter and dump of the same text
// (which loses the layout) in the same run, at n and 8n entries. The growth
// ratio is the point: a linear edit takes about 8 times as long for 8 times
// the entries, as the plain pass does.
//
//   json_edit_bench [entries] [rounds]   medians in milliseconds and ratios
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_edit/json_edit.h"

using namespace tolm;
using Clock = std::chrono::steady_clock;

namespace {

// A settings file whose "allow" list holds `n` entries, every other one the
// entry being removed, indented as an editor writes it.
std::string settings_with(std::size_t n) {
    std::string text = "{\n  \"permissions\": {\n    \"allow\": [\n";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ",\n";
        text +=
            i % 2 ? "      \"Bash(git log:*)\"" : "      \"mcp__tolm-desktop__save_story_seed\"";
    }
    text += "\n    ]\n  },\n  \"model\": \"opus\"\n}\n";
    return text;
}

// The median wall time of `rounds` runs of `f`, in milliseconds.
double median_ms(int rounds, const std::function<void()>& f) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2), ms.end());
    return ms[ms.size() / 2];
}

struct Timing {
    double edit = 0;
    double plain = 0;
};

Timing time_at(std::size_t n, int rounds) {
    const std::string text = settings_with(n);
    const json_edit::Json target = "mcp__tolm-desktop__save_story_seed";
    const json_edit::Matcher matcher = [&](const json_edit::Json& v) { return v == target; };
    Timing t;
    t.edit = median_ms(rounds, [&] {
        auto out = json_edit::remove_array_elements(text, {"permissions", "allow"}, matcher);
        if (!out || out->size() >= text.size()) {
            std::fprintf(stderr, "the edit failed\n");
            std::exit(1);
        }
    });
    t.plain = median_ms(rounds, [&] {
        auto doc = nlohmann::json::parse(text);
        auto& allow = doc["permissions"]["allow"];
        nlohmann::json kept = nlohmann::json::array();
        for (auto& v : allow)
            if (!matcher(v)) kept.push_back(std::move(v));
        allow = std::move(kept);
        if (doc.dump(2).empty()) std::exit(1);
    });
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const Timing small = time_at(n, rounds);
    const Timing large = time_at(8 * n, rounds);
    std::printf("entries  careful edit ms  parse+dump ms  edit/plain\n");
    std::printf("%7zu  %15.2f  %13.2f  %10.2f\n", n, small.edit, small.plain,
                small.edit / small.plain);
    std::printf("%7zu  %15.2f  %13.2f  %10.2f\n", 8 * n, large.edit, large.plain,
                large.edit / large.plain);
    std::printf("growth for 8x the entries: careful edit %.1fx, parse+dump %.1fx\n",
                large.edit / small.edit, large.plain / small.plain);
    return 0;
}
