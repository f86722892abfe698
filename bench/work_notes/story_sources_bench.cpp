// The story-sources snapshot every list, seen mark and note action answers
// with, built from a store at its limits (200 notes at their longest, 200
// on the shelf), beside its bare cost in the same run: the store's own
// writer of the same notes plus one SHA-256 of each title and text. And the
// main-thread time of a confirmation and then the payload of 200 read
// notes, beside the store's save alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "story_sources/commands.h"
#include "work_notes/redact.h"
#include "work_notes/store.h"
#include "work_notes/store_doc.h"

namespace fs = std::filesystem;
namespace store = tolm::work_notes::store;
namespace ss = tolm::story_sources;

namespace {

// Measures listing, confirming and fetching the payload for a full set of notes, beside plainer
// work on the same notes. One shared Fixture signs in a store in a temporary folder, fills it,
// saves it and moves it into the StorySources state. From then on the benchmarks reach that state
// through lock_recover or the story_sources commands. The confirming benchmark puts the original
// notes back before each round, and the bare one works on the fixture's own copies.
constexpr const char* kTenant = "0AAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kMember = "0BBBBBBBBBBBBBBBBBBBBBBBBB";

store::WorkNote longest_note(int i, bool shelved) {
    store::WorkNote n;
    // The prefix keeps a shelved note and an inbox note with the same i from sharing an id.
    n.id = (shelved ? "k-" : "s-") + std::to_string(1000000 + i) + "abcdef0123-4567";
    while (store::char_count(n.title) < 160) n.title += "Title words \xC3\xA9 ";
    n.title.resize(160);
    std::string text;
    while (store::char_count(text) < 1990)
        text += "Plain prose about the work, caf\xC3\xA9 \xF0\x9F\x98\x80 and \"quotes\".\n";
    std::vector<store::Span> none;
    store::fit(text, none, 2000);
    n.text = text;
    n.summary = {{"link", 2}, {"home_path", 1}};
    n.eye = {{10, 18}, {40, 48}};
    n.created_at = 1'800'000'000 + i;
    // The seconds run from 10 to 59 and start over every 50 notes, so they always have two digits:
    // i = 49 gives 59 and i = 50 gives 10 again.
    n.occurred_at = "2026-12-01T10:00:" + std::to_string(10 + i % 50) + "Z";
    n.previewed_at = "2026-12-01T11:00:00Z";
    // Taken from the cut title and the fitted text, so that it agrees with what the note holds.
    n.previewed_hash = store::text_hash(n.title, n.text);
    n.keys = {"k1-" + n.id, "k2-" + n.id};
    n.work_keys = {"w-" + n.id};
    n.project = "tolm";
    n.source_label = "Claude Code";
    n.session_keys = {n.id};
    n.tool = "Claude Code";
    if (shelved) n.skipped_at = 1'800'000'000 + i;
    return n;
}

struct Fixture {
    // Declared before state, since members are initialised in this order and state is built from
    // root.
    fs::path root;
    tolm::StorySources state;
    std::vector<store::WorkNote> notes, shelf;
    std::vector<std::string> ids;

    Fixture() : root(make_root()), state(std::optional<fs::path>(root)) {
        auto owner = *tolm::story_seeds::QueueOwner::make(kTenant, kMember);
        auto sources =
            store::Sources::sign_in(root, owner, true, 1'800'000'000, store::StoreEnv::system());
        // A constructor has no result to return, and without a signed-in store there is nothing to
        // measure, so the run stops.
        if (!sources) std::abort();
        auto terms = tolm::work_notes::redact::terms_from_json(nlohmann::json::parse(
            R"({"version":"v1","salt":"s","max_ngram":1,"keep_code_paths":false,"terms":[]})"));
        auto config = tolm::work_notes::redact::RedactionConfig::from_terms(
            std::move(*terms), tolm::work_notes::redact::home_dir());
        // The configuration, here with an empty term list, has to be in place before sources is
        // moved into state below.
        sources->terms =
            std::make_shared<const tolm::work_notes::redact::RedactionConfig>(std::move(*config));
        for (int i = 0; i < 200; ++i) notes.push_back(longest_note(i, false));
        for (int i = 0; i < 200; ++i) shelf.push_back(longest_note(i, true));
        for (const auto& n : notes) ids.push_back(n.id);
        sources->store.file.notes = notes;
        sources->store.file.skipped = shelf;
        if (!sources->store.save()) std::abort();
        tolm::lock_recover(state)->sources = std::move(*sources);
    }
    static fs::path make_root() {
        char tmpl[] = "/tmp/tolm-ss-bench-XXXXXX";
        return ::mkdtemp(tmpl);
    }
    ~Fixture() { fs::remove_all(root); }

    // Puts the 200 read, unticked notes back.
    void reset() {
        // The guard is dropped on return, so the commands that follow do not meet a lock held by
        // their own thread.
        auto guard = tolm::lock_recover(state);
        guard->sources->store.file.notes = notes;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ListSnapshot(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(ss::list(f.state));
}

// The snapshot's text alone, before it becomes the bridge's JSON value.
void BM_SnapshotTextOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto guard = tolm::lock_recover(f.state);
        benchmark::DoNotOptimize(tolm::story_snapshot_text(*guard));
    }
}

void BM_BareWriteNotesAndHash(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Goes through 400 notes a round, from the fixture's copies, so no lock is involved.
        for (const auto* list : {&f.notes, &f.shelf})
            for (const auto& n : *list) {
                benchmark::DoNotOptimize(store::write_work_note(n));
                benchmark::DoNotOptimize(store::text_hash(n.title, n.text));
            }
    }
}

void BM_ConfirmThenPayload200(benchmark::State& state) {
    auto& f = fixture();
    // Names the same tenant and member that signed the store in, with the ids of the 200 inbox
    // notes and none from the shelf.
    const ss::Owned owned{f.ids, kTenant, kMember};
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
        auto confirmed = ss::confirm(f.state, owned, 1'800'000'100);
        auto payload = ss::upload_payload(f.state, owned);
        // A refused call has not done the work being timed, so the run is marked as an error.
        if (!confirmed || !payload) state.SkipWithError("refused");
        benchmark::DoNotOptimize(payload);
    }
}

void BM_StoreSave(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto guard = tolm::lock_recover(f.state);
        benchmark::DoNotOptimize(guard->sources->store.save());
    }
}

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

// Each min is taken over the repetitions of one benchmark, so it shows only when more than one is
// asked for.
BENCHMARK(BM_ListSnapshot)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_SnapshotTextOnly)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_BareWriteNotesAndHash)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_ConfirmThenPayload200)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);

BENCHMARK_MAIN();
