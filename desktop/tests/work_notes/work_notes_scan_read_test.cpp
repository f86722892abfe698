#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "instrumented.h"
#include "work_notes/scan.h"

namespace tolm::work_notes::scan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ReadSession : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/tolm-scan-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

std::string user_row(const std::string& text, const std::string& branch = "",
                     const std::string& ts = "2025-01-01T10:00:00Z") {
    json row = {
        {"type", "user"}, {"timestamp", ts}, {"message", {{"role", "user"}, {"content", text}}}};
    if (!branch.empty()) row["gitBranch"] = branch;
    return row.dump() + "\n";
}

std::string reply_row(const std::string& text, const std::string& ts = "2025-01-01T10:05:00Z") {
    json row = {
        {"type", "assistant"},
        {"timestamp", ts},
        {"message",
         {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}};
    return row.dump() + "\n";
}

// A row of filler that is never the member's, padded to `size` bytes with its line feed.
std::string filler(std::size_t size) {
    std::string head = "{\"type\":\"progress\",\"data\":\"";
    std::string tail = "\"}\n";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(ReadSession, EmptyAndMissingFilesGiveNothing) {
    EXPECT_FALSE(read_session(write("empty.jsonl", ""), "Claude Code"));
    EXPECT_FALSE(read_session(dir / "missing.jsonl", "Claude Code"));
    EXPECT_FALSE(read_session(dir, "Claude Code"));  // a folder
    ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
    EXPECT_FALSE(read_session(dir / "fifo.jsonl", "Claude Code"));  // and does not block
}

TEST_F(ReadSession, OneLineWithoutLineFeed) {
    std::string row = user_row("please fix the login page for everyone", "main");
    row.pop_back();
    auto s = read_session(write("a.jsonl", row), "Claude Code");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tool, "Claude Code");
    EXPECT_EQ(s->key, session_key(dir / "a.jsonl", row.size()));
    EXPECT_EQ(s->prompts, 1u);
    EXPECT_EQ(s->first_ask, "please fix the login page for everyone");
    EXPECT_EQ(s->branches, std::vector<std::string>{"main"});
    EXPECT_EQ(s->first_ts, "2025-01-01T10:00:00Z");
}

TEST_F(ReadSession, RowsMakeTheSummary) {
    std::string t;
    t += json({{"type", "session_meta"},
               {"payload", {{"cwd", "/work/app"}, {"git", {{"branch", " main "}}}}}})
             .dump() +
         "\n";
    t +=
        json(
            {{"type", "user"}, {"cwd", nullptr}, {"message", {{"role", "user"}, {"content", "x"}}}})
            .dump() +
        "\n";
    t += user_row("[Image #1]", "", "2025-01-01T09:00:00Z");
    t += user_row("five words only right here", "feature");
    for (int i = 0; i < 7; ++i)
        t += user_row("ask number " + std::to_string(i) + " on the feature branch");
    t += user_row("back on main with an ask of six words", "main");
    t += json({{"type", "user"},
               {"timestamp", 5},
               {"ts", "2030-01-01T00:00:00Z"},
               {"message", {{"role", "user"}, {"content", "numbers are not stamps"}}}})
             .dump() +
         "\n";
    t += reply_row("  first reply ");
    t += reply_row("   ", "2025-01-01T11:00:00Z");
    t += json({{"type", "user"},
               {"isMeta", true},
               {"message", {{"role", "user"}, {"content", "meta row with many words in it"}}}})
             .dump() +
         "\n";
    t += "not json at all\n";
    auto s = read_session(write("b.jsonl", t), "Codex");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cwd, "/work/app");
    EXPECT_EQ(s->branches, (std::vector<std::string>{"main", "feature"}));
    EXPECT_EQ(s->prompts, 12u);  // every member text counts, the meta row does not
    EXPECT_EQ(s->first_ts, "2025-01-01T09:00:00Z");  // the screenshot-only prompt moves the times
    EXPECT_EQ(s->last_ts, "2025-01-01T11:00:00Z");
    EXPECT_EQ(s->last_reply, "first reply");
    EXPECT_EQ(s->first_ask, "ask number 0 on the feature branch");
    // Six asks on feature, then the one made "on main" still carries feature (last added).
    ASSERT_EQ(s->asks.size(), 6u);
    for (const auto& a : s->asks) EXPECT_EQ(a.first, "feature");
    EXPECT_FALSE(s->automated);
}

