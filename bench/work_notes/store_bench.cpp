// Saving a full work-note store and opening it with a journal to replay,
// beside the bare cost of writing and renaming the same bytes with fsync;
// and the document reader and writer beside nlohmann's DOM on the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/fsutil.h"
#include "work_notes/store.h"

namespace fs = std::filesystem;
using namespace tolm::work_notes::store;

namespace {

// Measures what saving, opening, parsing and writing a large note store cost, next to plainer
// operations on the same document. The first benchmark to call fixture() builds everything: a
// store filled by full_store, its serialized bytes, and three data folders with the same document
// and different journals. Later benchmarks share that one object, so they lean on its contents
// staying as set up. The bytes taken at set-up feed the bare writes, both parsers and the
// throughput figures, while saves and document writes start from the store in memory.
QueueOwner owner() {
    return *QueueOwner::make("0AAAAAAAAAAAAAAAAAAAAAAAAA", "0BBBBBBBBBBBBBBBBBBBBBBBBB");
}

// 200 inbox notes with a 160-character title and a 2000-character text (a
// few accented letters and emoji among them), 8000 seen keys and a year of
// skipped keys: the largest store the limits allow, less the shelf.
StoreFile full_store(const NoteStore& keys) {
    StoreFile f;
    for (int i = 0; i < 200; ++i) {
        WorkNote n;
        n.id = "s-" + std::to_string(1000000 + i) + "abcdef0123-4567";
        n.title.reserve(200);
        while (tolm::work_notes::store::char_count(n.title) < 160)
            n.title += "Title words \xC3\xA9 ";
        // resize counts bytes: ten rounds of 15 bytes and then the ten bytes of "Title word" make
        // 160, so the cut falls between characters and does not split the two-byte accented
        // letter.
        n.title.resize(160);
        std::string text;
        while (char_count(text) < 1990)
            text += "Plain prose about the work, caf\xC3\xA9 \xF0\x9F\x98\x80 and \"quotes\".\n";
        std::vector<Span> none;
        fit(text, none, 2000);
        n.text = text;
        n.summary = {{"link", 2}, {"home_path", 1}};
        n.eye = {{10, 18}, {40, 48}};
        n.created_at = 1'800'000'000;
        n.occurred_at = "2026-12-01T10:00:00Z";
        n.previewed_at = "2026-12-01T11:00:00Z";
        // Hashed once title and text are final; a hash of the uncut strings would not match the
        // note as stored.
        n.previewed_hash = text_hash(n.title, n.text);
        n.keys = {keys.key_of("branch:" + n.id), keys.key_of("cwd:" + n.id)};
        n.work_keys = {keys.key_of("branchwork:" + n.id)};
        n.project = "tolm";
        n.source_label = "Claude Code";
        n.session_keys = {n.id};
        n.tool = "Claude Code";
        f.notes.push_back(std::move(n));
    }
    for (int i = 0; i < 8000; ++i) f.seen.push_back(keys.key_of("seen-" + std::to_string(i)));
    // One second apart, from 1'790'000'000 to 1'790'000'999, which is about 116 days before the
    // notes' created_at.
    for (int i = 0; i < 1000; ++i)
        f.skipped_keys[keys.key_of("skipped-" + std::to_string(i))] = 1'790'000'000 + i;
    return f;
}

void write_file(const fs::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    (void)!::write(fd, bytes.data(), bytes.size());
    ::fsync(fd);
    ::close(fd);
}

// For seq 3001, "skip" and keys A and B this gives "3001 skip 1800000100 A,B" and a line feed. The
// time is the same on every line, 100 seconds after the notes' created_at.
std::string journal_line(std::uint64_t seq, const char* kind, const std::string& k1,
                         const std::string& k2) {
    return std::to_string(seq) + " " + kind + " 1800000100 " + k1 + "," + k2 + "\n";
}

// Three stores with the same full document (journal_seq 3000):
//  - `data`: a year of journal lines the document already holds, and the two
//    newest lines after it, as a crash between a journal line and its save
//    leaves them;
//  - `stress`: 200 lines newer than the document (skips, removals and purges,
//    which key every seen entry once);
//  - `plain`: no journal at all.
struct Fixture {
    fs::path root, data, stress, plain;
    NoteStore store;
    std::string bytes;

