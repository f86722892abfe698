// The note redaction engine over realistic note text, beside a bare scan of
// the same expressions with PCRE2's JIT over the same text, plus the slowest
// hostile inputs per MB.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

#include "redact/secrets.h"
#include "base/hex.h"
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

void BM_BareScan10MB(benchmark::State& state) {
    const auto& S = tolm::redact::patterns();
    const auto& N = redact::note_patterns();
    std::vector<const tolm::work_notes::Pattern*> all = {&S.private_key,
                                                         &S.email,
                                                         &S.url_credentials,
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
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto* p : all) n += p->find_all(ten_mb()).matches.size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ten_mb().size()));
}
BENCHMARK(BM_BareScan10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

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

}  // namespace

BENCHMARK_MAIN();
