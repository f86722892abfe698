// The state, its checks, the snapshot and the note rows, sign-in and
// sign-out, the word list, withdrawal, the argument forms and the tray.
#include <gtest/gtest.h>

#include <cstring>

#include "story_sources_fixture.h"
#include "work_notes/agent.h"

namespace tolm::story_sources::testing {
namespace {

namespace agent = work_notes::agent;

// The whole snapshot as text, so key order counts as much as the values. Room is 0 here although
// capacity is 200: nobody signed in means nothing can be added.
constexpr const char* kSignedOut =
    R"({"signed_in":false,"terms_loaded":false,"badge":0,"notes":[],"skipped":[],"room":0,)"
    R"("capacity":200,"restored":false,"claude_available":false,"codex_available":false})";

// Keeps the order of the rows, so comparing the result with a list of ids checks the sorting as
// well as the contents.
std::vector<std::string> ids_of(const platform::Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"].get<std::string>());
    return out;
}

// ---- Snapshot and rows ----

TEST_F(SourcesTest, SignedOutSnapshotIsFixedEvenWithAToolFound) {
    // Stored before anyone signs in, so the first two checks would fail if the signed-out snapshot
    // passed on what the tool search found. After sign-in the same value shows up as true, and
    // storing Missing turns it back to false without a new sign-in.
    agent::CLAUDE_CLI.store(work_notes::cli::Found{{"/usr/bin/claude", std::nullopt}});
    EXPECT_EQ(story_snapshot_text(*lock_recover(*shared)), kSignedOut);
    EXPECT_EQ(list(*shared)->dump(), kSignedOut);
    ASSERT_TRUE(sign_in_as(kTenantA));
    EXPECT_TRUE((*list(*shared))["claude_available"].get<bool>());
    agent::CLAUDE_CLI.store(work_notes::cli::Missing{});
    EXPECT_FALSE((*list(*shared))["claude_available"].get<bool>());
}

TEST(StoryNoteView, RowIsTheNoteThenItsTwoKeysByteForByte) {
    auto n = make_note("n1");
    n.title = "abc";
    n.text = "";
    // Unset fields such as seed_file and project still appear as null, while skip_reason,
    // session_keys, tool and written_by_agent are left out entirely. Comparing text rather than
    // parsed JSON catches a moved key or a null that vanished.
    EXPECT_EQ(story_note_view(n),
              R"({"id":"n1","source":"desktop_note","title":"abc","text":"","summary":{},)"
              R"("eye":[],"ticked":false,"ticked_at":null,"created_at":1000,)"
              R"("occurred_at":"2026-01-01T00:00:00Z","seed_file":null,"previewed_at":null,)"
              R"("previewed_hash":null,"merged":null,"skipped_at":null,"keys":[],"project":null,)"
              R"("source_label":null,"reference":null,"imported":false,"other_repo":false,)"
              R"("work_keys":[],"written_by":null,"sections":null,"needs_eye":false,)"
              R"("text_hash":"edeaaff3f1774ad2888673770c6d64097e391bc362d7d6fb34982ddf0efd18cb"})");

    // The four keys that may be absent come last, in the store's order.
    n.title = "";
    // Title and text trade places with the first half of the test: "abc" and "" before, "" and
    // "abc" now. Joined without a separator both would be "abc", so the two different hashes
    // expected here prove that text_hash keeps the boundary between title and text.
    n.text = "abc";
    n.skip_reason = "upkeep";
    n.session_keys = {"s-1"};
    n.tool = "Codex";
    n.written_by_agent = story_seeds::SeedAgent::Codex;
    const std::string row = story_note_view(n);
    // Only the tail is compared. It runs from sections to the closing brace, which pins the four
    // optional keys between the note's fixed keys and the two that the view adds.
    EXPECT_NE(
        row.find(
            R"("sections":null,"skip_reason":"upkeep","session_keys":["s-1"],)"
            R"("tool":"Codex","written_by_agent":"codex","needs_eye":false,)"
            R"("text_hash":"f39d39bfc99287b848780d4110eb663f0e7c344ae41f46a390c4135b89dc2756"})"),
        std::string::npos)
        << row;
}

// Either field is enough to raise the flag, and the match is case-sensitive: "[client]" counts,
// "[Client]" does not.
TEST(StoryNoteView, NeedsEyeWhenTitleOrTextHoldsTheMark) {
    struct Case {
        const char* title;
        const char* text;
        bool needs_eye;
    } cases[] = {
        {"Shipped for [client]", "plain", true},
        {"plain", "Built it for [client] today", true},
        {"plain", "Built it for [Client] today", false},
        {"plain", "plain", false},
    };
    for (const auto& c : cases) {
        auto n = make_note("n");
        n.title = c.title;
        n.text = c.text;
        auto row = platform::Json::parse(story_note_view(n));
        EXPECT_EQ(row["needs_eye"], c.needs_eye) << c.title << " / " << c.text;
    }
}

// The inbox sorts by occurred_at, newest first, then by created_at, newest first, and full ties
// keep the stored order. The shelf sorts by skipped_at, newest first, with undated notes last in
// stored order.
TEST_F(SourcesTest, SnapshotOrdersInboxAndShelfStably) {
    ASSERT_TRUE(sign_in_as(kTenantA));
    auto at = [](std::string id, std::string occurred, std::int64_t created) {
        auto n = make_note(std::move(id), created);
        n.occurred_at = std::move(occurred);
        return n;
    };
    auto shelved = [](std::string id, std::optional<std::int64_t> when) {
        auto n = make_note(std::move(id));
        n.skipped_at = when;
        return n;
    };
    // The three ties share one occurred_at: tie-b leads with created_at 9, then tie-a and tie-c,
    // both 1, stay as stored. The dates compare as text, so "2026-02-01" falls behind the longer
    // "2026-02-01T00:00:00Z" despite its created_at of 99.
    put_notes({at("old", "2026-01-01T00:00:00Z", 5), at("tie-a", "2026-02-01T00:00:00Z", 1),
               at("tie-b", "2026-02-01T00:00:00Z", 9), at("tie-c", "2026-02-01T00:00:00Z", 1),
               at("prefix", "2026-02-01", 99), at("new", "2026-03-01T00:00:00Z", 0)},
              {shelved("none-1", std::nullopt), shelved("s10", 10), shelved("none-2", std::nullopt),
               shelved("s20", 20)});
    auto snap = *list(*shared);
    EXPECT_EQ(ids_of(snap["notes"]),
              (std::vector<std::string>{"new", "tie-b", "tie-a", "tie-c", "prefix", "old"}));
    EXPECT_EQ(ids_of(snap["skipped"]),
              (std::vector<std::string>{"s20", "s10", "none-1", "none-2"}));
}

TEST_F(SourcesTest, RoomBadgeAndCapacity) {
    ASSERT_TRUE(sign_in_as(kTenantA));
    // 200 and 201 sit on either side of the limit. A store may hold more notes than the capacity;
    // the badge then still tells the true count, 201, while room stops at 0.
    for (std::size_t count : {0u, 3u, 200u, 201u}) {
        std::vector<store::WorkNote> notes;
        for (std::size_t i = 0; i < count; ++i) notes.push_back(make_note("n" + std::to_string(i)));
        // The shelved note comes along in each pass and must count nowhere: with 3 inbox notes the
        // badge is 3 and room is 197.
        put_notes(std::move(notes), {make_note("shelved")});
        auto snap = *list(*shared);
        EXPECT_EQ(snap["badge"], count);
        // The count is unsigned, so 200 - 201 would wrap to a huge number without the first
        // branch.
        EXPECT_EQ(snap["room"], count >= 200 ? 0 : 200 - count);
        EXPECT_EQ(snap["capacity"], 200);
        EXPECT_TRUE(snap["signed_in"].get<bool>());
        EXPECT_FALSE(snap["terms_loaded"].get<bool>());
    }
}

// ---- The shared checks ----

TEST_F(SourcesTest, OwnerChecksInOrder) {
    EXPECT_EQ(owner_from("0AAAAAAAAAAAAAAAAAAAAAAAA", kMember).error(),
              std::string(kNotThisAccount));
    EXPECT_EQ(owner_from(kTenantA, "").error(), std::string(kNotThisAccount));
    // Lower-case ids are accepted but kept as given: another spelling is
    // another owner.
    auto lower = owner_from("0aaaaaaaaaaaaaaaaaaaaaaaaa", kMember);
    ASSERT_TRUE(lower);
    ASSERT_TRUE(sign_in_as(kTenantA));
    // This guard lives until the end of the test, so the checks below are handed the state itself
    // and not the shared object.
    auto state = lock_recover(*shared);
    EXPECT_EQ(signed_in_as(*state, *lower).error(), std::string(kOtherAccount));
    EXPECT_TRUE(signed_in_as(*state, owner(kTenantA)));
    // Signing in does not bring the word list with it; until set_terms has run, whatever needs the
    // terms is told that they are loading.
    EXPECT_EQ(terms_of(*state->sources).error(), std::string(kTermsLoading));
    state->sources.reset();
    EXPECT_EQ(signed_in(*state).error(), std::string(kSignInFirst));
}

TEST_F(SourcesTest, AHolderThatFailedLeavesTheStateUsable) {
    ASSERT_TRUE(sign_in_as(kTenantA));
    try {
        // The guard is declared inside the try block, so the throw destroys it and gives the state
        // back. Nothing is rolled back: the note pushed before the throw stays, and the next
        // holder sees it and can work on it.
        auto state = lock_recover(*shared);
        state->sources->store.file.notes.push_back(make_note("half-done"));
        throw std::runtime_error("failed part-way");
    } catch (const std::runtime_error&) {
    }
    auto snap = list(*shared);
    ASSERT_TRUE(snap);
    EXPECT_EQ(ids_of((*snap)["notes"]), std::vector<std::string>{"half-done"});
    EXPECT_TRUE(mark_seen(*shared, {"half-done"}, kNow));
}

// ---- Sign-in and sign-out ----

TEST_F(SourcesTest, SignInWritesMarkersAndFollowsTheHookFlag) {
    const fs::path sources_marker = data / "stories-sources.enabled";
    const fs::path hook_marker = data / "stories-hook.enabled";
    const std::string a = std::string(kTenantA) + "/" + kMember + "\n";
    struct Case {
        bool ready;
        std::optional<bool> hook;
        bool sources_written, hook_written, cleanup;
    } cases[] = {
        {true, std::nullopt, true, true, false}, {true, true, true, true, false},
        {true, false, true, false, true},        {false, std::nullopt, false, false, false},
        {false, false, false, false, true},
    };
    std::uint64_t generation = 0;
    // Makes the fake cleanup note whether the state lock is free. It has to be, so that a slow
    // cleanup does not block other users of the state.
    check_lock_in_cleanup = true;
    for (const auto& c : cases) {
        cleanups.clear();
        seeds_items.clear();
        // The generation rises with each pass because a sign-in with a lower number than the
        // state's is refused; five passes end at 5.
        auto snap = sign_in_as(kTenantA, c.ready, ++generation, c.hook);
        ASSERT_TRUE(snap) << snap.error();
        EXPECT_TRUE((*snap)["signed_in"].get<bool>());
        EXPECT_EQ(fs::exists(sources_marker), c.sources_written) << c.ready;
        if (c.sources_written) {
            EXPECT_EQ(slurp(sources_marker), a);
        }
        EXPECT_EQ(fs::exists(hook_marker), c.hook_written) << c.ready;
        EXPECT_EQ(cleanups.size(), c.cleanup ? 1u : 0u);
        if (c.cleanup) {
            EXPECT_EQ(cleanups[0], home);
            EXPECT_TRUE(cleanup_saw_lock_free);
        }
        EXPECT_EQ(seeds_items, std::vector<bool>{c.ready});
    }
    EXPECT_EQ(warmed, 5);
    EXPECT_EQ(lock_recover(*shared)->generation, 5u);
}

TEST_F(SourcesTest, GenerationsOnlyGrow) {
    ASSERT_TRUE(sign_in_as(kTenantA, true, 4));
    // An older sign-out is ignored.
    EXPECT_EQ(*sign_out(*shared, 3, fx()), platform::Json(nullptr));
    EXPECT_TRUE((*list(*shared))["signed_in"].get<bool>());
    EXPECT_TRUE(fs::exists(data / "stories-sources.enabled"));

    EXPECT_EQ(*sign_out(*shared, 6, fx()), platform::Json(nullptr));
    EXPECT_EQ(list(*shared)->dump(), kSignedOut);
    EXPECT_FALSE(fs::exists(data / "stories-sources.enabled"));
    EXPECT_EQ(seeds_items.back(), false);

    // The sign-out raised the generation to 6, so a sign-in numbered 5 that arrives late cannot
    // bring the member back.
    EXPECT_EQ(sign_in_as(kTenantA, true, 5).error(), std::string(kNewerSignIn));
    EXPECT_EQ(list(*shared)->dump(), kSignedOut);
    // Equal counts as newer; signed out already, the markers are cleared again.
    spit(data / "stories-sources.enabled", "stale\n");
    EXPECT_TRUE(sign_out(*shared, 6, fx()));
    EXPECT_FALSE(fs::exists(data / "stories-sources.enabled"));
    // Equal numbers pass for sign-in too; only a lower one is refused.
    EXPECT_TRUE(sign_in_as(kTenantA, true, 6));
}

TEST_F(SourcesTest, SignInRefusalsChangeNothing) {
    EXPECT_EQ(sign_in(*shared, {"short", kMember, true, 1, {}}, fx()).error(),
              std::string(kNotThisAccount));
    StorySources no_folder;
    EXPECT_EQ(sign_in(no_folder, {kTenantA, kMember, true, 1, {}}, fx()).error(),
              std::string(kNoDataFolder));
    // Both refusals come before any side effect: nothing was warmed, no marker was written and the
    // generation did not move.
    EXPECT_EQ(warmed, 0);
    EXPECT_FALSE(fs::exists(data / "stories-sources.enabled"));
    EXPECT_EQ(lock_recover(*shared)->generation, 0u);

    // A data folder that is a file: the markers cannot be written.
    StorySources bad(std::optional<fs::path>(root / "afile"));
    spit(root / "afile", "x");
    auto refused = sign_in(bad, {kTenantA, kMember, true, 1, {}}, fx());
    ASSERT_FALSE(refused);
    // A failed marker write leaves neither a signed-in member nor a raised generation behind.
    EXPECT_FALSE(lock_recover(bad)->sources);
    EXPECT_EQ(lock_recover(bad)->generation, 0u);
}

TEST_F(SourcesTest, TermsCarryOverOnlyForTheSameReadyMember) {
    ready_with_terms();
    ASSERT_TRUE(sign_in_as(kTenantA, true, 2));
    EXPECT_TRUE((*list(*shared))["terms_loaded"].get<bool>());
    ASSERT_TRUE(sign_in_as(kTenantA, false, 3));
    EXPECT_FALSE((*list(*shared))["terms_loaded"].get<bool>());

    // The sign-in with ready set to false dropped the terms, so they are loaded again. Otherwise
    // the switch to B would find none to drop and would prove nothing.
    load_fake_terms();
    ASSERT_TRUE(sign_in_as(kTenantB, true, 4));
    EXPECT_FALSE((*list(*shared))["terms_loaded"].get<bool>());
}

TEST_F(SourcesTest, AnotherMemberDropsThePickAndTheOldMarkers) {
    ASSERT_TRUE(sign_in_as(kTenantA, true, 1));
    lock_recover(*shared)->picked = PickedExport{owner(kTenantA), root / "a.zip", 1};
    ASSERT_TRUE(sign_in_as(kTenantA, true, 2));
    EXPECT_TRUE(lock_recover(*shared)->picked);  // same member: kept

    // B signs in as not ready, so no markers are written for B. That the files are gone can then
    // only mean that A's were removed, not overwritten.
    ASSERT_TRUE(sign_in_as(kTenantB, false, 3));
    EXPECT_FALSE(lock_recover(*shared)->picked);
    EXPECT_FALSE(fs::exists(data / "stories-sources.enabled"));
    EXPECT_FALSE(fs::exists(data / "stories-hook.enabled"));

    ASSERT_TRUE(sign_in_as(kTenantB, true, 4));
    EXPECT_EQ(slurp(data / "stories-sources.enabled"),
              std::string(kTenantB) + "/" + kMember + "\n");
}

TEST_F(SourcesTest, HookRemovalFailureIsOnlyLogged) {
    // The hook flag false is what triggers the cleanup. Its failure costs one log line and the
    // sign-in still answers with a snapshot.
    cleanup_fails = true;
    auto snap = sign_in_as(kTenantA, true, 1, false);
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(log, std::vector<std::string>{std::string(kHookRemovalFailed)});
}

// ---- The word list and withdrawal ----

TEST_F(SourcesTest, SetTermsChecks) {
    const auto terms = platform::Json::parse(
        R"({"version":"v1","salt":"s","max_ngram":1,"keep_code_paths":false,"terms":[]})");
    auto unknown = terms;
    unknown["version"] = "v9";
    // A list this build cannot read is refused before anyone is looked at.
    EXPECT_EQ(set_terms(*shared, unknown, "bad", kMember).error(),
              std::string(work_notes::redact::kUnknownTermsVersion));
    // Each call gets one check further than the last: readable list, well-formed ids, somebody
    // signed in, the right member. Nobody is signed in yet, so this answer shows that the ids are
    // checked before the sign-in.
    EXPECT_EQ(set_terms(*shared, terms, "bad", kMember).error(), std::string(kNotThisAccount));
    EXPECT_EQ(set_terms(*shared, terms, kTenantA, kMember).error(), std::string(kSignInFirst));
    ASSERT_TRUE(sign_in_as(kTenantA));
    EXPECT_EQ(set_terms(*shared, terms, kTenantB, kMember).error(), std::string(kOtherAccount));
    auto snap = set_terms(*shared, terms, kTenantA, kMember);
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_TRUE((*snap)["terms_loaded"].get<bool>());
}

TEST_F(SourcesTest, WithdrawalEmptiesTheStoreAndStaysSignedIn) {
    ready_with_terms();
    put_notes({make_note("n1")});
    // Puts a file in the queue folder, so withdrawal has to delete a folder that is not empty.
    spit(owner(kTenantA).queue_dir(data) / "01J00000000000000000000000.json", "{}");
    EXPECT_EQ(withdraw(*shared, kTenantB, kMember, fx()).error(), std::string(kOtherAccount));
    EXPECT_TRUE(fs::exists(data / "stories-sources.enabled"));

    // Forgets what the sign-in recorded, so the list below holds only the value from the
    // withdrawal.
    seeds_items.clear();
    auto snap = withdraw(*shared, kTenantA, kMember, fx());
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_TRUE((*snap)["signed_in"].get<bool>());
    EXPECT_EQ((*snap)["badge"], 0);
    EXPECT_FALSE((*snap)["terms_loaded"].get<bool>());
    EXPECT_FALSE(fs::exists(data / "stories-sources.enabled"));
    EXPECT_FALSE(fs::exists(data / "stories-hook.enabled"));
    EXPECT_FALSE(fs::exists(owner(kTenantA).queue_dir(data)));
    EXPECT_EQ(cleanups, std::vector<fs::path>{home});
    EXPECT_EQ(seeds_items, std::vector<bool>{false});

    EXPECT_EQ(withdraw(*shared, "x", kMember, fx()).error(), std::string(kNotThisAccount));
    ASSERT_TRUE(sign_out(*shared, 9, fx()));
    EXPECT_EQ(withdraw(*shared, kTenantA, kMember, fx()).error(), std::string(kSignInFirst));
}

// ---- Argument forms ----

TEST(StorySourcesArgs, ReadItemsAndExtraCardsTakeTwoForms) {
    struct Case {
        const char* json;
        bool ok;
    } cases[] = {
        {R"({"id":"n1","hash":"h"})", true},
        {R"({"hash":"h","id":"n1","other":3})", true},
        {R"(["n1","h"])", true},
        {R"(["n1"])", false},
        {R"(["n1","h","x"])", false},
        {R"(["n1",2])", false},
        {R"({"id":"n1"})", false},
        {R"({"id":"n1","hash":null})", false},
        {R"("n1")", false},
    };
    for (const auto& c : cases) {
        auto value = platform::Json::parse(c.json);
        auto item = read_item_from(value);
        EXPECT_EQ(item.has_value(), c.ok) << c.json;
        if (item) {
            EXPECT_EQ(item->id, "n1");
            EXPECT_EQ(item->hash, "h");
        }
        // Reuses the same table for extra cards by renaming the keys: {"id":"n1","hash":"h"}
        // becomes {"title":"n1","text":"h"}. Array forms have no keys and go through unchanged.
        std::string card_json = c.json;
        for (auto [from, to] :
             {std::pair{"\"id\"", "\"title\""}, std::pair{"\"hash\"", "\"text\""}})
            if (auto at = card_json.find(from); at != std::string::npos)
                card_json.replace(at, std::strlen(from), to);
        EXPECT_EQ(extra_card_from(platform::Json::parse(card_json)).has_value(), c.ok) << card_json;
    }
    // The bridge's own conversion reads a whole list and refuses a bad one.
    auto list = platform::Json::parse(R"([["a","1"],{"id":"b","hash":"2"}])");
    // Unlike read_item_from, which returns an empty result, this conversion throws, so one bad
    // element refuses the whole list.
    auto items = list.get<std::vector<store::StoryReadItem>>();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].id, "b");
    EXPECT_THROW(platform::Json::parse(R"([["a"]])").get<std::vector<store::StoryReadItem>>(),
                 nlohmann::json::exception);
    EXPECT_THROW(platform::Json::parse(R"([{"title":"t"}])").get<std::vector<StoryExtraCard>>(),
                 nlohmann::json::exception);
}

