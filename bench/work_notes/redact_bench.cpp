// The note redaction engine over realistic note text, beside the bare engine
// underneath: PCRE2's JIT entry (`pcre2_jit_match`) running the very same
// compiled expressions, with the same flags, over the same text, which is
// the least any redaction with these expressions can cost. Plus the slowest
// hostile inputs per MB. After the runs, alternated rounds of the engine and
// the bare scan print their medians (CPU time), the ratio against the goal
// and the load average; then text made of marks at two sizes, whose time
// ratio fails the run when it grows faster than the text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/hex.h"
#include "redact/secrets.h"
#include "work_notes/redact.h"
#include "work_notes/redact_patterns.h"

namespace {

using namespace tolm::work_notes;

std::string digest(std::string_view t) {
    std::string in = "salt:" + std::string(t);
    std::uint8_t md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), md);
    return tolm::hex_encode(std::span<const std::uint8_t>(md, sizeof md));
}

const redact::RedactionConfig& config() {
    static const redact::RedactionConfig c = [] {
        redact::TermsResponse t{"v1", "salt", 4, {}, false};
        for (int i = 0; i < 500; ++i)
            t.terms.push_back({digest("client" + std::to_string(i) + " corp"),
                               i % 2 ? "block" : "replace", std::string("Client")});
        return *redact::RedactionConfig::from_terms(t, "/home/ann");
    }();
    return c;
}

std::string note_text(std::size_t bytes, unsigned seed) {
    static const std::vector<std::string> words = {"We",
                                                   "moved",
                                                   "the",
                                                   "checkout",
                                                   "cache",
                                                   "to",
                                                   "the",
                                                   "edge",
                                                   "and",
                                                   "cut",
                                                   "p95",
                                                   "latency",
                                                   "by",
                                                   "half.",
                                                   "See",
                                                   "https://example.com/docs/cache?x=1",
                                                   "and",
                                                   "github.com/acme/shop/pull/42",
                                                   "for",
                                                   "details;",
                                                   "ann.lee@example.com",
                                                   "reviewed",
                                                   "/home/ann/src/shop/cache.rs",
                                                   "src/lib/util.ts",
                                                   "ghp_A1b2C3d4E5f6G7h8I9j0K1l2",
                                                   "\xF0\x9F\x9A\x80",
                                                   "日本語のテキスト",
                                                   "테스트",
                                                   "client7 corp",
                                                   "naïve",
                                                   "café",
                                                   "(PR",
                                                   "#42)",
                                                   "v2.3.1",
                                                   "—",
                                                   "deadbeefdeadbeefdeadbeefdeadbeef",
                                                   "~/notes/plan.md",
                                                   "\n"};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string out;
    while (out.size() < bytes) {
        out += words[pick(rng)];
        out += ' ';
    }
    return out;
}

const std::string& ten_mb() {
    static const std::string t = note_text(10u << 20, 7);
    return t;
}

