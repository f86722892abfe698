// The note commands: review, ticks, confirmation, the upload payload, the
// notes the service took, seeds and the periodic refresh.
#include <gtest/gtest.h>

#include "story_sources_fixture.h"

namespace tolm::story_sources::testing {
namespace {

// Keeps the order of the rows, so comparing the result also checks the order of the notes.
std::vector<std::string> ids_of(const platform::Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"].get<std::string>());
    return out;
}

// Searches both lists, so a test can follow a note from one to the other. The pointer points into
// snap, which must outlive it, and callers that dereference it at once rely on the id being
// present.
const platform::Json* row(const platform::Json& snap, const std::string& id) {
    for (const auto& list : {"notes", "skipped"})
        for (const auto& r : snap[list])
            if (r["id"] == id) return &r;
    return nullptr;
}

// ---- Signed out ----

TEST_F(SourcesTest, SignedOutEveryNoteCommandAsksForSignIn) {
    const std::string first(kSignInFirst);
    // No note "n" exists either, so getting the sign-in message shows that this check comes before
    // the note is looked up.
    std::vector<std::pair<const char*, Answer>> answers = {
        {"edit", edit(*shared, "n", "t", "x")},
        {"skip", skip(*shared, {"n"}, kNow)},
        {"unskip", unskip(*shared, {"n"}, kNow)},
        {"delete_now", delete_now(*shared, "n", kNow)},
        {"mark_seen", mark_seen(*shared, {"n"}, kNow)},
        {"mark_read", mark_read(*shared, {{"n", "h"}}, kNow)},
        {"ack_restored", ack_restored(*shared)},
        {"tick", tick(*shared, "n", kNow)},
        {"untick", untick(*shared, "n")},
        {"confirm", confirm(*shared, owned({"n"}), kNow)},
        {"upload_payload", upload_payload(*shared, owned({"n"}))},
        {"mark_uploaded", mark_uploaded(*shared, owned({"n"}))},
        {"save_seed", save_seed(*shared, "t", "w", "", kNow)},
    };
    for (const auto& [name, answer] : answers) {
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), first) << name;
    }
    // Listing is the exception: it succeeds while signed out and reports that state in the
    // snapshot.
    EXPECT_FALSE((*list(*shared))["signed_in"].get<bool>());
    // Literal digests rather than recomputed ones, so a change in how title and text are combined
    // and hashed fails here.
    EXPECT_EQ(text_hash("", ""),
              "01ba4719c80b6fe911b091a7c05124b64eeece964e09c058ef8f9805daca546b");
    EXPECT_EQ(text_hash("a", "b"),
              "7e18f737311b2dc3b2f269dd78396b0351f14fb66efa879f768cb23181883c78");
}

// ---- Review ----

TEST_F(SourcesTest, EditTrimsChecksLimitsAndUnticks) {
    ASSERT_TRUE(sign_in_as(kTenantA));
    auto ticked = read_note("n1");
    ticked.ticked = true;
    ticked.ticked_at = "2027-01-01T00:00:00Z";
    put_notes({ticked}, {make_note("shelved")});

    // Spaces, newlines and tabs go from both ends of both fields. The edit also takes the tick
    // away, since it stood for the earlier wording.
    auto snap = edit(*shared, "n1", "  New title ", "\n New text \t");
    ASSERT_TRUE(snap) << snap.error();
    const auto& r = *row(*snap, "n1");
    EXPECT_EQ(r["title"], "New title");
    EXPECT_EQ(r["text"], "New text");
    EXPECT_FALSE(r["ticked"].get<bool>());
    EXPECT_NE(r["previewed_hash"], r["text_hash"]);  // unread until read again

    // One character over the title limit of 160. A refused edit changes nothing, so the title from
    // the edit above is still there.
    EXPECT_EQ(edit(*shared, "n1", std::string(161, 't'), "x").error(),
              "A note needs a title of up to 160 characters and text of up to 2000.");
    EXPECT_EQ(note("n1")->title, "New title");
    // A skipped note cannot be edited: it gets the same answer as an id that does not exist.
    EXPECT_EQ(edit(*shared, "shelved", "t", "x").error(), "That note is gone.");
}

