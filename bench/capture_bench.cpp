// The capture engine's hot paths: the whole 120 ms tick over an hour of two
// 48 kHz sources, and the resampler beside libsoxr on the same input.
//
//   capture_bench                 Google Benchmark runs, then a summary with
//                                 the real-time multiple, the throughput ratio
//                                 against libsoxr and the SNR of a 1 kHz sine.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "capture/capture_live.h"
#include "capture/capture_stream.h"

using namespace tolm;
using namespace std::chrono;

namespace {

// A minute of speech-like audio at `rate`: noise shaped by a syllable envelope
// with pauses, so the segmenter commits, clears and gates as it would.
std::vector<float> speechlike(std::uint32_t rate, unsigned seed, double seconds = 60) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // The product is taken in double before the cast, so 48000 × 60 gives 2,880,000 samples and a
    // fractional `seconds` is cut to whole samples.
    const std::size_t n = static_cast<std::size_t>(rate * seconds);
    std::vector<float> s(n);
    float lp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // Four and a half seconds of talk, then two and a half of pause. The seed also shifts the
        // cycle: seed 1 pauses from 3.5 s to 6 s and seed 2 from 2.5 s to 5 s, so the two sources
        // overlap in talk and in silence.
        const double phrase = std::fmod(t + seed, 7.0) < 4.5 ? 1.0 : 0.0;  // talk, then pause
        const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
        // A one-pole low-pass that keeps a fifth of each new draw. `lp` runs on through the
        // pauses, so a phrase does not restart the filter from zero.
        lp += 0.2f * (noise(rng) - lp);
        // The small unfiltered noise is added outside the envelope, so a pause is a quiet floor
        // and not a run of exact zeros.
        s[i] = static_cast<float>(0.25 * phrase * syllable) * lp + 0.001f * noise(rng);
    }
    return s;
}

// Drops what the pipeline reports, so the sink adds next to nothing to the timing; the JSON handed
// to `emit` is still built by the caller and still counted.
struct NullSink : capture::CaptureEventSink {
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void log(std::string_view) override {}
};

// CPU time of this thread: the machine may be shared, and a core taken away
// by the scheduler is not the pipeline's cost.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // A reading means something only as the difference from an earlier one on the same thread,
    // which is how `run_hour` uses it.
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// One hour of ticks (fewer with a count, for profilers); returns the thread
// CPU seconds it took.
double run_hour(const std::vector<float>& mic, const std::vector<float>& call,
                std::size_t ticks = 30000) {
    NullSink sink;
    // Pipeline and buffers are new for each run, so no run inherits state from the one before.
    capture_live::Pipeline p(48000, 48000);
    capture_live::SampleBuffer mic_buf, call_buf;
    std::atomic<bool> louder{false};
    const capture::Instant t0{};
    const std::size_t per_tick = 5760;  // 120 ms at 48 kHz
    std::uint64_t bytes = 0;
    const double start = thread_seconds();
    // 30,000 ticks of 120 ms are 3,600 s. `k` starts at 1 because a tick is stamped with the time
    // its audio ends: the first at 120 ms.
    for (std::size_t k = 1; k <= ticks; ++k) {
        // Loops over the input. The modulus keeps `off + per_tick` inside `mic`: a minute of
        // 2,880,000 samples wraps at 2,874,240, after 499 ticks. `mic` must be longer than one
        // tick, or the modulus is zero or wraps below it, and `call` must be at least as long as
        // `mic`, since it is read at the same offset.
        const std::size_t off = ((k - 1) * per_tick) % (mic.size() - per_tick);
        {  // what the device callbacks append between ticks
            // The lock ends with its block, before `advance` is given the same buffer.
            std::lock_guard l(mic_buf.mutex);
            mic_buf.samples.insert(mic_buf.samples.end(), mic.begin() + off,
                                   mic.begin() + off + per_tick);
        }
        {
            std::lock_guard l(call_buf.mutex);
            call_buf.samples.insert(call_buf.samples.end(), call.begin() + off,
                                    call.begin() + off + per_tick);
        }
        // Time is simulated from `k`, so the pipeline sees 120 ms pass per tick while the loop
        // runs as fast as the CPU allows.
        capture_live::advance(sink, mic_buf, call_buf, p, louder, t0, t0 + milliseconds(120 * k));
        // A socket that takes everything: PCM16 for each audio item, then retire.
        while (const auto* item = p.next_to_send(96000)) {
            // Only audio items are converted, but each item is retired, whatever its kind. The
            // conversion comes first, while `item` is still the one at hand.
            if (const auto* a = std::get_if<capture_live::AudioItem>(item))
                bytes += capture_stream::pcm16_bytes(a->samples).size();
            p.retire_sent(t0 + milliseconds(120 * k));
        }
        // The service answers every commit at once, so the ledger stays small.
        while (!p.ledger().awaiting().empty()) {
            // Commits answered in the same tick share this id; each is marked transcribed before
            // the next is acknowledged.
            const std::string id = std::to_string(k);
            p.ledger().acknowledge(id, t0 + milliseconds(120 * k));
            p.ledger().on_transcribed(id);
        }
    }
    // Together with the sum above, this keeps the compiler from discarding the PCM conversion as
    // unused.
    benchmark::DoNotOptimize(bytes);
    return thread_seconds() - start;
}

