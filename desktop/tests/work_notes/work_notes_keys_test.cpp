/*
 * Checks how a session's folder is turned into an origin, a work tree answer, a repository name
 * and a list of commits by running git. The fixture builds real repositories with /usr/bin/git
 * directly, while the code under test finds a logging wrapper on PATH. That keeps the log free of
 * set-up runs, so a test can compare both the answer and the exact git commands behind it. Reading
 * the log also clears it, so each check covers the runs since the last one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "work_notes/keys.h"

namespace tolm::work_notes::keys {
namespace {

namespace fs = std::filesystem;

// A file that does not exist gives an empty string, so a log that was never written reads as no
// runs.
std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Real git repositories under a temporary HOME, with a logging `git` first
// on PATH so each test can check the runs a question made.
class RepoKeys : public ::testing::Test {
  protected:
    fs::path root, home, bin, log;
    std::string saved_path, saved_home;

    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so it needs a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/tolm-keys-XXXXXX";
        root = ::mkdtemp(tmpl);
        home = root / "home";
        bin = root / "bin";
        log = root / "git.log";
        fs::create_directories(home);
        fs::create_directories(bin);
        // The unnamed stream is closed at the end of the statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(bin / "git") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log.native()
                                   << "'\nexec /usr/bin/git \"$@\"\n";
        fs::permissions(bin / "git", fs::perms::owner_all);
        saved_path = ::getenv("PATH");
        saved_home = ::getenv("HOME") ? ::getenv("HOME") : "";
        ::setenv("PATH", (bin.native() + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        ::setenv("HOME", saved_home.c_str(), 1);
        fs::remove_all(root);
    }

    // Commands start in `root`, which is why tests can write `cd work` with a relative path.
    void sh(const std::string& cmd) {
        std::string full = "cd '" + root.native() + "' && (" + cmd + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
    }
    // An empty `origin` makes a repository without a remote, which is how tests get folders that
    // git knows but cannot name.
    fs::path repo(const std::string& name, const std::string& origin) {
        fs::path r = root / name;
        sh("/usr/bin/git init -q -b main '" + r.native() + "' && cd '" + r.native() +
           "' && /usr/bin/git config user.email me@example.com && /usr/bin/git config user.name "
           "Me" +
           (origin.empty() ? "" : " && /usr/bin/git remote add origin " + origin));
        return r;
    }
    // Hands over the logged runs and starts a new log. Calling it without using the result just
    // discards what earlier steps logged.
    std::vector<std::string> runs() {
        std::vector<std::string> out;
        std::istringstream in(read_all(log));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        fs::remove(log);
        return out;
    }
};

// The folder exists inside the repository, so git finds the top by itself and one run is enough.
TEST_F(RepoKeys, OriginInsideARepositoryAsksOnce) {
    fs::path r = repo("app", "git@github.com:acme/app.git");
    fs::create_directories(r / "src");
    Git git;
    EXPECT_EQ(raw_origin_of(git, r / "src"), "git@github.com:acme/app.git");
    EXPECT_EQ(runs(),
              std::vector<std::string>{"-C " + (r / "src").native() + " remote get-url origin"});
}

// Git cannot be run in a folder that is gone, so the code walks up to the worktree's .git file,
// which points into the main repository's .git/worktrees. The second run asks that main git folder
// directly.
TEST_F(RepoKeys, LinkedWorktreeNamesItsMainRepository) {
    fs::path r = repo("main-repo", "https://github.com/acme/app.git");
    sh("cd main-repo && /usr/bin/git commit -q --allow-empty -m init && /usr/bin/git worktree add "
       "-q ../feat");
    // The session ran in a folder of the worktree that is gone now.
    fs::path gone = root / "feat" / "gone" / "deeper";
    Git git;
    EXPECT_EQ(raw_origin_of(git, gone), "https://github.com/acme/app.git");
    auto r2 = runs();
    ASSERT_EQ(r2.size(), 2u);
    EXPECT_EQ(r2[1], "--git-dir " + (r / ".git").native() + " remote get-url origin");
}

TEST_F(RepoKeys, SubmoduleFileAndSiblingWorkspaces) {
    // A .git file pointing into a modules folder: the walk gives nothing.
    fs::create_directories(root / "outer" / ".git" / "modules" / "sub");
    fs::create_directories(root / "outer" / "sub");
    // A submodule's .git file points into `modules`, not `worktrees`. Following it as a worktree
    // would give the session the outer repository's origin, so no origin is the right answer.
    std::ofstream(root / "outer" / "sub" / ".git") << "gitdir: ../.git/modules/sub\n";
    Git git;
    EXPECT_EQ(raw_origin_of(git, root / "outer" / "sub" / "gone"), std::nullopt);

    fs::path ws = root / "conductor" / "workspaces" / "app";
    // This sibling is a plain folder without a repository and must be passed over.
    fs::create_directories(ws / "osaka");
    repo("conductor/workspaces/app/lima", "https://github.com/acme/lima.git");
    repo("conductor/workspaces/app/berlin", "https://github.com/acme/berlin.git");
    runs();
    // The session's own workspace is gone, so a sibling answers. Berlin is chosen although lima
    // was created first, so the order is by name.
    EXPECT_EQ(raw_origin_of(git, ws / "tokyo"), "https://github.com/acme/berlin.git");
    // The folder given here is the parent of the workspaces and not one of them, so there are no
    // siblings to ask.
    EXPECT_EQ(origin_from_sibling_workspace(git, root / "conductor" / "workspaces" / "app"),
              std::nullopt);

    // Ten siblings without an origin: only eight are asked.
    fs::path many = root / "conductor" / "workspaces" / "many";
    for (int i = 0; i < 10; ++i) repo("conductor/workspaces/many/w" + std::to_string(i), "");
    runs();
    EXPECT_EQ(origin_from_sibling_workspace(git, many / "own"), std::nullopt);
    EXPECT_EQ(runs().size(), 8u);
}

TEST_F(RepoKeys, HostileGitEntriesAboveTheFolder) {
    // A FIFO and a link to /dev/zero named .git: no hang, no read, no origin.
    fs::create_directories(root / "fifo" / "work");
    // Opening a FIFO for reading blocks until something writes to it, and reading /dev/zero never
    // ends, so the kind of file has to be checked before it is opened.
    ASSERT_EQ(::mkfifo((root / "fifo" / ".git").c_str(), 0600), 0);
    fs::create_directories(root / "zero" / "work");
    fs::create_symlink("/dev/zero", root / "zero" / ".git");
    Git git;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_origin_of(git, root / "fifo" / "work" / "x"), std::nullopt);
    EXPECT_EQ(raw_origin_of(git, root / "zero" / "work" / "x"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // A run with --git-dir would mean that one of these entries had been read and followed.
    for (const auto& r : runs()) EXPECT_EQ(r.find("--git-dir"), std::string::npos) << r;

    // A .git file naming a worktrees folder of a git folder that is not ours.
    if (::geteuid() == 0) {
        // Giving a folder to another owner needs root, so this part runs only then. The pointer is
        // well formed, and the owner of the git folder is the sole reason to refuse it.
        fs::create_directories(root / "theirs" / ".git" / "worktrees" / "x");
        fs::create_directories(root / "mine" / "work");
        std::ofstream(root / "mine" / ".git")
            << "gitdir: " << (root / "theirs" / ".git" / "worktrees" / "x").native() << "\n";
        ASSERT_EQ(::chown((root / "theirs" / ".git").c_str(), 65534, 65534), 0);
        EXPECT_EQ(raw_origin_of(git, root / "mine" / "work" / "x"), std::nullopt);
        for (const auto& r : runs()) EXPECT_EQ(r.find("--git-dir"), std::string::npos) << r;
    }
}

TEST_F(RepoKeys, AHangingGitIsBoundedAndNotAskedAgain) {
    // The background sleep keeps the output open after the shell is stopped, so the time limit
    // must hold for it as well.
    std::ofstream(bin / "slowgit") << "#!/bin/sh\nsleep 30 &\nsleep 30\n";
    fs::permissions(bin / "slowgit", fs::perms::owner_all);
    // The first argument is the program to look up on PATH and the second the time limit, kept at
    // 1 so the test stays short.
    Git git("slowgit", 1);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(git_config_email(git, root), std::nullopt);
    EXPECT_EQ(git_config_email(git, root), std::nullopt);  // not run again
    EXPECT_TRUE(git.gave_up_on(root.native()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(RepoKeys, WorkTreesAndTheHomeFolder) {
    // The home folder is made a repository itself. It and the plain folders in it must still not
    // count as work trees, or unrelated sessions would all seem to belong to one project. A
    // repository nested inside it does count.
    sh("/usr/bin/git init -q '" + home.native() + "'");
    fs::create_directories(home / "plain");
    repo("home/project", "");
    Git git;
    EXPECT_FALSE(is_git_work_tree(git, home.native()));
    EXPECT_FALSE(is_git_work_tree(git, (home / "plain").native()));
    EXPECT_TRUE(is_git_work_tree(git, (home / "project").native()));
    EXPECT_FALSE(is_git_work_tree(git, (root / "nowhere").native()));
}

// A slug needs the github.com host and exactly one owner and one name. An owner starting with "-",
// a name starting with ".", an empty part or a space gives none.
TEST(RepoNames, SlugsAndNames) {
    EXPECT_EQ(github_slug("github.com/acme/app"), "acme/app");
    EXPECT_EQ(github_slug("github.com/a_b/app.js"), "a_b/app.js");
    for (const char* none :
         {"github.com/acme/app/extra", "gitlab.com/acme/app", "github.com/-acme/app",
          "github.com/acme", "github.com/acme/.app", "github.com//app", "github.com/ac me/app"})
        EXPECT_EQ(github_slug(none), std::nullopt) << none;
    EXPECT_EQ(repo_name("github.com/acme/app"), "app");
    EXPECT_EQ(repo_name("app"), "app");
    // The name is what follows the last slash, so a trailing slash leaves it empty.
    EXPECT_EQ(repo_name("github.com/acme/"), "");
}

TEST_F(RepoKeys, SessionCommitsAreTheMembersOwnInTheWindow) {
    fs::path r = repo("work", "");
    // Both dates are set because git's --since and --until go by the committer date, not the
    // author date.
    auto commit = [&](const std::string& msg, const std::string& when, const std::string& email) {
        sh("cd work && GIT_AUTHOR_DATE='" + when + "' GIT_COMMITTER_DATE='" + when +
           "' /usr/bin/git -c user.email=" + email + " commit -q --allow-empty -m '" + msg + "'");
    };
    commit("before the session", "2025-01-01T08:00:00Z", "me@example.com");
    for (int i = 1; i <= 6; ++i)
        commit("mine " + std::to_string(i), "2025-01-01T10:0" + std::to_string(i) + ":00Z",
               "me@example.com");
    commit("someone else", "2025-01-01T10:30:00Z", "other@example.com");
    sh("cd work && /usr/bin/git checkout -q -b side && /usr/bin/git checkout -q main && "
       "GIT_AUTHOR_DATE=2025-01-01T10:40:00Z GIT_COMMITTER_DATE=2025-01-01T10:40:00Z /usr/bin/git "
       "merge "
       "-q --no-ff -m merged side");
    commit("after the session", "2025-01-01T12:00:00Z", "me@example.com");

    scan::SessionSummary s;
    s.cwd = r.native();
    s.first_ts = "2025-01-01T09:00:00Z";
    s.last_ts = "2025-01-01T11:00:00Z";
    Git git;
    // Six commits fit the window and the author, but five are kept, newest first, so "mine 1"
    // drops out.
    EXPECT_EQ(session_commits(git, s),
              (std::vector<std::string>{"mine 6", "mine 5", "mine 4", "mine 3", "mine 2"}));
    auto r1 = runs();
    // The angle brackets make the address match as a whole, and -F keeps its dots from acting as
    // wildcards.
    ASSERT_EQ(r1.size(), 2u);
    EXPECT_EQ(r1[1],
              "-C " + r.native() +
                  " log --since=2025-01-01T09:00:00Z --until=2025-01-01T11:00:00Z --no-merges -F "
                  "--author=<me@example.com> --max-count=5 --pretty=format:%s");

    // A subfolder of the repository gets none; so does a session missing a time.
    fs::create_directories(r / "sub");
    s.cwd = (r / "sub").native();
    EXPECT_TRUE(session_commits(git, s).empty());
    s.cwd = r.native();
    s.last_ts.reset();
    EXPECT_TRUE(session_commits(git, s).empty());
    // A timestamp starting with "-" stays glued to its option.
    s.last_ts = "-x";
    // Passed as an argument of its own, this text would make git write its output to a file.
    // Joined to --since= it is just an unreadable date, and the missing file proves it.
    s.first_ts = "--output=" + (root / "out").native();
    session_commits(git, s);
    EXPECT_FALSE(fs::exists(root / "out"));
}

}  // namespace
}  // namespace tolm::work_notes::keys