TEST_F(SourcesTest, SkipUnskipAndDeleteNow) {
    ASSERT_TRUE(sign_in_as(kTenantA));
    auto seeded = make_note("seeded");
    seeded.seed_file = "01J00000000000000000000000.json";
    put_notes({make_note("a"), seeded, make_note("b")});
    // The queue file lies under the owner's own folder, and the note holds just its file name.
    const fs::path seed_file = owner(kTenantA).queue_dir(data) / *seeded.seed_file;
    spit(seed_file, "{}");

    // An unknown id in the list is passed over and does not fail the others.
    auto skipped = skip(*shared, {"seeded", "unknown", "a"}, kNow);
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(ids_of((*skipped)["notes"]), std::vector<std::string>{"b"});
    EXPECT_EQ((*skipped)["skipped"].size(), 2u);
    // Skipping a note made from a seed removes the queued file as well, though the note itself can
    // still be brought back.
    EXPECT_FALSE(fs::exists(seed_file));
    EXPECT_EQ((*row(*skipped, "a"))["skipped_at"], kNow);

    // Only a skipped note can be deleted for good. "b" is still in the main list, so the call is
    // refused and the note stays.
    EXPECT_EQ(delete_now(*shared, "b", kNow).error(), "This one was already cleared.");
    EXPECT_TRUE(note("b"));
    ASSERT_TRUE(delete_now(*shared, "seeded", kNow));

    // "seeded" was deleted just above, so it can't come back and is reported under "cleared",
    // while "a" returns in the same call.
    auto back = unskip(*shared, {"seeded", "a"}, kNow + 60);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->begin().key(), "cleared");
    EXPECT_EQ((*back)["cleared"], platform::Json::array({"seeded"}));
    const auto& a = *row((*back)["snapshot"], "a");
    // The note's age starts again at the unskip, here kNow + 60, instead of carrying on from when
    // it was first made.
    EXPECT_EQ(a["created_at"], kNow + 60);
    EXPECT_TRUE(a["skipped_at"].is_null());
}

TEST_F(SourcesTest, SeenAndReadMarks) {
    ASSERT_TRUE(sign_in_as(kTenantA));
    put_notes({make_note("n1")});
    ASSERT_TRUE(mark_seen(*shared, {"n1", "unknown"}, kNow));
    // A second sighting does not move the time: previewed_at stays at kNow, not kNow + 100.
    ASSERT_TRUE(mark_seen(*shared, {"n1"}, kNow + 100));
    EXPECT_EQ(note("n1")->previewed_at, store::rfc3339(kNow));

    const std::string current = store::text_hash(note("n1")->title, note("n1")->text);
    // The hash says which wording was on screen. One that differs from the current text is no
    // error, but the note is left out of "read" and gets no previewed_hash.
    auto stale = mark_read(*shared, {{"n1", store::text_hash("older", "text")}}, kNow);
    ASSERT_TRUE(stale);
    EXPECT_TRUE((*stale)["read"].empty());
    EXPECT_FALSE(note("n1")->previewed_hash);

    // Reading does move previewed_at, from the sighting at kNow to kNow + 200, and stores the hash
    // that confirm later compares with the text.
    auto read = mark_read(*shared, {{"n1", current}, {"unknown", current}}, kNow + 200);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["read"], platform::Json::array({"n1"}));
    const auto& r = *row((*read)["snapshot"], "n1");
    EXPECT_EQ(r["previewed_hash"], r["text_hash"]);
    EXPECT_EQ(r["previewed_at"], store::rfc3339(kNow + 200));
    // Built as a plain object: keys in alphabetical order, inside too.
    const std::string text = read->dump();
    EXPECT_TRUE(text.starts_with(R"({"read":["n1"],"snapshot":{"badge":1,"capacity":200,)"))
        << text;
    EXPECT_NE(text.find(R"({"created_at":)"), std::string::npos);

    // Reading the same wording again still lists the note as read but keeps the first reading
    // time, kNow + 200 and not kNow + 900.
    auto again = mark_read(*shared, {{"n1", current}}, kNow + 900);
    EXPECT_EQ((*again)["read"], platform::Json::array({"n1"}));
    EXPECT_EQ(note("n1")->previewed_at, store::rfc3339(kNow + 200));
}

TEST_F(SourcesTest, AckRestoredClearsTheFlagForThisRunOnly) {
    ASSERT_TRUE(sign_in_as(kTenantA));
    // Set straight on the store, so the test needs no damaged file to restore from.
    lock_recover(*shared)->sources->store.restored = true;
    EXPECT_TRUE((*list(*shared))["restored"].get<bool>());
    auto snap = ack_restored(*shared);
    ASSERT_TRUE(snap);
    EXPECT_FALSE((*snap)["restored"].get<bool>());
    // Acknowledging again with the flag already cleared still succeeds.
    EXPECT_TRUE(ack_restored(*shared));
}

