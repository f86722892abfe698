// The git and gh probes: the runner's deadline, output cap and exit status,
// the PATH lookups, and the reading of gh's answer.
#include "probes.h"

#include <gtest/gtest.h>

#include <chrono>

#include "helpers.h"

using namespace tolm::mcp;
using namespace mcp_test;
using namespace std::chrono;

namespace {

// The returned path lets a test run the script directly; the lookup tests ignore it and search for
// the name.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::path p = dir / name;
    write_text(p, "#!/bin/sh\n" + body + "\n", 0755);
    return p;
}

}  // namespace

TEST(RunProbe, OutputStatusAndEnvironment) {
    TempDir t;
    // Octal 377 is the byte 0xFF, which is not valid UTF-8 and must come back as U+FFFD, the bytes
    // EF BF BD. The closing cat ends only if standard input is at its end; otherwise the probe
    // would run into its deadline.
    auto ok =
        script(t.path, "ok",
               "printf 'a\\377b|%s|%s|%s|%s|' \"$GH_PROMPT_DISABLED\" \"$GH_NO_UPDATE_NOTIFIER\" "
               "\"$GIT_TERMINAL_PROMPT\" \"$NO_COLOR\"; pwd; cat");
    EXPECT_EQ(run_probe(ok, {}, t.path, seconds(3)),
              "a\xEF\xBF\xBD"
              "b|1|1|0|1|" +
                  t.path.string() + "\n");
    // The output is a valid empty list, but a non-zero exit discards it, so a failed gh can't pass
    // for "no pull request".
    auto fails = script(t.path, "fails", "echo '[]'; exit 1");
    EXPECT_FALSE(run_probe(fails, {}, t.path, seconds(3)));
    // Of 70000 bytes the first 65536 are kept, and losing the other 4464 isn't a failure. The
    // final exit 0 fixes the script's status whatever the pipeline returns.
    auto big = script(t.path, "big", "head -c 70000 /dev/zero | tr '\\0' x; exit 0");
    auto out = run_probe(big, {}, t.path, seconds(3));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 65536u);
    // The brackets show where each argument starts and ends: spaces, semicolons and $HOME arrive
    // untouched because no shell reads them.
    auto args = script(t.path, "args", "for a in \"$@\"; do printf '<%s>' \"$a\"; done");
    EXPECT_EQ(run_probe(args, {"a b", "--head=x;y", "$HOME"}, t.path, seconds(3)),
              "<a b><--head=x;y><$HOME>");
    EXPECT_FALSE(run_probe(t.path / "missing", {}, t.path, seconds(3)));
    EXPECT_FALSE(run_probe(ok, {}, t.path / "missing", seconds(3)));
    // The explicit length keeps the NUL inside the string. A C argument would end there and become
    // "a", so the probe gives no result instead.
    EXPECT_FALSE(run_probe(ok, {std::string("a\0b", 3)}, t.path, seconds(3)));
}

TEST(RunProbe, KillsAChildThatOutlivesItsDeadline) {
    TempDir t;
    // The line printed before the deadline is dropped too: a killed child gives no partial answer.
    auto slow = script(t.path, "slow", "echo early; exec sleep 30");
    auto start = steady_clock::now();
    EXPECT_FALSE(run_probe(slow, {}, t.path, seconds(1)));
    auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, milliseconds(1500));
}

TEST(ProbePath, SkipsEmptyAndRelativeEntries) {
    TempDir t;
    script(t.path / "bin", "git", "true");
    script(t.path / "rel", "git", "true");
    fs::create_directories(t.path / "dir-named" / "git");
    {
        // A relative entry that would find a git in the current folder is passed over.
        fs::path old = fs::current_path();
        fs::current_path(t.path);
        // An empty PATH entry traditionally means the current folder, so it is passed over like
        // "rel" and ".", although rel/git exists here.
        EXPECT_EQ(find_on_path("rel::.:" + (t.path / "bin").string(), "git", true),
                  t.path / "bin" / "git");
        EXPECT_FALSE(find_on_path("rel:.:", "git", true));
        // The current folder belongs to the whole process, so it is put back for later tests and
        // before TempDir goes away.
        fs::current_path(old);
    }
    // Directories usually carry execute bits as well, so a folder named git must be ruled out by
    // its type.
    EXPECT_EQ(find_on_path((t.path / "dir-named").string() + ":" + (t.path / "bin").string(), "git",
                           true),
              t.path / "bin" / "git");
    write_text(t.path / "noexec" / "gh", "x", 0644);
    // With false as the last argument, even a file without execute permission is found.
    EXPECT_EQ(find_on_path((t.path / "noexec").string(), "gh", false), t.path / "noexec" / "gh");
    EXPECT_FALSE(find_on_path((t.path / "noexec").string(), "git", true));
}

