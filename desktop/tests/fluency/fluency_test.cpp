/*
 * Tests two stages that feed each other: collectors that turn session files, editor databases and
 * git history into SessionEvents, and the aggregation that turns those events into a profile. The
 * Fluency tests make events by hand and check the figures, labels and JSON. The Signals tests lay
 * out files under a temporary home, point the environment at it and compare the events read back.
 * The last part gives the collectors oversized, endless or malformed input and bounds the time or
 * memory they may take, with a forked child measuring the memory.
 */
#include "fluency/fluency.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "instrumented.h"
#include "story_test_util.h"
#include "work_notes/signals.h"

namespace tolm::redact {
namespace {

namespace fs = std::filesystem;
using signals::SessionEvent;

// The defaults put calls in the same session at the same moment, so a test changes only what it is
// about. kind keeps its default, which stands for a member's prompt.
SessionEvent prompt(std::string text, std::string ts = "2026-03-02T10:00:00Z",
                    std::string session = "s1") {
    SessionEvent e;
    e.tool = "Claude Code";
    e.timestamp = std::move(ts);
    e.session = std::move(session);
    e.text = std::move(text);
    return e;
}

// Kind 2 marks a commit. It has no session and no text, so it adds to the commit count and the
// active days but not to the sessions or prompts.
SessionEvent commit(std::string ts) {
    SessionEvent e;
    e.tool = "git";
    e.kind = 2;
    e.timestamp = std::move(ts);
    return e;
}

// The lead counts as one of the n words: words(3, "actually") is "actually word word". It should
// be a single word, or the total comes out higher than n.
std::string words(int n, const std::string& lead = "") {
    std::string out = lead;
    for (int i = static_cast<int>(lead.empty() ? 0 : 1); i < n; ++i)
        out += (out.empty() ? "" : " ") + std::string("word");
    return out;
}

// Ten prompts of `avg` words of which `steer` steer.
std::vector<SessionEvent> prompts_of(int avg, int steer) {
    std::vector<SessionEvent> out;
    // With ten prompts each steering one is worth 10 percent, so steer = 3 means 30 percent.
    for (int i = 0; i < 10; ++i) out.push_back(prompt(words(avg, i < steer ? "actually" : "")));
    return out;
}

TEST(Fluency, ArchetypeAndWorkingStyle) {
    struct Case {
        int avg, steer;
        const char *archetype, *style, *muscle;
    };
    // The rows sit close to where a label changes. With no steering, 40 words is a Frame-Setter;
    // at 39 words with 30 percent steering it is a Course-Corrector. 12 words still make a
    // Delegator and 13 an All-Rounder, while the style has already gone from quick to balanced
    // between 10 and 12.
    const Case cases[] = {
        {40, 0, "The Frame-Setter", "A thinking partner", "synthesis"},
        {39, 3, "The Course-Corrector", "Balanced", "judgment"},
        {12, 2, "The Delegator", "Balanced", "leverage"},  // 20 %: not steering enough
        {10, 0, "The Delegator", "Quick and trusting", "leverage"},
        {13, 0, "The All-Rounder", "Balanced", "leverage"},
    };
    for (const auto& c : cases) {
        const auto r = aggregate(prompts_of(c.avg, c.steer));
        const auto& p = r.aggregate.profile;
        EXPECT_EQ(p.avg_prompt_words, static_cast<std::uint32_t>(c.avg));
        EXPECT_EQ(p.archetype, c.archetype) << c.avg << "/" << c.steer;
        EXPECT_EQ(p.working_style, c.style) << c.avg << "/" << c.steer;
        EXPECT_EQ(p.muscle, c.muscle) << c.avg << "/" << c.steer;
    }
    // Two prompts and fifty commits, plus blank prompts that count only as messages.
    std::vector<SessionEvent> few = {prompt("one two"), prompt("three four"), prompt("   ")};
    // A missing text is a different case from an empty or blank one, and has to be survived as
    // well.
    SessionEvent no_text = prompt("");
    no_text.text.reset();
    few.push_back(no_text);
    for (int i = 0; i < 50; ++i) few.push_back(commit("2026-03-02T11:00:00Z"));
    const auto r = aggregate(few);
    EXPECT_EQ(r.aggregate.profile.archetype, "Just getting started");
    EXPECT_EQ(r.aggregate.profile.working_style, "Finding your rhythm");
    EXPECT_EQ(r.aggregate.profile.commit_count, 50u);
    // Two of the four messages have words in them, so two are prompts while all four count as raw
    // messages. The commits are tallied separately, as diffs withheld.
    EXPECT_EQ(r.insights.prompt_count, 2u);
    EXPECT_EQ(r.withheld.raw_messages, 4u);
    EXPECT_EQ(r.withheld.code_diffs, 50u);
}

TEST(Fluency, WhatSteers) {
    // The cue is matched as a whole word: "no." steers, but "nothing" and "nowhere", which merely
    // begin with the same letters, do not. Case and surrounding quotation marks make no
    // difference, and a cue such as "instead of" also counts in the middle of a prompt.
    const std::pair<const char*, bool> cases[] = {
        {"Actually, use the other file", true},
        {"Don't touch that", true},
        {"no. wrong one", true},
        {"Stop", true},
        {"nothing works", false},
        {"nowhere to go", false},
        {"please do not add tests", true},
        {"use X instead of Y", true},
        {"make it faster", false},
        {"«Wait» — hold on", true},
    };
    for (const auto& [text, steer] : cases) {
        // Three plain prompts beside the one under test make a single hit exactly 25 percent.
        std::vector<SessionEvent> ev = {prompt(text), prompt("fine one"), prompt("fine two"),
                                        prompt("fine three")};
        EXPECT_EQ(aggregate(ev).aggregate.profile.steering_pct, steer ? 25u : 0u) << text;
    }
}

// Hours are judged in local time, so the zone is set to UTC first, and tzset makes the C library
// take it up before any stamp is converted.
TEST(Fluency, PeakHourAndNightOwl) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        std::vector<std::string> stamps;
        std::optional<std::uint32_t> peak;
        bool owl;
    };
    // Hours 9 and 14 tie with one event each, and the later one wins. The night runs from 22 up to
    // but not including 5, so 04:59:59 is inside while 21:00 and 05:00 are outside. 23:30 at
    // +02:00 is 21:30 in UTC, hence hour 21. A bare date has no hour and gives no peak.
    const Case cases[] = {
        {{"2026-03-02T09:00:00Z", "2026-03-02T14:30:00Z"}, 14, false},
        {{"2026-03-02T22:10:00Z"}, 22, true},
        {{"2026-03-02T04:59:59+00:00"}, 4, true},
        {{"2026-03-02T21:00:00Z"}, 21, false},
        {{"2026-03-02T05:00:00Z"}, 5, false},
        {{"2026-03-02T07:15"}, 7, false},            // no zone: read from the text
        {{"2026-03-02T23:30:00+02:00"}, 21, false},  // converted to local time
        {{"2026-03-02"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::vector<SessionEvent> ev;
        for (const auto& s : c.stamps) ev.push_back(commit(s));
        const auto& p = aggregate(ev).aggregate.profile;
        EXPECT_EQ(p.peak_hour, c.peak) << c.stamps.front();
        EXPECT_EQ(p.night_owl, c.owl) << c.stamps.front();
    }
}

TEST(Fluency, CrypticPrompt) {
    auto cryptic = [](std::vector<SessionEvent> ev) {
        return aggregate(std::move(ev)).insights.cryptic_prompt;
    };
    // The shorter of two eligible prompts is chosen, here 6 characters against 12.
    EXPECT_EQ(cryptic({prompt("do the thing"), prompt("fix it")}), "fix it");
    // Two characters are too few and 41 too many, so neither prompt is eligible and the result is
    // empty.
    EXPECT_EQ(cryptic({prompt("ok"), prompt(std::string(41, 'a'))}), std::nullopt);
    // Of two of the same length the newer one wins.
    EXPECT_EQ(cryptic({prompt("older!", "2026-03-01T10:00:00Z"),
                       prompt("newer!", "2026-03-02T10:00:00Z")}),
              "newer!");
    // The chosen prompt is shown to the member, so it passes through the same redaction as other
    // text.
    EXPECT_EQ(cryptic({prompt("mail a@example.com")}), "mail ‹redacted›");
    std::string long_text;
    for (int i = 0; i < 50; ++i) long_text += "lorem ";
    // Fifty times six characters is 300, which is over the limit. The first 240 are kept, forty
    // whole units, so a space stands before the ellipsis.
    EXPECT_EQ(scrub(long_text), long_text.substr(0, 240) + "…");
    // Runs of blanks, line breaks included, shrink to one space, and the ends are trimmed.
    EXPECT_EQ(scrub("  spaced \n out\t"), "spaced out");
}

TEST(Fluency, EmptyScanLeavesOptionalKeysOut) {
    // An absent optional must be a missing key, not a null, while lists and counts stay present as
    // [] and 0.
    const auto j = aggregate({}).to_json();
    EXPECT_FALSE(j["aggregate"].contains("period_start"));
    EXPECT_FALSE(j["aggregate"].contains("period_end"));
    EXPECT_FALSE(j["aggregate"]["profile"].contains("peak_hour"));
    EXPECT_FALSE(j["insights"].contains("cryptic_prompt"));
    EXPECT_EQ(j["aggregate"]["tools"], nlohmann::ordered_json::array());
    EXPECT_EQ(j["aggregate"]["sessions_count"], 0);
    EXPECT_EQ(j["insights"]["archetype"], "Just getting started");
    EXPECT_EQ(j["insights"]["muscle"], "leverage");
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // ordered_json keeps the order of insertion, so the order of the keys is part of what is
    // checked.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"aggregate", "withheld", "insights", "available_tools"}));
}

TEST(Fluency, ToolFilterKeepsTheAvailableList) {
    std::vector<SessionEvent> ev = prompts_of(5, 0);
    SessionEvent codex = prompt("codex one two", "2026-02-01T10:00:00Z", "c1");
    codex.tool = "Codex";
    ev.push_back(codex);
    ev.push_back(commit("2026-03-03T10:00:00Z"));
    // The list comes from the unfiltered events, so a choice of tools can still offer the ones
    // left out.
    EXPECT_EQ(available_tools_of(ev), (std::vector<std::string>{"Claude Code", "Codex", "git"}));
    const auto only = aggregate(filter_events_by_tool(ev, {"Codex"}));
    EXPECT_EQ(only.aggregate.tools, std::vector<std::string>{"Codex"});
    EXPECT_EQ(only.insights.prompt_count, 1u);
    EXPECT_EQ(only.aggregate.period_start, "2026-02-01");
    EXPECT_EQ(aggregate(filter_events_by_tool(ev, {"codex"})).insights.prompt_count, 0u)
        << "labels match exactly";
    // An empty filter means no filtering, not an empty result.
    const auto all = aggregate(filter_events_by_tool(ev, {}));
    // The ten prompts share s1 and the odd one has c1. The commit brings no session but a day of
    // its own, which makes two sessions, three days and 11 / 2 = 5.5 prompts per session.
    EXPECT_EQ(all.aggregate.sessions_count, 2u);
    EXPECT_EQ(all.aggregate.active_days, 3u);
    EXPECT_EQ(all.aggregate.period_end, "2026-03-03");
    EXPECT_DOUBLE_EQ(all.aggregate.profile.prompts_per_session, 11.0 / 2);
}

// ---- the collector, over a fake home ----

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Whole days since 1970 in UTC, turned into a date, so stamps built from it fall inside the scan's
// window on whatever day the test runs.
std::string today() {
    using namespace std::chrono;
    return signals::civil_date(duration_cast<days>(system_clock::now().time_since_epoch()).count());
}

TEST(Signals, DiscoverReadsTranscriptsEditorChatsAndCommits) {
    story_test::TempDir dir;
    const fs::path home = dir.path;
    story_test::ScopedEnv h("HOME", home.c_str());
    story_test::ScopedEnv c("XDG_CONFIG_HOME", nullptr);
    const std::string now = today() + "T10:00:00Z";
    // Five lines give three events. The row from 2001 is outside the 30 days and the line that is
    // not JSON is dropped. The last row has a number where the time should be: it is kept without
    // a time, and its "ts" is not tried instead.
    write(
        home / ".claude/projects/p/abc.jsonl",
        R"({"type":"user","message":{"role":"user","content":"please fix the build"},"timestamp":")" +
            now +
            R"("})"
            "\n"
            R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"done"},{"type":"tool_use","input":{"file_path":"/x/y.c"}}]},"timestamp":")" +
            now +
            R"("})"
            "\n"
            R"({"type":"user","message":{"role":"user","content":"too old"},"timestamp":"2001-01-01T00:00:00Z"})"
            "\n"
            "not json\n"
            R"({"type":"user","message":{"role":"user","content":"no time"},"timestamp":7,"ts":"x"})"
            "\n");
    // This row has no time, and undated rows are kept, so its absence from the result shows that
    // the folder itself is skipped.
    write(home / ".claude/projects/p/subagents/skip.jsonl",
          R"({"type":"user","message":{"role":"user","content":"never read"}})"
          "\n");
    // The meta row names an originator whose sessions are not the member's own typing. It takes
    // effect from where it stands: the row before it is kept and the one after it is dropped.
    write(home / ".codex/sessions/2026/r.jsonl",
          R"({"type":"event","role":"user","content":"before the meta","session_id":"cx"})"
          "\n"
          R"({"type":"session_meta","payload":{"originator":"codex_exec"}})"
          "\n"
          R"({"type":"event","role":"user","content":"after the meta"})"
          "\n");
    // Cursor's chat state.
    const fs::path db = signals::vscdb_path(home, "Cursor");
    fs::create_directories(db.parent_path());
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    // Of the three tabs just the last gives text: the first has a number as its role and the
    // second is blank. Roles are compared without regard to case and may stand under "author". The
    // second row would give a text too, but its key is not a chat key.
    ASSERT_EQ(sqlite3_exec(handle,
                           "CREATE TABLE ItemTable (key TEXT, value TEXT);"
                           "INSERT INTO ItemTable VALUES ('aichat.one', "
                           "'{\"tabs\":[{\"role\":7,\"text\":\"no\"},{\"role\":\"USER\",\"text\":"
                           "\"  \"},{\"author\":\"User\",\"text\":\"from cursor\"}]}');"
                           "INSERT INTO ItemTable VALUES ('other', "
                           "'{\"role\":\"user\",\"text\":\"not a chat key\"}');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
    // A repository with one commit of the member's and one of someone else's.
    const fs::path repo = home / "code" / "proj";
    fs::create_directories(repo);
    const std::string git = "git -C '" + repo.string() + "' ";
    // The repository's own user.email decides whose commits count. The -c option changes the
    // address for the second commit alone, which makes it someone else's.
    ASSERT_EQ(
        std::system((git + "init -q && " + git + "config user.email me@example.com && " + git +
                     "config user.name Me && " + git + "commit -q --allow-empty -m 'Mine' && " +
                     git + "-c user.email=other@example.com commit -q --allow-empty -m 'Theirs'")
                        .c_str()),
        0);

    const auto events = signals::discover(30);
    std::vector<std::string> seen;
    for (const auto& e : events)
        seen.push_back(e.tool + ":" + std::to_string(e.kind) + ":" +
                       e.text.value_or(e.subject.value_or("")));
    // Events come source by source, not by time. The number is the kind: 0 for the member's words,
    // 1 for the assistant's, 2 for a commit.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Claude Code:0:please fix the build", "Claude Code:1:done",
                                        "Claude Code:0:no time", "Codex:0:before the meta",
                                        "Cursor:0:from cursor", "git:2:Mine"}));
    EXPECT_EQ(events[1].file_path, "/x/y.c");
    EXPECT_EQ(events[0].session, "abc") << "the file's stem";
    EXPECT_FALSE(events[2].timestamp) << "the first present key decides";
    EXPECT_EQ(events[3].session, "cx");
    EXPECT_EQ(events[4].session, "Cursor:aichat.one");
    EXPECT_EQ(events[4].timestamp, today());
    EXPECT_EQ(events[5].timestamp->substr(0, 10), today());

    const auto scan = fluency_scan(0, {"git"});
    // The tool filter narrows the aggregate but not the list of tools found.
    EXPECT_EQ(scan.available_tools,
              (std::vector<std::string>{"Claude Code", "Codex", "Cursor", "git"}));
    EXPECT_EQ(scan.aggregate.profile.commit_count, 1u);
}

