#include "base/fsutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/hex.h"
#include "file_mode.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace tolm;

namespace {

using tolm::testing::TempDir;

using tolm::testing::mode_of;

}  // namespace

TEST(Hex, EncodesLowercasePairsInOrder) {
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
    ASSERT_TRUE(fsutil::ensure_private_dir(deep));
    EXPECT_EQ(mode_of(deep), 0700u);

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
    int entries = 0;
    for (auto& e : fs::directory_iterator(t.path)) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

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
