// Whose store a command may change: review commands bound to the member
// they were made for, and owner markers that never name a member the state
// does not hold.
#include <gtest/gtest.h>

#include "story_sources_fixture.h"

namespace tolm::story_sources::testing {
namespace {

// The bytes and the modification time of a file, or nothing when absent.
struct Stamp {
    std::optional<std::string> bytes;
    std::optional<fs::file_time_type> mtime;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec) return {};
    return {slurp(p), t};
}

std::size_t files_in(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

class OwnerBoundTest : public SourcesTest {
  protected:
    fs::path b_notes() const { return owner(kTenantB).work_notes_dir(data) / "notes.json"; }

    // A signed in and read some notes; then B signed in, whose store holds
    // notes with the same ids (imported pull requests get the same id in
    // every store).
    void switch_to_b() {
        shared = std::make_unique<StorySources>(std::optional<fs::path>(data));
        ready_with_terms(kTenantA, 1);
        ready_with_terms(kTenantB, 2);
        auto ticked = read_note("n1");
        ticked.ticked = true;
        ticked.ticked_at = "2027-01-01T00:00:00Z";
        auto s1 = make_note("s1"), s2 = make_note("s2");
        s1.skipped_at = s2.skipped_at = kNow - 10;
        put_notes({ticked, read_note("n2"), make_note("n3"), read_note("n4"), read_note("n5")},
                  {s1, s2});
    }
};

using Call = std::function<Answer(const For&)>;

std::vector<std::pair<const char*, Call>> review_calls(StorySources& shared) {
    return {
        {"edit", [&](const For& w) { return edit(shared, "n2", "New title", "New text", w); }},
        {"skip", [&](const For& w) { return skip(shared, {"n5"}, kNow, w); }},
        {"unskip", [&](const For& w) { return unskip(shared, {"s1"}, kNow, w); }},
        {"delete_now", [&](const For& w) { return delete_now(shared, "s2", kNow, w); }},
        {"mark_seen", [&](const For& w) { return mark_seen(shared, {"n3"}, kNow, w); }},
        {"mark_read",
         [&](const For& w) {
             return mark_read(shared, {{"n3", store::text_hash("Title of n3", "Text of n3")}}, kNow,
                              w);
         }},
        {"tick", [&](const For& w) { return tick(shared, "n4", kNow, w); }},
        {"untick", [&](const For& w) { return untick(shared, "n1", w); }},
        {"save_seed",
         [&](const For& w) { return save_seed(shared, "Typed", "What happened", "", kNow, w); }},
    };
}

TEST_F(OwnerBoundTest, ReviewCommandsMadeForAnotherMemberChangeNothing) {
    switch_to_b();
    const fs::path queue = owner(kTenantB).queue_dir(data);
    const For for_a{kTenantA, kMember};
    const For bad_id{"0AAAAAAAAAAAAAAAAAAAAAAAA", kMember};
    const For tenant_only{kTenantB, std::nullopt};
    struct Refusal {
        const For* who;
        std::string_view error;
    } refusals[] = {
        {&for_a, kOtherAccount},
        {&bad_id, kNotThisAccount},
        // Either id alone counts as sent, the other as missing.
        {&tenant_only, kNotThisAccount},
    };
    const Stamp before = stamp_of(b_notes());
    ASSERT_TRUE(before.bytes);
    for (const auto& [name, call] : review_calls(*shared)) {
        for (const auto& r : refusals) {
            auto answer = call(*r.who);
            ASSERT_FALSE(answer) << name;
            EXPECT_EQ(answer.error(), std::string(r.error)) << name;
            EXPECT_EQ(stamp_of(b_notes()), before) << name;
            EXPECT_EQ(files_in(queue), 0u) << name;
        }
    }
    const auto snap = list(*shared);
    EXPECT_EQ((*snap)["notes"].size(), 5u);
    EXPECT_EQ((*snap)["skipped"].size(), 2u);
}

TEST_F(OwnerBoundTest, ReviewCommandsForTheSignedInMemberOrWithoutIdsRun) {
    for (const For& who : {For{kTenantB, kMember}, For{}}) {
        SCOPED_TRACE(who.sent() ? "with B's ids" : "without ids");
        fs::remove_all(data);
        switch_to_b();
        const Stamp before = stamp_of(b_notes());
        for (const auto& [name, call] : review_calls(*shared)) {
            auto answer = call(who);
            EXPECT_TRUE(answer) << name << ": " << answer.error();
        }
        EXPECT_NE(stamp_of(b_notes()), before);
        const auto snap = list(*shared);
        // n5 went to the shelf, s1 came back, s2 is gone and the seed is in.
        EXPECT_EQ((*snap)["notes"].size(), 6u);
        EXPECT_EQ((*snap)["skipped"].size(), 1u);
        EXPECT_EQ(story_seeds::read_queue(owner(kTenantB).queue_dir(data)).size(), 1u);
        // A's store was never opened for any of it.
        EXPECT_FALSE(fs::exists(owner(kTenantA).work_notes_dir(data) / "notes.json"));
    }
}

// ---- Owner markers ----

std::string marker_of(const char* tenant) { return std::string(tenant) + "/" + kMember + "\n"; }

TEST_F(OwnerBoundTest, ARefusedSwitchLeavesNoMarkerNamingTheNewMember) {
    const fs::path sources_marker = data / "stories-sources.enabled";
    const fs::path hook_marker = data / "stories-hook.enabled";
    struct Case {
        const char* name;
        std::function<void()> arrange;  // before the switch to B
        std::function<void()> midway;   // once the old markers are gone
    } cases[] = {
        {"B's store cannot open",
         [&] { fs::create_directories(owner(kTenantB).work_notes_dir(data) / "notes.json"); },
         [] {}},
        {"the hook marker cannot be written", [] {},
         [&] { fs::create_directories(hook_marker / "held"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        shared = std::make_unique<StorySources>(std::optional<fs::path>(data));
        seeds_items.clear();
        ASSERT_TRUE(sign_in_as(kTenantA, true, 1));
        ASSERT_EQ(slurp(sources_marker), marker_of(kTenantA));
        c.arrange();
        midway = c.midway;
        auto refused = sign_in_as(kTenantB, true, 2);
        midway = {};
        ASSERT_FALSE(refused);
        EXPECT_FALSE(fs::exists(sources_marker));
        EXPECT_FALSE(story_seeds::read_marker(hook_marker));
        EXPECT_FALSE(story_seeds::read_owner(data));
        // The state keeps A, whose typed seeds the helper's marker no
        // longer promises to anyone else.
        auto state = lock_recover(*shared);
        ASSERT_TRUE(state->sources);
        EXPECT_EQ(state->sources->owner, owner(kTenantA));
        EXPECT_EQ(state->generation, 1u);
        EXPECT_EQ(seeds_items, std::vector<bool>{true});
    }
}

TEST_F(OwnerBoundTest, ASignOutThatCannotRemoveTheMarkersStillSignsOut) {
    ASSERT_TRUE(sign_in_as(kTenantA, true, 1));
    lock_recover(*shared)->picked = PickedExport{owner(kTenantA), root / "a.zip", 1};
    // A folder where the hook marker lies cannot be unlinked.
    const fs::path hook_marker = data / "stories-hook.enabled";
    fs::remove(hook_marker);
    fs::create_directories(hook_marker / "held");
    seeds_items.clear();

    auto answer = sign_out(*shared, 2, fx());
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().empty());
    StorySources nobody;
    EXPECT_EQ(list(*shared)->dump(), list(nobody)->dump());
    EXPECT_FALSE(lock_recover(*shared)->picked);
    EXPECT_EQ(lock_recover(*shared)->generation, 2u);
    EXPECT_EQ(seeds_items, std::vector<bool>{false});
    // The sources marker went even though the hook one could not.
    EXPECT_FALSE(fs::exists(data / "stories-sources.enabled"));
    EXPECT_EQ(save_seed(*shared, "t", "w", "", kNow).error(), std::string(kSignInFirst));
}

}  // namespace
}  // namespace tolm::story_sources::testing
