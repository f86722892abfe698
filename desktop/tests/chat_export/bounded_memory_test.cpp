// Memory stays bounded whatever an entry holds: a child process scans
// hostile entries of tens of megabytes (the budget, the clip, the JSON
// reader and the conversation readers), and its peak resident memory does
// not grow with the entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "chat_export/scan.h"
#include "chat_export_builder.h"
#include "instrumented.h"
#include "story_test_util.h"

extern char** environ;

namespace {

using namespace tolm::chat_export;
namespace fs = std::filesystem;
namespace build = chat_export_builder;

constexpr const char* kChildFile = "TOLM_TEST_BOUNDED_FILE";

// Peak resident KiB of a child that reads `file`.
long peak_of(const fs::path& file) {
    std::string flag = std::string(kChildFile) + "=" + file.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(flag.data());
    env.push_back(nullptr);
    fs::path out = file.string() + ".peak";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string filter = "--gtest_filter=BoundedChild.*";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(out);
    std::string line, last;
    while (std::getline(in, line))
        if (line.rfind("peak ", 0) == 0) last = line.substr(5);
    return last.empty() ? -1 : std::stol(last);
}

TEST(BoundedMemory, PeakDoesNotGrowWithTheEntry) {
    if (test_support::kInstrumented)
        GTEST_SKIP() << "a sanitizer's quarantine keeps freed memory resident";
    story_test::TempDir tmp;
    struct Kind {
        const char* name;
        std::function<std::string(std::size_t)> make;
    };
    const Kind kinds[] = {
        {"one string", build::one_string},
        {"one number", build::one_number},
        {"empty objects", build::empty_objects},
        {"400 maximal mapping nodes", build::maximal_nodes},
    };
    // The program image's own peak, scanning a small ordinary export.
    fs::path small = tmp.path / "small.zip";
    ASSERT_TRUE(build::write_zip(small, {{"conversations.json", build::claude_text(64 << 10)}},
                                 ZIP_CM_STORE));
    const long base = peak_of(small);
    ASSERT_GT(base, 0);
    for (const auto& k : kinds) {
        long peaks[2];
        int at = 0;
        for (std::size_t size : {std::size_t{16} << 20, std::size_t{48} << 20}) {
            fs::path file = tmp.path / "entry.zip";
            // Stored, so the budget of 100 times the packed size is never the limit.
            ASSERT_TRUE(
                build::write_zip(file, {{"conversations.json", k.make(size)}}, ZIP_CM_STORE));
            peaks[at++] = peak_of(file);
        }
        std::printf("%s: peak %ld KiB at 16 MB, %ld KiB at 48 MB (small export %ld KiB)\n", k.name,
                    peaks[0], peaks[1], base);
        EXPECT_GT(peaks[0], 0) << k.name;
        EXPECT_LT(peaks[1] - base, 8 * 1024) << k.name << ": " << base << " -> " << peaks[1];
        EXPECT_LT(peaks[1] - peaks[0], 4 * 1024)
            << k.name << ": " << peaks[0] << " -> " << peaks[1];
    }
}

TEST(BoundedChild, ScansTheEntry) {
    const char* file = std::getenv(kChildFile);
    if (file == nullptr) GTEST_SKIP() << "runs inside BoundedMemory only";
    auto r = scan(file, ScanFilter{}, 150, [](const std::string&) { return false; });
    (void)r;
    // The high-water mark of this program image alone (the usage counters
    // would also carry the parent's, from before the exec).
    std::printf("peak %ld\n", build::peak_kib());
}

}  // namespace