TEST_F(ReadSession, AutomatedSessionsAreMarked) {
    std::string t =
        json({{"type", "session_meta"}, {"payload", {{"originator", "codex_exec"}, {"cwd", "/x"}}}})
            .dump() +
        "\n";
    t += user_row("a prompt typed by a script not a person");
    auto s = read_session(write("c.jsonl", t), "Codex");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->automated);
    EXPECT_FALSE(s->cwd);  // the automated row gives nothing else
}

TEST_F(ReadSession, HeadAndTailBounds) {
    // Exactly 256 KiB: read whole, the last line counts without a line feed.
    std::string last = user_row("the very last prompt of the file is here");
    last.pop_back();
    std::string exact = filler(kHeadBytes - last.size()) + last;
    ASSERT_EQ(exact.size(), kHeadBytes);
    auto s = read_session(write("exact.jsonl", exact), "Claude Code");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->prompts, 1u);

    // One byte more: the head's unfinished line is cut; the tail starts at 256 KiB.
    std::string over = filler(kHeadBytes - last.size()) + last + "x";
    auto s2 = read_session(write("over.jsonl", over), "Claude Code");
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->prompts, 0u);

    // 300 KiB: the line crossing 256 KiB is only skimmed: it counts, nothing else.
    std::string crossing =
        user_row("crossing prompt with enough words to be an ask", "crossbranch");
    std::string body = filler(kHeadBytes - 100) + crossing;
    body += filler(300 * 1024 - body.size());
    auto s3 = read_session(write("mid.jsonl", body), "Claude Code");
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->prompts, 1u);
    EXPECT_FALSE(s3->first_ask);
    EXPECT_TRUE(s3->branches.empty());
}

// A member-looking line of the middle, long enough to be streamed, counts
// only when it is JSON as written: one the reader would have to mend is
// skipped, as a short line that fails to parse is.
TEST_F(ReadSession, LongMiddleLinesThatAreNotJsonDoNotCount) {
    const std::string words(3000, 'w');
    const std::string row_head = R"({"type":"user","message":{"role":"user","content":")";
    struct Case {
        const char* name;
        std::string text;  // as written between the quotes
        std::uint32_t prompts;
    };
    const Case cases[] = {
        {"sound", words + " and \u00e9", 1},
        {"a raw control character", words + "\t and \x01", 0},
        {"a bad escape", words + " \\q", 0},
        {"a lone surrogate", words + " \\ud800 alone", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = filler(kHeadBytes + 100);
        body += row_head + c.text + "\"}}\n";
        body += filler(kTailBytes + 100);
        auto s = read_session(write("m.jsonl", body), "Claude Code");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->prompts, c.prompts);
    }
}

