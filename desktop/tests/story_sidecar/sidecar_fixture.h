#pragma once
// A private home for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// CODEX_HOME all point inside a temporary folder, so no test reaches the
// member's real files. File helpers read, write and inspect what is there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "story_sidecar/agent_files.h"
#include "story_test_util.h"

namespace sidecar_test {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(p.c_str(), mode);
}

inline std::optional<std::string> get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a later step could change about a file: its bytes, inode and mtime.
struct Snapshot {
    std::optional<std::string> text;
    ino_t ino = 0;
    timespec mtime{};
    bool operator==(const Snapshot& o) const {
        return text == o.text && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

inline Snapshot snap(const fs::path& p) {
    Snapshot s;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
        s.ino = st.st_ino;
        s.mtime = st.st_mtim;
        if (S_ISREG(st.st_mode)) s.text = get(p);  // never open a pipe
    }
    return s;
}

// The names in a folder, sorted.
inline std::string listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
}

class SidecarHome : public ::testing::Test {
  protected:
    story_test::TempDir tmp;
    fs::path home = tmp.path / "home";
    fs::path config = tmp.path / "config";
    fs::path data = tmp.path / "data";
    fs::path codex = tmp.path / "codex";
    story_test::ScopedEnv env_home{"HOME", home.c_str()};
    story_test::ScopedEnv env_config{"XDG_CONFIG_HOME", config.c_str()};
    story_test::ScopedEnv env_data{"XDG_DATA_HOME", data.c_str()};
    story_test::ScopedEnv env_codex{"CODEX_HOME", codex.c_str()};
    // A helper in a folder of its own; the hooks name it.
    fs::path helper = tmp.path / "opt" / "Tolm Desktop" / "tolm-desktop-mcp";

    void SetUp() override {
        fs::create_directories(home);
        put(helper, "#!/bin/sh\nexit 0\n", 0755);
    }

    fs::path settings() const { return home / ".claude" / "settings.json"; }
    fs::path agents_md() const { return codex / "AGENTS.md"; }
    fs::path app_config() const { return config / "Claude" / "claude_desktop_config.json"; }
    fs::path record() const { return tolm::story_sidecar::install_record_path(home); }
};

}  // namespace sidecar_test