// An editor database of whatever shape, wherever the config folder is:
// every readable chat is read, nothing else is, and nothing crashes.
TEST(Signals, EditorDatabasesOfAnyShapeOrPlace) {
    // Well-formed but nested 200,000 levels deep, which would exhaust the stack of a parser that
    // recurses once per level.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    const std::string chat = R"({"role":"user","text":"kept"})";
    struct Case {
        const char* name;
        const char* folder;  // the config folder, inside the fake home
        std::vector<std::string> values;
        std::vector<std::string> want;
    };
    // '#', '?' and '%' have a meaning in SQLite's URI file names. A path placed in one without
    // escaping would be cut short, read as options or decoded into another name, and the chat
    // would not be found.
    const Case cases[] = {
        {"plain", ".config", {chat}, {"kept"}},
        {"nested past any sense", ".config", {deep, chat}, {"kept"}},
        {"a '#' in the folder", "cfg#x", {chat}, {"kept"}},
        {"a '?' in the folder", "cfg?mode=ro", {chat}, {"kept"}},
        {"percent signs in the folder", "cfg%2e%25", {chat}, {"kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        story_test::TempDir dir;
        const fs::path home = dir.path;
        const fs::path config = home / c.folder;
        story_test::ScopedEnv h("HOME", home.c_str());
        story_test::ScopedEnv x("XDG_CONFIG_HOME", config.c_str());
        const fs::path db = signals::vscdb_path(home, "Cursor");
        // Confirms that XDG_CONFIG_HOME is honoured, with the database four levels below it.
        // Otherwise the odd folder names would not be exercised at all.
        ASSERT_EQ(db.parent_path().parent_path().parent_path().parent_path(), config);
        fs::create_directories(db.parent_path());
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, "CREATE TABLE ItemTable (key TEXT, value TEXT)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        int n = 0;
        for (const auto& v : c.values) {
            sqlite3_stmt* st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(handle, "INSERT INTO ItemTable VALUES (?1, ?2)", -1, &st,
                                         nullptr),
                      SQLITE_OK);
            // The prefix makes it a chat key, and the number keeps the rows in a known order.
            const std::string key = "aichat." + std::to_string(n++);
            sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            // The length is given explicitly and SQLITE_TRANSIENT has SQLite take its own copy, so
            // the binding does not depend on the buffer.
            sqlite3_bind_text(st, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_finalize(st);
        }
        sqlite3_close(handle);

        std::vector<SessionEvent> events;
        signals::vscode_fork_events("Cursor", db, "2000-01-01", events);
        std::vector<std::string> texts;
        for (const auto& e : events) texts.push_back(e.text.value_or(""));
        // In the deep case the good chat comes second, so finding it shows that a bad value costs
        // its own row and not those after it.
        EXPECT_EQ(texts, c.want);
    }
}

// A database is a file like any other on the member's disk: one whose
// table is an endless view, or whose row is larger than any chat, costs a
// bounded wait and gives nothing from that row on.
TEST(Signals, AnEditorDatabaseCannotHoldTheScan) {
    struct Case {
        const char* name;
        const char* sql;
    };
    // The view counts up from 1 and waits for x < 0, so a query on it runs on without yielding a
    // row. In the other case 35,000,000 zero bytes become 70,000,000 hex digits, and replacing
    // each "00" by "xx" gives a text of that same length.
    const Case cases[] = {
        {"an endless view",
         "CREATE VIEW ItemTable AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
         "SELECT 'aichat' AS key, '{}' AS value FROM c WHERE x < 0"},
        {"a row larger than any chat",
         "CREATE TABLE ItemTable (key TEXT, value TEXT);"
         "INSERT INTO ItemTable VALUES ('aichat.big', '[{\"role\":\"user\",\"text\":\"' || "
         "replace(hex(zeroblob(35000000)), '00', 'xx') || '\"}]')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        story_test::TempDir dir;
        const fs::path db = dir.path / "state.vscdb";
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);

        // On a thread of its own, so a read that never ends fails the test
        // instead of holding it.
        auto done = std::make_shared<std::promise<std::size_t>>();
        auto finished = done->get_future();
        // The thread is detached and may outlive the test, so it holds its own copy of the path
        // and a share of the promise.
        std::thread([db, done] {
            std::vector<SessionEvent> events;
            signals::vscode_fork_events("Cursor", db, "2000-01-01", events);
            done->set_value(events.size());
        }).detach();
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(finished.get(), 0u);
    }
}

// One commit touching a vast number of files prints far more --numstat than
// the output cap: the lines are dropped as they come, and the repository
// keeps every commit.
TEST(Signals, AHugeNumstatKeepsTheRepositorysCommits) {
    story_test::TempDir dir;
    const fs::path home = dir.path / "home", bin = dir.path / "bin";
    fs::create_directories(home / "code" / "proj" / ".git");
    const std::string at = today() + "T10:00:00Z";
    // The script picks its answer by looking for an argument between blanks, and the blanks around
    // $* let the first and last arguments match too. For log it prints one commit, 50 MiB of
    // numstat lines (52428800 bytes) and a second commit. head may cut the last line short, so a
    // line break is printed before the second header.
    std::string script = R"(#!/bin/sh
case " $* " in
  *' config user.email '*) echo me@example.com ;;
  *' log '*)
    printf '\001a1\t{at}\tBefore the big one\n\n'
    yes '12 3 src/generated/some/rather/long/path/of/a/file.json' | head -c 52428800
    printf '\n\001a2\t{at}\tAfter the big one\n' ;;
  *) exit 1 ;;
