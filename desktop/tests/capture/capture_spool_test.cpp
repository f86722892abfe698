/*
 * Checks what a sweep of the capture spool removes and where the spool folder is placed. The sweep
 * tests build a small tree in a temporary folder, sweep it and look at what is left, so the files
 * that must stay are checked as well as those that must go. The last test changes TMPDIR and reads
 * the path back, touching no files.
 */
#include "capture/capture_spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "capture_fakes.h"

using namespace tolm;
using tolm::testing::ScopedEnv;
using tolm::testing::TempDir;
namespace fs = std::filesystem;

TEST(SpoolSweep, RemovesOnlyRegularFilesDirectlyInside) {
    TempDir t;
    const fs::path spool = t.path / "tolm-capture-spool";
    fs::create_directories(spool / "sub");
    std::ofstream(spool / "a.pcm") << "x";
    std::ofstream(spool / ".hidden") << "x";
    std::ofstream(spool / "sub" / "deep.pcm") << "x";
    const fs::path outside = t.path / "keep.txt";
    std::ofstream(outside) << "x";
    // Points at a live file outside the spool: a sweep that followed it would lose keep.txt. The
    // link itself stays too.
    fs::create_symlink(outside, spool / "link");
    capture_spool::sweep(spool);
    EXPECT_FALSE(fs::exists(spool / "a.pcm"));
    EXPECT_FALSE(fs::exists(spool / ".hidden"));
    EXPECT_TRUE(fs::exists(spool / "sub" / "deep.pcm"));
    EXPECT_TRUE(fs::is_symlink(spool / "link"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(spool));
}

TEST(SpoolSweep, NeverFollowsALinkedFolderNorCreatesOne) {
    TempDir t;
    const fs::path target = t.path / "elsewhere";
    fs::create_directories(target);
    std::ofstream(target / "precious") << "x";
    fs::create_directory_symlink(target, t.path / "tolm-capture-spool");
    capture_spool::sweep(t.path / "tolm-capture-spool");
    EXPECT_TRUE(fs::exists(target / "precious"));

    capture_spool::sweep(t.path / "missing");
    EXPECT_FALSE(fs::exists(t.path / "missing"));
}

TEST(SpoolSweep, FolderFollowsTmpdir) {
    {
        ScopedEnv e("TMPDIR", "/var/tmp/x");
        EXPECT_EQ(capture_spool::spool_dir(), fs::path("/var/tmp/x/tolm-capture-spool"));
    }
    ScopedEnv e("TMPDIR", nullptr);
    EXPECT_EQ(capture_spool::spool_dir(), fs::path("/tmp/tolm-capture-spool"));
}
