/*
 * Decides whether the program runs from a package image by testing two environment variables
 * against the file system and the running executable. appimage supplies the real environment and
 * executable, and appimage_with refuses at the first test that fails. The last test keeps
 * variables inherited from another packaged program from being taken for this one's.
 */
#include "os_compat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tolm::os_compat {

namespace fs = std::filesystem;

namespace {

// The path's components without empty or "." parts, so "/a//b/./" and "/a/b"
// compare equal. ".." is kept as written: nothing is resolved.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

}  // namespace

// The outer path must be a prefix by components: /tmp/m gives "/", "tmp", "m", and /tmp/m/usr/x
// gives five parts whose first three match. Since ".." is not resolved, callers should pass paths
// without it.
bool path_within(const fs::path& inner, const fs::path& outer) {
    if (!inner.is_absolute() || !outer.is_absolute()) return false;
    auto in = components(inner);
    auto out = components(outer);
    if (out.size() > in.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (in[i] != out[i]) return false;
    }
    return true;
}

std::optional<std::string> appimage_with(const EnvLookup& env,
                                         const std::function<std::optional<fs::path>()>& exe) {
    auto image = env("APPIMAGE");
    if (!image) return std::nullopt;
    if (!fs::path(*image).is_absolute()) return std::nullopt;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes too.
    if (::stat(image->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto dir = env("APPDIR");
    if (!dir) return std::nullopt;
    if (!fs::path(*dir).is_absolute()) return std::nullopt;
    auto self = exe();
    if (!self) return std::nullopt;
    if (!path_within(*self, *dir)) return std::nullopt;
    return image;
}

std::optional<std::string> appimage() {
    return appimage_with(folders::process_env, running_executable);
}

}  // namespace tolm::os_compat
