/*
 * Constructors set things up and destructors undo them, so a test's changes are reverted even when
 * a failed assertion returns early.
 */
#pragma once
// Shared scaffolding of the story-seed suites: a private temporary folder and
// a scoped environment variable.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace story_test {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/tolm-story-XXXXXX";
        // mkdtemp writes the generated name into its argument, so tmpl must be a writable array.
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // Taking an error code keeps the destructor from throwing.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

class ScopedEnv {
  public:
    // A null value unsets the variable until the destructor runs.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// lstat reports on a symbolic link itself, not its target.
inline mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace story_test
