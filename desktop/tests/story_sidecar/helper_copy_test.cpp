// Which helper path is handed out, the private copy made from a package
// image or a temporary folder, and the install record.
#include "story_sidecar/helper_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "sidecar_fixture.h"
#include "story/story_seeds.h"

namespace {

using namespace tolm::story_sidecar;
using namespace sidecar_test;

// Checks which helper path bundled_sidecar_with hands out, how install_private_copy fills the bin
// folder, and how the install record is read, written and removed. The fixture fakes the program's
// surroundings through facts(), and tests switch between the shipped file and a private copy by
// changing image or temp. A HelperSlot carries the outcome of a copy from one call to the next, so
// a test that needs a fresh decision uses a new slot.
class HelperCopy : public SidecarHome {
  protected:
    fs::path app_dir = tmp.path / "app";
    fs::path exe = app_dir / "tolm-desktop";
    fs::path shipped = app_dir / "tolm-desktop-mcp";
    // Worked out from home when the fixture is constructed, before SetUp runs, so home must have
    // its value by then.
    fs::path bin = tolm::story_seeds::app_support_dir(home) / "bin";
    bool image = false;
    fs::path temp = tmp.path / "systemp";

    void SetUp() override {
        SidecarHome::SetUp();
        put(exe, "program", 0755);
        put(shipped, "helper v2", 0755);
    }
    // The lambdas read exe, image and home when they are called, while temp is handed over here,
    // so facts() has to be called again after temp changes.
    HelperFacts facts() {
        return {[this] { return std::optional<fs::path>(exe); }, [this] { return image; }, temp,
                [this] { return std::optional<fs::path>(home); }};
    }
};

TEST_F(HelperCopy, OutsideAnImageTheShippedFileIsUsedAndNothingWritten) {
    HelperSlot slot;
    EXPECT_EQ(bundled_sidecar_with(facts(), slot), shipped);
    EXPECT_FALSE(fs::exists(bin));
    // An older copy in bin is no substitute for a missing shipped file. The slot is the one used
    // above, so outside an image the first answer is not kept.
    fs::remove(shipped);
    put(bin / "tolm-desktop-mcp", "older copy", 0700);
    EXPECT_EQ(bundled_sidecar_with(facts(), slot), std::nullopt);
}

TEST_F(HelperCopy, FromAnImageOrTheTempFolderAPrivateCopyIsMadeOnce) {
    for (bool from_image : {true, false}) {
        fs::remove_all(bin);
        image = from_image;
        temp = from_image ? tmp.path / "systemp" : tmp.path;  // the shipped file lies under it
        HelperSlot slot;
        auto path = bundled_sidecar_with(facts(), slot);
        ASSERT_EQ(path, bin / "tolm-desktop-mcp");
        EXPECT_EQ(get(*path), "helper v2");
        EXPECT_EQ(story_test::mode_of(*path), 0700u);
        EXPECT_EQ(story_test::mode_of(bin), 0700u);
        auto before = snap(*path);
        put(shipped, "helper v3", 0755);  // checked once per run
        EXPECT_EQ(bundled_sidecar_with(facts(), slot), path);
        EXPECT_EQ(snap(*path), before);
        // Puts back the content that the next round expects to find copied.
        put(shipped, "helper v2", 0755);
    }
}

TEST_F(HelperCopy, AnEqualCopyIsNotRewrittenAndAnOlderOneIsReplaced) {
    image = true;
    // The copy already matches, so it must stay untouched while the folder's mode is still
    // tightened from 0755 to 0700.
    put(bin / "tolm-desktop-mcp", "helper v2", 0700);
    ::chmod(bin.c_str(), 0755);
    auto before = snap(bin / "tolm-desktop-mcp");
    HelperSlot slot;
    ASSERT_EQ(bundled_sidecar_with(facts(), slot), bin / "tolm-desktop-mcp");
    EXPECT_EQ(snap(bin / "tolm-desktop-mcp"), before);
    EXPECT_EQ(story_test::mode_of(bin), 0700u);

    // Both content and mode are out of date, and a leftover temporary file lies beside the copy.
    // The function is called directly, so no slot can answer for it.
    put(bin / "tolm-desktop-mcp", "helper v1", 0755);
    put(bin / "tolm-desktop-mcp.tmp", "leftover", 0600);
    auto copy = install_private_copy(shipped, bin);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(get(*copy), "helper v2");
    EXPECT_EQ(story_test::mode_of(*copy), 0700u);
    EXPECT_FALSE(fs::exists(bin / "tolm-desktop-mcp.tmp"));

    fs::remove(bin / "tolm-desktop-mcp");
    // The link leads to the very bytes to be copied, so comparing content alone would find nothing
    // to do; a real file must still take its place.
    fs::create_symlink(shipped, bin / "tolm-desktop-mcp");
    ASSERT_TRUE(install_private_copy(shipped, bin));
    EXPECT_FALSE(fs::is_symlink(bin / "tolm-desktop-mcp"));
}

TEST_F(HelperCopy, ALinkedBinFolderFailsOnceForTheRun) {
    image = true;
    fs::create_directories(tmp.path / "elsewhere");
    fs::create_directories(bin.parent_path());
    fs::create_symlink(tmp.path / "elsewhere", bin);
    HelperSlot slot;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bundled_sidecar_with(facts(), slot), std::nullopt);
    fs::remove(bin);
    // The slot keeps the failure too: removing the link changes nothing, and the two calls print
    // the message only once.
    EXPECT_EQ(bundled_sidecar_with(facts(), slot), std::nullopt);  // not retried
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[tolm] could not copy the story-seed helper out of the AppImage: the helper's "
              "folder is not a plain directory\n");
    EXPECT_TRUE(fs::is_empty(tmp.path / "elsewhere"));
}

TEST_F(HelperCopy, InstallRecordReadsLeniently) {
    fs::path r = record();
    // Only a real true counts: the string "true" does not, and an array passes with exactly one
    // element. Broken text reads as false, just like a missing file.
    const std::pair<const char*, bool> rows[] = {
        {"", false},
        {"{}", false},
        {"{\"permission_added\":\"true\"}", false},
        {"not json", false},
        {"{\"permission_added\":true,\"other\":1}", true},
        {"[true]", true},
        {"[true, false]", false},
        {"{\"permission_added\":false}", false},
    };
    EXPECT_FALSE(read_install(r));
    for (const auto& [text, want] : rows) {
        put(r, text);
        EXPECT_EQ(read_install(r), want) << text;
    }
    // With the folder gone, write_install has to create it as well, which is why its mode is
    // checked too.
    fs::remove_all(r.parent_path());
    ASSERT_TRUE(write_install(r, true));
    EXPECT_EQ(get(r), "{\"permission_added\":true}");
    EXPECT_EQ(story_test::mode_of(r), 0600u);
    EXPECT_EQ(story_test::mode_of(r.parent_path()), 0700u);
    ASSERT_TRUE(remove_install(r));
    // Removing a record that is already gone still succeeds.
    ASSERT_TRUE(remove_install(r));
}

}  // namespace
