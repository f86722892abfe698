// The three switches on real files in a private home: every member file
// comes back byte for byte after on and off, a second on writes nothing,
// the program's older entries are replaced, the member's own entries stay,
// and the status answers what the files hold after every step.
#include "story_sidecar/switches.h"

#include <gtest/gtest.h>

#include "json_edit/json_edit.h"
#include "sidecar_fixture.h"
#include "story_sidecar/helper_copy.h"

namespace {

using namespace tolm::story_sidecar;
using namespace sidecar_test;
namespace json_edit = tolm::json_edit;

// The dump has no indentation, and the tests splice it into the exact file text they expect. The
// result of hook_group is dereferenced unchecked, so this suits only helper paths that hook_group
// accepts.
std::string group_text(const fs::path& helper) { return hook_group(helper)->dump(); }

// The quotation marks belong to the value, so it can be pasted into JSON text as a finished array
// element.
const std::string kPerm = "\"mcp__tolm-stories__save_story_seed\"";

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores. The text is compared byte for byte after off.
struct SettingsFixture {
    const char* name;
    std::string text;
};

// The cases differ in what an edit could disturb: indentation, CRLF line ends, a missing final
// line feed, a non-ASCII letter, a Stop array that already has a group, and an object with or
// without a line break inside. None of them holds kPerm or a hook of the program. A new case must
// keep to that, because RoundTrip expects the install record to read true after on.
const SettingsFixture kSettings[] = {
    {"two_spaces_full",
     "{\n  \"env\": {\n    \"FOO\": \"bar\"\n  },\n  \"model\": \"opus\",\n  \"permissions\": {\n"
     "    \"allow\": [\n      \"Bash(ls:*)\"\n    ],\n    \"deny\": []\n  },\n  \"hooks\": {\n"
     "    \"PreToolUse\": [\n      {\n        \"matcher\": \"Bash\",\n        \"hooks\": [\n"
     "          {\n            \"type\": \"command\",\n            \"command\": \"echo pre\"\n"
     "          }\n        ]\n      }\n    ]\n  }\n}\n"},
    {"tabs_crlf_own_stop_group_no_final_lf",
     "{\r\n\t\"hooks\": {\r\n\t\t\"Stop\": [\r\n\t\t\t{\r\n\t\t\t\t\"hooks\": [\r\n"
     "\t\t\t\t\t{\"type\": \"command\", \"command\": \"notify-send done\"}\r\n\t\t\t\t]\r\n"
     "\t\t\t}\r\n\t\t]\r\n\t},\r\n\t\"model\": \"sonnet\"\r\n}"},
    {"one_line", "{\"model\":\"x\",\"env\":{\"A\":\"\u00e9\"}}"},
    {"empty_object", "{}"},
    {"empty_object_lines", "{\n}\n"},
    {"permissions_without_allow",
     "{\n  \"permissions\": {\n    \"deny\": [\"Read(.env)\"]\n  }\n}\n"},
};

// Each case gets its own SidecarHome object, so no settings file or record carries over from one
// fixture text to the next.
class RoundTrip : public SidecarHome, public ::testing::WithParamInterface<SettingsFixture> {};

TEST_P(RoundTrip, OnThenOffGivesTheFileBackAndOnTwiceWritesOnce) {
    const std::string original = GetParam().text;
    // The mode differs from the 0600 that a newly created settings file gets, so the later check
    // can tell a kept mode from a default one.
    put(settings(), original, 0644);

    auto on = set_feature_for(SidecarFeature::Hook, true, home, helper);
    ASSERT_TRUE(on.has_value()) << on.error();
    EXPECT_EQ(on->hook, Switch::On);
    // True means that on added the permission itself. Off relies on this to know that it may take
    // the permission out again.
    EXPECT_TRUE(read_install(record()));
    auto written = get(settings());
    ASSERT_TRUE(written);
    EXPECT_NE(written->find(json_edit::compact(*hook_group(helper)).value()), std::string::npos);
    EXPECT_EQ(story_test::mode_of(settings()), 0644u);
    // The backup holds the text from before the edit. It is private even though the settings file
    // it was copied from is readable by others.
    EXPECT_EQ(get(settings().string() + ".tolm-backup"), original);
    EXPECT_EQ(story_test::mode_of(settings().string() + ".tolm-backup"), 0600u);

    // Both files are captured before the second on. If that call saved again, the backup could end
    // up with the already edited text in place of the member's original.
    auto before = snap(settings());
    auto backup = snap(settings().string() + ".tolm-backup");
    auto again = set_feature_for(SidecarFeature::Hook, true, home, helper);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(snap(settings()), before);
    EXPECT_EQ(snap(settings().string() + ".tolm-backup"), backup);

    auto off = set_feature_for(SidecarFeature::Hook, false, home, helper);
    ASSERT_TRUE(off.has_value()) << off.error();
    EXPECT_EQ(off->hook, Switch::Off);
    EXPECT_EQ(get(settings()), original);
    // After off there is nothing left for the record to describe, and the temporary file beside
    // the settings must be gone too.
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(settings().parent_path() / ".settings.json.tolm-tmp"));
}

