#pragma once
// A private temporary folder for one test, removed with everything in it
// (also when a test left it or a file in it unreadable).
#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace tolm::testing {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/tolm-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace tolm::testing