// ---- Ticks, confirmation and sending ----

TEST_F(SourcesTest, OwnerBoundCommandsCheckInOrder) {
    const std::string bad = "0AAAAAAAAAAAAAAAAAAAAAAAA";  // 25 characters
    // Gives three commands with different signatures one shape, so the loop below can put each
    // through the same sequence of refusals.
    auto run = [&](const char* which, Owned args) -> Answer {
        const std::string name = which;
        if (name == "confirm") return confirm(*shared, args, kNow);
        if (name == "upload_payload") return upload_payload(*shared, args);
        return mark_uploaded(*shared, args);
    };
    for (const char* which : {"confirm", "upload_payload", "mark_uploaded"}) {
        const bool needs_terms = std::string(which) != "mark_uploaded";
        // Signing out clears what the previous round left. The sign-in further down reuses the
        // same generation, 100, and is accepted.
        ASSERT_TRUE(sign_out(*shared, 100, fx()));
        // A malformed tenant id is refused even while signed out, so the check on the ids comes
        // before the check for a sign-in.
        EXPECT_EQ(run(which, {{"n"}, bad, kMember}).error(), std::string(kNotThisAccount)) << which;
        EXPECT_EQ(run(which, owned({"n"})).error(), std::string(kSignInFirst)) << which;
        ASSERT_TRUE(sign_in_as(kTenantA, true, 100));
        put_notes({read_note("n")});
        // Signed in as A with arguments made for B: the owner is compared before the word list
        // matters, as that is still missing here.
        EXPECT_EQ(run(which, owned({"n"}, kTenantB)).error(), std::string(kOtherAccount)) << which;
        auto without_terms = run(which, owned({"n"}));
        if (needs_terms) {
            EXPECT_EQ(without_terms.error(), std::string(kTermsLoading)) << which;
            EXPECT_FALSE(note("n")->ticked);
        } else {
            // The service already has these notes, so removing them needs no redaction and works
            // without the word list.
            EXPECT_TRUE(without_terms) << which;
        }
    }
    // The last round of the loop removed "n", so this answer also shows that tick checks the word
    // list before it looks for the note.
    EXPECT_EQ(tick(*shared, "n", kNow).error(), std::string(kTermsLoading));
    put_notes({read_note("n")});
    // Taking a tick away works without the word list, and on a note that was not ticked.
    EXPECT_TRUE(untick(*shared, "n"));
    EXPECT_EQ(untick(*shared, "gone").error(), "That note is gone.");
}

TEST_F(SourcesTest, ConfirmRefusesInRequestOrderWithReasons) {
    ready_with_terms();
    // Never previewed, so it is refused before any hash is compared.
    auto unseen = make_note("unseen");
    auto unread = read_note("unread");
    // read_note hashed the earlier text, so the stored hash no longer matches and the note counts
    // as unread.
    unread.text = "changed after it was read";
    auto marked = read_note("marked");
    // The text already holds a glossary placeholder. The hash is taken again so that the
    // placeholder is the one thing left to refuse it for.
    marked.text = "Work for [client]";
    marked.previewed_hash = store::text_hash(marked.title, marked.text);
    auto email = read_note("email");
    // Read as it stands, but the word list would still change it: the redaction run at confirm
    // finds one e-mail address, which gives hits of {"email":1}.
    email.text = "Mail ann@example.com about it";
    email.previewed_hash = store::text_hash(email.title, email.text);
    put_notes({unseen, unread, marked, email, read_note("fine")}, {read_note("shelved")});

    // The ids are not in stored order, so the output shows that refusals follow the request.
    // "shelved" has been read but is in the skipped list, which counts as gone.
    auto done = confirm(
        *shared, owned({"gone", "unseen", "unread", "shelved", "marked", "email", "fine"}), kNow);
    ASSERT_TRUE(done) << done.error();
    const auto& outcome = (*done)["outcome"];
    // Compared as text to pin the key order too: id, reason, hits is the order of insertion, not
    // of the alphabet.
    EXPECT_EQ(outcome.dump(),
              R"({"confirmed":["fine"],"refused":[{"id":"gone","reason":"gone","hits":{}},)"
              R"({"id":"unseen","reason":"unseen","hits":{}},)"
              R"({"id":"unread","reason":"unread","hits":{}},)"
              R"({"id":"shelved","reason":"gone","hits":{}},)"
              R"({"id":"marked","reason":"needs_eye","hits":{}},)"
              R"({"id":"email","reason":"rescan","hits":{"email":1}}]})");
    EXPECT_EQ(done->begin().key(), "outcome");
    EXPECT_TRUE((*row((*done)["snapshot"], "fine"))["ticked"].get<bool>());
    // The refused note keeps the redacted text. The member has to read this new wording before it
    // can be confirmed.
    EXPECT_EQ(note("email")->text, "Mail \u2039redacted\u203a about it");
    EXPECT_FALSE(note("email")->ticked);

    auto none = confirm(*shared, owned({}), kNow);
    EXPECT_EQ((*none)["outcome"].dump(), R"({"confirmed":[],"refused":[]})");
}