INSTANTIATE_TEST_SUITE_P(Settings, RoundTrip, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// The line of "model" sets the pattern: each new member gets its own line with the same two
// spaces, while its value stays on one line. Permissions comes before hooks, and both come before
// what was there.
TEST_F(SidecarHome, HookOnWithoutHooksOrPermissionsAddsBothFirstWithTheIndentation) {
    put(settings(), "{\n  \"model\": \"opus\"\n}\n");
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, true, home, helper));
    EXPECT_EQ(get(settings()), "{\n  \"permissions\": {\"allow\": [" + kPerm +
                                   "]},\n  \"hooks\": {\"Stop\": [" + group_text(helper) +
                                   "]},\n  \"model\": \"opus\"\n}\n");
}

// With no earlier file there is no mode to keep and nothing to back up, so the new file is 0600
// and no backup appears. Off empties the object but leaves the file, so this is a case where the
// folder does not return to its first state.
TEST_F(SidecarHome, NoSettingsFileIsCreatedPrivateAndOffLeavesAnEmptyObject) {
    auto on = set_feature_for(SidecarFeature::Hook, true, home, helper);
    ASSERT_TRUE(on.has_value()) << on.error();
    EXPECT_EQ(get(settings()), "{\"permissions\": {\"allow\": [" + kPerm +
                                   "]},\"hooks\": {\"Stop\": [" + group_text(helper) + "]}}");
    EXPECT_EQ(story_test::mode_of(settings()), 0600u);
    EXPECT_FALSE(fs::exists(settings().string() + ".tolm-backup"));
    auto before = snap(settings());
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, true, home, helper));
    EXPECT_EQ(snap(settings()), before);
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, false, home, helper));
    EXPECT_EQ(get(settings()), "{}");
}

// Off on a home that has no settings is a success, not an error, and it must not create the
// .claude folder as a side effect.
TEST_F(SidecarHome, HookOffWithoutSettingsCreatesNothing) {
    auto off = set_feature_for(SidecarFeature::Hook, false, home, helper);
    ASSERT_TRUE(off.has_value()) << off.error();
    EXPECT_FALSE(fs::exists(home / ".claude"));
}

// The permission is already in the list before on, so on adds just the hook and the status is
// still On.
TEST_F(SidecarHome, TheMembersOwnPermissionSurvivesOff) {
    const std::string original =
        "{\n  \"permissions\": {\n    \"allow\": [" + kPerm + "]\n  }\n}\n";
    put(settings(), original);
    auto on = set_feature_for(SidecarFeature::Hook, true, home, helper);
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(on->hook, Switch::On);
    // A false reading alone could also mean that no record exists. The next check rules that out:
    // the record is there and says the permission was not added by the program, which is why off
    // leaves it.
    EXPECT_FALSE(read_install(record()));
    EXPECT_TRUE(fs::exists(record()));
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, false, home, helper));
    EXPECT_EQ(get(settings()), original);
}