// ---- The tray ----

TEST(StorySourcesTray, LabelIsTrimmedAndCutByCharacters) {
    const std::string seventy(70, 'x');
    // 61 characters but 63 bytes. Cutting at 60 bytes would split the first accented letter;
    // cutting at 60 characters keeps it whole and drops the second.
    const std::string accents = std::string(59, 'a') + "\xC3\xA9\xC3\xA9";  // 61 characters
    // The second label holds only white space, including a three-byte em space, and so counts as
    // no label at all.
    struct Case {
        std::optional<std::string> label;
        std::optional<std::string> kept;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"  \t\xE2\x80\x83 ", std::nullopt},
        {"  3 notes to sort  ", "3 notes to sort"},
        {seventy, std::string(60, 'x')},
        {accents, std::string(59, 'a') + "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_label(c.label), c.kept);
}

TEST(StorySourcesTray, TheMenuIsRebuiltOnlyWhenALineChanged) {
    tray_menu::TrayState tray;
    const std::int64_t now = 10'000'000;
    auto first = apply_story_sources_label(tray, std::string(70, 'x'), now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->story_sources_label, std::string(60, 'x'));
    EXPECT_TRUE(first->stale);  // no agenda was ever pushed
    // The comparison uses the label after trimming and cutting. Seventy x's and sixty x's with
    // trailing spaces both come out as the sixty already stored, so there is no rebuild.
    EXPECT_FALSE(apply_story_sources_label(tray, std::string(70, 'x'), now));
    EXPECT_FALSE(apply_story_sources_label(tray, std::string(60, 'x') + "  ", now));

    // An agenda pushed 10 minutes ago is still fresh, while the one pushed 16 minutes ago further
    // down is stale.
    tray.agenda_pushed_at_ms = now - 10 * 60'000;
    auto blank = apply_story_sources_label(tray, "   ", now);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->story_sources_label);
    EXPECT_FALSE(blank->stale);
    EXPECT_FALSE(apply_story_sources_label(tray, std::nullopt, now));

    tray.agenda_pushed_at_ms = now - 16 * 60'000;
    // The agenda has gone stale by now, but that alone gives no rebuild: the seeds flag was
    // already off, so no line changed.
    EXPECT_FALSE(apply_story_seeds(tray, false, now));
    auto on = apply_story_seeds(tray, true, now);
    ASSERT_TRUE(on);
    EXPECT_TRUE(on->story_seeds_on);
    EXPECT_TRUE(on->stale);
    EXPECT_FALSE(apply_story_seeds(tray, true, now));
}

}  // namespace
}  // namespace tolm::story_sources::testing
