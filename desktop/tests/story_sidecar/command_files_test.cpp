// The story-seed command files: the exact text, the member's own file left
// alone, links refused, the program's own file refreshed by a rename, and
// CODEX_HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sidecar_fixture.h"
#include "story/story_seeds.h"
#include "story_sidecar/switches.h"

namespace {

using namespace tolm::story_sidecar;
using namespace sidecar_test;

// Checks how the story-seed command file is added for the two agents and how its state is
// reported. Most tests put a starting state under the fixture's home, call add_command_for_home,
// and compare the file, its folder listing and the returned state or error. The marker line `<!--
// tolm: story-seed -->` decides whether an existing file may be replaced; a file without it counts
// as the member's. status_for and add_command_for_home can answer differently, since a link to a
// marked file is reported as Added but refused for writing.
constexpr const char* kTheirs =
    "You already have a /story-seed command of your own, so it was left as it is.";

class CommandFiles : public SidecarHome {
  protected:
    fs::path claude_file() const { return home / ".claude" / "commands" / "story-seed.md"; }
    // codex comes from the fixture and not from home, so a test that overrides CODEX_HOME has to
    // spell out its own path.
    fs::path codex_file() const { return codex / "prompts" / "story-seed.md"; }
};

TEST_F(CommandFiles, TheTextIsTwentyOneLines) {
    std::string text = command_contents();
    // The text ends in a newline, so the number of newlines is also the number of lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
    // The prompt says "my computer" where the Mac's said "my Mac": 5 bytes
    // more than the Mac's 2,053.
    EXPECT_EQ(text.size(), 2058u);
    EXPECT_TRUE(text.starts_with(
        "---\ndescription: Save this session's work as a story seed for tolm\n---\n"
        "<!-- tolm: story-seed -->\n"));
    EXPECT_TRUE(text.ends_with("it in tolm \u2192 Story sources.\n\nPass `via`: \"ask\".\n"));
    EXPECT_NE(text.find(tolm::story_seeds::STORY_SEED_PROMPT), std::string::npos);
}

TEST_F(CommandFiles, CreatesBothFilesWithTheirFolders) {
    auto c = add_command_for_home(Agent::Claude, home, helper);
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->claude_command, CommandState::Added);
    EXPECT_EQ(c->codex_command, CommandState::Missing);
    EXPECT_EQ(get(claude_file()), command_contents());
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the expected mode is 0666 & ~022 = 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(story_test::mode_of(claude_file()), 0666u & ~mask);
    auto x = add_command_for_home(Agent::Codex, home, helper);
    ASSERT_TRUE(x.has_value()) << x.error();
    EXPECT_EQ(x->codex_command, CommandState::Added);
    EXPECT_EQ(get(codex_file()), command_contents());
    EXPECT_EQ(listing(codex_file().parent_path()), "story-seed.md\n");
}

TEST_F(CommandFiles, CodexHomeFallsBackToDotCodex) {
    // A relative CODEX_HOME would depend on the working directory, so it is passed over for .codex
    // under home.
    story_test::ScopedEnv relative("CODEX_HOME", "relative/codex");
    ASSERT_TRUE(add_command_for_home(Agent::Codex, home, helper));
    EXPECT_TRUE(fs::exists(home / ".codex" / "prompts" / "story-seed.md"));
}

TEST_F(CommandFiles, TheMembersOwnFileIsLeftAsItIs) {
    put(claude_file(), "my own /story-seed\n", 0600);
    auto before = snap(claude_file());
    auto r = add_command_for_home(Agent::Claude, home, helper);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kTheirs);
    EXPECT_EQ(snap(claude_file()), before);
    EXPECT_EQ(status_for(home, helper).claude_command, CommandState::Theirs);
    // The unary plus turns each lambda into a plain function pointer; without it the two closures
    // have different types and the list has no common element type. The cases are a folder at the
    // file's path and bytes that are not valid UTF-8.
    for (auto setup : {+[](const fs::path& f) { fs::create_directories(f); },
                       +[](const fs::path& f) { put(f, "\xff\xfe"); }}) {
        fs::remove_all(claude_file());
        setup(claude_file());
        EXPECT_EQ(status_for(home, helper).claude_command, CommandState::Theirs);
        EXPECT_FALSE(add_command_for_home(Agent::Claude, home, helper).has_value());
    }
    fs::remove_all(claude_file());
    // The link's target does not exist, so the state is Missing and not Theirs.
    fs::create_symlink(home / "nowhere.md", claude_file());
    EXPECT_EQ(status_for(home, helper).claude_command, CommandState::Missing);
}

TEST_F(CommandFiles, ALinkToAnOwnFileIsRefused) {
    fs::path own = tmp.path / "dotfiles" / "story-seed.md";
    put(own, "<!-- tolm: story-seed -->\nold\n");
    fs::create_directories(claude_file().parent_path());
    fs::create_symlink(own, claude_file());
    // The marker is found through the link, hence Added, yet the add below must refuse and leave
    // both the link and its target as they were.
    EXPECT_EQ(status_for(home, helper).claude_command, CommandState::Added);
    auto r = add_command_for_home(Agent::Claude, home, helper);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kTheirs);
    EXPECT_EQ(get(own), "<!-- tolm: story-seed -->\nold\n");
    EXPECT_TRUE(fs::is_symlink(claude_file()));
}

TEST_F(CommandFiles, AnOwnFileIsRefreshedByARenameKeepingItsMode) {
    // The marker sits on the second line here, so it need not open the file. Mode 0640 differs
    // from the 0644 a new file would get under umask 022, so it has to be carried over.
    put(claude_file(), "---\n<!-- tolm: story-seed -->\nan older text\n", 0640);
    struct stat before {};
    ::stat(claude_file().c_str(), &before);
    auto r = add_command_for_home(Agent::Claude, home, helper);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(get(claude_file()), command_contents());
    struct stat after {};
    ::stat(claude_file().c_str(), &after);
    // The old file keeps its inode until the rename, so the new one cannot have been given the
    // same number.
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file: readers never see it half-written
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(claude_file().parent_path()), "story-seed.md\n");
}

TEST_F(CommandFiles, ALeftoverTemporaryFileIsRemovedFirst) {
    put(claude_file().parent_path() / "story-seed.md.tmp", "half a file from a crash");
    ASSERT_TRUE(add_command_for_home(Agent::Claude, home, helper));
    EXPECT_EQ(get(claude_file()), command_contents());
    EXPECT_EQ(listing(claude_file().parent_path()), "story-seed.md\n");
}

TEST_F(CommandFiles, AnotherUsersOwnFileIsNotReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    put(claude_file(), "<!-- tolm: story-seed -->\n");
    // Root could write here whoever owns the file, so the refusal has to come from looking at the
    // owner and not from a failed write.
    ASSERT_EQ(::chown(claude_file().c_str(), 65534, 65534), 0);
    auto r = add_command_for_home(Agent::Claude, home, helper);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kTheirs);
}

TEST_F(CommandFiles, NoHomeFolder) {
    auto r = add_command_for_home(Agent::Claude, std::nullopt, helper);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Couldn't find your home folder.");
}

}  // namespace
