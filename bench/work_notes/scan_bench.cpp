// Reading a transcript into a session summary beside a bare pass over the
// same bytes (read() through a 64 KiB buffer, counting line feeds): the
// reader should stay within twice the bare pass, and within its memory
// bound (head, tail and one gathered middle line).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "work_notes/scan.h"

namespace fs = std::filesystem;

namespace {

// Mostly tool output with a member prompt every ~40 rows; optionally one
// 20 MiB line in the middle.
fs::path transcript(std::size_t bytes, bool huge_line) {
    // Times read_session over a made-up transcript against a plain read of the same file. Both
    // benchmarks ask transcript() for a file by size and huge-line flag; within one process the
    // static map hands back the path made earlier, so the two read the same bytes and reruns write
    // nothing new. The file is made before the timing loop and stays out of the measured time.
    // Throughput is worked out from the real file size, since writing stops only once the asked
    // size is reached or passed.
    static std::map<std::pair<std::size_t, bool>, fs::path> made;
    // Taken before the loop clears huge_line, so that the file is stored under the flag the caller
    // passed.
    auto key = std::make_pair(bytes, huge_line);
    if (auto it = made.find(key); it != made.end()) return it->second;
    char tmpl[] = "/tmp/tolm-scan-bench-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    fs::path p = dir / "t.jsonl";
    std::ofstream out(p, std::ios::binary);
    std::size_t written = 0;
    std::string tool =
        nlohmann::json(
            {{"type", "user"},
             {"message",
              {{"role", "user"},
               {"content", nlohmann::json::array({{{"type", "tool_result"},
                                                   {"content", std::string(3000, 'o')}}})}}}})
            .dump() +
        "\n";
    std::string prompt =
        nlohmann::json({{"type", "user"},
                        {"timestamp", "2025-01-01T10:00:00Z"},
                        {"message",
                         {{"role", "user"},
                          {"content", "please look at the failing test and fix the root cause"}}}})
            .dump() +
        "\n";
    std::size_t row = 0;
    while (written < bytes) {
        // At 300 MiB the long line goes in just past 150 MiB and leaves about 130 MiB of ordinary
        // rows after it. Clearing the flag keeps it to one such line.
        if (huge_line && written > bytes / 2) {
            std::string huge =
                "{\"type\":\"assistant\",\"x\":\"" + std::string(20 << 20, 'h') + "\"}\n";
            out << huge;
            written += huge.size();
            huge_line = false;
            continue;
        }
        // Rows 0, 40, 80 and so on are prompts, with 39 tool rows between; the long line does not
        // advance the count.
        const std::string& r = row++ % 40 == 0 ? prompt : tool;
        out << r;
        written += r.size();
    }
    made[key] = p;
    return p;
}

long max_rss_kib() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    // On Linux this is in KiB and is the highest point of the whole process so far, so it never
    // goes down.
    return u.ru_maxrss;
}

void BM_read_session(benchmark::State& state) {
    fs::path p = transcript(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) != 0);
    // Read after the file is made, so that memory used for building it counts in the starting
    // point and not as growth.
    long before = max_rss_kib();
    for (auto _ : state)
        benchmark::DoNotOptimize(tolm::work_notes::scan::read_session(p, "Claude Code"));
    state.counters["peak_rss_growth_kib"] = static_cast<double>(max_rss_kib() - before);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(p)));
}

void BM_bare_pass(benchmark::State& state) {
    fs::path p = transcript(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) != 0);
    std::string buf(65536, '\0');
    for (auto _ : state) {
        // Opening and closing are timed too, as read_session also starts from a path.
        int fd = ::open(p.c_str(), O_RDONLY);
        std::size_t lines = 0;
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
            for (ssize_t i = 0; i < n; ++i) lines += buf[static_cast<std::size_t>(i)] == '\n';
        ::close(fd);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(p)));
}

}  // namespace

BENCHMARK(BM_read_session)
    ->Args({1, 0})
    ->Args({50, 0})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_pass)
    ->Args({1, 0})
    ->Args({50, 0})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