// The two older entries have different shapes, a bare command and one wrapped in sh -c, and point
// to different folders. Both must be recognised as the program's own although neither path is the
// current helper.
TEST_F(SidecarHome, OlderHooksOfOursAreReplacedByTheCurrentGroup) {
    const std::string old_form =
        "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
        "\"/old/place/tolm-desktop-mcp hook stop\"}]}, {\"matcher\": \"\", \"hooks\": "
        "[{\"type\": \"command\", \"command\": \"/bin/sh -c '[ -x \\\"/gone/tolm-desktop-mcp\\\" ] "
        "&& exec \\\"/gone/tolm-desktop-mcp\\\" hook stop || exit 0'\"}]}]}, \"model\": \"m\"}";
    put(settings(), old_form);
    // Elsewhere is the answer for entries of the program that don't match the current helper.
    EXPECT_EQ(status_for(home, helper).hook, Switch::Elsewhere);
    auto on = set_feature_for(SidecarFeature::Hook, true, home, helper);
    ASSERT_TRUE(on.has_value()) << on.error();
    EXPECT_EQ(on->hook,
              Switch::NoPermission);  // ours was there: the permission is the member's call
    auto doc = json_edit::parse(*get(settings()));
    ASSERT_TRUE(doc);
    // Two entries went in and one is left, equal to the hook in the current group. The unrelated
    // "model" value is still there afterwards.
    auto ours = our_hooks(*doc);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0], (*hook_group(helper))["hooks"][0]);
    EXPECT_EQ((*doc)["model"], "m");
}

// The settings are written by hand and no install record exists, so off has to find the program's
// hook from the file's text alone. The hook goes together with its comma and its line, and the
// group stays because another hook is still in it.
TEST_F(SidecarHome, OffKeepsTheMembersHookInASharedGroup) {
    const std::string mine = "{\"type\": \"command\", \"command\": \"say done\"}";
    const std::string shared =
        "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          " +
        (*hook_group(helper))["hooks"][0].dump() + ",\n          " + mine +
        "\n        ]\n      }\n    ]\n  }\n}\n";
    put(settings(), shared);
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, false, home, helper));
    EXPECT_EQ(get(settings()),
              "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": "
              "[\n          " +
                  mine + "\n        ]\n      }\n    ]\n  }\n}\n");
}

// Taking out the single hook empties the "hooks" array, so that key goes as well. The group itself
// stays because "description" is not the program's: {"description": "mine", "hooks": [...]}
// becomes {"description": "mine"}.
TEST_F(SidecarHome, OffKeepsAGroupThatHasAMemberOfItsOwn) {
    const std::string group = "{\"description\": \"mine\", \"hooks\": [" +
                              (*hook_group(helper))["hooks"][0].dump() + "]}";
    put(settings(), "{\"hooks\": {\"Stop\": [" + group + "]}}");
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, false, home, helper));
    EXPECT_EQ(get(settings()), "{\"hooks\": {\"Stop\": [{\"description\": \"mine\"}]}}");
}

// The sh -c form in the older-hooks test puts the path in double quotes inside a single-quoted
// script. There a single quote, a double quote or a dollar sign in a folder name would change what
// the shell runs. A relative path is refused with the same message.
TEST_F(SidecarHome, AHelperPathTheHookCannotQuoteIsRefusedAndNothingIsWritten) {
    for (const char* bad : {"/opt/it's/tolm-desktop-mcp", "/opt/$HOME/tolm-desktop-mcp",
                            "/opt/a\"b/tolm-desktop-mcp", "relative/tolm-desktop-mcp"}) {
        auto r = set_feature_for(SidecarFeature::Hook, true, home, fs::path(bad));
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error(), kBadFolderName);
        // Checked after every path, so a refusal has to come before the first write, the one to
        // the install record included.
        EXPECT_FALSE(fs::exists(home / ".claude"));
        EXPECT_FALSE(fs::exists(record()));
    }
    // The byte 0xff can't occur in valid UTF-8, and JSON text has to be UTF-8, so this path has a
    // message of its own.
    auto r =
        set_feature_for(SidecarFeature::Hook, true, home, fs::path("/opt/\xff/tolm-desktop-mcp"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kBadPathBytes);
    auto none = set_feature_for(SidecarFeature::Hook, true, home, std::nullopt);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "This build of Tolm doesn't include the story-seed helper.");
    // Without a home folder there is no place for the settings, so on fails here too.
    EXPECT_FALSE(set_feature_for(SidecarFeature::Hook, true, std::nullopt, helper).has_value());
}

// The record has to end as it was before the failed call, so both starting states are tried: no
// record at all, and a record that says true.
TEST_F(SidecarHome, AFailedHookOnPutsTheInstallRecordBack) {
    put(settings(), "{\"a\": 1,}");  // not JSON: the edit refuses
    auto r = set_feature_for(SidecarFeature::Hook, true, home, helper);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "Your Claude Code settings isn't in a shape Tolm can safely change, so it "
              "was left as it is.");
    EXPECT_FALSE(fs::exists(record()));
    // Now a record exists beforehand. A failed on that merely deleted the record would pass the
    // first half of this test and fail here, and a later off would no longer know that the
    // permission was the program's.
    ASSERT_TRUE(write_install(record(), true));
    r = set_feature_for(SidecarFeature::Hook, true, home, helper);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(read_install(record()));
}

