/*
 * Works out, from the agents' files under a home folder, which server commands are set up and
 * which entries are in place. status_for drives it: JSON files stream through CommandCollector,
 * the TOML file goes through a line scanner, and the lists of commands reach classify, which
 * compares them with the helper's path. Hook and instruction text is compared with what the
 * program would write now, so an outdated entry reads as Elsewhere. A file that can't be read or
 * parsed answers like one without entries.
 */
#include "story_sidecar/sidecar_status.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "json_edit/json_edit.h"
#include "story/story_seeds.h"
#include "base/text.h"
#include "story_sidecar/helper_copy.h"
#include "story_sidecar/safe_rewrite.h"

namespace tolm::story_sidecar {

std::string_view to_string(Registration r) {
    switch (r) {
        case Registration::Registered:
            return "registered";
        case Registration::Elsewhere:
            return "elsewhere";
        case Registration::Missing:
            return "missing";
    }
    return "missing";
}

std::string_view to_string(Switch s) {
    switch (s) {
        case Switch::On:
            return "on";
        case Switch::Elsewhere:
            return "elsewhere";
        case Switch::NoPermission:
            return "no_permission";
        case Switch::Off:
            return "off";
    }
    return "off";
}

// A missing helper gives a null path, while an empty codex_config is left out. The path goes
// through lossy_utf8 because dumping a JSON string that isn't valid UTF-8 throws by default.
nlohmann::ordered_json SidecarStatus::to_json() const {
    nlohmann::ordered_json j;
    j["path"] = path ? nlohmann::ordered_json(story_text::lossy_utf8(path->native()))
                     : nlohmann::ordered_json();
    j["server_name"] = std::string(kServerName);
    j["claude"] = to_string(claude);
    j["codex"] = to_string(codex);
    j["claude_command"] = to_string(claude_command);
    j["codex_command"] = to_string(codex_command);
    j["hook"] = to_string(hook);
    j["codex_instructions"] = to_string(codex_instructions);
    j["claude_app_present"] = claude_app_present;
    j["claude_app"] = to_string(claude_app);
    if (!codex_config.empty()) j["codex_config"] = codex_config;
    return j;
}

namespace {

// Path components as the agents' hosts see them: repeated slashes and "."
// components do not count.
std::vector<std::string> components(std::string_view p) {
    std::vector<std::string> out;
    // The leading slash is a part of its own, so "/a" and "a" stay different.
    if (p.starts_with('/')) out.push_back("/");
    std::size_t i = 0;
    bool first = true;
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        // "/a/./b//c" gives "/", "a", "b", "c". A "." is kept only at the front of a relative
        // path, so "./x" differs from "x". A ".." stays, since dropping it by text could name
        // another file behind a link.
        if (!part.empty() && (part != "." || (first && out.empty()))) out.emplace_back(part);
        if (!part.empty()) first = false;
        i = j + 1;
    }
    return out;
}

std::optional<fs::path> resolved(const fs::path& p) {
    // canonical follows links and needs the whole path to exist; a missing file becomes nothing
    // instead of an exception.
    std::error_code ec;
    auto r = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return r;
}

// Collects the server commands of a Claude file while it streams past:
// mcpServers.<name>.command and projects.<project>.mcpServers.<name>.command.
// A name given twice counts as the reader of a whole tree sees it: the later
// one wins.
class CommandCollector {
  public:
    using json = nlohmann::json;
    // Keyed by kind (0 top level, 1 in a project), project and server name, with an empty project
    // for kind 0. The map's order puts top-level commands first.
    std::map<std::tuple<int, std::string, std::string>, std::string> found;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const std::string&) { return true; }
    bool binary(json::binary_t&) { return true; }
    // Strings in arrays arrive here too and are passed over. For
    // {"projects":{"/a":{"mcpServers":{"s":{"command":"c"}}}}} frames_[1] holds the project,
    // frames_[3] the server, and "c" is stored under {1, "/a", "s"}.
    bool string(std::string& v) {
        if (frames_.empty() || !frames_.back().object) return true;
        if (at({"mcpServers", "*", "command"}))
            found[{0, "", frames_[1].key}] = v;
        else if (at({"projects", "*", "mcpServers", "*", "command"}))
            found[{1, frames_[1].key, frames_[3].key}] = v;
        return true;
    }
    bool start_object(std::size_t) { return push(true); }
    bool start_array(std::size_t) { return push(false); }
    bool end_object() { return pop(); }
    bool end_array() { return pop(); }
    bool key(std::string& k) {
        // Below the fifth level no frame was pushed, so back() would be an outer frame whose key
        // must not be overwritten.
        if (depth_ > kKeyDepth) return true;
        frames_.back().key = k;
        // A repeated member replaces everything the earlier one gave.
        const std::size_t d = frames_.size();
        // Clearing happens at the key, before its value is seen, so a later value without a
        // command still wipes the earlier one:
        // {"mcpServers":{"a":{"command":"x"}},"mcpServers":{}} ends with nothing found.
        if (d == 1 && k == "mcpServers") drop(0, nullptr, nullptr);
        if (d == 1 && k == "projects") drop(1, nullptr, nullptr);
        if (at({"mcpServers", "*"})) drop(0, nullptr, &k);
        if (at({"mcpServers", "*", "command"})) drop(0, nullptr, &frames_[1].key);
        if (at({"projects", "*"})) drop(1, &k, nullptr);
        if (at({"projects", "*", "mcpServers"})) drop(1, &frames_[1].key, nullptr);
        if (at({"projects", "*", "mcpServers", "*"})) drop(1, &frames_[1].key, &k);
        if (at({"projects", "*", "mcpServers", "*", "command"}))
            drop(1, &frames_[1].key, &frames_[3].key);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    // The longest path looked for has five keys: projects, project, mcpServers, server, command.
    // Deeper levels are only counted.
    static constexpr std::size_t kKeyDepth = 5;
    struct Frame {
        bool object = false;
        std::string key;
    };
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;

    bool push(bool object) {
        if (++depth_ > static_cast<std::size_t>(json_edit::kMaxDepth)) return false;
        if (depth_ <= kKeyDepth) frames_.push_back({object, {}});
        return true;
    }
    bool pop() {
        // depth_ still counts the container being closed, so this test mirrors the one in push;
        // lowering it first would pop a frame for a level that never had one.
        if (depth_ <= kKeyDepth) frames_.pop_back();
        --depth_;
        return true;
    }
    // Whether the current key path is `pattern` ("*" for any name), every
    // step inside an object.
    bool at(std::initializer_list<std::string_view> pattern) const {
        // The depth test matters below level five, where frames_ stays at five entries: a string
        // at level six would otherwise pass for a project's command.
        if (frames_.size() != pattern.size() || depth_ != frames_.size()) return false;
        std::size_t i = 0;
        for (auto want : pattern) {
            const Frame& f = frames_[i++];
            if (!f.object || (want != "*" && f.key != want)) return false;
        }
        return true;
    }
    // A null project or server matches any. The match is worked out before erase, which would
    // leave k, p and s dangling.
    void drop(int kind, const std::string* project, const std::string* server) {
        for (auto it = found.begin(); it != found.end();) {
            const auto& [k, p, s] = it->first;
            bool hit = k == kind && (!project || p == *project) && (!server || s == *server);
            it = hit ? found.erase(it) : std::next(it);
        }
    }
};

void add_commands(const nlohmann::json& servers, std::vector<std::string>& out) {
    if (!servers.is_object()) return;
    for (const auto& [name, server] : servers.items()) {
        if (!server.is_object()) continue;
        auto c = server.find("command");
        if (c != server.end() && c->is_string()) out.push_back(c->get<std::string>());
    }
}

// Tried in order: Off with no usable settings or no hook of ours, Elsewhere when none of ours
// equals what this helper would install, then On or NoPermission by the allow list.
Switch hook_state(const fs::path& settings_path, const std::optional<fs::path>& helper) {
    auto text = read_capped(settings_path);
    if (!text) return Switch::Off;
    auto settings = json_edit::parse(*text);
    if (!settings) return Switch::Off;
    auto ours = our_hooks(*settings);
    if (ours.empty()) return Switch::Off;
    if (!helper) return Switch::Elsewhere;
    auto group = hook_group(*helper);
    if (!group) return Switch::Elsewhere;
    const auto& expected = (*group)["hooks"][0];
    bool current = false;
    for (const auto& h : ours) current = current || h == expected;
    if (!current) return Switch::Elsewhere;
    const auto* allow = json_edit::value_at(*settings, {"permissions", "allow"});
    if (allow && allow->is_array())
        for (const auto& v : *allow)
            if (is_seed_permission(v)) return Switch::On;
    return Switch::NoPermission;
}

Switch instructions_state(const fs::path& path) {
    auto text = read_capped(path);
    if (!text) return Switch::Off;
    auto span = block_span(*text);
    // An error from block_span and a text without a block both read as Off; a block that differs
    // from CODEX_BLOCK by even a byte is Elsewhere.
    if (!span || !*span) return Switch::Off;
    auto [from, to] = **span;
    return std::string_view(*text).substr(from, to - from) == CODEX_BLOCK ? Switch::On
                                                                          : Switch::Elsewhere;
}

bool is_dir(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Parts are compared first, without touching the disk, then with links resolved, so a command
// reaching the helper through a link still counts. Commands whose last part isn't kHelperName are
// ignored: a list of foreign servers is Missing, not Elsewhere.
Registration classify(const std::vector<std::string>& commands,
                      const std::optional<fs::path>& helper) {
    if (commands.empty()) return Registration::Missing;
    bool qualifying = false;
    std::optional<std::vector<std::string>> helper_parts;
    // The outer optional says whether resolving was tried, the inner whether it worked, so the
    // helper is resolved at most once however many commands there are.
    std::optional<std::optional<fs::path>> helper_resolved;
    for (const auto& c : commands) {
        auto parts = components(c);
        if (parts.empty() || parts.back() != kHelperName) continue;
        qualifying = true;
        // Without a helper path nothing can match, but the name still makes the result Elsewhere.
        if (!helper) continue;
        if (!helper_parts) helper_parts = components(helper->native());
        if (parts == *helper_parts) return Registration::Registered;
        if (!helper_resolved) helper_resolved = resolved(*helper);
        auto mine = resolved(c);
        if (mine && *helper_resolved &&
            components(mine->native()) == components((**helper_resolved).native()))
            return Registration::Registered;
    }
    return qualifying ? Registration::Elsewhere : Registration::Missing;
}

std::vector<std::string> claude_commands(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_object()) return out;
    if (auto s = value.find("mcpServers"); s != value.end()) add_commands(*s, out);
    if (auto p = value.find("projects"); p != value.end() && p->is_object())
        for (const auto& [name, project] : p->items())
            if (project.is_object())
                if (auto s = project.find("mcpServers"); s != project.end()) add_commands(*s, out);
    return out;
}

std::vector<std::string> claude_commands_in_file(const fs::path& path) {
    struct stat st {};
    // Size and type are checked before opening, since opening a FIFO for reading would wait for a
    // writer.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kFileCap)
        return {};
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rbe"),
                                                         &std::fclose);
    if (!f) return {};
    // The library would skip a byte-order mark, which plain JSON does not have.
    unsigned char head[3] = {};
    std::size_t n = std::fread(head, 1, 3, f.get());
    if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return {};
    std::rewind(f.get());
    CommandCollector collector;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(f.get(), &collector, nlohmann::json::input_format_t::json,
                                       true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    // Commands found before a syntax error are dropped, so a half-written file doesn't count as
    // partly set up.
    if (!ok) return {};
    std::vector<std::string> out;
    for (auto& [key, command] : collector.found) out.push_back(std::move(command));
    return out;
}

std::optional<std::string> toml_string(std::string_view t) {
    // Multi-line strings are refused. Text after the closing quote isn't looked at, so "a" # b
    // gives a.
    if (t.empty() || t.starts_with("\"\"\"") || t.starts_with("'''")) return std::nullopt;
    if (t[0] == '\'') {
        auto end = t.find('\'', 1);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(t.substr(1, end - 1));
    }
    if (t[0] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < t.size(); ++i) {
        char c = t[i];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= t.size()) return std::nullopt;
        switch (t[i]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
            case 'U': {
                std::size_t digits = t[i] == 'u' ? 4 : 8;
                if (i + digits >= t.size()) return std::nullopt;
                char32_t cp = 0;
                for (std::size_t k = 1; k <= digits; ++k) {
                    char h = t[i + k];
                    int v = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
                    if (v < 0) return std::nullopt;
                    cp = cp * 16 + static_cast<char32_t>(v);
                }
                // Surrogate halves and values past 0x10FFFF have no UTF-8 form. Eight hex digits
                // fit a char32_t, so cp can't have wrapped.
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
                story_text::append_utf8(out, cp);
                i += digits;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// A line scanner, not a TOML parser: it tracks the kind of table it is in and picks commands out
// of two shapes, command = "x" under [mcp_servers.name] and name = { command = "x" } under
// [mcp_servers]. Other lines are passed over.
std::vector<std::string> codex_commands(std::string_view toml) {
    enum class Section { None, Servers, One } section = Section::None;
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= toml.size()) {
        std::size_t nl = toml.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? toml.size() : nl;
        std::string_view raw = toml.substr(start, end - start);
        start = end + 1;
        if (nl != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
        std::string_view line = story_text::trim(raw);
        if (line.empty() || line.starts_with('#')) {
            if (nl == std::string_view::npos) break;
            continue;
        }
        if (line.starts_with('[')) {
            std::string_view h = line;
            while (h.starts_with('[')) h.remove_prefix(1);
            h = story_text::trim(h.substr(0, h.find(']')));
            section = Section::None;
            if (h == "mcp_servers") {
                section = Section::Servers;
            } else if (h.starts_with("mcp_servers.") && h.size() > 12) {
                // Splits the name at dots outside quotes, 12 being the length of "mcp_servers.".
                // [mcp_servers.a] and [mcp_servers."a.b"] have one part and are servers;
                // [mcp_servers.a.env] has two, so a command key in it isn't taken for the
                // server's.
                std::vector<std::string> parts(1);
                char quote = 0;
                for (char c : h.substr(12)) {
                    if (quote) {
                        if (c == quote)
                            quote = 0;
                        else
                            parts.back() += c;
                    } else if (c == '"' || c == '\'') {
                        quote = c;
                    } else if (c == '.') {
                        parts.emplace_back();
                    } else {
                        parts.back() += c;
                    }
                }
                if (parts.size() == 1) section = Section::One;
            }
        } else if (auto eq = line.find('='); eq != std::string_view::npos) {
            std::string_view key = story_text::trim(line.substr(0, eq));
            std::string_view value = story_text::trim(line.substr(eq + 1));
            if (section == Section::One && key == "command") {
                if (auto s = toml_string(value)) out.push_back(std::move(*s));
            } else if (section == Section::Servers && value.starts_with('{')) {
                // Looks for the key command outside quotes. For { command = "x" } the word starts
                // at index 2, after a space; j goes from 9 to the = at 10, then to the quote at
                // 12, where toml_string reads x.
                char quote = 0;
                for (std::size_t i = 0; i < value.size(); ++i) {
                    char c = value[i];
                    if (quote) {
                        if (quote == '"' && c == '\\')
                            ++i;
                        else if (c == quote)
                            quote = 0;
                        continue;
                    }
                    if (c == '"' || c == '\'') {
                        quote = c;
                        continue;
                    }
                    bool boundary = i == 0 || value[i - 1] == '{' || value[i - 1] == ',' ||
                                    value[i - 1] == ' ' || value[i - 1] == '\t';
                    if (!boundary || value.substr(i, 7) != "command") continue;
                    std::size_t j = i + 7;
                    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
                    if (j < value.size() && value[j] == '=') {
                        ++j;
                        while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
                        if (auto s = toml_string(value.substr(j))) out.push_back(std::move(*s));
                    }
                    break;
                }
            }
        }
        if (nl == std::string_view::npos) break;
    }
    return out;
}

// Compares whole components without touching the disk, so links aren't followed. With home
// /home/u, /home/u/.codex/config.toml becomes ~/.codex/config.toml, the home itself becomes ~, and
// /home/u2/x comes back as it was.
std::string tilde_path(const fs::path& path, const fs::path& home) {
    const auto p = path.lexically_normal();
    const auto h = home.lexically_normal();
    auto pi = p.begin();
    auto hi = h.begin();
    // The empty test allows for a home written with a trailing slash, whose last component is
    // empty.
    for (; hi != h.end() && !hi->empty(); ++hi, ++pi)
        if (pi == p.end() || *pi != *hi) return story_text::lossy_utf8(path.native());
    std::string out = "~";
    for (; pi != p.end(); ++pi)
        if (!pi->empty()) out += "/" + story_text::lossy_utf8(pi->native());
    return out;
}

SidecarStatus status_for(const std::optional<fs::path>& home,
                         const std::optional<fs::path>& helper) {
    SidecarStatus s;
    s.path = helper;
    // Without a home the other fields keep their defaults, and only the helper path is filled in.
    if (!home) return s;
    auto claude = claude_commands_in_file(*home / ".claude.json");
    // Both Claude Code files go into one list, so a match in either makes it Registered.
    for (auto& c : claude_commands_in_file(claude_settings_path(*home))) claude.push_back(c);
    s.claude = classify(claude, helper);
    fs::path codex = codex_home(*home);
    auto toml = read_capped(codex / "config.toml");
    s.codex_config = tilde_path(codex / "config.toml", *home);
    s.codex = classify(toml ? codex_commands(*toml) : std::vector<std::string>{}, helper);
    s.claude_command = command_state(command_path(Agent::Claude, *home, codex));
    s.codex_command = command_state(command_path(Agent::Codex, *home, codex));
    s.hook = hook_state(claude_settings_path(*home), helper);
    s.codex_instructions = instructions_state(codex_instructions_path(codex));
    s.claude_app_present = is_dir(claude_app_dir(*home));
    s.claude_app = classify(claude_commands_in_file(claude_app_config_path(*home)), helper);
    return s;
}

SidecarStatus status(platform::App& app) {
    auto helper = bundled_sidecar(app);
    return status_for(story_seeds::home_dir(), helper);
}

}  // namespace tolm::story_sidecar