TEST_F(ReadSession, LongMiddleLinesAreSkimmedWithinBounds) {
    // A sparse 300 MiB file: a prompt in the head, a 20 MiB member-looking
    // line in the middle (passed over), prompts around it, and the tail.
    fs::path p = dir / "big.jsonl";
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    auto put = [&](off_t at, const std::string& bytes) {
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    };
    const off_t total = 300LL << 20;
    ASSERT_EQ(::ftruncate(fd, total), 0);  // holes read as NUL bytes: one giant line
    put(0, user_row("head prompt with six words here") + "\n");
    // Close the hole-line before the middle prompt, then the 20 MiB line.
    const off_t mid = 100LL << 20;
    put(mid, "\n" + user_row("middle prompt one counts here"));
    std::string huge = "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" +
                       std::string(20 << 20, 'y') + "\"}}\n";
    put(mid + 200, "\n" + huge);
    off_t after = mid + 200 + 1 + static_cast<off_t>(huge.size());
    put(after, user_row("middle prompt two counts here") + "\n");
    put(total - 1000, "\n" + user_row("tail prompt with six words here"));
    put(total - 1, "\n");
    ::close(fd);

    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    auto s = read_session(p, "Claude Code");
    struct rusage after_use {};
    ::getrusage(RUSAGE_SELF, &after_use);
    ASSERT_TRUE(s);
    // head + two middle prompts + tail; the 20 MiB line is passed over.
    EXPECT_EQ(s->prompts, 4u);
    EXPECT_EQ(s->first_ask, "head prompt with six words here");
    EXPECT_EQ(s->asks.size(), 2u);
    // Peak memory stays near head + tail + one 16 MiB line, far from 300 MiB.
    EXPECT_LT(after_use.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB
}

TEST_F(ReadSession, HostileMiddleLinesCostNoMoreThanTheirChunk) {
    if (test_support::kInstrumented)
        GTEST_SKIP() << "a sanitizer's quarantine keeps freed memory resident";
    // Long member-looking lines in the middle: each is read as it streams
    // by, keeping what deciding on a member row needs, never the whole row.
    // `[LIST]` stands for a 15 MiB list of empty objects, written a piece at
    // a time so the test itself never holds it.
    const std::string pad(3000, 'p');
    auto row = [&](const std::string& before, const std::string& after) {
        return "{\"type\":\"user\"," + before + "\"pad\":\"" + pad + "\"," + after + "}";
    };
    const std::string said = "\"message\":{\"role\":\"user\",\"content\":";
    struct Case {
        std::string line;
        bool counts;
    };
    const Case cases[] = {
        // A prompt dragging a 15 MiB list, three times.
        {row(said + "\"ship the cache fix today\"},", "\"junk\":[LIST]"), true},
        {row(said + "\"ship the cache fix today\"},", "\"junk\":[LIST]"), true},
        {row("", "\"junk\":[LIST]," + said + "\"late message counts\"}"), true},
        // Content parts: only a text part the member typed counts.
        {row(said + "[{\"type\":\"image\",\"source\":{\"data\":\"" + pad +
                 "\"}},{\"type\":\"text\",\"text\":\"look at this\"}]},",
             "\"n\":1"),
         true},
        {row(said + "[{\"type\":\"tool_use\",\"text\":\"x\"}]},", "\"n\":1"), false},
        // Flags after the content still count.
        {row(said + "\"side chat\"},", "\"isSidechain\":true"), false},
        {row(said + "\"meta row\"},", "\"isMeta\":true"), false},
        {row(said + "\"" + std::string(200000, 'w') + "\"},", "\"n\":1"), true},
        // Not one JSON value, or not an object.
        {row(said + "\"broken\"},", "\"n\":1") + "x", false},
        {"[{\"type\":\"user\",\"role\":\"user\",\"content\":\"in a list\"},[LIST]]", false},
    };
    fs::path p = dir / "hostile.jsonl";
    std::uint32_t expected = 2;  // head and tail
    {
        std::ofstream out(p, std::ios::binary);
        out << user_row("head prompt with six words here") << filler(300 * 1024);
        std::string piece;
        while (piece.size() < (1u << 20)) piece += "{},";
        for (const auto& c : cases) {
            std::size_t list = c.line.find("[LIST]");
            if (list == std::string::npos) {
                out << c.line;
            } else {
                out << c.line.substr(0, list) << '[';
                for (int i = 0; i < 15; ++i) out << piece;
                out << "{}]" << c.line.substr(list + 6);
            }
            out << '\n';
            expected += c.counts ? 1 : 0;
        }
        out << filler(300 * 1024) << user_row("tail prompt with six words here");
    }

    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    auto s = read_session(p, "Claude Code");
    struct rusage after_use {};
    ::getrusage(RUSAGE_SELF, &after_use);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->prompts, expected);
    // A few MiB at most, not a multiple of the 15 MiB lines.
    EXPECT_LT(after_use.ru_maxrss - before.ru_maxrss, 8 * 1024);  // KiB
}

TEST_F(ReadSession, AFileShrinkingUnderTheReaderIsSkippedOrReadWhole) {
    // Another process truncates and rewrites the file while it is read: each
    // read either gives nothing or a summary of a whole state of the file.
    fs::path p = write("shrink.jsonl", filler(600 * 1024));
    std::string full = user_row("first prompt with six words here") + filler(600 * 1024);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            fs::resize_file(p, 10);
            std::ofstream(p, std::ios::binary) << full;
        }
    });
    int summaries = 0;
    for (int i = 0; i < 300; ++i) {
        auto s = read_session(p, "Claude Code");
        if (!s) continue;
        ++summaries;
        EXPECT_LE(s->prompts, 1u);
    }
    stop = true;
    writer.join();
    SUCCEED() << summaries << " of 300 reads gave a summary";
}

}  // namespace
}  // namespace tolm::work_notes::scan
