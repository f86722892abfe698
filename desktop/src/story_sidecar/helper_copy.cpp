/*
 * Finds the helper beside the running program and decides whether that path will last. If it sits
 * in a package image or the temporary folder, a private copy is installed under the data directory
 * and its path is kept in a HelperSlot for later calls. The install record is separate: a small
 * JSON file holding one boolean. Both the copy and the record are written to a temporary name and
 * then renamed, so a reader finds the old file or the complete new one.
 */
#include "story_sidecar/helper_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/fsutil.h"
#include "json_edit/json_edit.h"
#include "os_compat.h"
#include "story/story_seeds.h"
#include "story_sidecar/agent_files.h"
#include "story_sidecar/safe_rewrite.h"

namespace tolm::story_sidecar {

namespace {

std::optional<fs::path> own_exe() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

fs::path system_temp_dir() {
    std::error_code ec;
    auto p = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : p;
}

// Creates the folder and missing parents 0700 (parents that exist are left).
std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
    struct stat st {};
    // Whatever exists here counts as success, even a plain file; install_private_copy checks the
    // type of the final folder afterwards.
    if (::stat(dir.c_str(), &st) == 0) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        auto up = make_private_dirs(dir.parent_path());
        if (!up) return up;
    }
    // EEXIST is accepted because another process may create the folder between the look-up and
    // this call.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(system_text(errno));
    return {};
}

}  // namespace

std::expected<fs::path, std::string> install_private_copy(const fs::path& source,
                                                          const fs::path& folder) {
    if (auto made = make_private_dirs(folder); !made) return std::unexpected(made.error());
    struct stat st {};
    // lstat does not follow links, so a link in the folder's place is refused even when it leads
    // to a directory.
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(system_text(errno));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(std::string("the helper's folder is not a plain directory"));
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(system_text(errno));

    // A program, larger than any state file: its own cap.
    auto content = fsutil::read_plain_file(source, 256u << 20);
    if (!content) return std::unexpected(content.error().message());
    fs::path target = folder / std::string(kHelperName);
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The source's size serves as the cap, since a longer file cannot be equal.
        auto existing = fsutil::read_plain_file(target, content->size(), true);
        if (existing && *existing == *content) return target;
    }

    // A leftover from an interrupted run has to go first, because O_EXCL refuses an existing name.
    fs::path temp = folder / (std::string(kHelperName) + ".tmp");
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected(system_text(errno));
    // The umask can remove bits from the mode given to open, so fchmod sets 0700 again. The fsync
    // comes before the rename so that the final name does not point at unwritten data after a
    // crash.
    bool ok = fsutil::write_all(fd, *content) && ::fchmod(fd, 0700) == 0 && ::fsync(fd) == 0;
    // Saved at once, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (!ok) return std::unexpected(system_text(err));
    // Renaming also works while an older copy is running: that process keeps its old file.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(system_text(err));
    }
    return target;
}

std::optional<fs::path> bundled_sidecar_with(const HelperFacts& facts, HelperSlot& slot) {
    auto exe = facts.exe();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    fs::path candidate = exe->parent_path() / std::string(kHelperName);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    bool in_temp = candidate.is_absolute() && facts.temp_dir.is_absolute() &&
                   os_compat::path_within(candidate, facts.temp_dir);
    // With /tmp as the temporary folder, a helper in /tmp/x is copied, while one in /opt/tolm is
    // returned as it is unless the program runs from an image.
    if (!facts.in_image() && !in_temp) return candidate;

    // A failure returns normally from the lambda, which marks the flag as used and leaves the path
    // empty. Concurrent callers wait here, so they read the path only once it is settled.
    std::call_once(slot.once, [&] {
        auto home = facts.home();
        if (!home) return;
        fs::path bin = story_seeds::app_support_dir(*home) / "bin";
        auto copy = install_private_copy(candidate, bin);
        if (copy) {
            slot.path = *copy;
        } else {
            std::fprintf(stderr,
                         "[tolm] could not copy the story-seed helper out of the AppImage: %s\n",
                         copy.error().c_str());
        }
    });
    return slot.path;
}

std::optional<fs::path> bundled_sidecar(platform::App& app) {
    // The app must already manage a HelperSlot, as the pointer is dereferenced directly.
    HelperSlot& slot = *app.managed<HelperSlot>();
    HelperFacts facts{own_exe, [] { return os_compat::appimage().has_value(); }, system_temp_dir(),
                      story_seeds::home_dir};
    return bundled_sidecar_with(facts, slot);
}

bool read_install(const fs::path& record) {
    auto text = fsutil::read_file(record);
    if (!text) return false;
    auto v = json_edit::parse(*text);
    if (!v) return false;
    // Both [true] and {"permission_added":true} read as true; a missing, unparsable or differently
    // shaped record reads as false.
    if (v->is_array() && v->size() == 1 && (*v)[0].is_boolean()) return (*v)[0].get<bool>();
    if (!v->is_object()) return false;
    auto it = v->find("permission_added");
    return it != v->end() && it->is_boolean() && it->get<bool>();
}

std::expected<void, std::string> write_install(const fs::path& record, bool permission_added) {
    if (auto dir = fsutil::ensure_private_dir(record.parent_path()); !dir) return dir;
    std::string text =
        permission_added ? "{\"permission_added\":true}" : "{\"permission_added\":false}";
    fs::path temp = record;
    // += appends to the file name without a separator, so the temporary file stays in the record's
    // folder, where a rename can replace the record in one step.
    temp += ".tmp";
    if (auto w = write_new(temp, text, false, 0); !w) return w;
    if (::rename(temp.c_str(), record.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(system_text(err));
    }
    return {};
}

std::expected<void, std::string> remove_install(const fs::path& record) {
    if (::unlink(record.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(system_text(errno));
    return {};
}

}  // namespace tolm::story_sidecar
