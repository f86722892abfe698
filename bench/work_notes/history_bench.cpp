// The history import's repository pass: 5,000 transcripts found in the
// window, the head of each (at most 64 KiB and 40 lines) read for the folder
// it ran in, beside the bare cost in the same run of reading the same head
// bytes. Every transcript names one folder outside any repository, so git
// is asked once and the figure is the pass itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "work_notes/import.h"

namespace fs = std::filesystem;
namespace import = tolm::work_notes::import;

namespace {

constexpr int kTranscripts = 5000;

struct Fixture {
    fs::path root;
    std::vector<fs::path> files;
    import::Roots roots;

    Fixture() {
        char tmpl[] = "/tmp/tolm-history-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        const fs::path projects = root / ".claude" / "projects";
        // Realistic rows: a summary first, then turns of about 1.7 KB with
        // the working folder on each, the way Claude Code writes them.
        std::string body;
        body += R"({"type":"summary","summary":"Work on the uploader","leafUuid":"x"})"
                "\n";
        for (int i = 0; i < 40; ++i) {
            nlohmann::json row = {
                {"type", i % 2 ? "assistant" : "user"},
                {"cwd", "/nowhere/uploader"},
                {"sessionId", "0f0e"},
                {"timestamp", "2026-12-01T10:00:00Z"},
                {"message",
                 {{"role", i % 2 ? "assistant" : "user"},
                  {"content", std::string(1500, static_cast<char>('a' + i % 26))}}}};
            body += row.dump() + "\n";
        }
        for (int i = 0; i < kTranscripts; ++i) {
            const fs::path dir = projects / ("p" + std::to_string(i / 100));
            fs::create_directories(dir);
            files.push_back(dir / ("s" + std::to_string(i) + ".jsonl"));
            std::ofstream(files.back(), std::ios::binary) << body;
        }
        roots = {{"Claude Code", projects}};
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_RepositoryPass(benchmark::State& state) {
    auto& f = fixture();
    const std::int64_t now = std::time(nullptr) + 60;
    const auto window = import::import_window({}, 30, false, true, false, now);
    for (auto _ : state) {
        auto g = import::import_gather(window, f.roots, nullptr, "/");
        benchmark::DoNotOptimize(g);
    }
}

// The walk that finds the transcripts in the window, alone.
void BM_FindFilesOnly(benchmark::State& state) {
    auto& f = fixture();
    const std::int64_t now = std::time(nullptr) + 60;
    for (auto _ : state)
        benchmark::DoNotOptimize(import::files_between(f.roots, {now - 30 * 86400, now}, true));
}

void BM_BareReadHeads(benchmark::State& state) {
    auto& f = fixture();
    std::string buf(64 * 1024, '\0');
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& p : f.files) {
            int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n = ::read(fd, buf.data(), buf.size());
            ::close(fd);
            total += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        benchmark::DoNotOptimize(total);
    }
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(BM_RepositoryPass)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_FindFilesOnly)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_BareReadHeads)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

BENCHMARK_MAIN();