TEST_F(SourcesTest, UploadPayloadSendsOnlyWhatWasReadAsItStands) {
    ready_with_terms();
    auto ok = read_note("ok");
    ok.text = "What happened: shipped. Reuse: the retry helper";
    ok.previewed_hash = store::text_hash(ok.title, ok.text);
    ok.written_by = story_seeds::WrittenBy::Member;
    // Of the four sections two are empty and the last is not found in the text. Only "what"
    // reaches the payload.
    ok.sections = store::NoteSections{"shipped", std::nullopt, std::nullopt, "not in the text"};
    ok.summary = {{"email", 2}};
    auto changed = read_note("changed");
    changed.text = "edited since";
    for (auto* n : {&ok, &changed}) {
        n->ticked = true;
        n->ticked_at = "2027-01-01T00:00:00Z";
    }
    put_notes({ok, changed, read_note("unticked")});

    // "unticked" and "missing" are left out without a word, while "changed" is reported as refused
    // because its text no longer matches the hash that was read.
    auto payload = upload_payload(*shared, owned({"unticked", "changed", "ok", "missing"}));
    ASSERT_TRUE(payload) << payload.error();
    // The "hash" field carries the note's id, "ok" here, and not the digest of its text.
    EXPECT_EQ(payload->dump(),
              R"({"notes":[{"hash":"ok","source":"desktop_note","title":"Title of ok",)"
              R"("body":"What happened: shipped. Reuse: the retry helper",)"
              R"("occurred_at":"2026-01-01T00:00:00Z","redaction_summary":{"email":2},)"
              R"("previewed_at":"2027-01-01T00:00:00Z","written_by":"member",)"
              R"("sections":{"what":"shipped"}}],"refused":["changed"]})");
    // A refused note loses its tick and must be confirmed again. A note that goes into the payload
    // keeps its tick, since building the payload does not yet mean it was taken.
    EXPECT_FALSE(note("changed")->ticked);
    EXPECT_TRUE(note("ok")->ticked);

    auto empty = upload_payload(*shared, owned({}));
    EXPECT_EQ(empty->dump(), R"({"notes":[],"refused":[]})");
}

TEST_F(SourcesTest, MarkUploadedRemovesNotesAndTheirSeedFiles) {
    ASSERT_TRUE(sign_in_as(kTenantA));
    auto with_seed = read_note("with-seed");
    with_seed.seed_file = "01J00000000000000000000001.json";
    auto seed_gone = read_note("seed-gone");
    // No file is written for this name: a seed file that has already gone must not stop the note
    // from being removed.
    seed_gone.seed_file = "01J00000000000000000000002.json";
    put_notes({with_seed, seed_gone, read_note("stays")});
    const fs::path file = owner(kTenantA).queue_dir(data) / *with_seed.seed_file;
    spit(file, "{}");

    auto snap = mark_uploaded(*shared, owned({"with-seed", "seed-gone", "unknown"}));
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(ids_of((*snap)["notes"]), std::vector<std::string>{"stays"});
    EXPECT_FALSE(fs::exists(file));
}

// ---- Seeds ----

story_seeds::Seed agent_seed(story_seeds::SeedAgent agent, std::string created_at) {
    // story_key stays unset; the test that ties a seed to a pull request sets it itself.
    story_seeds::Seed s;
    s.title = "Fixed the flaky upload";
    s.what_happened = "Retries were missing";
    s.why_it_mattered = "Uploads stopped failing";
    s.created_at = std::move(created_at);
    s.agent = agent;
    return s;
}