TEST_F(SidecarHome, CodexInstructionsRoundTripsTheMembersText) {
    // Here the empty string stands for a missing AGENTS file. After off the file exists and is
    // empty, which is what the last comparison of the loop checks.
    for (std::string original : {std::string(""), std::string("# My rules\n\nBe brief.\n"),
                                 std::string("# My rules\nno final line feed")}) {
        if (original.empty())
            fs::remove(agents_md());
        else
            put(agents_md(), original);
        auto on = set_feature_for(SidecarFeature::CodexInstructions, true, home, helper);
        ASSERT_TRUE(on.has_value()) << on.error();
        EXPECT_EQ(on->codex_instructions, Switch::On);
        std::string block(CODEX_BLOCK);
        // One line feed goes between the member's text and the block. After "Be brief.\n" it makes
        // a blank line, and after text with no final line feed it ends the last line. Off takes
        // that same line feed away, so both texts come back exactly.
        EXPECT_EQ(get(agents_md()),
                  original.empty() ? block + "\n" : original + "\n" + block + "\n");
        auto before = snap(agents_md());
        ASSERT_TRUE(set_feature_for(SidecarFeature::CodexInstructions, true, home, helper));
        EXPECT_EQ(snap(agents_md()), before);
        auto off = set_feature_for(SidecarFeature::CodexInstructions, false, home, helper);
        ASSERT_TRUE(off.has_value());
        EXPECT_EQ(off->codex_instructions, Switch::Off);
        EXPECT_EQ(get(agents_md()), original);
    }
}

// The older block is replaced where it stands, not moved to the end, so "top" and "end" stay on
// either side of it. Off then removes the whole line range, leaving "top\nend\n" with no blank
// line between.
TEST_F(SidecarHome, CodexInstructionsOlderBlockIsReplacedAndUnpairedMarkersRefused) {
    put(agents_md(),
        "top\n<!-- tolm-stories:start -->\nold words\n<!-- tolm-stories:end -->\nend\n");
    EXPECT_EQ(status_for(home, helper).codex_instructions, Switch::Elsewhere);
    ASSERT_TRUE(set_feature_for(SidecarFeature::CodexInstructions, true, home, helper));
    EXPECT_EQ(get(agents_md()), "top\n" + std::string(CODEX_BLOCK) + "\nend\n");
    ASSERT_TRUE(set_feature_for(SidecarFeature::CodexInstructions, false, home, helper));
    EXPECT_EQ(get(agents_md()), "top\nend\n");

    // With a start marker and no end marker, nothing shows where the block stops, so on and off
    // both refuse instead of risking the words after it.
    const std::string unpaired = "mine\n<!-- tolm-stories:start -->\nhalf\n";
    put(agents_md(), unpaired);
    for (bool on : {true, false}) {
        auto r = set_feature_for(SidecarFeature::CodexInstructions, on, home, helper);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), kMarkersUnpaired);
        EXPECT_EQ(get(agents_md()), unpaired);
    }
}

