#include "platform/deep_link.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/child.h"
#include "base/folders.h"
#include "base/fsutil.h"
#include "platform/runtime.h"

namespace tolm::platform::deep_link {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Quotes an Exec argument as the desktop entry format asks: inside double
// quotes, with ", `, $ and \ escaped, and % doubled.
std::string quote_exec_arg(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::optional<fs::path> data_home() { return folders::base(folders::Kind::Data); }

std::optional<fs::path> running_program() {
    // A packaged program is launched through its image, not the mounted copy.
    if (const char* image = std::getenv("APPIMAGE"); image && image[0] == '/')
        return fs::path(image);
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

// Runs a desktop tool with an argument vector (never a shell), within a time
// limit, and reports a failure on standard error.
void run_tool(std::vector<std::string> argv) {
    child::Command tool;
    tool.program = argv.front();
    tool.args.assign(argv.begin() + 1, argv.end());
    child::Limits limits;
    limits.timeout = std::chrono::seconds(30);
    auto run = child::run(tool, limits);
    using Kind = child::Outcome::Kind;
    if (run.ok()) return;
    std::string why;
    switch (run.kind) {
        case Kind::Exited:
            why = " failed: exit status " + std::to_string(run.status);
            break;
        case Kind::Signalled:
            why = " failed: killed by signal " + std::to_string(run.status);
            break;
        case Kind::TimedOut:
            why = " did not finish in time";
            break;
        case Kind::NotStarted:
            why = std::string(": ") + std::strerror(run.status);
            break;
    }
    std::fprintf(stderr, "[tolm] could not register the tolm-desktop:// link: %s%s\n",
                 argv[0].c_str(), why.c_str());
}

}  // namespace

std::optional<fs::path> unreadable_mimeapps_list() {
    auto config = folders::base(folders::Kind::Config);
    if (!config) return std::nullopt;
    fs::path list = *config / "mimeapps.list";
    struct stat st {};
    // Through a link, which many keep their settings behind.
    if (::stat(list.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return list;
    }
    if (S_ISREG(st.st_mode)) return std::nullopt;
    return list;
}

std::vector<std::string> links_in(const std::vector<std::string>& args, const std::string& scheme) {
    std::vector<std::string> out;
    const std::string prefix = lower(scheme) + ":";
    for (const auto& a : args) {
        if (a.size() > prefix.size() && lower(a.substr(0, prefix.size())) == prefix)
            out.push_back(a);
    }
    return out;
}

std::string handler_entry(const std::string& app_name, const fs::path& exe,
                          const std::string& scheme) {
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << app_name << "\n"
        << "Exec=" << quote_exec_arg(exe.string()) << " %u\n"
        << "Terminal=false\n"
        << "NoDisplay=true\n"
        << "MimeType=x-scheme-handler/" << scheme << ";\n";
    return out.str();
}

std::expected<bool, std::string> place_handler_entry(const fs::path& file,
                                                     const std::string& entry) {
    // Only a file of the entry's size can match it: a larger one is not read.
    if (auto current = fsutil::read_plain_file(file, entry.size()); current && *current == entry)
        return false;
    // Beside the target and renamed over it, so a desktop reading the folder
    // never sees half an entry.
    if (auto written = fsutil::write_file_atomic(file, entry, 0644); !written)
        return std::unexpected(file.string() + ": " + written.error());
    return true;
}

std::expected<void, std::string> register_scheme(const std::string& app_name,
                                                 const std::string& scheme) {
    auto home = data_home();
    if (!home) return std::unexpected("no data home folder (HOME is not set)");
    auto exe = running_program();
    if (!exe) return std::unexpected("the program's own path is unknown");
    fs::path dir = *home / "applications";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(dir.string() + ": " + ec.message());
    const std::string file_name = scheme + "-handler.desktop";
    const fs::path file = dir / file_name;
    const std::string entry = handler_entry(app_name, *exe, scheme);

    auto placed = place_handler_entry(file, entry);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) return {};

    // The desktop tools are slow shell scripts: keep them off the start-up path.
    runtime::spawn_blocking([file_name, scheme, dir] {
        // xdg-mime rewrites this file through a reader that would wait for
        // good on a fifo, and leave its children waiting past our exit.
        if (auto list = unreadable_mimeapps_list())
            std::fprintf(stderr,
                         "[tolm] could not register the tolm-desktop:// link: %s is not a "
                         "regular file\n",
                         list->c_str());
        else
            run_tool({"xdg-mime", "default", file_name, "x-scheme-handler/" + scheme});
        if (gchar* tool = g_find_program_in_path("update-desktop-database")) {
            g_free(tool);
            run_tool({"update-desktop-database", dir.string()});
        }
    });
    return {};
}

void open_args(App& app, const std::vector<std::string>& args, const std::string& scheme) {
    auto links = links_in(args, scheme);
    if (links.empty()) return;
    Json payload = Json::array();
    for (auto& l : links) payload.push_back(l);
    app.emit(kOpenedEvent, payload);
}

}  // namespace tolm::platform::deep_link
