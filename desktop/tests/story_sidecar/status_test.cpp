// The status: how registrations are classified, how server commands are
// found in Claude's files (streamed and whole agree) and in Codex's TOML,
// and the fixed answer without a home folder.
#include <gtest/gtest.h>

#include "json_edit/json_edit.h"
#include "fake_app.h"
#include "sidecar_fixture.h"
#include "story_sidecar/sidecar_status.h"
#include "story_sidecar/switches.h"

namespace {

using namespace tolm::story_sidecar;
using namespace sidecar_test;

// Checks the reading side: pulling server commands out of JSON and TOML, judging them against the
// helper's path, and recognising the sidecar's own hook, permission and text block. The small
// functions get tables of inputs and wanted results; status_for is then run on files in the
// fixture's temporary home, where those pieces combine into one answer. The streaming and the
// whole-document JSON readers get the same text, so they cannot drift apart. The class adds
// nothing to SidecarHome and only gives these tests a suite name of their own.
class Status : public SidecarHome {};

TEST_F(Status, ClassifyComparesPathsAsTheHostsWould) {
    fs::create_symlink(helper, tmp.path / "via-link");
    fs::create_directories(tmp.path / "bin");
    // This link keeps the helper's file name in another folder, so it matches only if links are
    // followed.
    fs::create_symlink(helper, tmp.path / "bin" / "tolm-desktop-mcp");
    const std::string h = helper.string();
    const std::string dir = helper.parent_path().string();
    struct Row {
        std::vector<std::string> commands;
        std::optional<fs::path> helper;
        Registration want;
    };
    // One command that leads to the helper is enough for Registered, even after a stranger.
    // Failing that, the helper's file name at any other path, or with no path, gives Elsewhere.
    // Other programs count as Missing, and the name must match whole: "-old" at the end makes it a
    // different program. With no helper known, nothing can be Registered, so even its real path
    // gives Elsewhere.
    const Row rows[] = {
        {{}, helper, Registration::Missing},
        {{h}, helper, Registration::Registered},
        {{dir + "//tolm-desktop-mcp"}, helper, Registration::Registered},
        {{dir + "/./tolm-desktop-mcp"}, helper, Registration::Registered},
        {{(tmp.path / "bin" / "tolm-desktop-mcp").string()}, helper, Registration::Registered},
        {{"/elsewhere/tolm-desktop-mcp"}, helper, Registration::Elsewhere},
        {{"tolm-desktop-mcp"}, helper, Registration::Elsewhere},
        {{"/usr/bin/node", "npx"}, helper, Registration::Missing},
        {{"/elsewhere/tolm-desktop-mcp", h}, helper, Registration::Registered},
        {{h}, std::nullopt, Registration::Elsewhere},
        {{"/usr/bin/node"}, std::nullopt, Registration::Missing},
        {{h + "-old"}, helper, Registration::Missing},
    };
    for (const auto& row : rows) {
        // Joins the row's commands into a label, since the rows have no names.
        std::string shown;
        for (const auto& c : row.commands) shown += c + " ";
        EXPECT_EQ(classify(row.commands, row.helper), row.want) << shown;
    }
}

TEST_F(Status, ClaudeCommandsStreamedAndWholeAgree) {
    struct Row {
        const char* name;
        std::string json;
        std::vector<std::string> want;
    };
    // Servers count at the top level and one level down, inside each project, but not under other
    // keys. A repeated key replaces the earlier value entirely: the second mcpServers leaves only
    // "y", and a later numeric command cancels the string before it.
    const Row rows[] = {
        {"top",
         R"({"mcpServers": {"tolm-stories": {"command": "/a/tolm-desktop-mcp"}}})",
         {"/a/tolm-desktop-mcp"}},
        {"projects",
         R"({"projects": {"/w": {"mcpServers": {"x": {"command": "/p/tolm-desktop-mcp", "args": []}}}},
             "numStartups": 4})",
         {"/p/tolm-desktop-mcp"}},
        {"both",
         R"({"projects": {"/w": {"mcpServers": {"x": {"command": "b"}}}}, "mcpServers": {"y": {"command": "a"}}})",
         {"a", "b"}},
        {"wrong_types",
         R"({"mcpServers": {"a": {"command": 3}, "b": [], "c": {"command": ["x"]}}, "projects": []})",
         {}},
        {"nested_deeper_not_counted", R"({"other": {"mcpServers": {"a": {"command": "x"}}}})", {}},
        {"later_duplicate_wins",
         R"({"mcpServers": {"a": {"command": "x"}}, "mcpServers": {"b": {"command": "y"}}})",
         {"y"}},
        {"duplicate_command_later_not_string",
         R"({"mcpServers": {"a": {"command": "x", "command": 1}}})",
         {}},
        {"not_json", R"({"mcpServers": {"a": {"command": "x"}},})", {}},
    };
    for (const auto& row : rows) {
        fs::path file = home / (std::string(row.name) + ".json");
        put(file, row.json);
        auto streamed = claude_commands_in_file(file);
        // The order in which commands are found is not part of the contract. In the "both" row the
        // file has b before a, while the wanted list is sorted.
        std::sort(streamed.begin(), streamed.end());
        EXPECT_EQ(streamed, row.want) << row.name;
        // The not_json row fails to parse, so only the streaming reader is checked on it. That
        // reader meets "x" before the stray comma and must still return nothing.
        if (auto whole = tolm::json_edit::parse(row.json)) {
            auto w = claude_commands(*whole);
            std::sort(w.begin(), w.end());
            EXPECT_EQ(w, row.want) << row.name;
        }
    }
    // A byte order mark ahead of otherwise good JSON makes the file count as having no commands.
    put(home / "bom.json", "\xEF\xBB\xBF{\"mcpServers\": {\"a\": {\"command\": \"x\"}}}");
    EXPECT_TRUE(claude_commands_in_file(home / "bom.json").empty());
    // The command comes before 200,000 nested arrays, so a reader that kept what it had found so
    // far would return "x". One that recursed for each level could also run out of stack.
    std::string deep =
        "{\"mcpServers\": {\"a\": {\"command\": \"x\"}}, \"d\": " + std::string(200000, '[') +
        std::string(200000, ']') + "}";
    put(home / "deep.json", deep);
    EXPECT_TRUE(claude_commands_in_file(home / "deep.json").empty());
}