void BM_Redact10MB(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(redact::run(ten_mb(), config(), nullptr, false, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ten_mb().size()));
}
BENCHMARK(BM_Redact10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<const Pattern*> engine_patterns() {
    const auto& S = tolm::redact::patterns();
    const auto& N = redact::note_patterns();
    return {&S.private_key_begin,
            &S.private_key_end,
            &S.email,
            &S.url_credentials,
            &S.secret_parameter,
            &S.jwt,
            &S.provider_token,
            &S.long_hex,
            &N.link,
            &N.bare_domain_link,
            &N.home_path,
            &N.path_like_token,
            &N.absolute_path,
            &N.relative_code_path,
            &redact::word_pattern()};
}

// Every match of every expression over `text`, left to right, through the
// JIT's entry with one match data per expression.
std::size_t raw_jit_scan(const std::string& text) {
    std::size_t n = 0;
    pcre2_match_context* ctx = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    pcre2_jit_stack_assign(ctx, nullptr, stack);
    for (const auto* p : engine_patterns()) {
        const pcre2_code* code = p->native();
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
        auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
        PCRE2_SIZE at = 0;
        while (at <= text.size()) {
            int rc = pcre2_jit_match(code, subject, text.size(), at, 0, md, ctx);
            if (rc < 0) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            ++n;
            at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
        pcre2_match_data_free(md);
    }
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(ctx);
    return n;
}

void BM_RawJit10MB(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = raw_jit_scan(ten_mb()));
    state.counters["matches"] = static_cast<double>(n);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ten_mb().size()));
}
BENCHMARK(BM_RawJit10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The program's own wrapper over the same expressions, for where the time goes.
void BM_PatternFindAll10MB(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto* p : engine_patterns()) n += p->find_spans(ten_mb()).spans.size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ten_mb().size()));
}
BENCHMARK(BM_PatternFindAll10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// A confirm and its upload payload: 200 full notes redacted twice.
void BM_200NotesTwice(benchmark::State& state) {
    std::vector<std::string> notes;
    for (unsigned i = 0; i < 200; ++i) notes.push_back(note_text(2000, i));
    for (auto _ : state)
        for (int round = 0; round < 2; ++round)
            for (const auto& n : notes)
                benchmark::DoNotOptimize(redact::run(n, config(), nullptr, true, true));
}
BENCHMARK(BM_200NotesTwice)->Unit(benchmark::kMillisecond);

std::string hostile(int kind) {
    std::string s;
    const std::size_t mb = 1u << 20;
    switch (kind) {
        case 0:
            s = "C:\\Users\\ann\\";
            while (s.size() < mb) s += "word ";
            break;
        case 1:
            s.assign(mb, '\\');
            break;
        case 2:
            while (s.size() < mb) s += "a-";
            s += "@x/";
            break;
        case 3:
            s.assign(100000, '[');
            break;
        case 4:
            while (s.size() < mb) s += "-----BEGIN RSA PRIVATE KEY-----\n";
            break;
        case 5:
            while (s.size() < mb) s += "a-b/";
            break;
        case 6:
            while (s.size() < mb) s += "\\\\srv\\a\\home\\x ";
            break;
        default:
            while (s.size() < mb) s += std::string(1000, 'a') + "@b ";
            break;
    }
    return s;
}

void BM_Hostile(benchmark::State& state) {
    const std::string text = hostile(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(redact::run(text, config(), nullptr, false, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Hostile)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(1);

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Alternated rounds of the engine and the bare scan, medians of CPU time.
void compare_with_raw_jit(int rounds) {
    std::vector<double> engine, raw;
    for (int i = 0; i < rounds; ++i) {
        double t0 = cpu_seconds();
        benchmark::DoNotOptimize(redact::run(ten_mb(), config(), nullptr, false, true));
        double t1 = cpu_seconds();
        benchmark::DoNotOptimize(raw_jit_scan(ten_mb()));
        double t2 = cpu_seconds();
        engine.push_back(t1 - t0);
        raw.push_back(t2 - t1);
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    double e = median(engine), r = median(raw);
    std::printf(
        "\nredaction of 10 MB, median of %d alternated rounds (CPU s): engine %.3f, raw "
        "pcre2_jit_match %.3f, ratio %.2fx (goal <= 3x); load average %s\n",
        rounds, e, r, e / r, load.c_str());
}

// Text that already holds marks: each kind repeated alone, then all kinds
// mixed. Four times the text must cost about four times the time; a search
// that starts over at each mark shows up as sixteen. False when a ratio is
// over the bound.
bool marks_scale_linearly() {
    const std::vector<std::pair<const char*, std::string>> pieces = {
        {"[link]", "[link] "},
        {"[path]", "[path] "},
        {"[client]", "[client] "},
        {"redacted", std::string(redact::kRedactedMark) + " "},
        {"all kinds", "[link] see [path], " + std::string(redact::kRedactedMark) + " [client]. "},
    };
    auto repeat = [](const std::string& piece, std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += piece;
        return out;
    };
    auto best_of = [](const std::string& text) {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            double t0 = cpu_seconds();
            benchmark::DoNotOptimize(redact::run(text, config(), nullptr, false, true));
            best = std::min(best, cpu_seconds() - t0);
        }
        return best;
    };
    constexpr double kBound = 6.0;
    bool ok = true;
    std::printf(
        "\ntext of marks, 160 KB against 640 KB (CPU s, best of 3; linear is 4x, "
        "bound %.0fx):\n",
        kBound);
    for (const auto& [name, piece] : pieces) {
        double one = best_of(repeat(piece, 160u << 10));
        double four = best_of(repeat(piece, 640u << 10));
        double ratio = four / one;
        std::printf("  %-10s %.4f %.4f ratio %.2fx%s\n", name, one, four, ratio,
                    ratio > kBound ? "  OVER THE BOUND" : "");
        ok = ok && ratio <= kBound;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare_with_raw_jit(5);
    return marks_scale_linearly() ? 0 : 1;
}