esac
)";
    // The stamp holds no "{at}" itself, so the search runs out once both places are filled.
    for (auto pos = script.find("{at}"); pos != std::string::npos; pos = script.find("{at}"))
        script.replace(pos, 4, at);
    write(bin / "git", script);
    fs::permissions(bin / "git", fs::perms::owner_all);
    // The folder goes first so that its git is found before the real one. The rest of PATH stays,
    // as the script needs yes and head.
    const std::string path = bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "");
    story_test::ScopedEnv p("PATH", path.c_str());
    story_test::ScopedEnv h("HOME", home.c_str());
    story_test::ScopedEnv c("XDG_CONFIG_HOME", nullptr);

    std::vector<std::string> subjects;
    for (const auto& e : signals::discover(30))
        if (e.tool == "git") subjects.push_back(e.subject.value_or(""));
    // The second subject is the telling one: it comes after the flood, so a reader that stopped at
    // its output cap would miss it.
    EXPECT_EQ(subjects, (std::vector<std::string>{"Before the big one", "After the big one"}));
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // The colon is part of the match, so a field whose name merely begins the same way is not
        // taken. A field that is not there gives -1.
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream rest(line.substr(field.size() + 1));
        long kib = -1;
        rest >> kib;
        return kib;
    }
    return -1;
}

