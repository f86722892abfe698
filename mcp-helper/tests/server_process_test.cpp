// Two running servers saving seeds into one queue at the same moment.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "helpers.h"

using namespace mcp_test;

TEST(ServerProcesses, ConcurrentSavesLoseNothingAndKeepTheLimit) {
    TempDir tmp;
    fs::path home = tmp.path / "home";
    Member member(home / ".local" / "share");
    std::string requests;
    for (int i = 0; i < 30; ++i)
        requests +=
            R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
            R"(,"method":"tools/call","params":{"name":"save_story_seed","arguments":{"title":"t","what_happened":"w","via":"ask"}}})"
            "\n";
    write_text(tmp.path / "in", requests);
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; ++k) {
        pid_t pid = ::fork();
        // The child becomes the server by pointing descriptors 0, 1 and 2 at its own files and
        // then replacing itself. Should execve fail, _exit(127) keeps the child from running on
        // through the parent's test code.
        if (pid == 0) {
            std::string prefix = (tmp.path / ("run" + std::to_string(k))).string();
            int in = ::open((tmp.path / "in").c_str(), O_RDONLY);
            int out = ::open((prefix + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open((prefix + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // Both children get the same HOME, so they save into one queue. The strings must stay
            // alive until execve, as envp holds pointers into them.
            std::string h = "HOME=" + home.string(), p = "PATH=/usr/bin:/bin";
            char* envp[] = {h.data(), p.data(), nullptr};
            std::string prog = binary_path();
            char* argv[] = {prog.data(), nullptr};
            ::execve(prog.c_str(), argv, envp);
            ::_exit(127);
        }
        kids.push_back(pid);
    }
    // Both children are started before either is awaited, so their saves can overlap.
    for (pid_t pid : kids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string events = read_text(tmp.path / "run0.err") + read_text(tmp.path / "run1.err");
    auto count = [&](const std::string& needle) {
        std::size_t n = 0;
        for (auto p = events.find(needle); p != std::string::npos; p = events.find(needle, p + 1))
            ++n;
        return n;
    };
    // Two servers with 30 requests each make 60 saves: 50 fill the queue and the other 10 are
    // answered as full, which accounts for every request.
    EXPECT_EQ(count("outcome=saved"), 50u);
    EXPECT_EQ(count("outcome=full"), 10u);
    // The queue on disk must match the 50 reported saves, so a seed overwritten by the other
    // server would show here.
    EXPECT_EQ(tolm::story_seeds::read_queue(member.queue).size(), 50u);
    for (const auto& e : fs::directory_iterator(member.queue)) EXPECT_EQ(mode_of(e.path()), 0600u);
    for (fs::path p : {member.data, member.data / "story-seeds",
                       member.data / "story-seeds" / kTenant, member.queue})
        EXPECT_EQ(mode_of(p), 0700u) << p;
}