TEST_F(SidecarHome, ClaudeAppEntryGoesFirstAndOffRemovesOnlyIt) {
    auto missing = set_feature_for(SidecarFeature::ClaudeApp, true, home, helper);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "The Claude app isn't on this computer yet. Install it, then add Tolm.");
    // The refusal must not create the app's folder, because a folder made here could make the app
    // look installed afterwards.
    EXPECT_FALSE(fs::exists(config / "Claude"));

    // Off differs from on when the app is missing: it succeeds, since there is nothing to remove,
    // and reports the app as absent.
    auto off_none = set_feature_for(SidecarFeature::ClaudeApp, false, home, helper);
    ASSERT_TRUE(off_none.has_value());
    EXPECT_FALSE(off_none->claude_app_present);
    EXPECT_FALSE(fs::exists(config / "Claude"));

    const std::string original =
        "{\n  \"mcpServers\": {\n    \"files\": {\n      \"command\": \"npx\",\n      \"args\": "
        "[\"server-files\"]\n    }\n  },\n  \"theme\": \"dark\"\n}\n";
    put(app_config(), original);
    auto on = set_feature_for(SidecarFeature::ClaudeApp, true, home, helper);
    ASSERT_TRUE(on.has_value()) << on.error();
    EXPECT_TRUE(on->claude_app_present);
    EXPECT_EQ(on->claude_app, Registration::Registered);
    // The entry is written on one line with "args" before "command", at the indentation of the
    // "files" entry it precedes. The helper path is pasted in unescaped, so the fixture's path
    // must hold no character that JSON would escape.
    EXPECT_EQ(
        get(app_config()),
        "{\n  \"mcpServers\": {\n    \"tolm-stories\": {\"args\":[\"--agent\",\"claude-desktop\"],"
        "\"command\":\"" +
            helper.string() +
            "\"},\n    \"files\": {\n      \"command\": \"npx\",\n"
            "      \"args\": [\"server-files\"]\n    }\n  },\n  \"theme\": \"dark\"\n}\n");
    auto off = set_feature_for(SidecarFeature::ClaudeApp, false, home, helper);
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->claude_app, Registration::Missing);
    EXPECT_EQ(get(app_config()), original);

    // This mcpServers is empty before on as well, so off does not restore the file exactly: the
    // key is removed along with the entry.
    put(app_config(), "{\"mcpServers\": {}, \"x\": 1}");
    ASSERT_TRUE(set_feature_for(SidecarFeature::ClaudeApp, true, home, helper));
    ASSERT_TRUE(set_feature_for(SidecarFeature::ClaudeApp, false, home, helper));
    EXPECT_EQ(get(app_config()), "{\"x\": 1}");  // the emptied mcpServers goes too
}

TEST(SidecarNames, FeaturesAndAgentsMatchExactly) {
    EXPECT_EQ(feature_from("hook"), SidecarFeature::Hook);
    EXPECT_EQ(feature_from("codex_instructions"), SidecarFeature::CodexInstructions);
    EXPECT_EQ(feature_from("claude_app"), SidecarFeature::ClaudeApp);
    // The match is case-sensitive, and an unknown name gives no value rather than a default.
    EXPECT_FALSE(feature_from("Hook"));
    EXPECT_EQ(agent_from("claude"), Agent::Claude);
    EXPECT_EQ(agent_from("codex"), Agent::Codex);
    EXPECT_FALSE(agent_from("Claude"));
}

TEST_F(SidecarHome, WithdrawCleanupTakesOutTheHookAndTheRecordOnly) {
    put(settings(), "{\n  \"model\": \"m\"\n}\n");
    put(agents_md(), "");
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, true, home, helper));
    ASSERT_TRUE(set_feature_for(SidecarFeature::CodexInstructions, true, home, helper));
    // The call gets no helper path, so it has to recognise the hook without one. The settings end
    // as they began, which means the permission that on added is gone too, while the Codex block
    // stays On.
    ASSERT_TRUE(withdraw_cleanup(home));
    EXPECT_EQ(get(settings()), "{\n  \"model\": \"m\"\n}\n");
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(status_for(home, helper).codex_instructions, Switch::On);
}

// The limit is tested from both sides: 63 hooks of the program are all removed, and 64 give an
// error with no partly changed text.
TEST_F(SidecarHome, ManyHooksOfOursStopAtTheSixtyFourthPass) {
    std::string hook = (*hook_group(helper))["hooks"][0].dump();
    // The extra "n" gives each group a member of its own, so a group whose hook is removed stays
    // behind, such as {"n": 0}. The array therefore keeps its length while the hooks go.
    auto with_groups = [&](int n) {
        std::string s = "{\"hooks\": {\"Stop\": [";
        for (int i = 0; i < n; ++i)
            s += (i ? "," : "") + std::string("{\"hooks\": [") + hook +
                 "], \"n\": " + std::to_string(i) + "}";
        return s + "]}}";
    };
    auto ok = without_our_hooks(with_groups(63));
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // Parsing the result again shows both that it is still valid JSON and that no hook of the
    // program is left in it.
    EXPECT_TRUE(our_hooks(*json_edit::parse(*ok)).empty());
    auto refused = without_our_hooks(with_groups(64));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "Tolm couldn't change your Claude Code settings safely, so it was left as it is.");
}

}  // namespace