// The stem matters beyond the file name: the imported note's id is "seed-" followed by it.
void queue_seed(const fs::path& queue, const std::string& stem, const story_seeds::Seed& seed) {
    spit(queue / (stem + ".json"), story_seeds::seed_to_json(seed));
}

TEST_F(SourcesTest, QueuedSeedsBecomeNotesOnce) {
    using story_seeds::SeedAgent;
    ready_with_terms();
    const fs::path queue = owner(kTenantA).queue_dir(data);
    struct Case {
        const char* stem;
        SeedAgent agent;
        std::int64_t ahead;  // seconds the seed's time lies past the import
        const char* label;
        std::optional<std::string> tool;
        // Whether the note takes the seed's own time. 240 seconds ahead is still accepted, while
        // 600 is too far and falls back to the import time.
        bool kept_time;
    } cases[] = {
        {"01J00000000000000000000001", SeedAgent::ClaudeCode, -60, "Claude Code", "Claude Code",
         true},
        {"01J00000000000000000000002", SeedAgent::Codex, 240, "Codex", "Codex", true},
        {"01J00000000000000000000003", SeedAgent::Unknown, 600, "Agent", std::nullopt, false},
        {"01J00000000000000000000004", SeedAgent::ClaudeDesktop, 0, "Claude", std::nullopt, true},
    };
    for (const auto& c : cases)
        queue_seed(queue, c.stem, agent_seed(c.agent, store::rfc3339(kNow + c.ahead)));
    queue_seed(queue, "01J00000000000000000000005",
               agent_seed(SeedAgent::Member, store::rfc3339(kNow)));

    // Returns the notes it added: four of the five queued seeds, as the member's own is passed
    // over.
    auto added = lock_recover(*shared)->sources->import_queue(kNow);
    ASSERT_TRUE(added) << added.error();
    ASSERT_EQ(added->size(), 4u);
    for (const auto& c : cases) {
        const auto* n = note("seed-" + std::string(c.stem));
        ASSERT_TRUE(n) << c.stem;
        EXPECT_EQ(n->source, store::NoteSource::McpSeed);
        EXPECT_EQ(n->source_label, c.label);
        EXPECT_EQ(n->tool, c.tool);
        EXPECT_EQ(n->seed_file, std::string(c.stem) + ".json");
        EXPECT_EQ(n->written_by, story_seeds::WrittenBy::Agent);
        // For the third case the seed says kNow + 600 but the note says kNow; the second keeps
        // kNow + 240.
        EXPECT_EQ(n->occurred_at, store::rfc3339(c.kept_time ? kNow + c.ahead : kNow)) << c.stem;
    }
    EXPECT_FALSE(note("seed-01J00000000000000000000005"));  // typed seeds come in when saved
    // Importing again adds nothing, so a periodic refresh can call this each time without making
    // duplicates.
    EXPECT_TRUE(lock_recover(*shared)->sources->import_queue(kNow)->empty());
}

TEST_F(SourcesTest, ASeedTakesThePlaceOfItsPullRequestNote) {
    ready_with_terms();
    std::string story_key;
    {
        // The inner block releases the lock before put_notes, which takes it again.
        auto state = lock_recover(*shared);
        story_key = state->sources->store.key_of("pr:github.com/acme/app#7");
    }
    auto pr_note = make_note("pr-note");
    pr_note.reference = "PR #7";
    // Two keys, so the check at the end can tell inheriting the whole list from copying just the
    // one that matched.
    pr_note.keys = {story_key, "k-00000000000000000000000000000001"};
    pr_note.project = "app";
    put_notes({pr_note});
    {
        auto state = lock_recover(*shared);
        // Marks the story as already seen. A seed that carries the key must come in all the same
        // and not be dropped as a duplicate.
        state->sources->store.mark_seen(story_key);
    }
    auto seed = agent_seed(story_seeds::SeedAgent::ClaudeCode, store::rfc3339(kNow));
    seed.story_key = story_key;
    queue_seed(owner(kTenantA).queue_dir(data), "01J00000000000000000000009", seed);

    auto added = lock_recover(*shared)->sources->import_queue(kNow);
    ASSERT_TRUE(added) << added.error();
    EXPECT_FALSE(note("pr-note"));
    const auto* n = note("seed-01J00000000000000000000009");
    ASSERT_TRUE(n);
    // Keys, reference and project come from the replaced note, so the link to the pull request is
    // not lost with it.
    EXPECT_EQ(n->keys, pr_note.keys);
    EXPECT_EQ(n->reference, "PR #7");
    EXPECT_EQ(n->project, "app");
}

