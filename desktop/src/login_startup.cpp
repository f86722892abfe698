/*
 * Turns start on login on or off by writing or deleting one desktop entry, and tells the state by
 * reading that entry back. set_login_startup finds the program, then the entry's place, then
 * changes the file; the enabled flag it returns comes from a fresh read, not from the request.
 * desktop_exec serves both the writing and the check, so an entry that starts another program path
 * counts as off.
 */
#include "login_startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

#include "base/fsutil.h"
#include "base/text.h"
#include "os_compat.h"
#include "story/story_seeds.h"

namespace tolm::login_startup {

namespace {
constexpr std::size_t kMaxEntryBytes = 64 * 1024;
}  // namespace

// The ordered JSON type keeps the keys in the order they are added here.
nlohmann::ordered_json Status::to_json() const {
    nlohmann::ordered_json j;
    j["supported"] = supported;
    j["enabled"] = enabled;
    j["requires_approval"] = requires_approval;
    j["status_unknown"] = status_unknown;
    return j;
}

// Three passes whose order matters: shell-like quoting, then doubling of backslashes, then
// doubling of percent signs. The path /a$b% becomes /a\$b%, then /a\\$b%, then /a\\$b%%, and is
// wrapped in double quotes last.
std::optional<std::string> desktop_exec(std::string_view path) {
    if (!story_text::is_valid_utf8(path)) return std::nullopt;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // A line break in the path would end the Exec line and let the rest be read as further
        // keys.
        if (c < 32 || c == 127) return std::nullopt;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < path.size()) {
            const auto n = static_cast<unsigned char>(path[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return std::nullopt;
        }
    }
    std::string quoted;
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    // A desktop entry's string value is unescaped once before its quoting is read, so backslashes
    // are doubled again; one backslash in the path ends up as four.
    std::string escaped;
    for (char c : quoted) {
        escaped += c;
        if (c == '\\') escaped += '\\';
    }
    // A lone percent sign would start a field code in an Exec value; doubled, it stands for
    // itself.
    std::string out = "\"";
    for (char c : escaped) {
        out += c;
        if (c == '%') out += '%';
    }
    out += '"';
    return out;
}

// The value goes in unchanged, so it must already be quoted by desktop_exec.
std::string entry_text(std::string_view exec) {
    std::string t;
    t += "[Desktop Entry]\n";
    t += "Type=Application\n";
    t += "Name=Tolm\n";
    t += "Comment=Capture meetings and notes, briefed by your context.\n";
    t += "Exec=" + std::string(exec) + "\n";
    t += "Icon=tolm-desktop\n";
    t += "Terminal=false\n";
    t += "X-GNOME-Autostart-enabled=true\n";
    return t;
}

namespace autostart {
std::optional<std::filesystem::path> entry() {
    auto home = story_seeds::home_dir();
    if (!home) return std::nullopt;
    return story_seeds::config_root(*home) / "autostart" / (std::string(TOLM_APP_ID) + ".desktop");
}
}  // namespace autostart

namespace xdg_autostart {

std::expected<void, std::string> set_at(const std::filesystem::path& entry,
                                        std::string_view program, bool enabled) {
    if (!enabled) {
        std::error_code ec;
        // Removing a file that is not there sets no error, so switching off twice succeeds.
        std::filesystem::remove(entry, ec);
        if (ec) return std::unexpected(ec.message());
        return {};
    }
    // Quoting comes before the folder is made, so a refused path leaves the disk untouched.
    auto exec = desktop_exec(program);
    if (!exec)
        return std::unexpected(
            std::string("Tolm\u2019s location has characters a login item can\u2019t hold."));
    std::error_code ec;
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    // Opened without blocking, so a fifo at the entry's name cannot hold the
    // write; anything but a regular file there is refused.
    auto fd = fsutil::open_regular_file(entry, O_WRONLY | O_TRUNC, 0666);
    if (!fd) return std::unexpected(fsutil::errno_text(fd.error()));
    // The first error is kept. The descriptor is closed even after a failed write, and a failing
    // close counts too, since it can report a write error late.
    int err = 0;
    if (!fsutil::write_all(*fd, entry_text(*exec))) err = errno;
    if (::close(*fd) != 0 && err == 0) err = errno;
    if (err != 0) return std::unexpected(fsutil::errno_text(err));
    return {};
}

bool is_on_at(const std::filesystem::path& entry, std::string_view program) {
    auto exec = desktop_exec(program);
    if (!exec) return false;
    // The entry is a few lines: anything far larger is not one of ours.
    auto text = fsutil::read_plain_file(entry, kMaxEntryBytes);
    if (!text) return false;
    const std::string want = "Exec=" + *exec;
    // A match does not end the loop: a later line may still switch the entry off.
    bool found = false;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        // Allows for an entry saved with CRLF line ends, which would otherwise never equal the
        // wanted line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == want) found = true;
        const auto trimmed = story_text::trim(line);
        if (trimmed == "Hidden=true" || trimmed == "X-GNOME-Autostart-enabled=false") return false;
    }
    return found;
}

}  // namespace xdg_autostart

// The image goes first because an executable inside it lies under a mount that lasts only while it
// runs, which would be useless at the next login.
std::optional<std::string> program_path() {
    if (auto image = os_compat::appimage()) return image;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.string();
}

std::expected<Status, std::string> set_login_startup(bool enabled) {
    auto program = program_path();
    if (!program)
        return std::unexpected(std::string("Start on login requires the installed Tolm app."));
    auto entry = autostart::entry();
    if (!entry) return std::unexpected(std::string("Couldn\u2019t find your settings folder."));
    if (auto done = xdg_autostart::set_at(*entry, *program, enabled); !done)
        return std::unexpected(done.error());
    Status s;
    s.supported = true;
    s.enabled = xdg_autostart::is_on_at(*entry, *program);
    return s;
}

// Without a program path the result is unsupported; without an entry path it is supported but off.
Status login_startup_status() {
    Status s;
    auto program = program_path();
    if (!program) return s;
    s.supported = true;
    if (auto entry = autostart::entry()) s.enabled = xdg_autostart::is_on_at(*entry, *program);
    return s;
}

}  // namespace tolm::login_startup
