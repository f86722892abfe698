// Crash safety of the note store: a child process saving the store is killed
// at many points, and every reopen must give the old or the new document with
// every promised journal line applied. And a reader looping over notes.json
// and salt while the store replaces them (as tolm-desktop-mcp does) must
// never see a partial file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "base/fsutil.h"
#include "work_notes/store.h"
#include "work_notes_test_util.h"

extern char** environ;

using namespace tolm::work_notes::store;
using namespace tolm::work_notes::store::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kNotes = 40;
constexpr int kOps = 30;
constexpr std::int64_t kNow = 1'800'000'000;

StoreEnv fixed_env() {
    StoreEnv e;
    e.clock = [] { return kNow; };
    e.random = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0x5a); };
    return e;
}

std::string long_text(int i) {
    std::string s = "Note " + std::to_string(i) + ": ";
    while (s.size() < 1500) s += "caf\xC3\xA9 \xF0\x9F\x98\x80 words and more words. ";
    return s;
}

// The store every run starts from: notes on disk, salt saved, no journal.
void seed_store(const fs::path& data) {
    auto s = NoteStore::open(data, owner_a(), fixed_env());
    ASSERT_TRUE(s.has_value());
    for (int i = 0; i < kNotes; ++i) {
        auto n = make_note("note-" + std::to_string(i), kNow - 10);
        n.text = long_text(i);
        n.keys = {"k-extra-" + std::to_string(i)};
        s->file.notes.push_back(n);
    }
    ASSERT_TRUE(s->save());
    ASSERT_TRUE(s->save());  // so a backup exists from the start
}

// One step of the workload: a skip (journal, then save), an edit (save only)
// or an upload clean-up (journal "gone", then a save that scrubs the backup).
std::expected<void, std::string> run_op(NoteStore& s, int i) {
    const std::string id = "note-" + std::to_string(i);
    switch (i % 3) {
        case 0: {
            auto r = s.skip({id}, kNow + i, std::nullopt);
            if (!r) return std::unexpected(r.error());
            return {};
        }
        case 1: {
            auto r = s.edit(id, "Edited " + id, long_text(i + 1000));
            if (!r) return std::unexpected(r.error());
            return {};
        }
        default:
            return s.mark_uploaded({id}, std::nullopt);
    }
}

// The child: runs the workload on the store in `data`, writing one byte to
// fd 3 after each completed step, until it is killed.
[[noreturn]] void crash_child(const char* data) {
    auto s = NoteStore::open(data, owner_a(), fixed_env());
    if (!s) ::_exit(2);
    for (int i = 0; i < kOps; ++i) {
        if (!run_op(*s, i)) ::_exit(3);
        char b = 'x';
        if (::write(3, &b, 1) != 1) ::_exit(4);
    }
    ::_exit(0);
}

// Runs before main when this executable is started as the crash child.
const bool kIsCrashChild = [] {
    if (const char* data = std::getenv("TOLM_NOTES_CRASH_CHILD")) crash_child(data);
    return false;
}();

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace

TEST(StoreCrash, KilledSavesLeaveTheOldOrNewDocumentAndKeepPromises) {
    ASSERT_FALSE(kIsCrashChild);
    char tmpl[] = "/tmp/tolm-notes-crash-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path initial = root / "initial", work = root / "work";
    seed_store(initial);

    // The document after each step, from an undisturbed run.
    std::vector<std::string> states;
    {
        copy_tree(initial, root / "reference");
        auto s = NoteStore::open(root / "reference", owner_a(), fixed_env());
        ASSERT_TRUE(s.has_value());
        states.push_back(write_store_file(s->file).value());
        for (int i = 0; i < kOps; ++i) {
            ASSERT_TRUE(run_op(*s, i));
            states.push_back(write_store_file(s->file).value());
        }
    }

    std::mt19937 rng(7);
    int kills = 0, mid_step = 0;
    const std::string exe = fs::read_symlink("/proc/self/exe");
    for (int iteration = 0; iteration < 150; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        copy_tree(initial, work);
        const int target = iteration % kOps;  // steps to let finish before aiming
        const int delay_us = std::uniform_int_distribution<int>(0, 4000)(rng);

        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
        env_s.push_back("TOLM_NOTES_CRASH_CHILD=" + work.string());
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);

        int done = 0;
        char b;
        while (done < target && ::read(fds[0], &b, 1) == 1) ++done;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ::kill(pid, SIGKILL);
        while (::read(fds[0], &b, 1) == 1) ++done;
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++kills;
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));

        auto reopened = NoteStore::open(work, owner_a(), fixed_env());
        ASSERT_TRUE(reopened.has_value()) << reopened.error();
        EXPECT_FALSE(reopened->restored) << "notes.json was torn";
        const std::string doc = write_store_file(reopened->file).value();
        const bool old_state = doc == states[done];
        const bool new_state = done < kOps && doc == states[done + 1];
        EXPECT_TRUE(old_state || new_state) << "steps done: " << done;
        if (new_state && !old_state) ++mid_step;

        // Every journal line on disk is reflected in what was opened.
        auto lines = parse_journal(slurp(reopened->dir / "deleted_keys.journal"));
        std::uint64_t max_seq = 0;
        for (const auto& l : lines) max_seq = std::max(max_seq, l.seq);
        EXPECT_GE(reopened->file.journal_seq, max_seq);

        // And the journal still takes a clean next line.
        ASSERT_TRUE(reopened->journal(JournalKind::Gone, kNow, {"k-after"}));
        auto after = parse_journal(slurp(reopened->dir / "deleted_keys.journal"));
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), (JournalLine{max_seq + 1, JournalKind::Gone, kNow, {"k-after"}}));
    }
    // The kills must really land inside the workload, some inside a step.
    EXPECT_GT(kills, 100);
    EXPECT_GT(mid_step, 0);
    std::cout << "[ crash    ] kills " << kills << ", reopened mid-step " << mid_step << "\n";
    fs::remove_all(root);
}

TEST_F(StoreTest, AReaderNeverSeesAPartialNotesFileOrSalt) {
    auto src = Sources::sign_in(data, owner_a(), false, clock, env());
    ASSERT_TRUE(src.has_value());
    const fs::path dir = store_dir();

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, bad_notes{0}, bad_salt{0};
    std::thread reader([&] {
        while (!stop.load()) {
            auto notes = tolm::fsutil::read_file(dir / "notes.json");
            if (notes) {
                auto doc = parse_store_file(*notes);
                if (!doc) ++bad_notes;
            } else if (notes.error().value() != ENOENT) {
                ++bad_notes;
            }
            auto salt = tolm::fsutil::read_file(dir / "salt");
            if (salt ? salt->size() != 32 : salt.error().value() != ENOENT) ++bad_salt;
            ++reads;
        }
    });

    // What matters is that no read, however many there were, saw a partial
    // file, and that reads did overlap the saves: on a loaded machine the
    // reader may be starved for a while, so the saving goes on until it read.
    while (reads.load() == 0) std::this_thread::yield();
    const int before = reads.load();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0;
         round < 300 || (reads.load() <= before + 1 && std::chrono::steady_clock::now() < give_up);
         ++round) {
        auto n = make_note("n" + std::to_string(round), clock);
        n.text = std::string(1500 + round % 300, 'x');
        src->store.file.notes.push_back(n);
        if (src->store.file.notes.size() > 60)
            src->store.file.notes.erase(src->store.file.notes.begin());
        ASSERT_TRUE(src->store.save());
        if (round % 50 == 49) {
            ASSERT_TRUE(src->withdraw_for(owner_a()));  // a fresh salt next time
        }
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), before + 1);
    EXPECT_EQ(bad_notes.load(), 0);
    EXPECT_EQ(bad_salt.load(), 0);
}