// The signals are built before the timed loop, so generating noise is not part of the figure.
void BM_TickPathOneHour(benchmark::State& state) {
    const auto mic = speechlike(48000, 1), call = speechlike(48000, 2);
    for (auto _ : state) benchmark::DoNotOptimize(run_hour(mic, call));
    // Seconds of audio over seconds of CPU: three iterations taking 1.5 s in all give 10,800 / 1.5
    // = 7,200.
    state.counters["x_realtime"] =
        benchmark::Counter(3600.0 * state.iterations(), benchmark::Counter::kIsRate);
}
// The count is fixed because one iteration is already a whole hour of audio.
BENCHMARK(BM_TickPathOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------------------

constexpr std::size_t kTick = 5760;

// Feeds `in` through one resampler in 120 ms ticks, so filter state carries across ticks, and
// returns wall seconds. Appending to `out` happens inside the timed span, so callers that want a
// time pass null.
double tolm_resample(const std::vector<float>& in, std::uint32_t rate, std::vector<float>* out) {
    capture_stream::Resampler r(rate);
    // Exact at both rates used here: 5,760 samples at 48 kHz and 5,292 at 44.1 kHz.
    const std::size_t tick = rate * 120 / 1000;
    const auto start = steady_clock::now();
    std::size_t produced = 0;
    // A tail shorter than one tick is not fed.
    for (std::size_t off = 0; off + tick <= in.size(); off += tick) {
        auto o = r.process(std::span<const float>(in).subspan(off, tick));
        produced += o.size();
        if (out) out->insert(out->end(), o.begin(), o.end());
    }
    benchmark::DoNotOptimize(produced);
    return duration<double>(steady_clock::now() - start).count();
}

// Both sources through one paired step per tick, as the pipeline runs them.
double tolm_resample_pair(const std::vector<float>& a, const std::vector<float>& b,
                          std::uint32_t rate) {
    capture_stream::Resampler ra(rate), rb(rate);
    // The loop is bounded by `a` alone, so `b` must be at least as long.
    const std::size_t tick = rate * 120 / 1000;
    std::vector<float> oa, ob;
    std::size_t produced = 0;
    const auto start = steady_clock::now();
    for (std::size_t off = 0; off + tick <= a.size(); off += tick) {
        // Clearing keeps the capacity, so later ticks can reuse the memory of the first ones.
        oa.clear();
        ob.clear();
        capture_stream::Resampler::process_pair(ra, std::span<const float>(a).subspan(off, tick),
                                                oa, rb,
                                                std::span<const float>(b).subspan(off, tick), ob);
        produced += oa.size() + ob.size();
    }
    benchmark::DoNotOptimize(produced);
    return duration<double>(steady_clock::now() - start).count();
}

// The same tick loop as `tolm_resample`, through libsoxr. Creating and deleting the converter stay
// outside the timed span, as the resampler's construction does there.
double soxr_resample(const std::vector<float>& in, std::uint32_t rate, unsigned long quality,
                     std::vector<float>* out) {
    soxr_error_t err;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    soxr_t s = soxr_create(rate, 24000, 1, &err, &io, &q, nullptr);
    const std::size_t tick = rate * 120 / 1000;
    // One tick of input averages 2,880 samples of output at either rate, so a buffer of a full
    // input tick has room to spare.
    std::vector<float> buf(tick);
    std::size_t produced = 0;
    const auto start = steady_clock::now();
    for (std::size_t off = 0; off + tick <= in.size(); off += tick) {
        // `odone` varies from call to call and can be zero while the filter fills, so only that
        // many samples are taken from `buf`.
        size_t idone = 0, odone = 0;
        soxr_process(s, in.data() + off, tick, &idone, buf.data(), buf.size(), &odone);
        produced += odone;
        if (out)
            out->insert(out->end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(odone));
    }
    const double secs = duration<double>(steady_clock::now() - start).count();
    soxr_delete(s);
    benchmark::DoNotOptimize(produced);
    return secs;
}

void BM_ResamplerTolm(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto in = speechlike(rate, 3, 60);
    for (auto _ : state) tolm_resample(in, rate, nullptr);
    // A minute is exactly 500 ticks at both rates, so the whole of `in` really is processed and
    // its size is the right count.
    state.counters["in_samples_per_s"] =
        benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResamplerTolm)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

void BM_ResamplerSoxrHQ(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    // Same seed and length as in `BM_ResamplerTolm`, so both work on identical samples.
    const auto in = speechlike(rate, 3, 60);
    for (auto _ : state) soxr_resample(in, rate, SOXR_HQ, nullptr);
    state.counters["in_samples_per_s"] =
        benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResamplerSoxrHQ)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

void BM_ResamplerSoxrQQ(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto in = speechlike(rate, 3, 60);
    for (auto _ : state) soxr_resample(in, rate, SOXR_QQ, nullptr);
    state.counters["in_samples_per_s"] =
        benchmark::Counter(double(in.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResamplerSoxrQQ)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// SNR of a 1 kHz sine after resampling: fit the sine (any phase and delay) by
// least squares on the settled part and compare it with what is left over.
double sine_snr_db(const std::vector<float>& y, double hz, double rate) {
    // A tenth is cut from each end, where the filter is still filling: 96,000 samples are judged
    // from 9,600 to 86,400.
    const std::size_t from = y.size() / 10, to = y.size() - y.size() / 10;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double s = std::sin(2 * M_PI * hz * i / rate), c = std::cos(2 * M_PI * hz * i / rate);
        ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c;
    }
    // Solves the two normal equations for `a` sin + `b` cos by Cramer's rule. A sine of any phase
    // is such a sum, so the resampler's delay does not count as error.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double sig = 0, err = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double fit =
            a * std::sin(2 * M_PI * hz * i / rate) + b * std::cos(2 * M_PI * hz * i / rate);
        sig += fit * fit;
        err += (y[i] - fit) * (y[i] - fit);
    }
    // A ratio of powers, hence the factor 10: a residue a millionth of the signal's power is 60
    // dB.
    return 10 * std::log10(sig / err);
}

void summary() {
    std::printf("\n== summary (same run, one core) ==\n");
    const auto mic = speechlike(48000, 1), call = speechlike(48000, 2);
    double best = 1e9;
    // The minimum is kept because interference from the rest of the machine mostly adds time.
    for (int i = 0; i < 3; ++i) best = std::min(best, run_hour(mic, call));
    std::printf("tick path, two 48 kHz sources: one hour in %.3f s of CPU = %.0fx real time\n",
                best, 3600.0 / best);
    for (std::uint32_t rate : {48000u, 44100u}) {
        const auto in = speechlike(rate, 3, 120);
        const auto other = speechlike(rate, 4, 120);
        double t_tolm = 1e9, t_hq = 1e9, t_qq = 1e9, t_pair = 1e9;
        // The contenders take turns within each round, so a slow spell of the machine is not borne
        // by one alone.
        for (int i = 0; i < 5; ++i) {
            t_tolm = std::min(t_tolm, tolm_resample(in, rate, nullptr));
            t_pair = std::min(t_pair, tolm_resample_pair(in, other, rate));
            t_hq = std::min(t_hq, soxr_resample(in, rate, SOXR_HQ, nullptr));
            t_qq = std::min(t_qq, soxr_resample(in, rate, SOXR_QQ, nullptr));
        }
        // Millions of input samples, so the rates printed are input rates. The ratios divide the
        // rival's time by ours: 20 ms against 10 ms prints 2.00x.
        const double ms = in.size() / 1e6;
        std::printf(
            "resampler %u->24000: tolm %.0f Msamples/s, soxr HQ %.0f Msamples/s (tolm/HQ "
            "%.2fx), soxr QQ %.0f Msamples/s (tolm/QQ %.2fx)\n",
            rate, ms / t_tolm, ms / t_hq, t_hq / t_tolm, ms / t_qq, t_qq / t_tolm);
        // Doubled because each paired step consumes two inputs of this length.
        std::printf("  tolm paired (microphone and call in one step): %.0f Msamples/s in all\n",
                    2 * ms / t_pair);
        std::vector<float> sine(rate * 4);
        for (std::size_t i = 0; i < sine.size(); ++i)
            sine[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / rate));
        std::vector<float> a, b, c;
        tolm_resample(sine, rate, &a);
        soxr_resample(sine, rate, SOXR_HQ, &b);
        soxr_resample(sine, rate, SOXR_QQ, &c);
        // The fit uses 24,000, the output rate, since the samples judged are the resampled ones.
        std::printf("  1 kHz sine SNR: tolm %.1f dB, soxr HQ %.1f dB, soxr QQ %.1f dB\n",
                    sine_snr_db(a, 1000, 24000), sine_snr_db(b, 1000, 24000),
                    sine_snr_db(c, 1000, 24000));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The variable being set is enough to skip the benchmarks; text that is not a number parses as
    // zero ticks.
    if (const char* t = std::getenv("TOLM_BENCH_PROFILE_TICKS")) {  // one short run, no report
        run_hour(speechlike(48000, 1), speechlike(48000, 2), std::strtoul(t, nullptr, 10));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the registered benchmarks and is not narrowed by their filter flags.
    summary();
    return 0;
}
