// The MCP server loop and its catalogue, driven in-process through files of
// request lines with the exact reply and event lines they must produce.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "helpers.h"
#include "lib.h"

using namespace tolm::mcp;
using namespace mcp_test;

namespace {

// What one run left behind: its status, its replies (out) and its event lines (err). In spawn a
// status of -1 means the shell did not exit normally.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the server loop on `input` with descriptors backed by files.
Outcome serve(const std::string& input, ServerContext& ctx) {
    // Each call gets its own directory, so the reply and event files start empty and hold the
    // lines of this run alone.
    TempDir t;
    write_text(t.path / "in", input);
    int in = ::open((t.path / "in").c_str(), O_RDONLY);
    int out = ::open((t.path / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    int err = ::open((t.path / "err").c_str(), O_WRONLY | O_CREAT, 0600);
    Outcome r;
    r.status = run_server(in, out, ctx, Events(err));
    ::close(in);
    ::close(out);
    ::close(err);
    r.out = read_text(t.path / "out");
    r.err = read_text(t.path / "err");
    return r;
}

// A fresh context for each call keeps one transcript's state from reaching the next. Tests that
// set up the context themselves use the overload above.
Outcome serve(const std::string& input) {
    ServerContext ctx;
    return serve(input, ctx);
}

// Runs the built program with arguments and input, under `env` additions.
Outcome spawn(const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& env = {}) {
    TempDir t;
    write_text(t.path / "in", input);
    // The command changes into the temporary directory first, so the relative names in, out and
    // err in the redirections land there. Values are wrapped in single quotes, which keeps spaces
    // whole but means that a value must not contain a single quote itself.
    std::string cmd = "cd " + t.path.string() + " && env " +
                      [&] {
                          // With no additions this yields an empty string, and env then runs the
                          // program with the inherited environment.
                          std::string e;
                          for (const auto& v : env) e += "'" + v + "' ";
                          return e;
                      }() +
                      "'" + binary_path() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " < in > out 2> err";
    Outcome r;
    int s = std::system(cmd.c_str());
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.out = read_text(t.path / "out");
    r.err = read_text(t.path / "err");
    return r;
}

}  // namespace

TEST(ServerTranscripts, RepliesAndEventsMatchByteForByte) {
    const fs::path dir = fs::path(TOLM_SOURCE_DIR) / "mcp-helper/tests/transcripts";
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Each .in file is the key to a set of three: the same base name with .out holds the
        // expected replies and with .err the expected events.
        if (entry.path().extension() != ".in") continue;
        ++seen;
        fs::path base = entry.path();
        base.replace_extension();
        Outcome r = serve(read_text(entry.path()));
        EXPECT_EQ(r.status, 0) << base;
        EXPECT_EQ(r.out, read_text(base.string() + ".out")) << base;
        EXPECT_EQ(r.err, read_text(base.string() + ".err")) << base;
    }
    // Without this floor an empty directory would pass, because the loop would compare nothing.
    EXPECT_GE(seen, 2);
}

TEST(ServerLoop, LineLimitIsOneMebibyte) {
    const std::string head = R"({"id":1,"method":"ping","pad":")";
    const std::string tail = R"("})";
    // The padding fills what head and tail leave over, so the line is exactly kMaxLineBytes long.
    // The line feed added later does not count towards the limit.
    std::string exact = head + std::string(kMaxLineBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), kMaxLineBytes);
    std::string over =
        head + std::string(kMaxLineBytes + 1 - head.size() - tail.size(), 'x') + tail;
    const std::string ping2 = R"({"id":2,"method":"ping"})";
    const std::string ok1 = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                            "\n";
    const std::string ok2 = R"({"id":2,"jsonrpc":"2.0","result":{}})"
                            "\n";
    const std::string too_long =
        R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
        "\n";

    // A line of exactly the limit is still parsed and answered. One byte more gives a parse error
    // with a null id, since the id inside the line is not used, and the next line is served as
    // usual.
    Outcome a = serve(exact + "\n" + ping2 + "\n");
    EXPECT_EQ(a.out, ok1 + ok2);
    Outcome b = serve(over + "\n" + ping2 + "\n");
    EXPECT_EQ(b.out, too_long + ok2);
    EXPECT_EQ(
        b.err,
        "tolm-desktop-mcp: ready\ntolm-desktop-mcp: line_too_long\ntolm-desktop-mcp: closed\n");
    // The oversized line now comes last and has no line feed, yet it must still be reported before
    // the loop closes.
    Outcome c = serve(ping2 + "\n" + over);
    EXPECT_EQ(c.out, ok2 + too_long);
    EXPECT_EQ(
        c.err,
        "tolm-desktop-mcp: ready\ntolm-desktop-mcp: line_too_long\ntolm-desktop-mcp: closed\n");
}

