// Replacing the image: whole old or whole new, whatever happens meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "base/fsutil.h"
#include "temp_dir.h"
#include "updater/updater.h"

namespace tolm::updater {
namespace {

namespace fs = std::filesystem;

std::string elf(char fill, std::size_t size) {
    std::string s =
        "\x7f"
        "ELF";
    s.resize(size, fill);
    return s;
}

fs::path temp_payload(const fs::path& folder, const std::string& bytes) {
    std::string pattern = (folder / (std::string(kTempPrefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    tolm::fsutil::write_all(fd, bytes);
    ::close(fd);
    return pattern;
}

int temporaries(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += e.path().filename().string().starts_with(kTempPrefix);
    return n;
}

class Swap : public ::testing::Test {
  protected:
    void SetUp() override {
        image = dir.path / "Tolm.AppImage";
        old_image = elf('o', 4096);
        std::ofstream(image, std::ios::binary) << old_image;
        fs::permissions(image, fs::perms(0755));
    }
    tolm::testing::TempDir dir;
    fs::path image;
    std::string old_image;
};

TEST_F(Swap, ElfAndArchivePayloads) {
    const std::string fresh = elf('n', 10000);
    ASSERT_TRUE(swap_image(image, temp_payload(dir.path, fresh), 1 << 20));
    EXPECT_EQ(*tolm::fsutil::read_file(image), fresh);
    EXPECT_EQ(fs::status(image).permissions(), fs::perms(0755));

    // A gzip tar with the image among other entries.
    const auto staging = dir.path / "staging";
    fs::create_directories(staging / "sub");
    const std::string packed = elf('p', 20000);
    std::ofstream(staging / "README") << "hello";
    std::ofstream(staging / "sub" / "Tolm-1.47.0.AppImage", std::ios::binary) << packed;
    const auto tgz = dir.path / "u.tar.gz";
    ASSERT_EQ(std::system(
                  ("tar czf " + tgz.string() + " -C " + staging.string() + " README sub").c_str()),
              0);
    ASSERT_TRUE(swap_image(image, temp_payload(dir.path, *tolm::fsutil::read_file(tgz)), 1 << 20));
    EXPECT_EQ(*tolm::fsutil::read_file(image), packed);
    EXPECT_EQ(temporaries(dir.path), 0);

    // One without an image entry, an oversized entry and a payload of
    // neither kind leave the image as it was.
    const auto before = *tolm::fsutil::read_file(image);
    ASSERT_EQ(
        std::system(("tar czf " + tgz.string() + " -C " + staging.string() + " README").c_str()),
        0);
    EXPECT_FALSE(swap_image(image, temp_payload(dir.path, *tolm::fsutil::read_file(tgz)), 1 << 20));
    ASSERT_EQ(std::system(("tar czf " + tgz.string() + " -C " + staging.string() + " sub").c_str()),
              0);
    EXPECT_FALSE(swap_image(image, temp_payload(dir.path, *tolm::fsutil::read_file(tgz)), 1000));
    auto junk = temp_payload(dir.path, "#!/bin/sh\necho hi\n");
    EXPECT_FALSE(swap_image(image, junk, 1 << 20));
    EXPECT_EQ(*tolm::fsutil::read_file(image), before);
    fs::remove(junk);
    sweep_temporaries(image);
    EXPECT_EQ(temporaries(dir.path), 0);
}

TEST_F(Swap, RunningProgramIsUndisturbed) {
    fs::copy_file("/bin/sleep", image, fs::copy_options::overwrite_existing);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(image.c_str(), "sleep", "30", nullptr);
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(swap_image(image, temp_payload(dir.path, elf('n', 5000)), 1 << 20));
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "still running from its open file";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A child does the whole install and is killed at a random moment, many
// times; the image is always one whole build with its mode, and the sweep
// of the next start removes what was left.
TEST_F(Swap, KilledAnywhereLeavesAWholeImage) {
    const std::string fresh = elf('n', 8 << 20);
    // How long one whole install takes here, so the kills spread over it.
    auto whole = [&] {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(swap_image(image, temp_payload(dir.path, fresh), 64 << 20) ? 0 : 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    }();
    const auto span = static_cast<unsigned>(whole.count() * 13 / 10) + 1;
    std::mt19937 rng(42);
    int saw_old = 0, saw_new = 0;
    for (int round = 0; round < 40; ++round) {
        std::ofstream(image, std::ios::binary | std::ios::trunc) << old_image;
        fs::permissions(image, fs::perms(0755));
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto payload = temp_payload(dir.path, fresh);
            ::_exit(swap_image(image, payload, 64 << 20) ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % span));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const auto now = *tolm::fsutil::read_file(image);
        ASSERT_TRUE(now == old_image || now == fresh)
            << "round " << round << ": " << now.size() << " bytes";
        (now == old_image ? saw_old : saw_new)++;
        EXPECT_EQ(fs::status(image).permissions(), fs::perms(0755));
        sweep_temporaries(image);
        EXPECT_EQ(temporaries(dir.path), 0);
    }
    EXPECT_GT(saw_old, 0);
    EXPECT_GT(saw_new, 0);
}

// An image the member may not write is refused, even though its folder
// would let the rename through. As root the refusal comes from a child that
// drops to an unprivileged user, since root may write anything.
TEST_F(Swap, ImageTheMemberMayNotWriteIsRefused) {
    fs::permissions(dir.path, fs::perms(0777));
    const auto payload = temp_payload(dir.path, elf('n', 5000));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(payload.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
    } else {
        ASSERT_EQ(::chmod(image.c_str(), 0555), 0);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        auto r = swap_image(image, payload, 1 << 20);
        ::_exit(r ? 0 : (r.error().kind == InstallErrorKind::PermissionDenied ? 2 : 1));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(*tolm::fsutil::read_file(image), old_image);
    fs::permissions(dir.path, fs::perms(0700));
}

}  // namespace
}  // namespace tolm::updater
