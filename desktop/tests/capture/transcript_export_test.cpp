/*
 * Checks how a title becomes a file name and how the transcript is then saved under that name in a
 * home's Downloads folder. The saving tests work in a throwaway home and pass a callback as the
 * opener, so they can see what would have been shown to the user. Failures are compared by their
 * full sentence.
 */
#include "capture/transcript_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace tolm::transcript_export;

namespace {

struct TempHome {
    fs::path path;
    TempHome() {
        // mkdtemp fills in the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/tolm-export-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempHome() {
        std::error_code ec;
        // A test may have taken away write permission, without which entries could not be removed.
        // The error code absorbs the case where Downloads was never made.
        fs::permissions(path / "Downloads", fs::perms::owner_all, ec);
        fs::remove_all(path);
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(TranscriptExport, SafeFileNames) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Team sync 12/03.txt", "Team-sync-12-03.txt"},
        {"???", "transcript.txt"},
        {"...", "transcript.txt"},
        {"", "transcript.txt"},
        {".txt", "transcript.txt"},
        {"notes.TXT", "notes.TXT.txt"},
        {"Café déjà", "Caf--d-j.txt"},  // one "-" per character, not per byte
        {"--a.b--", "a.b.txt"},
        {"a\tb c", "a-b-c.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;

    // Cut to 80 characters after trimming; a cut ending in "-" stays.
    std::string long_name = std::string(79, 'x') + " yyy";
    EXPECT_EQ(safe_file_name(long_name), std::string(79, 'x') + "-.txt");
}

TEST(TranscriptExport, NumbersTakenNamesAndNeverOverwrites) {
    TempHome home;
    std::vector<fs::path> opened;
    auto opener = [&](const fs::path& p) { opened.push_back(p); };

    auto first = save_to_downloads(home.path, "Team sync 12/03.txt", "one\r\n", opener);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "Team-sync-12-03.txt");
    auto second = save_to_downloads(home.path, "Team sync 12/03.txt", "two", opener);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "Team-sync-12-03 (2).txt");
    // Without .txt the title gives the same file name, so it shares the numbering.
    auto third = save_to_downloads(home.path, "Team sync 12/03", "three", opener);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, "Team-sync-12-03 (3).txt");

    const fs::path dl = home.path / "Downloads";
    EXPECT_EQ(slurp(dl / "Team-sync-12-03.txt"), "one\r\n");  // unchanged line endings
    EXPECT_EQ(slurp(dl / "Team-sync-12-03 (2).txt"), "two");
    ASSERT_EQ(opened.size(), 3u);
    // The opener is given the folder, not the new file.
    EXPECT_EQ(opened[0], dl);
}

TEST(TranscriptExport, GivesUpAfterNineHundredNinetyNine) {
    TempHome home;
    const fs::path dl = home.path / "Downloads";
    fs::create_directories(dl);
    std::ofstream(dl / "x.txt") << "keep";
    // With x.txt these take all 999 names: the plain one and numbers 2 to 999.
    for (int n = 2; n <= 999; ++n) std::ofstream(dl / ("x (" + std::to_string(n) + ").txt"));
    auto r = save_to_downloads(home.path, "x", "new", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Couldn’t save the transcript: too many transcripts with this name");
    EXPECT_EQ(slurp(dl / "x.txt"), "keep");
}

TEST(TranscriptExport, FailuresAreReportedAndNothingOpens) {
    bool opened = false;
    auto opener = [&](const fs::path&) { opened = true; };
    auto no_home = save_to_downloads(std::nullopt, "a", "b", opener);
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error(), "Couldn’t find your home folder.");

    // Root is not bound by permission bits, so the save would succeed there.
    if (::geteuid() != 0) {
        TempHome home;
        fs::create_directories(home.path / "Downloads");
        fs::permissions(home.path / "Downloads", fs::perms::owner_read | fs::perms::owner_exec);
        auto r = save_to_downloads(home.path, "a", "b", opener);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Couldn’t save the transcript: Permission denied");
    }
    EXPECT_FALSE(opened);
}
