// A scripted recording run live: two 48 kHz stereo devices playing a loop of
// speech-like audio (turns on both sides, with pauses) into the real engine,
// which streams to the fake transcription service (node) over a loopback
// socket. Prints the process CPU time per second of audio and the resident
// memory over the run.
//
//   capture_live_bench [--seconds N]     (default 60; the note quotes 600)
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "capture/capture_desktop.h"
#include "capture_desktop_fakes.h"
#include "fake_service.h"

using namespace tolm;
using namespace std::chrono;

namespace {

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

double rss_mib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Thirty seconds of speech-like audio, precomputed so the devices only copy:
// noise shaped by a syllable envelope, on for `on` seconds out of every 8
// starting at `offset`.
std::shared_ptr<std::vector<float>> turns(unsigned seed, double offset, double on) {
    constexpr double kRate = 48000, kLen = 30;
    auto out = std::make_shared<std::vector<float>>(static_cast<std::size_t>(kRate * kLen));
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    float lp = 0;
    for (std::size_t i = 0; i < out->size(); ++i) {
        double t = i / kRate;
        double phase = std::fmod(t + 8 - offset, 8.0);
        float env =
            phase < on ? 0.5f * (1.0f + static_cast<float>(std::sin(2 * M_PI * 4 * t))) : 0.0f;
        lp = 0.85f * lp + 0.15f * noise(rng);
        (*out)[i] = 0.25f * env * lp + 0.001f * noise(rng);
    }
    return out;
}

// Counts what the windows would get without keeping it, so the figures show
// the engine's memory and not a growing record of events.
struct CountingSink : capture::CaptureEventSink {
    std::atomic<std::uint64_t> events{0}, partials{0}, lines{0};
    void emit(std::string_view event, const nlohmann::ordered_json&) override {
        events++;
        if (event == "capture-partial") partials++;
    }
    void log(std::string_view) override { lines++; }
};

// CPU seconds of the threads named "fake-device".
double device_thread_seconds() {
    double total = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "fake-device") continue;
        std::ifstream st(e.path() / "stat");
        std::string line;
        std::getline(st, line);
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string f;
        long ut = 0, stime = 0;
        for (int k = 3; k <= 15; ++k) {
            rest >> f;
            if (k == 14) ut = std::stol(f);
            if (k == 15) stime = std::stol(f);
        }
        total += (ut + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);

    testing::FakeService fake("bench-secret");
    if (!fake.ok()) {
        std::fprintf(stderr, "the fake transcription service did not start (node missing?)\n");
        return 1;
    }
    auto world = std::make_shared<testing::FakeWorld>();
    auto mic = turns(1, 0.0, 3.0), call = turns(2, 4.0, 3.0);
    world->inputs["mic"] =
        testing::FakeDevice{{48000, 2, platform::audio::SampleFormat::F32}, {}, mic};
    world->inputs["speakers.monitor"] =
        testing::FakeDevice{{48000, 2, platform::audio::SampleFormat::F32}, {}, call};

    capture_desktop::DesktopCaptureEngine engine(
        capture_desktop::Environment{testing::fake_hosts(world), capture_desktop::connect_ws});
    auto sink = std::make_shared<CountingSink>();
    capture::SessionConfig cfg;
    cfg.value = "bench-secret";
    cfg.model = "bench";
    cfg.ws_url = fake.url();
    cfg.meeting_link = true;

    if (auto r = engine.start(sink, cfg); !r) {
        std::fprintf(stderr, "start failed: %s\n", r.error().c_str());
        return 1;
    }
    const auto t0 = steady_clock::now();
    const double cpu0 = cpu_seconds();
    const double devices0 = device_thread_seconds();
    const double rss0 = rss_mib();
    double rss_max = rss0;
    std::printf("%8s %10s %10s\n", "t (s)", "cpu ms/s", "rss MiB");
    double last_cpu = cpu0;
    auto last_t = t0;
    while (duration<double>(steady_clock::now() - t0).count() < seconds) {
        std::this_thread::sleep_for(10s);
        const auto now = steady_clock::now();
        const double cpu = cpu_seconds();
        const double rss = rss_mib();
        rss_max = std::max(rss_max, rss);
        std::printf("%8.0f %10.2f %10.2f\n", duration<double>(now - t0).count(),
                    1000 * (cpu - last_cpu) / duration<double>(now - last_t).count(), rss);
        std::fflush(stdout);
        last_cpu = cpu;
        last_t = now;
    }
    const double audio_s = duration<double>(steady_clock::now() - t0).count();
    const double cpu_total = cpu_seconds() - cpu0;
    const double rss_end = rss_mib();
    // The fake devices' own threads are the bench's instrument, not the
    // program: their CPU is counted apart (the data callbacks run on them).
    const double devices = device_thread_seconds();
    auto take = engine.stop();
    if (!take || !take->diagnostics) {
        std::fprintf(stderr, "stop failed\n");
        return 1;
    }
    std::printf("\naudio: %.0f s, lines: %llu, segments committed: %llu\n", audio_s,
                static_cast<unsigned long long>(take->diagnostics->lines),
                static_cast<unsigned long long>(take->diagnostics->segments_committed));
    const double program = cpu_total - (devices - devices0);
    std::printf("cpu, engine threads: %.2f ms per second of audio (%.3f%% of one core)\n",
                1000 * program / audio_s, 100 * program / audio_s);
    std::printf(
        "cpu, with the fake devices' threads: %.2f ms per second of audio (%.3f%% of one core)\n",
        1000 * cpu_total / audio_s, 100 * cpu_total / audio_s);
    std::printf("rss: %.2f MiB after start, %.2f MiB at the end, %.2f MiB peak (growth %.2f MiB)\n",
                rss0, rss_end, rss_max, rss_end - rss0);
    return 0;
}