TEST_F(SourcesTest, SavingATypedSeed) {
    // Signed in but not ready: the member has not switched the feature on, and that is reported
    // before the missing word list.
    ASSERT_TRUE(sign_in_as(kTenantA, false));
    EXPECT_EQ(save_seed(*shared, "t", "w", "", kNow).error(),
              "Switch on notes from your computer in Story sources first.");
    ASSERT_TRUE(sign_in_as(kTenantA, true, 2));
    EXPECT_EQ(save_seed(*shared, "t", "w", "", kNow).error(), std::string(kTermsLoading));
    load_fake_terms();
    // The expected message is taken from build_seed itself, so the command must pass on its
    // wording unchanged.
    EXPECT_EQ(
        save_seed(*shared, "", "w", "", kNow).error(),
        story_seeds::build_seed("", "w", std::nullopt, {}, story_seeds::SeedAgent::Member, "x")
            .error()
            .message());

    // The third field is only spaces and counts as empty, so the note text has the "What happened"
    // part and nothing after it.
    auto snap = save_seed(*shared, "Fixed the flaky upload", "Retries were missing", "  ", kNow);
    ASSERT_TRUE(snap) << snap.error();
    ASSERT_EQ((*snap)["notes"].size(), 1u);
    const auto& r = (*snap)["notes"][0];
    EXPECT_EQ(r["source"], "desktop_note");
    EXPECT_EQ(r["source_label"], "You");
    EXPECT_EQ(r["written_by"], "member");
    EXPECT_EQ(r["text"], "What happened: Retries were missing");
    // A typed seed becomes a note at once and is also written to the queue folder.
    const auto queued = story_seeds::read_queue(owner(kTenantA).queue_dir(data));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].second.why_it_mattered, "");

    // With the seed saved above these 49 make 50, the most that may wait, so the next one is
    // refused.
    for (int i = 1; i < 50; ++i)
        ASSERT_TRUE(save_seed(*shared, "t" + std::to_string(i), "w", "", kNow));
    EXPECT_EQ(save_seed(*shared, "one more", "w", "", kNow).error(),
              "You have 50 seeds waiting. Review some first.");
}

// ---- Refresh ----

class RefreshTest : public SourcesTest {
  protected:
    // This probes is a counter and hides the fixture's list of threads of the same name; the base
    // TearDown still joins its own list.
    int reads = 0, probes = 0, files_asked = 0;
    bool gh_found = false;
    std::vector<Prompt> shown;
    // Run inside the faked read and probe, before their result is returned, so a test can change
    // the state while the work is under way.
    std::function<void()> during_read, during_probe;
    std::optional<work_notes::pr::PrLookup> lookup;  // none: not found
    std::vector<store::ScannedSession> sessions;

    RefreshEnv env() {
        RefreshEnv e;
        e.clock = [] { return kNow; };
        e.session_files = [this](std::int64_t) {
            ++files_asked;
            return SessionFiles{};
        };
        // The path is only an answer to whether gh is there. Nothing runs it, because probe is
        // replaced as well.
        e.gh = [this] { return gh_found ? std::optional<fs::path>("/usr/bin/gh") : std::nullopt; };
        e.read = [this](const SessionFiles&, std::int64_t, bool, const store::KnownSnapshot&) {
            ++reads;
            if (during_read) during_read();
            return sessions;
        };
        e.probe = [this](const work_notes::pr::PrProbe&, const fs::path&) {
            ++probes;
            if (during_probe) during_probe();
            return lookup.value_or(work_notes::pr::PrLookup(work_notes::pr::NotFound{}));
        };
        e.notify = [this](std::string t, std::string b, std::string id) {
            shown.push_back({std::move(t), std::move(b), std::move(id)});
        };
        return e;
    }

    // Title, file name and id all follow the number, so a test that wants further seeds must pass
    // a from it has not used yet.
    void queue_seeds(int n, int from = 1) {
        for (int i = from; i < from + n; ++i) {
            auto seed = agent_seed(story_seeds::SeedAgent::ClaudeCode, store::rfc3339(kNow));
            seed.title = "Seed " + std::to_string(i);
            // Three characters, 23 digits and the closing null make 27; i = 1 gives "01J" followed
            // by 22 zeros and a 1.
            char stem[27];
            std::snprintf(stem, sizeof stem, "01J%023d", i);
            queue_seed(owner(kTenantA).queue_dir(data), stem, seed);
        }
    }
};