// How far `body` raises the peak memory above where it started, in KiB,
// measured in a child process of its own; `body` answers what it found.
std::pair<long, std::string> peak_growth_kib(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {-1, ""};
    // A process of its own keeps the peaks of earlier tests, and memory they have freed but not
    // returned, out of the figure.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Writing 5 here makes Linux reset the peak (VmHWM) to the present resident size. The
        // temporary stream is closed at the end of the statement, so the reset has happened before
        // the first reading.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
        const long before = status_kib("VmRSS");
        const std::string found = body();
        // The growth goes on the first line and the findings after it. The child then leaves
        // through _exit, which runs no exit handlers and flushes no buffers inherited from the
        // parent.
        const std::string out = std::to_string(status_kib("VmHWM") - before) + "\n" + found;
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reading ends when the child closes its end, which shows because the parent has closed its
    // own write end. It comes before waitpid, since a child blocked on a full pipe would never
    // exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto nl = out.find('\n');
    // A child that died before reporting sent no line break. The -1 then fails the caller's check
    // instead of passing for a small growth.
    if (nl == std::string::npos) return {-1, out};
    return {std::stol(out.substr(0, nl)), out.substr(nl + 1)};
}

// Whole units only, so the result may run over: repeated("ab", 3) is "abab". The reserve leaves
// room for that last unit.
std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