TEST(ProbePath, FixedGhPlacesComeFirst) {
    TempDir t;
    script(t.path / "fixed", "gh", "true");
    script(t.path / "onpath", "gh", "true");
    // The first fixed place doesn't exist, so the second is taken, ahead of the gh on PATH.
    SystemProbes probes((t.path / "onpath").string(),
                        {t.path / "missing" / "gh", t.path / "fixed" / "gh"});
    EXPECT_EQ(probes.gh_path(), t.path / "fixed" / "gh");
    SystemProbes path_only((t.path / "onpath").string(), {});
    EXPECT_EQ(path_only.gh_path(), t.path / "onpath" / "gh");
    SystemProbes no_path(std::nullopt, {});
    EXPECT_FALSE(no_path.gh_path());
    // Having no gh at all counts as Failed, not NoPr: nothing was learned about the branch.
    EXPECT_EQ(no_path.find_pr(t.path, "x").kind, PrAnswer::Kind::Failed);
}

TEST(ProbeAnswers, GitAndGh) {
    TempDir t;
    // Branch output is trimmed, and a remote that is blank after trimming counts as no origin.
    script(t.path / "bin", "git",
           "case \"$1\" in rev-parse) echo \"  feature/x  \";; remote) printf ' \\n';; esac");
    // Writes its arguments to a relative file, so finding "args" in t.path also proves which
    // folder gh ran in.
    script(t.path / "bin", "gh",
           "printf '[{\"number\":42,\"state\":\"MERGED\",\"url\":\"u\"}]'; for a in \"$@\"; do "
           "echo \"$a\" >> args; done");
    SystemProbes probes((t.path / "bin").string(), {});
    EXPECT_EQ(probes.current_branch(t.path), "feature/x");
    EXPECT_FALSE(probes.origin_url(t.path));
    auto pr = probes.find_pr(t.path, "feature/x");
    EXPECT_EQ(pr.kind, PrAnswer::Kind::Found);
    EXPECT_EQ(pr.number, 42u);
    EXPECT_EQ(pr.state, "MERGED");
    EXPECT_EQ(pr.url, "u");
    EXPECT_EQ(read_text(t.path / "args"),
              "pr\nlist\n--head=feature/"
              "x\n--author=@me\n--state\nall\n--limit\n1\n--json\nnumber,state,url\n");
}

// Only the first entry is judged: the broken second one in the top row does no harm. An empty list
// alone means NoPr; every other unusable answer is Failed.
TEST(ProbeAnswers, GhListForms) {
    struct Case {
        const char* out;
        PrAnswer::Kind kind;
    } cases[] = {
        {R"([{"number":42,"state":"OPEN","url":"u"},{"number":"x"}])", PrAnswer::Kind::Found},
        {"[]", PrAnswer::Kind::NoPr},
        {R"([{"number":-1,"state":"OPEN","url":"u"}])", PrAnswer::Kind::Failed},
        {R"([{"number":42.5,"state":"OPEN","url":"u"}])", PrAnswer::Kind::Failed},
        {R"([{"number":42,"state":1,"url":"u"}])", PrAnswer::Kind::Failed},
        {R"([{"number":42,"state":"OPEN"}])", PrAnswer::Kind::Failed},
        {R"([5])", PrAnswer::Kind::Failed},
        {R"({"number":42})", PrAnswer::Kind::Failed},
        {"not json", PrAnswer::Kind::Failed},
        {"[{\"number\":42", PrAnswer::Kind::Failed}};
    for (const auto& c : cases) EXPECT_EQ(parse_pr_list(c.out).kind, c.kind) << c.out;
}