// SIGPIPE has to be ignored here: writing to a pipe without a reader would otherwise kill the
// whole test process instead of making the write fail, which is the failure the loop must turn
// into status 1.
TEST(ServerLoop, FailedReplyWriteEndsWithStatusOne) {
    ::signal(SIGPIPE, SIG_IGN);
    TempDir t;
    write_text(t.path / "in", "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    int in = ::open((t.path / "in").c_str(), O_RDONLY);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ServerContext ctx;
    int err = ::open("/dev/null", O_WRONLY);
    EXPECT_EQ(run_server(in, fds[1], ctx, Events(err)), 1);
    ::close(fds[1]);
    ::close(in);
    ::close(err);
    // A closed input descriptor is the end of input.
    int closed_fd = ::open("/dev/null", O_RDONLY);
    ::close(closed_fd);
    int out = ::open("/dev/null", O_WRONLY);
    EXPECT_EQ(run_server(closed_fd, out, ctx, Events(out)), 0);
    ::close(out);
}

TEST(Catalogue, PinnedAgentIgnoresTheClient) {
    ServerContext ctx;
    ctx.agent_pinned = true;
    ctx.agent = tolm::story_seeds::SeedAgent::ClaudeDesktop;
    // The client calls itself codex, so the agent in the event below can only come from the pinned
    // context.
    Outcome r = serve(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"codex"}}})"
                      "\n",
                      ctx);
    EXPECT_EQ(r.err,
              "tolm-desktop-mcp: ready\ntolm-desktop-mcp: initialize "
              "agent=claude-desktop\ntolm-desktop-mcp: closed\n");
}

TEST(Catalogue, AgentFromClientName) {
    using tolm::story_seeds::SeedAgent;
    // The names show the matching rules: letter case is ignored for ASCII, and a match may sit
    // inside a longer name, as in x-codex-y. When both names occur, as in "codex claude", claude
    // wins over codex. The last entry spells its A as a two-byte accented letter, which is not
    // folded to a plain a, so it stays Unknown.
    struct Case {
        const char* name;
        SeedAgent agent;
    } cases[] = {{"Claude Desktop", SeedAgent::ClaudeDesktop},
                 {"my-CLAUDE-AI-app", SeedAgent::ClaudeDesktop},
                 {"claude-desktop", SeedAgent::ClaudeDesktop},
                 {"claude-code", SeedAgent::ClaudeCode},
                 {"Claude Code", SeedAgent::ClaudeCode},
                 {"x-codex-y", SeedAgent::Codex},
                 {"codex claude", SeedAgent::ClaudeCode},
                 {"cursor", SeedAgent::Unknown},
                 {"CL\xC3\x81UDE", SeedAgent::Unknown}};
    for (const auto& c : cases) EXPECT_EQ(agent_from_client(c.name), c.agent) << c.name;
}

TEST(Catalogue, FixedTextsHaveTheirSizes) {
    // A null params value must be accepted, as a client may leave the field out.
    auto init = initialize(nullptr, *std::make_unique<ServerContext>(),
                           Events(::open("/dev/null", O_WRONLY)));
    EXPECT_EQ(init["instructions"].get<std::string>().size(), 594u);
    EXPECT_EQ(tools_list()["tools"][0]["description"].get<std::string>().size(), 789u);
    // The message is the seed prompt, two line feeds and the 18 bytes of the closing sentence
    // about `via`.
    EXPECT_EQ(prompt_message_text().size(), tolm::story_seeds::STORY_SEED_PROMPT.size() + 2 + 18);
    EXPECT_TRUE(prompt_message_text().ends_with("\n\nPass `via`: \"ask\"."));
}

TEST(CommandLine, FormsAndTheirOutputs) {
    const std::string usage =
        "tolm-desktop-mcp: the tolm Stories MCP server (stdio). It is started by Claude Code, "
        "Codex or the "
        "Claude app, not by hand \u2014 see tolm \u2192 Story sources for the one-line setup.\n";
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-V"}}) {
        Outcome r = spawn(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "tolm-desktop-mcp 1.1.0\n");
        EXPECT_EQ(r.err, "");
    }
    // Near misses all fall back to the usage text with status 0: an extra argument, a value joined
    // with an equals sign, a missing value or a different letter case. Arguments are therefore
    // matched exactly and as a whole.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version", "x"},
                                                                  {"-v"},
                                                                  {"--help"},
                                                                  {"--agent=claude-desktop"},
                                                                  {"--agent", "Claude-Desktop"},
                                                                  {"--agent"},
                                                                  {"hook"},
                                                                  {"hook", "stop", "x"},
                                                                  {"hook", "Stop"}}) {
        Outcome r = spawn(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, usage) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    // The request carries no client name, so the agent in the event proves that the flag reached
    // the server.
    Outcome server = spawn({"--agent", "claude-desktop"}, R"({"id":1,"method":"initialize"})"
                                                          "\n");
    EXPECT_EQ(server.status, 0);
    EXPECT_NE(server.err.find("initialize agent=claude-desktop"), std::string::npos);
    EXPECT_TRUE(server.err.ends_with("tolm-desktop-mcp: closed\n"));
    // Even with a relative HOME the hook must end with status 0 and print nothing on standard
    // output.
    Outcome hook = spawn({"hook", "stop"}, "{}", {"HOME=relative"});
    EXPECT_EQ(hook.status, 0);
    EXPECT_EQ(hook.out, "");
}
