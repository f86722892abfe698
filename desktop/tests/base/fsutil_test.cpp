/*
 * Exercises hex encoding and the file helpers against real files, links, fifos and folders in a
 * temporary folder. The helpers report failure through their result, and the tests compare the
 * exact errno value where callers can tell cases apart. Writing goes through a temporary file that
 * replaces the target, while the readers and openers must refuse anything that is not a plain file
 * without blocking on it. Modes are checked along with contents, since private files and folders
 * must be closed to other users.
 */
#include "base/fsutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/hex.h"
#include "file_mode.h"
#include "planted.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

using tolm::testing::TempDir;

using tolm::testing::mode_of;

}  // namespace

TEST(Hex, EncodesLowercasePairsInOrder) {
    // 0x00 and 0x0f show that the leading zero is kept, so the text is always twice as long as the
    // input.
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(bytes)), "000fa0ff");
    EXPECT_EQ(hex_encode(std::string_view{}), "");
}

TEST(PrivateDir, CreatesParentsTightensAndRefusesLinks) {
    TempDir t;
    fs::path deep = t.path / "a" / "b" / "c";
    ASSERT_TRUE(fsutil::ensure_private_dir(deep));
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_EQ(mode_of(t.path / "a"), 0700u);

    ::chmod(deep.c_str(), 0755);
    // The folder now exists with mode 0755; a second call must bring it back to 0700 and not
    // merely accept it.
    ASSERT_TRUE(fsutil::ensure_private_dir(deep));
    EXPECT_EQ(mode_of(deep), 0700u);

    // The link leads to a folder that would pass by itself, so the refusal is about the link and
    // not its target.
    fs::create_symlink(deep, t.path / "link");
    auto r = fsutil::ensure_private_dir(t.path / "link");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not a plain folder"), std::string::npos);
}

TEST(AtomicWrite, ReplacesWholeFileWithMode0600AndLeavesNoTemp) {
    TempDir t;
    fs::path file = t.path / "state.json";
    ASSERT_TRUE(fsutil::write_file_atomic(file, "old"));
    ASSERT_TRUE(fsutil::write_file_atomic(file, "new contents"));
    EXPECT_EQ(*fsutil::read_file(file), "new contents");
    EXPECT_EQ(mode_of(file), 0600u);
    // Only state.json may be left after two writes; a temporary file that was not renamed or
    // removed would make the count 2.
    int entries = 0;
    for (auto& e : fs::directory_iterator(t.path)) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

// The accepted shape is a dot, the target name, ".tmp-" and exactly 12 lowercase letters or
// digits. The mark is looked for at its fixed distance from the end, so in
// ".a.tmp-b.tmp-zzzzzzzzzzzz" the earlier ".tmp-" stays part of the target, "a.tmp-b".
TEST(AtomicWrite, TemporaryNamesAreKnownByTheirExactShape) {
    // The sweeps remove what this names: any other file must stay out.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {".asked.json.tmp-a1b2c3d4e5f6", "asked.json"},
        {".01ARZ3NDEKTSV4RRFFQ69G5FAV.json.tmp-000000000000", "01ARZ3NDEKTSV4RRFFQ69G5FAV.json"},
        {".a.tmp-b.tmp-zzzzzzzzzzzz", "a.tmp-b"},
        {"asked.json.tmp-a1b2c3d4e5f6", std::nullopt},    // not hidden
        {".asked.json.tmp-a1b2c3d4e5f", std::nullopt},    // suffix too short
        {".asked.json.tmp-a1b2c3d4e5f67", std::nullopt},  // too long: the mark moves
        {".asked.json.tmp-A1B2C3D4E5F6", std::nullopt},   // not our alphabet
        {".asked.json.tmp_a1b2c3d4e5f6", std::nullopt},
        {"..tmp-a1b2c3d4e5f6", std::nullopt},  // no target name
        {".asked.json.tmp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, target] : cases)
        EXPECT_EQ(fsutil::temporary_target(name), target) << name;
}

TEST(AtomicWrite, FailsInMissingFolderAndReadRefusesLinkWhenAsked) {
    TempDir t;
    // The parent folder is not created on the way; a write into a missing one fails.
    EXPECT_FALSE(fsutil::write_file_atomic(t.path / "nope" / "f", "x"));
    ASSERT_TRUE(fsutil::write_file_atomic(t.path / "real", "x"));
    fs::create_symlink(t.path / "real", t.path / "alias");
    EXPECT_TRUE(fsutil::read_file(t.path / "alias"));
    auto r = fsutil::read_file(t.path / "alias", /*nofollow=*/true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value(), ELOOP);
}

TEST(PlainHead, ReadsTheStartOfARegularFileOnlyAndNeverBlocks) {
    TempDir t;
    // Read with a limit of 100, this yields the 100 letters and nothing of "tail". A file shorter
    // than the limit is returned whole.
    ASSERT_TRUE(fsutil::write_file_atomic(t.path / "long", std::string(100, 'a') + "tail"));
    ASSERT_TRUE(fsutil::write_file_atomic(t.path / "short", "abc"));
    fs::create_symlink(t.path / "short", t.path / "link");
    ASSERT_EQ(::mkfifo((t.path / "pipe").c_str(), 0600), 0);  // no writer: opening it
    fs::create_directory(t.path / "folder");                  // blocking would hang here
    struct Case {
        const char* name;
        std::optional<std::string> text;
        int error;
    };
    const Case cases[] = {
        {"long", std::string(100, 'a'), 0}, {"short", "abc", 0},
        {"link", std::nullopt, ELOOP},      {"pipe", std::nullopt, EINVAL},
        {"folder", std::nullopt, EISDIR},   {"missing", std::nullopt, ENOENT},
    };
    for (const auto& c : cases) {
        auto r = fsutil::read_plain_head(t.path / c.name, 100);
        if (c.text) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, *c.text) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().value(), c.error) << c.name;
        }
    }
}

