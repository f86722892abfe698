// The written Stop hook run the way Claude Code runs it (`/bin/sh -c` with
// the command text, the hook's JSON on standard input) against the real
// helper: it answers in silence with status 0, also once the helper is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json_edit/json_edit.h"
#include "sidecar_fixture.h"
#include "story_sidecar/switches.h"

extern char** environ;

namespace {

using namespace tolm::story_sidecar;
using namespace sidecar_test;

struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs argv with `input` on standard input; standard output and error are
// collected through files so neither pipe can fill up.
Ran run(const std::vector<std::string>& argv, const std::string& input, const fs::path& scratch) {
    put(scratch / "in", input);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, (scratch / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (scratch / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (scratch / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    Ran ran;
    if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ) == 0) {
        ::waitpid(pid, &ran.status, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
    ran.out = get(scratch / "out").value_or("");
    ran.err = get(scratch / "err").value_or("");
    return ran;
}

TEST_F(SidecarHome, TheWrittenHookRunsTheRealHelperInSilence) {
    fs::path built = fs::path(TOLM_BINARY_DIR) / "mcp-helper" / "tolm-desktop-mcp";
    if (!fs::exists(built)) GTEST_SKIP() << "the helper is not built";
    fs::copy_file(built, helper, fs::copy_options::overwrite_existing);  // a folder with a space
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, true, home, helper));

    auto doc = tolm::json_edit::parse(*get(settings()));
    ASSERT_TRUE(doc);
    std::string command = (*doc)["hooks"]["Stop"][0]["hooks"][0]["command"];
    const std::string hook_input = nlohmann::json{
        {"session_id", "s"},
        {"transcript_path", (home / "none.jsonl").string()},
        {"cwd", home.string()},
        {"hook_event_name", "Stop"},
        {"stop_hook_active", false}}.dump();
    fs::path scratch = tmp.path / "scratch";
    fs::create_directories(scratch);
    for (bool present : {true, false}) {
        if (!present) fs::remove(helper);
        Ran ran = run({"/bin/sh", "-c", command}, hook_input, scratch);
        ASSERT_TRUE(WIFEXITED(ran.status)) << "present " << present;
        EXPECT_EQ(WEXITSTATUS(ran.status), 0) << "present " << present << ": " << ran.err;
        EXPECT_EQ(ran.out, "") << "present " << present;
        if (!present) {
            EXPECT_EQ(ran.err, "");
        }
    }
}

}  // namespace