TEST_F(Status, ABigClaudeJsonIsReadInOnePass) {
    // An active member's file: megabytes of history around the one entry.
    std::string big = "{\"projects\": {";
    // About 4 MB in 4,000 projects with empty server lists. The one real entry is added after
    // them, so a reader that stopped early would report Missing.
    for (int i = 0; i < 4000; ++i)
        big += "\"/w/p" + std::to_string(i) + "\": {\"history\": [\"" + std::string(1000, 'x') +
               "\"], \"mcpServers\": {}},";
    big += "\"/w/last\": {\"mcpServers\": {\"tolm-stories\": {\"command\": \"" + helper.string() +
           "\"}}}}}";
    put(home / ".claude.json", big);
    EXPECT_EQ(status_for(home, helper).claude, Registration::Registered);
}

TEST(TomlStrings, ReadBasicAndLiteralStrings) {
    struct Row {
        std::string in;
        std::optional<std::string> want;
    };
    const Row rows[] = {
        {R"("/a/b" # note)", "/a/b"},
        {R"('C:\x\y')", R"(C:\x\y)"},
        {R"("tab\there \"q\" \\ \u00e9 \U0001F600")", "tab\there \"q\" \\ \u00e9 \U0001F600"},
        {R"("bad \x")", std::nullopt},
        {R"("\uD800")", std::nullopt},
        {R"("open)", std::nullopt},
        {R"('open)", std::nullopt},
        {R"("""multi""")", std::nullopt},
        {R"('''multi''')", std::nullopt},
        {"", std::nullopt},
        {"bare", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(toml_string(row.in), row.want) << row.in;
}

TEST(CodexToml, FindsServerCommandsLineByLine) {
    // Mixes line endings, so a carriage return must not end up in a value. Only a server's own
    // table counts: the command under .env belongs to a deeper table and the one under [profile]
    // to none. The dot in "quoted.name" is inside quotes, so it does not split the key. In the
    // "other" line the word command occurs only inside a string, and the "multi" value is a
    // triple-quoted string, so neither gives a result.
    const std::string toml =
        "# Codex settings \u2014 mine\r\n"
        "model = \"o4\"\r\n"
        "[mcp_servers.tolm-stories]\r\n"
        "command = \"/h/tolm-desktop-mcp\"\r\n"
        "args = []\r\n"
        "[mcp_servers.tolm-stories.env]\r\n"
        "command = \"/env/tolm-desktop-mcp\"\r\n"
        "[mcp_servers.\"quoted.name\"]\r\n"
        "command = '/q/tolm-desktop-mcp'\r\n"
        "[mcp_servers]\n"
        "files = { args = [\"x\"], command = \"/inline/tolm-desktop-mcp\" }\n"
        "other = { args = [], env = { A = \"command = '/no'\" } } # caf\u00e9 \u2192 no command\n"
        "multi = { command = \"\"\"/m/tolm-desktop-mcp\"\"\" }\n"
        "literal = {command='/lit/tolm-desktop-mcp', args=[]}\n"
        "[[mcp_servers.arr]]\n"
        "command = \"/arr/tolm-desktop-mcp\"\n"
        "[profile]\n"
        "command = \"/profile/tolm-desktop-mcp\"\n"
        "[mcp_servers.s]\n"
        "description = \"\"\"\n"
        "command = \"/inside/multiline\"\n"
        "\"\"\"\n";
    // Header arrays read like tables; a key line inside a multi-line string is
    // read as a line of its own, as a line-by-line reader does.
    EXPECT_EQ(codex_commands(toml),
              (std::vector<std::string>{"/h/tolm-desktop-mcp", "/q/tolm-desktop-mcp",
                                        "/inline/tolm-desktop-mcp", "/lit/tolm-desktop-mcp",
                                        "/arr/tolm-desktop-mcp", "/inside/multiline"}));
}

TEST_F(Status, NoHomeGivesTheFixedAnswer) {
    auto s = status_for(std::nullopt, helper);
    // Compared as dumped text, so key names, their order and the absence of codex_config are all
    // pinned. The helper's path is reported even though there is no home to look in.
    EXPECT_EQ(
        s.to_json().dump(),
        "{\"path\":\"" + helper.string() +
            "\",\"server_name\":\"tolm-stories\",\"claude\":\"missing\",\"codex\":\"missing\","
            "\"claude_command\":\"missing\",\"codex_command\":\"missing\",\"hook\":\"off\","
            "\"codex_instructions\":\"off\",\"claude_app_present\":false,\"claude_app\":"
            "\"missing\"}");
    // status takes no home argument, so the variable is taken away to lead it to the same answer.
    story_test::ScopedEnv no_home("HOME", nullptr);
    tolm::fakes::FakeApp app;
    EXPECT_EQ(status(app).to_json()["claude"], "missing");
}

TEST_F(Status, NamesTheCodexConfigItReads) {
    // CODEX_HOME outside the home folder: the path as it stands.
    EXPECT_EQ(status_for(home, helper).to_json()["codex_config"], (codex / "config.toml").string());
    {
        story_test::ScopedEnv inside("CODEX_HOME", (home / "agents" / "codex").c_str());
        EXPECT_EQ(status_for(home, helper).to_json()["codex_config"], "~/agents/codex/config.toml");
    }
    {
        story_test::ScopedEnv unset("CODEX_HOME", nullptr);
        EXPECT_EQ(status_for(home, helper).to_json()["codex_config"], "~/.codex/config.toml");
    }
    {
        // Only an absolute CODEX_HOME counts; the card then names the default.
        story_test::ScopedEnv relative("CODEX_HOME", "relative/codex");
        EXPECT_EQ(status_for(home, helper).codex_config, "~/.codex/config.toml");
    }
    struct Row {
        const char* path;
        const char* home;
        const char* want;
    };
    // The home folder is matched by whole path parts: /h/ab starts with the letters of /h/a but is
    // not inside it. A trailing slash on the home makes no difference, and "./" and "//" are
    // cleaned out before the tilde goes in.
    const Row rows[] = {
        {"/h/a/.codex/config.toml", "/h/a", "~/.codex/config.toml"},
        {"/h/a/.codex/config.toml", "/h/a/", "~/.codex/config.toml"},
        {"/h/ab/config.toml", "/h/a", "/h/ab/config.toml"},
        {"/h/a/./x//config.toml", "/h/a", "~/x/config.toml"},
        {"/elsewhere/config.toml", "/h/a", "/elsewhere/config.toml"},
    };
    for (const auto& r : rows) EXPECT_EQ(tilde_path(r.path, r.home), r.want) << r.path << " in " << r.home;
    // Without a home the key is left out, not set to an empty value.
    EXPECT_FALSE(status_for(std::nullopt, helper).to_json().contains("codex_config"));
}

TEST_F(Status, ReadsEveryAgentFile) {
    // An entry under a single project is enough for Registered; there is no top-level one here.
    put(home / ".claude.json",
        "{\"projects\": {\"/w\": {\"mcpServers\": {\"tolm-stories\": {\"command\": \"" +
            helper.string() + "\"}}}}}");
    put(codex / "config.toml", "[mcp_servers.tolm-stories]\ncommand = \"/old/tolm-desktop-mcp\"\n");
    // The empty folder alone makes the app present, while its missing config file leaves the
    // registration Missing.
    fs::create_directories(config / "Claude");
    auto s = status_for(home, helper);
    EXPECT_EQ(s.claude, Registration::Registered);
    EXPECT_EQ(s.codex, Registration::Elsewhere);
    EXPECT_TRUE(s.claude_app_present);
    EXPECT_EQ(s.claude_app, Registration::Missing);
    EXPECT_EQ(s.hook, Switch::Off);

    // The permission alone is not the hook; the hook without it is not on.
    put(settings(), "{\"permissions\": {\"allow\": [\"mcp__tolm-stories__save_story_seed\"]}}");
    EXPECT_EQ(status_for(home, helper).hook, Switch::Off);
    // The group comes from hook_group itself, so it is exactly what the sidecar would write for
    // this helper.
    put(settings(), "{\"hooks\": {\"Stop\": [" + hook_group(helper)->dump() + "]}}");
    EXPECT_EQ(status_for(home, helper).hook, Switch::NoPermission);
    // The same file with no helper to compare against: the hook is recognised but can't be tied to
    // this install.
    EXPECT_EQ(status_for(home, std::nullopt).hook, Switch::Elsewhere);
    // With a byte order mark in front, the same hook is not seen at all, so NoPermission becomes
    // Off.
    put(settings(), "\xEF\xBB\xBF{\"hooks\": {\"Stop\": [" + hook_group(helper)->dump() + "]}}");
    EXPECT_EQ(status_for(home, helper).hook, Switch::Off);
}

TEST(BlockSpan, PairsExactlyOneOfEachMarker) {
    // No markers at all is a normal answer, an empty optional; the bad pairings further down are
    // errors instead.
    EXPECT_EQ(block_span("plain").value(), std::nullopt);
    auto one = block_span("a<!-- tolm-stories:start -->b<!-- tolm-stories:end -->c");
    ASSERT_TRUE(one && *one);
    // Offsets of the start and one past the end: 1 for "a", then 27 + 1 + 25 characters for the
    // markers and "b", which puts "c" at 54.
    EXPECT_EQ(**one, (std::pair<std::size_t, std::size_t>{1, 54}));
    for (const char* bad :
         {"<!-- tolm-stories:start -->", "<!-- tolm-stories:end -->",
          "<!-- tolm-stories:end --><!-- tolm-stories:start -->",
          "<!-- tolm-stories:start --><!-- tolm-stories:start --><!-- tolm-stories:end -->"})
        EXPECT_FALSE(block_span(bad).has_value()) << bad;
}

TEST(OurEntries, RecognisersAndBlock) {
    // A hook is ours when its command runs the helper with "hook stop", bare or quoted inside a
    // shell line. The program name alone is not enough, and values of the wrong type are simply
    // not ours.
    EXPECT_TRUE(is_our_hook({{"command", "/x/tolm-desktop-mcp hook stop"}}));
    EXPECT_TRUE(is_our_hook({{"command", "sh -c '\"/x/tolm-desktop-mcp\" hook stop'"}}));
    EXPECT_FALSE(is_our_hook({{"command", "/x/tolm-desktop-mcp --version"}}));
    EXPECT_FALSE(is_our_hook({{"command", 1}}));
    EXPECT_FALSE(is_our_hook("tolm-desktop-mcp hook stop"));
    EXPECT_TRUE(is_seed_permission("mcp__tolm-stories__save_story_seed"));
    // Permissions are compared with case, and only as plain strings.
    EXPECT_FALSE(is_seed_permission("MCP__tolm-stories__save_story_seed"));
    EXPECT_FALSE(is_seed_permission(nlohmann::json::array({"mcp__tolm-stories__save_story_seed"})));
    EXPECT_TRUE(hook_group("/opt/Tolm Desktop/tolm-desktop-mcp").has_value());
    // The shell line tests that the helper is executable first and otherwise exits 0, so a hook
    // left behind after the helper is gone does nothing instead of failing. The path is in double
    // quotes, which is why the folder with a space above is accepted.
    EXPECT_EQ(
        hook_group("/opt/Tolm/tolm-desktop-mcp")->dump(),
        R"({"hooks":[{"command":"/bin/sh -c '[ -x \"/opt/Tolm/tolm-desktop-mcp\" ] && exec \"/opt/Tolm/tolm-desktop-mcp\" hook stop || exit 0'","timeout":15,"type":"command"}]})");
    // Control characters in the path yield no group, both ASCII delete and U+0085, which is two
    // bytes in UTF-8.
    EXPECT_FALSE(hook_group("/opt/a\x7f/tolm-desktop-mcp").has_value());
    EXPECT_FALSE(hook_group("/opt/a\u0085/tolm-desktop-mcp").has_value());
    // 12 lines, no final line feed; "computer" for the Mac's 1,168 bytes.
    EXPECT_EQ(CODEX_BLOCK.size(), 1173u);
    EXPECT_EQ(std::count(CODEX_BLOCK.begin(), CODEX_BLOCK.end(), '\n'), 11);
    // The markers sit at the very edges, so cutting from one to the other takes out the whole
    // block.
    EXPECT_TRUE(CODEX_BLOCK.starts_with(kBlockStart));
    EXPECT_TRUE(CODEX_BLOCK.ends_with(kBlockEnd));
}

}  // namespace