TEST_F(RefreshTest, SignedOutReadsNothing) {
    auto snap = refresh(*shared, true, env());
    ASSERT_TRUE(snap);
    EXPECT_FALSE((*snap)["signed_in"].get<bool>());
    // Session files are looked up even when signed out, but nothing in them is read.
    EXPECT_EQ(files_asked, 1);
    EXPECT_EQ(reads, 0);
}

TEST_F(RefreshTest, WithoutTheWordListOnlyExpiryAndProbesRun) {
    ASSERT_TRUE(sign_in_as(kTenantA));
    // Fifteen days old, which is past the age a note may reach, so it goes while "young" stays.
    auto old = make_note("old", kNow - 15 * 86400);
    put_notes({old, make_note("young", kNow)});
    queue_seeds(1);
    auto snap = refresh(*shared, true, env());
    ASSERT_TRUE(snap) << snap.error();
    // The queued seed is missing from the list too: it has to wait until a word list can redact
    // it.
    EXPECT_EQ(ids_of((*snap)["notes"]), std::vector<std::string>{"young"});
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(shown.empty());
}

TEST_F(RefreshTest, SeedsAloneRaiseTheSeedPromptThreeTimesADay) {
    ready_with_terms();
    queue_seeds(1);
    // Seed 1 comes in here without using one of the day's prompts, as the three rounds below still
    // get theirs.
    ASSERT_TRUE(refresh(*shared, false, env()));  // prompts off: added, nothing shown
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(reads, 1);

    struct Case {
        int seeds;
        const char* body;
    } cases[] = {
        {1, "Seed 2"},
        {2, "Seed 4 · and 1 more in Story sources"},
        {3, "Seed 7 · and 2 more in Story sources"},
    };
    int next = 2;
    for (const auto& c : cases) {
        shown.clear();
        queue_seeds(c.seeds, next);
        next += c.seeds;
        ASSERT_TRUE(refresh(*shared, true, env()));
        ASSERT_EQ(shown.size(), 1u) << c.body;
        EXPECT_EQ(shown[0].title, "A story seed is waiting in Story sources");
        EXPECT_EQ(shown[0].body, c.body);
    }
    shown.clear();
    queue_seeds(1, next);
    auto fourth = refresh(*shared, true, env());
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(shown.empty());  // three slots a day
    // The limit holds back the prompt, not the import: 1 + 1 + 2 + 3 + 1 makes 8 notes.
    EXPECT_EQ((*fourth)["badge"], 8);
}