// The whole-file read has a cap of its own: a file past it, sparse or not,
// answers "too large" from its size, never read, and in no time.
TEST(PlainFile, AFilePastTheCapIsRefusedUnread) {
    TempDir t;
    const fs::path huge = t.path / "huge";
    const auto fifo = tolm::testing::plant(tolm::testing::Planted::HugeSparse, huge);
    auto whole = tolm::testing::answers_within_a_second([&] { return fsutil::read_file(huge); },
                                                        fifo, "the default read");
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().value(), EFBIG);
    ASSERT_TRUE(fsutil::write_file_atomic(t.path / "small", "abcd"));
    // The cap is inclusive: four bytes pass with a cap of 4 and are refused with 3. Unlike
    // read_plain_head, an oversized file is an error and is not cut to fit.
    EXPECT_EQ(fsutil::read_plain_file(t.path / "small", 4).value_or(""), "abcd");
    auto over = fsutil::read_plain_file(t.path / "small", 3);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().value(), EFBIG);
}

// Both openers for writing refuse what is not a plain file without waiting
// on it; only the private one refuses a link, and each creates with its mode.
TEST(OpenForWriting, RefusesWhatIsNoPlainFileAtOnce) {
    TempDir t;
    ASSERT_TRUE(fsutil::write_file_atomic(t.path / "plain", "x"));
    fs::create_symlink(t.path / "plain", t.path / "link");
    ASSERT_EQ(::mkfifo((t.path / "pipe").c_str(), 0600), 0);
    fs::create_directory(t.path / "folder");
    struct Case {
        const char* name;
        bool own;   // open_private_file, else open_regular_file with 0644
        int error;  // 0: opened; a fifo no one reads refuses a writer (ENXIO)
    };
    const Case cases[] = {
        {"plain", false, 0},       {"plain", true, 0},       {"link", false, 0},
        {"link", true, ELOOP},     {"pipe", false, ENXIO},   {"pipe", true, ENXIO},
        {"folder", false, EISDIR}, {"folder", true, EISDIR}, {"new", false, 0},
        {"new-own", true, 0},
    };
    // With a fixed mask of 022 a requested 0644 arrives unchanged. Under a stricter mask such as
    // 077 it would become 0600 and look the same as a private file.
    const mode_t old_mask = ::umask(022);
    for (const auto& c : cases) {
        const fs::path at = t.path / c.name;
        const std::string what = std::string(c.name) + (c.own ? " (private)" : "");
        const bool pipe = std::string(c.name) == "pipe";
        auto fd = tolm::testing::answers_within_a_second(
            [&] {
                return c.own ? fsutil::open_private_file(at, O_WRONLY)
                             : fsutil::open_regular_file(at, O_WRONLY, 0644);
            },
            pipe ? at : fs::path(), what);
        if (c.error != 0) {
            ASSERT_FALSE(fd) << what;
            EXPECT_EQ(fd.error(), c.error) << what;
            continue;
        }
        ASSERT_TRUE(fd) << what << ": " << fd.error();
        // It takes a non-blocking open to get ENXIO from a fifo without a reader instead of
        // hanging. The flag must not remain on the descriptor that is handed out, as the caller
        // expects ordinary blocking writes.
        EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_NONBLOCK, 0) << what;
        ::close(*fd);
        // Only files made by this call show its creation mode; "plain" already had its own.
        if (std::string(c.name).starts_with("new")) {
            EXPECT_EQ(mode_of(at), c.own ? 0600u : 0644u) << what;
        }
    }
    ::umask(old_mask);
}
