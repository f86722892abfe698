#include "platform/opener.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/child.h"

namespace tolm::platform::opener {

namespace {

using child::Command;
using child::Stdio;

// A launcher reads nothing, and what it says about a failure goes to the
// program's own standard error.
Command launcher_command(std::string program, std::vector<std::string> args) {
    Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    c.in = Stdio::Null;
    c.out = Stdio::Inherit;
    c.err = Stdio::Inherit;
    return c;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The scheme of a URL in lower case, or empty when the text has none.
std::string scheme_of(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return {};
    for (std::size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return lower(url.substr(0, colon));
}

// C0 controls and DEL, the C1 controls (U+0080..U+009F, as UTF-8 C2 80..C2
// 9F) and the line and paragraph separators (U+2028, U+2029: E2 80 A8/A9),
// which some handlers read as line ends.
bool has_control_character(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) return true;
        if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) return true;
    }
    return false;
}

// The desktop's launchers in the order they are tried.
std::vector<Command> launchers(const std::string& target) {
    auto make = [&](std::string program, std::vector<std::string> args) {
        args.push_back(target);
        return launcher_command(std::move(program), std::move(args));
    };
    return {make("xdg-open", {}), make("gio", {"open"}), make("gnome-open", {}),
            make("kde-open", {})};
}

// BROWSER holds one or more commands separated by ':'. Each is split on
// spaces (no shell is involved); "%s" in an argument stands for the URL,
// "%%" for a percent sign, and without "%s" the URL goes last.
std::vector<Command> browser_commands(const std::string& browser, const std::string& url) {
    std::vector<Command> out;
    std::stringstream entries(browser);
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        std::stringstream words(entry);
        std::vector<std::string> argv;
        std::string word;
        bool placed = false;
        while (words >> word) {
            std::string arg;
            for (std::size_t i = 0; i < word.size(); ++i) {
                if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == 's') {
                    arg += url;
                    placed = true;
                    ++i;
                } else if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') {
                    arg += '%';
                    ++i;
                } else {
                    arg += word[i];
                }
            }
            argv.push_back(std::move(arg));
        }
        if (argv.empty()) continue;
        if (!placed) argv.push_back(url);
        out.push_back(launcher_command(argv.front(), {argv.begin() + 1, argv.end()}));
    }
    return out;
}

std::expected<void, std::string> first_that_starts(const std::vector<Command>& candidates,
                                                   const std::string& what) {
    std::string last_error = "no program to open it with";
    for (const auto& c : candidates) {
        auto started = child::start_detached(c);
        if (started) return {};
        last_error = c.program + ": " + started.error().message();
    }
    return std::unexpected("Could not open " + what + " (" + last_error + ")");
}

// A launcher that refuses ("no method available") ends at once with a
// status other than 0; one that opened the link ends with 0, or runs on as
// the browser it started. The first that does not refuse wins; the failure
// names the first that refused, which says more than one not installed.
std::expected<void, std::string> first_that_opens(const std::vector<Command>& candidates,
                                                  const std::string& what,
                                                  std::chrono::milliseconds wait) {
    std::string refused;
    std::string missing = "no program to open it with";
    for (const auto& c : candidates) {
        auto outcome = child::start_watched(c, wait);
        switch (outcome.kind) {
            case child::Outcome::Kind::Exited:
                if (outcome.status == 0) return {};
                if (refused.empty())
                    refused = c.program + " exited with status " + std::to_string(outcome.status);
                break;
            case child::Outcome::Kind::TimedOut:
                return {};
            case child::Outcome::Kind::Signalled:
                if (refused.empty())
                    refused = c.program + " ended by signal " + std::to_string(outcome.status);
                break;
            case child::Outcome::Kind::NotStarted:
                missing = c.program + ": " +
                          std::error_code(outcome.status, std::generic_category()).message();
                break;
        }
    }
    return std::unexpected("Could not open " + what + " (" + (refused.empty() ? missing : refused) +
                           ")");
}

}  // namespace

std::expected<void, std::string> open_url(const std::string& url, std::chrono::milliseconds wait) {
    const std::string scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
        return std::unexpected(std::string("Only http, https, mailto and tel links can be opened"));
    }
    if (has_control_character(url)) {
        return std::unexpected(std::string("This link holds characters a link cannot hold"));
    }
    std::vector<Command> candidates;
    if (scheme == "http" || scheme == "https") {
        if (const char* browser = std::getenv("BROWSER"); browser != nullptr && *browser != '\0') {
            candidates = browser_commands(browser, url);
        }
    }
    for (auto& c : launchers(url)) candidates.push_back(std::move(c));
    return first_that_opens(candidates, "the link", wait);
}

std::expected<void, std::string> open_path(const std::string& path) {
    if (path.empty()) return std::unexpected(std::string("Could not open an empty path"));
    // A relative path that starts with '-' would read as an option.
    std::string target = path.front() == '-' ? "./" + path : path;
    return first_that_starts(launchers(target), target);
}

}  // namespace tolm::platform::opener