    Fixture() {
        char tmpl[] = "/tmp/tolm-notes-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        data = root / "data";
        stress = root / "stress";
        plain = root / "plain";
        // Opened before it is filled, because full_store needs key_of to make its keys. value()
        // throws if the open failed.
        store = NoteStore::open(data, owner()).value();
        store.file = full_store(store);
        store.file.journal_seq = 3000;
        store.last_seq = 3000;
        // Serialized after journal_seq is set, so that these bytes carry 3000 as well.
        bytes = write_store_file(store.file).value();
        (void)store.save();
        (void)store.save();

        const auto& notes = store.file.notes;
        std::string year;
        // The 200 notes come round 15 times, and two lines in three are skips: 2000 skips and 1000
        // removals. The first key is made from an id ending in "-old", which no note in the store
        // has, while the second is a key of a note still there.
        for (std::uint64_t i = 1; i <= 3000; ++i) {
            const auto& n = notes[i % notes.size()];
            year +=
                journal_line(i, i % 3 ? "skip" : "gone", store.key_of(n.id + "-old"), n.keys[0]);
        }
        // These two name the real ids of notes 0 and 1. The store in memory was opened before this
        // journal was written, so it still holds both notes when the save benchmarks write it out.
        year += journal_line(3001, "skip", store.key_of(notes[0].id), notes[0].keys[0]);
        year += journal_line(3002, "gone", store.key_of(notes[1].id), notes[1].keys[0]);
        write_file(store.dir / "deleted_keys.journal", year);

        std::string many;
        for (std::uint64_t i = 0; i < 200; ++i) {
            const auto& n = notes[i];
            // Notes 0 to 149 are skipped, 150 to 189 removed and 190 to 199 purged, under seq 3001
            // to 3200; each note is named once.
            const char* kind = i < 150 ? "skip" : i < 190 ? "gone" : "purge";
            many += journal_line(3001 + i, kind, store.key_of(n.id), n.keys[0]);
        }
        // The empty journal is spelled std::string() so that both pairs have one type, which the
        // braced list needs.
        for (const auto& [dir, journal] :
             {std::pair{stress, many}, std::pair{plain, std::string()}}) {
            fs::path d = owner().work_notes_dir(dir);
            fs::create_directories(d);
            fs::copy_file(store.dir / "notes.json", d / "notes.json");
            // The keys in the copied document were made by the store that owns this salt, so the
            // two files have to travel together.
            fs::copy_file(store.dir / "salt", d / "salt");
            if (!journal.empty()) write_file(d / "deleted_keys.journal", journal);
        }
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
    // Built on the first call, which each benchmark makes before its timing loop, and removed with
    // its folders at normal exit.
    static Fixture f;
    return f;
}

void bare_write_rename(const fs::path& dir, const std::string& bytes, bool sync_dir = false) {
    // Both names sit in the same folder, so the rename stays within one file system and replaces
    // the target in one step.
    const fs::path tmp = dir / "bare.tmp", target = dir / "bare.json";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
    if (sync_dir) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dfd);
        ::close(dfd);
    }
}

void BM_BareWriteRenameFsync(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) bare_write_rename(f.store.dir, f.bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

// The same, with the folder flushed too so the rename itself is durable (as
// the store's writer does).
void BM_BareWriteRenameFsyncFolder(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) bare_write_rename(f.store.dir, f.bytes, true);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

void BM_Save(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto r = f.store.save();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

void BM_OpenWithJournalReplay(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // The opened store dies at the end of each round, so taking it down is part of the time,
        // here and in the other open benchmarks.
        auto s = NoteStore::open(f.data, owner());
        benchmark::DoNotOptimize(s);
    }
}

void BM_OpenWithoutJournal(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto s = NoteStore::open(f.plain, owner());
        benchmark::DoNotOptimize(s);
    }
}

void BM_OpenReplaying200Lines(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // All 200 lines are past journal_seq 3000 here, against 2 of 3002 in data.
        auto s = NoteStore::open(f.stress, owner());
        benchmark::DoNotOptimize(s);
    }
}

void BM_BareRead(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto s = tolm::fsutil::read_file(f.store.dir / "notes.json");
        benchmark::DoNotOptimize(s);
    }
}

void BM_SaveThenOpen(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto r = f.store.save();
        auto s = NoteStore::open(f.data, owner());
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(s);
    }
}

void BM_ParseDocument(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(parse_store_file(f.bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

void BM_ParsePeerNlohmannDom(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(f.bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

void BM_WriteDocument(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(write_store_file(f.store.file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

void BM_WritePeerNlohmannDump(benchmark::State& state) {
    auto& f = fixture();
    // Parsed once outside the loop, so only dump is timed. ordered_json keeps the members in
    // document order, where nlohmann::json would sort them by name.
    const auto dom = nlohmann::ordered_json::parse(f.bytes);
    for (auto _ : state) benchmark::DoNotOptimize(dom.dump());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

// On a shared machine the fastest repetition is the best estimate of the cost.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

// The min figure is worked out across repetitions, so it appears only when the run asks for more
// than one.
BENCHMARK(BM_BareWriteRenameFsync)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_BareWriteRenameFsyncFolder)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_OpenWithJournalReplay)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_OpenWithoutJournal)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_OpenReplaying200Lines)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_SaveThenOpen)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_ParsePeerNlohmannDom)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min_of);
BENCHMARK(BM_WritePeerNlohmannDump)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", min_of);

BENCHMARK_MAIN();