// An event without text still leaves its bar, so "|" means one event and an empty string means
// none.
std::string texts_of(const std::vector<SessionEvent>& events) {
    std::string out;
    for (const auto& e : events) out += e.text.value_or("").substr(0, 8) + "|";
    return out;
}

// Whatever a session line or an editor's value holds, reading it costs
// memory within a few MiB of a harmless value of the same length: the
// values are read as they stream, never built into a whole tree.
TEST(Signals, HostileValuesCostNoMoreMemoryThanHarmlessOnes) {
    if (test_support::kInstrumented)
        GTEST_SKIP() << "a sanitizer's quarantine keeps freed memory resident";
    constexpr std::size_t kLine = 6 << 20;    // a session line, inside the 8 MiB window
    constexpr std::size_t kValue = 24 << 20;  // an editor database value
    constexpr long kFewMiB = 4 * 1024;
    // The content is inserted as raw JSON, so a string has to bring its own quotation marks.
    const auto user_line = [](const std::string& content) {
        return R"({"type":"user","message":{"role":"user","content":)" + content + "}}";
    };
    // The last comma becomes the closing bracket: for "{}" and 4 bytes, "{},{}," turns into
    // "[{},{}]".
    const auto list = [](const std::string& unit, std::size_t bytes) {
        std::string l = repeated(unit + ",", bytes);
        l.back() = ']';
        return "[" + l;
    };
    const auto deep = [](std::size_t bytes) {
        return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
    };
    // Blanks after a JSON value are allowed, so the baseline has the full length while holding
    // almost nothing.
    const auto padded = [](std::string json, std::size_t bytes) {
        return json + std::string(bytes > json.size() ? bytes - json.size() : 0, ' ');
    };
    // {"0000000":{"role":"user","text":"0000000 xxx…"},"0000001":…}, members
    // of 40,000-byte texts; written in descending key order, so each later
    // member comes first in key order.
    const auto members = [](std::size_t bytes) {
        // A 6 MiB line gives 6291456 / 40000 = 157 members. Seven digits and the closing zero fill
        // key exactly, and the leading zeros make text order agree with number order.
        const std::size_t n = bytes / 40'000;
        std::string o = "{";
        // The test comes before the decrement, so the body sees n - 1 down to 0 and the unsigned
        // counter does not wrap inside it. The member for 0 is written last and takes no comma.
        for (std::size_t i = n; i-- > 0;) {
            char key[8];
            std::snprintf(key, sizeof key, "%07zu", i);
            o += std::string("\"") + key + R"(":{"role":"user","text":")" + key + " " +
                 std::string(40'000, 'x') + "\"}" + (i ? "," : "");
        }
        return o + "}";
    };
    struct Case {
        const char* name;
        std::string line;   // a session line
        std::string value;  // an editor database value
        // The session line's event comes first, then the editor's, in the order the two readers
        // are called.
        std::string want;   // the events' texts, their first 8 bytes
    };
    const std::string chat = R"({"role":"user","text":"hi"})";
    const Case baseline{"harmless", padded(user_line("\"hi\""), kLine), padded(chat, kValue),
                        "hi|hi|"};
    // Text parts of one message are joined with spaces into a single event, hence "x x x x " as
    // its first 8 bytes. An editor value holding many user rows still gives one event, with the
    // text of the first.
    const Case cases[] = {
        // A member's row with no text is still an event; a value too deep is none.
        {"a list of {}", user_line(list("{}", kLine)), list("{}", kValue), "|"},
        {"a list of []", user_line(list("[]", kLine)), list("[]", kValue), "|"},
        {"deep nesting", user_line(deep(kLine)), deep(kValue), ""},
        {"a long string", user_line("\"" + std::string(kLine, 'a') + "\""),
         R"({"role":"user","text":")" + std::string(kValue, 'a') + "\"}", "aaaaaaaa|aaaaaaaa|"},
        {"many text parts", user_line(list(R"({"type":"text","text":"x"})", kLine)),
         list(R"({"role":"user","text":"x"})", kValue), "x x x x |x|"},
        // Only the member that comes first in key order is the signal's.
        {"an object of many user members", user_line(members(kLine)), members(kValue),
         "|0000000 |"},
    };
    // The files are written and the database closed before the fork, so the figure covers reading
    // alone and no open SQLite connection crosses into the child.
    const auto run = [](const Case& c) {
        story_test::TempDir dir;
        write(dir.path / "projects" / "p" / "s.jsonl", c.line + "\n");
        const fs::path db = dir.path / "state.vscdb";
        sqlite3* handle = nullptr;
        EXPECT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        sqlite3_exec(handle, "CREATE TABLE ItemTable (key TEXT, value TEXT)", nullptr, nullptr,
                     nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(handle, "INSERT INTO ItemTable VALUES ('aichat.x', ?1)", -1, &st,
                           nullptr);
        // SQLITE_STATIC avoids a second copy of up to 24 MiB. It is allowed because c.value
        // outlives the statement.
        sqlite3_bind_text(st, 1, c.value.data(), static_cast<int>(c.value.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(handle);
        // The events vanish with the child, so what was found comes back as a short string.
        return peak_growth_kib([&] {
            std::vector<SessionEvent> events;
            signals::jsonl_events("Claude Code", dir.path / "projects", "2000-01-01", 0, events);
            signals::vscode_fork_events("Cursor", db, "2000-01-01", events);
            return texts_of(events);
        });
    };
    const auto [base_kib, base_found] = run(baseline);
    ASSERT_GE(base_kib, 0);
    EXPECT_EQ(base_found, baseline.want);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [kib, found] = run(c);
        ASSERT_GE(kib, 0);
        EXPECT_EQ(found, c.want);
        // Comparing with a harmless value of the same length cancels what both need, such as the
        // buffers for the raw bytes, and leaves the cost of the structure.
        EXPECT_LE(kib, base_kib + kFewMiB) << "the harmless value took " << base_kib << " KiB";
    }
}

// Session lines: a prompt is the member's words whatever an injected block
// before them holds; a line that is not JSON is no event, however small the
// fault; and reading stops at the scan's deadline.
TEST(Signals, SessionLinesAsWritten) {
    // Long enough that a limit on the text applied before the block is removed would cut away the
    // member's words behind it.
    const std::string block = "<system-reminder>" + std::string(60'000, 'r') + "</system-reminder>";
    const auto user_row = [](const std::string& content) {
        return R"({"type":"user","message":{"role":"user","content":)" + content +
               R"(},"timestamp":"2030-01-01T00:00:00Z"})";
    };
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"a long injected block before the words",
         user_row("\"" + block + " please fix the flaky upload test\""),
         {"please fix the flaky upload test"}},
        {"the same in a text part",
         user_row(R"([{"type":"text","text":")" + block + R"( and keep the retries"}])"),
         {"and keep the retries"}},
        {"a raw control character", user_row("\"tab\there\""), {}},
        {"a bad escape", user_row(R"("a \q b")"), {}},
        {"a lone surrogate", user_row(R"("a \ud800 b")"), {}},
        {"a sound line", user_row(R"("a \u00e9 \ud83d\ude00 b")"), {"a \u00e9 \U0001F600 b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        story_test::TempDir dir;
        write(dir.path / "projects" / "p" / "s.jsonl", c.line + "\n");
        std::vector<SessionEvent> events;
        signals::jsonl_events("Claude Code", dir.path / "projects", "2000-01-01", 0, events);
        std::vector<std::string> texts;
        for (const auto& e : events) texts.push_back(e.text.value_or(""));
        EXPECT_EQ(texts, c.texts);
    }

    story_test::TempDir dir;
    // Three files rather than one, so a deadline that lets the first file through still shows.
    for (int i = 0; i < 3; ++i)
        write(dir.path / "projects" / "p" / ("s" + std::to_string(i) + ".jsonl"),
              user_row(R"("hello")") + "\n");
    std::vector<SessionEvent> events;
    signals::jsonl_events("Claude Code", dir.path / "projects", "2000-01-01", 0, events,
                          std::chrono::steady_clock::now() - std::chrono::seconds(1));
    // The deadline is already a second past when reading starts, so not even the first file may
    // give an event.
    EXPECT_TRUE(events.empty()) << "read past the scan's deadline";
    signals::jsonl_events("Claude Code", dir.path / "projects", "2000-01-01", 0, events,
                          std::chrono::steady_clock::now() + std::chrono::hours(1));
    // The same files under a deadline an hour away give one event each, which shows that the empty
    // result came from the deadline and not from the files.
    EXPECT_EQ(events.size(), 3u);
}

TEST(Signals, NoHomeNoEvents) {
    story_test::ScopedEnv h("HOME", nullptr);
    // A null value unsets HOME. With no folder to search the scan must come back empty, not fail.
    EXPECT_TRUE(signals::discover(30).empty());
}

TEST(Signals, EditorTextsByRole) {
    // The speaker may stand under role, type, kind or sender, and the words under content, text,
    // message or prompt. A role that is not a string is passed over, so the second object counts
    // by its type. The assistant's text is left out, and the search goes on inside an object that
    // has already given a text, which is how "e" follows "d".
    const auto j = nlohmann::json::parse(
        R"([{"role":"HUMAN","content":"a"},{"type":"user","role":3,"text":"b"},
        {"kind":"assistant","text":"c"},{"sender":"user","message":"d","z":{"role":"user","prompt":"e"}}])");
    std::vector<std::string> texts;
    signals::collect_user_texts(j, texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "d", "e"}));
}

}  // namespace
}  // namespace tolm::redact
