/*
 * Sets up on disk what the helper program reads, and reads back what it leaves behind. Member
 * takes its folders from owner() and writes salt() to the salt file, so keys that a test computes
 * with key() match those made from the files. FakeProbes replaces the repository lookups with
 * answers a test can change, and its counters let a test show that a lookup did not take place.
 * The functions and constants are inline because several test sources include this header.
 */
#pragma once
// Scaffolding of the helper program's suites: temporary folders, scoped
// environment, a member's data directory with markers and salt, and scripted
// repository probes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "probes.h"
#include "story/story_keys.h"
#include "story/story_seeds.h"
#include "story_test_util.h"

namespace mcp_test {

namespace fs = std::filesystem;

using TempDir = story_test::TempDir;
using ScopedEnv = story_test::ScopedEnv;

// The mode is set by chmod after writing, because the umask limits the mode of a new file and an
// existing file keeps its old one. The temporary stream is closed at the end of its statement, so
// the text is in the file by then.
inline void write_text(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type and keeps the permission and special bits.
inline mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

inline const std::string kTenant = "01HZX3V6Q8M2K5N7P9R1S3T5V7";
inline const std::string kMember = "01HZX3V6Q8M2K5N7P9R1S3T5W8";
inline const std::string kOther = "01HZX3V6Q8M2K5N7P9R1S3T5X9";

// The result of make is dereferenced unchecked, so both ids must be ones it accepts.
inline tolm::story_seeds::QueueOwner owner() {
    return *tolm::story_seeds::QueueOwner::make(kTenant, kMember);
}

inline tolm::story_keys::Salt salt() {
    tolm::story_keys::Salt s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(0xA0 + i);
    return s;
}

// A member's data directory: markers on, the salt in place.
struct Member {
    // Must be declared before notes and queue, whose initialisers read it.
    fs::path data;
    fs::path notes;
    fs::path queue;
    // Each flag leaves out one file, for tests of its absence. Constructing a second Member on the
    // same root writes the files again but removes nothing else there.
    explicit Member(const fs::path& root, bool sources = true, bool hook = true,
                    bool with_salt = true)
        : data(root / "app.tolm.desktop"),
          notes(owner().work_notes_dir(data)),
          queue(owner().queue_dir(data)) {
        fs::create_directories(data);
        ::chmod(data.c_str(), 0700);
        if (sources)
            write_text(data / "stories-sources.enabled", kTenant + "/" + kMember + "\n", 0600);
        if (hook) write_text(data / "stories-hook.enabled", kTenant + "/" + kMember + "\n", 0600);
        fs::create_directories(notes);
        if (with_salt) {
            auto s = salt();
            write_text(notes / "salt", std::string(s.begin(), s.end()), 0600);
        }
    }
    std::string key(const std::string& raw) const { return tolm::story_keys::keyed(salt(), raw); }
};

// Probes answering from fixed values, counting their calls.
struct FakeProbes : tolm::mcp::RepoProbes {
    // The defaults agree with each other: an open pull request 42 whose address matches the
    // origin. A test changes one answer to leave the path that ends in a block.
    std::optional<std::string> branch = "feature/login";
    std::optional<std::string> origin = "git@github.com:acme/widgets.git";
    tolm::mcp::PrAnswer pr{tolm::mcp::PrAnswer::Kind::Found, 42, "OPEN",
                           "https://github.com/acme/widgets/pull/42"};
    int branch_calls = 0, origin_calls = 0, pr_calls = 0;
    std::optional<std::string> current_branch(const fs::path&) override {
        ++branch_calls;
        return branch;
    }
    std::optional<std::string> origin_url(const fs::path&) override {
        ++origin_calls;
        return origin;
    }
    tolm::mcp::PrAnswer find_pr(const fs::path&, const std::string&) override {
        ++pr_calls;
        return pr;
    }
};

// The notes.json of the work-note store, with the given seen list and skipped keys.
inline std::string notes_json(const std::string& seen_entries, const std::string& skipped_entries) {
    // Both arguments are pasted in as raw JSON, so the caller supplies quotes and commas:
    // "\"x\",\"y\"" gives "seen":["x","y"].
    return R"({"notes":[],"seen":[)" + seen_entries +
           R"(],"prompted":[],"pending":[],"skipped":[],"skipped_keys":{)" + skipped_entries +
           R"(},"journal_seq":0,"import":{"sessions":{"from":null,"to":null},"prs":{"from":null,"to":null},"prs_all":{"from":null,"to":null}},"setup_text_swept":false})";
}

inline std::string binary_path() {
    return std::string(TOLM_BINARY_DIR) + "/mcp-helper/tolm-desktop-mcp";
}

}  // namespace mcp_test
