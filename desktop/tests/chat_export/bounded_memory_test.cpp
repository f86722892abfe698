// Memory stays bounded whatever an entry holds: a child process reads
// hostile entries of tens of megabytes through the budget, the clip and the
// JSON reader, and its peak resident memory does not grow with the entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "chat_export/archive.h"
#include "chat_export/json_reader.h"
#include "story_test_util.h"

extern char** environ;

namespace {

using namespace tolm::chat_export;
namespace fs = std::filesystem;

constexpr const char* kChildFile = "TOLM_TEST_BOUNDED_FILE";

// Accepts every event: the reading itself is what is measured.
struct NoOp : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

// Stored, so the budget of 100 times the packed size is never the limit.
void write_archive(const fs::path& where, const std::string& conversations) {
    int err = 0;
    zip_t* za = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_source_t* src = zip_source_buffer(za, conversations.data(), conversations.size(), 0);
    zip_int64_t i = zip_file_add(za, "conversations.json", src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    zip_close(za);
}

std::string letters(std::size_t n) {
    std::mt19937 rng(1);
    std::string s(n, 'a');
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

std::string objects(std::size_t bytes) {
    std::string s = "[";
    while (s.size() < bytes) s += "{},";
    s += "{}]";
    return s;
}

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
    story_test::TempDir tmp;
    struct Kind {
        const char* name;
        std::function<std::string(std::size_t)> make;
    };
    const Kind kinds[] = {
        {"one string", [](std::size_t n) { return "[\"" + letters(n) + "\"]"; }},
        {"one number", [](std::size_t n) { return "[" + std::string(n, '7') + "]"; }},
        {"empty objects", objects},
    };
    for (const auto& k : kinds) {
        long peaks[2];
        int at = 0;
        for (std::size_t size : {std::size_t{16} << 20, std::size_t{48} << 20}) {
            fs::path file = tmp.path / "entry.zip";
            write_archive(file, k.make(size));
            peaks[at++] = peak_of(file);
        }
        EXPECT_GT(peaks[0], 0) << k.name;
        EXPECT_LT(peaks[1], 48 * 1024) << k.name << ": " << peaks[1] << " KiB";
        EXPECT_LT(peaks[1] - peaks[0], 4 * 1024)
            << k.name << ": " << peaks[0] << " -> " << peaks[1];
    }
}

TEST(BoundedChild, ReadsTheEntry) {
    const char* file = std::getenv(kChildFile);
    if (file == nullptr) GTEST_SKIP() << "runs inside BoundedMemory only";
    auto f = open_file(file);
    ASSERT_TRUE(f.has_value());
    auto a = open_archive(*f);
    ASSERT_TRUE(a.has_value()) << a.error().message();
    auto budget = a->entry(a->conversations_entry, std::make_shared<bool>(false));
    ASSERT_TRUE(budget.has_value());
    Clip clip(std::move(*budget), std::make_shared<std::uint64_t>(0));
    ClipInput input(clip);
    NoOp sax;
    (void)JsonReader(input, sax).run();
    // The high-water mark of this program image alone (the usage counters
    // would also carry the parent's, from before the exec).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) std::printf("peak %ld\n", std::stol(line.substr(6)));
}

}  // namespace