TEST_F(RefreshTest, SessionsReadForOneMemberNeverLandWithAnother) {
    ready_with_terms();
    store::ScannedSession s;
    s.summary.tool = "Claude Code";
    s.summary.key = "s-00000000000000aa-100";
    s.summary.branches = {"main"};
    s.summary.first_ts = "2027-01-01T00:00:00Z";
    s.summary.last_ts = "2027-01-01T00:20:00Z";
    s.summary.prompts = 5;
    s.summary.asks = {{"main", "Add retries to the upload client"},
                      {"main", "Make the backoff exponential"},
                      {"main", "Log every retry"}};
    s.summary.first_ask = "Add retries to the upload client";
    s.summary.last_reply = "Added retries with backoff.";
    sessions = {s};
    // B signs in while A's transcripts are read.
    during_read = [this] {
        // This takes the state's lock, so refresh must call read with the lock free.
        auto in = sign_in(*shared, {kTenantB, kMember, true, 9, {}}, fx());
        ASSERT_TRUE(in) << in.error();
        auto fake = std::make_shared<FakeRedactor>();
        lock_recover(*shared)->sources->terms = fake;
    };
    // The refresh itself succeeds and returns the snapshot of B, who is signed in by then; the
    // session read for A is dropped.
    auto snap = refresh(*shared, true, env());
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ((*snap)["badge"], 0);
    EXPECT_TRUE(shown.empty());

    // Read for the member still signed in, the session becomes a note.
    during_read = nullptr;
    auto again = refresh(*shared, true, env());
    ASSERT_TRUE(again) << again.error();
    ASSERT_EQ((*again)["badge"], 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Save this session as a story seed?");
    // The prompt carries the id of the note it is about, so it can lead to that note.
    EXPECT_EQ(shown[0].note_id, (*again)["notes"][0]["id"]);
    EXPECT_EQ(probes, 0);  // gh missing: nothing is run
}

TEST_F(RefreshTest, AStoreThatCannotBeSavedFailsTheRefresh) {
    ready_with_terms();
    queue_seeds(1);
    // A folder where notes.json belongs: no save can put the file in place.
    fs::create_directories(owner(kTenantA).work_notes_dir(data) / "notes.json" / "in-the-way");
    // The seed can be imported in memory but not saved, and refresh returns that error instead of
    // a snapshot.
    auto failed = refresh(*shared, true, env());
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    // No prompt is shown for a note that did not reach the disk.
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(probes, 0);
}

TEST_F(RefreshTest, DueProbesAskGhOnlyWhenItIsThere) {
    ASSERT_TRUE(sign_in_as(kTenantA));  // no word list: lookups are asked, not applied
    auto pending = [](std::string key) {
        store::PendingWork w;
        w.key = std::move(key);
        w.cwd = "/nowhere";
        w.branch = "feat/retries";
        w.last_seen_at = kNow - 100;
        return w;
    };
    // The entries are set up again for each round because a refresh moves next_check_at past kNow,
    // after which they would no longer be due.
    for (bool found : {false, true}) {
        {
            auto state = lock_recover(*shared);
            state->sources->store.file.pending = {pending("p1"), pending("p2")};
        }
        gh_found = found;
        probes = 0;
        ASSERT_TRUE(refresh(*shared, true, env()));
        EXPECT_EQ(probes, found ? 2 : 0);
        // Each probe was recorded as checked either way.
        auto state = lock_recover(*shared);
        for (const auto& w : state->sources->store.file.pending) EXPECT_GT(w.next_check_at, kNow);
    }
}

// The same pending branch in two members' stores (a shared clone): what gh
// said while answering for A never becomes a note of B's.
TEST_F(RefreshTest, LookupsMadeForOneMemberNeverLandWithAnother) {
    auto pending = [] {
        store::PendingWork w;
        w.key = "p1";
        w.cwd = "/work/app";
        w.branch = "feat/retries";
        w.last_seen_at = kNow - 100;
        return w;
    };
    work_notes::pr::PrInfo merged;
    merged.title = "Add retries to the uploader";
    merged.body = "Helps people on trains.";
    merged.base_ref_name = "main";
    merged.merged_at = "2027-01-02T00:00:00Z";
    merged.repo_tag = "abcdefabcdef";
    merged.url = "https://github.com/acme/app/pull/7";
    merged.number = 7;
    lookup = work_notes::pr::MergedPr{merged};
    gh_found = true;

    // B goes first and A second, so A is signed in when the refresh starts and B already has a
    // store to come back to.
    for (auto [tenant, generation] : {std::pair{kTenantB, 1}, std::pair{kTenantA, 2}}) {
        ready_with_terms(tenant, generation);
        // Taken after ready_with_terms, which needs the lock itself, and released at the end of
        // each pass.
        auto state = lock_recover(*shared);
        state->sources->store.file.pending = {pending()};
        // Saved because the next sign-in replaces the sources in memory; B's entry must be found
        // again when B returns during the probe.
        ASSERT_TRUE(state->sources->store.save());
    }
    // B signs in while gh answers for A.
    during_probe = [this] {
        during_probe = nullptr;
        ASSERT_TRUE(sign_in(*shared, {kTenantB, kMember, true, 3, {}}, fx()));
        load_fake_terms();
    };
    auto snap = refresh(*shared, true, env());
    ASSERT_TRUE(snap) << snap.error();
    // One lookup was made, for A. B's entry has the same key, yet it neither uses that answer nor
    // starts a lookup of its own in this refresh.
    EXPECT_EQ(probes, 1);
    EXPECT_EQ((*snap)["badge"], 0);
    EXPECT_TRUE(shown.empty());
    {
        auto state = lock_recover(*shared);
        EXPECT_EQ(state->sources->owner, owner(kTenantB));
        EXPECT_TRUE(state->sources->store.file.notes.empty());
        // B's pending entry is still there, so the merge is not lost: the next refresh can ask
        // about it for B.
        ASSERT_EQ(state->sources->store.file.pending.size(), 1u);
    }

    // Asked for B itself, the same answer is B's note.
    auto again = refresh(*shared, true, env());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["badge"], 1);
}

}  // namespace
}  // namespace tolm::story_sources::testing
