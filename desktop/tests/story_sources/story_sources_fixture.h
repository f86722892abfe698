/*
 * Gives each test a fresh StorySources under its own temporary directory, with helpers that sign a
 * member in, plant notes and build owner-bound arguments. fx() supplies the callbacks that sign-in
 * and sign-out take; they write into the fixture's fields, so a test can read back what a command
 * caused. The planting helpers reach through state->sources, which a sign-in fills, so sign_in_as
 * or ready_with_terms must come before load_fake_terms or put_notes. Time is fixed at kNow, so
 * timestamps can be compared exactly.
 */
#pragma once
// A story-sources state over a temporary data folder and home, with the
// outside effects (tray, warm-up, the agents' settings, the log) recorded.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../work_notes/work_notes_test_util.h"
#include "story_sources/commands.h"

namespace tolm::story_sources::testing {

namespace store = work_notes::store;
using store::testing::FakeRedactor;
using store::testing::make_note;
using store::testing::slurp;
using store::testing::spit;

inline constexpr const char* kTenantA = "0AAAAAAAAAAAAAAAAAAAAAAAAA";
inline constexpr const char* kTenantB = "0CCCCCCCCCCCCCCCCCCCCCCCCC";
inline constexpr const char* kMember = "0BBBBBBBBBBBBBBBBBBBBBBBBB";
// Unix seconds: 2027-01-15T08:00:00Z, two weeks after the 2027-01-01 preview time that read_note
// sets.
inline constexpr std::int64_t kNow = 1'800'000'000;

// The result of make is dereferenced unchecked, so pass only ids that make accepts.
inline story_seeds::QueueOwner owner(const char* tenant) {
    return *story_seeds::QueueOwner::make(tenant, kMember);
}

class SourcesTest : public ::testing::Test {
  protected:
    fs::path root, data, home;
    std::unique_ptr<StorySources> shared;
    std::vector<bool> seeds_items;
    int warmed = 0;
    std::vector<fs::path> cleanups;
    bool cleanup_fails = false;
    bool check_lock_in_cleanup = false;
    bool cleanup_saw_lock_free = false;
    std::vector<std::thread> probes;
    std::vector<std::string> log;
    std::function<void()> midway;  // run when a sign-in reads the clock

    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/tolm-sources-XXXXXX";
        root = ::mkdtemp(tmpl);
        data = root / "data";
        home = root / "home";
        fs::create_directories(home);
        shared = std::make_unique<StorySources>(std::optional<fs::path>(data));
    }
    void TearDown() override {
        // Probe threads use shared and must be joined first: destroying a std::thread that is
        // still joinable ends the process.
        for (auto& t : probes) t.join();
        fs::remove_all(root);
    }

    Effects fx() {
        Effects e;
        e.seeds_item = [this](bool on) { seeds_items.push_back(on); };
        e.warm = [this] { ++warmed; };
        e.hook_cleanup = [this](const fs::path& h) -> std::expected<void, std::string> {
            cleanups.push_back(h);
            if (check_lock_in_cleanup) {
                // Another command gets the state's lock meanwhile, or waits.
                auto answered = std::make_shared<std::promise<void>>();
                auto got = answered->get_future();
                // The probe needs its own thread, so a held lock shows as a timeout. The promise
                // is shared because this callback may give up and return before the thread
                // answers.
                probes.emplace_back([this, answered] {
                    (void)list(*shared);
                    answered->set_value();
                });
                cleanup_saw_lock_free =
                    got.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
            }
            if (cleanup_fails) return std::unexpected(std::string("settings locked"));
            return {};
        };
        e.home = [this] { return std::optional<fs::path>(home); };
        e.log = [this](std::string_view line) { log.emplace_back(line); };
        e.clock = [this] {
            if (midway) midway();
            return kNow;
        };
        return e;
    }

    Answer sign_in_as(const char* tenant, bool ready = true, std::uint64_t generation = 1,
                      std::optional<bool> hook = std::nullopt) {
        return sign_in(*shared, {tenant, kMember, ready, generation, hook}, fx());
    }

    // Signs A in with a word list that blocks "Acme" and takes out e-mail
    // addresses, so the tests see what a redaction re-run changes.
    void ready_with_terms(const char* tenant = kTenantA, std::uint64_t generation = 1) {
        auto in = sign_in_as(tenant, true, generation);
        // ASSERT_TRUE returns from this helper only; after a failed sign-in the calling test still
        // runs on.
        ASSERT_TRUE(in) << in.error();
        load_fake_terms();
    }
    void load_fake_terms() {
        auto fake = std::make_shared<FakeRedactor>();
        fake->terms = {{"Acme", "[client]", "glossary_block"},
                       {"ann@example.com", "\u2039redacted\u203a", "email"}};
        lock_recover(*shared)->sources->terms = fake;
    }

    // Puts notes into the signed-in store and saves it.
    void put_notes(std::vector<store::WorkNote> notes, std::vector<store::WorkNote> skipped = {}) {
        auto state = lock_recover(*shared);
        ASSERT_TRUE(state->sources);
        // Both lists are replaced, not added to, so a call without skipped notes empties the
        // skipped list.
        state->sources->store.file.notes = std::move(notes);
        state->sources->store.file.skipped = std::move(skipped);
        auto saved = state->sources->store.save();
        ASSERT_TRUE(saved) << saved.error();
    }

    // The pointer outlives the lock and points into the store, so use it before the next command
    // changes the notes. Null when signed out.
    store::WorkNote* note(const std::string& id) {
        auto state = lock_recover(*shared);
        return state->sources ? state->sources->store.find_note(id) : nullptr;
    }

    Owned owned(std::vector<std::string> ids, const char* tenant = kTenantA) {
        return {std::move(ids), tenant, kMember};
    }
};

// A note the member has seen and read as it stands.
inline store::WorkNote read_note(std::string id) {
    auto n = make_note(std::move(id));
    n.previewed_at = "2027-01-01T00:00:00Z";
    // Taken from the text as it is now. A test that changes the text afterwards gets an unread
    // note unless it hashes again.
    n.previewed_hash = store::text_hash(n.title, n.text);
    return n;
}

}  // namespace tolm::story_sources::testing
