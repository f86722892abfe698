// The updater's decisions that need no network and no files: state names,
// the tray row, version order, the manifest and the status payload.
#include <unistd.h>

#include <cctype>
#include <charconv>

#include "base/text.h"
#include "updater/updater.h"

namespace tolm::updater {

// These strings go out as the "state" field of status_payload, so whoever reads that event depends
// on their spelling.
std::string_view state_name(UpdateState::Kind kind) {
    using K = UpdateState::Kind;
    // With no default case, compilers that check enum switches can warn when a new kind is missing
    // here. The return after the switch covers values outside the enum.
    switch (kind) {
        case K::Idle:
            return "idle";
        case K::Checking:
            return "checking";
        case K::UpToDate:
            return "up_to_date";
        case K::Available:
            return "available";
        case K::Downloading:
            return "downloading";
        case K::Ready:
            return "ready";
        case K::Unsupported:
            return "unsupported";
    }
    return "idle";
}

TrayItem tray_item(const UpdateState& state) {
    using K = UpdateState::Kind;
    switch (state.kind) {
        // The two states with work under way show a disabled row, so a click cannot start a second
        // check from it.
        case K::Checking:
            return {"Checking for updates\u2026", "check_updates", false};
        case K::Available:
            return {"Install Tolm " + state.version + "\u2026", "install_update", true};
        case K::Downloading:
            return {"Downloading update\u2026", "check_updates", false};
        case K::Ready:
            return {"Restart to update to " + state.version, "restart_to_update", true};
        // Idle, UpToDate and Unsupported all land here and offer a check.
        default:
            return {"Check for updates", "check_updates", true};
    }
}

std::vector<TrayItem> tray_items(const UpdateState& state) {
    std::vector<TrayItem> items;
    // UpToDate gives two rows, the disabled note and then an enabled "Check for updates" from
    // tray_item's default case.
    if (state.kind == UpdateState::Kind::UpToDate)
        items.push_back({"Up to date", "update_status", false});
    items.push_back(tray_item(state));
    return items;
}

// Removes every leading v of either case, so "v1.4.0" and "V1.4.0" both become "1.4.0".
std::string strip_v(std::string_view text) {
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    return std::string(text);
}

namespace {

// Accepts "0" and "10" but not "" or "01". from_chars reports a number too big for 64 bits as an
// error, and the end check turns down trailing characters as in "3x". The out value counts only
// when this returns true.
bool numeric_identifier(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// Checks a dot-separated list of letters, digits and hyphens. With pre set, a purely numeric part
// may not start with a zero: "rc.01" fails, while "rc.0" and "rc.0a" pass. compare_versions relies
// on this when it orders numbers by length.
bool identifiers_ok(std::string_view s, bool pre) {
    if (s.empty()) return false;
    std::size_t start = 0;
    // The bound includes s.size() so that a trailing dot, as in "rc.", gets one more round and
    // fails on its empty last part.
    while (start <= s.size()) {
        auto dot = s.find('.', start);
        auto id =
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    // The build part must go first, since it may hold hyphens: in "1.2.3+a-b" the dash would
    // otherwise be taken for the start of a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!identifiers_ok(text.substr(plus + 1), false)) return std::nullopt;
        text = text.substr(0, plus);  // build metadata never orders releases
    }
    Version v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!identifiers_ok(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        if (!numeric_identifier(text.substr(0, dot), *parts[i])) return std::nullopt;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return v;
}

// Returns -1, 0 or 1 for a before, equal to or after b. The three numbers decide first, and the
// pre-release text counts only when they are equal.
int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre == b.pre) return 0;
    // A release comes after its own pre-releases, so 1.2.0 is newer than 1.2.0-rc.1.
    if (a.pre.empty()) return 1;
    if (b.pre.empty()) return -1;
    std::string_view x = a.pre, y = b.pre;
    while (true) {
        if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
        auto dx = x.find('.'), dy = y.find('.');
        auto ix = x.substr(0, dx), iy = y.substr(0, dy);
        x = dx == std::string_view::npos ? std::string_view() : x.substr(dx + 1);
        y = dy == std::string_view::npos ? std::string_view() : y.substr(dy + 1);
        // When one side ends after an equal part, the shorter one is older: "rc" comes before
        // "rc.1".
        if (dx == std::string_view::npos && dy != std::string_view::npos && ix == iy) return -1;
        if (dy == std::string_view::npos && dx != std::string_view::npos && ix == iy) return 1;
        const bool nx = all_digits(ix), ny = all_digits(iy);
        if (nx && ny) {
            // Without leading zeros a longer digit string is the larger number, so 9 comes before
            // 10. Equal lengths compare correctly as text, and no length can overflow.
            if (ix.size() != iy.size()) return ix.size() < iy.size() ? -1 : 1;
            if (ix != iy) return ix < iy ? -1 : 1;
        } else if (nx != ny) {
            // A numeric part orders before one with letters, so "1" comes before "beta".
            return nx ? -1 : 1;
        } else if (ix != iy) {
            return ix < iy ? -1 : 1;
        }
        if (x.empty() && y.empty()) return 0;
    }
}

namespace {

// Checks the layout of a date-time such as 2030-01-02T03:04:05Z, with an optional fraction and
// either Z or an offset. The value itself is not kept.
bool rfc3339(std::string_view s) {
    auto digits = [&s](std::size_t at, std::size_t n) {
        if (at + n > s.size()) return false;
        for (std::size_t i = at; i < at + n; ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        return true;
    };
    // The length test must stand before the indexed reads, which go up to position 16. The
    // shortest accepted text has 20 characters.
    if (!digits(0, 4) || s.size() < 20 || s[4] != '-' || !digits(5, 2) || s[7] != '-' ||
        !digits(8, 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2) ||
        s[13] != ':' || !digits(14, 2) || s[16] != ':' || !digits(17, 2))
        return false;
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return false;
    }
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
    // An offset such as +02:00 takes exactly 6 characters and must end the text.
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        return i + 6 == s.size() && digits(i + 1, 2) && s[i + 3] == ':' && digits(i + 4, 2);
    return false;
}

#if defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "x86_64";
#endif

}  // namespace

// Takes two layouts: one with a "platforms" object holding an entry per platform, and a flat one
// with url and signature at the top level. Any unfit field fails the whole manifest with a
// message. The signature is only carried along here, not verified.
std::expected<Release, std::string> parse_manifest(std::string_view body) {
    auto parsed = story_text::parse_json(body, 64);
    if (!parsed || !parsed->is_object())
        return std::unexpected(std::string("the feed is not a release manifest"));
    const auto& m = *parsed;
    // A missing key and a value that is not a string both give nullopt, so the callers treat them
    // alike.
    auto text = [](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text(m, "version");
    if (!version) return std::unexpected(std::string("the manifest has no version"));
    Release r;
    // Stripped before parsing, so the stored version has no v, while the error message below
    // quotes the text as the feed gave it.
    r.version = strip_v(*version);
    if (!parse_version(r.version))
        return std::unexpected("the manifest's version is not a version: " + *version);
    if (auto it = m.find("notes"); it != m.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected(std::string("the manifest's notes are not text"));
        r.notes = it->get<std::string>();
    }
    // Checked but not stored: a bad date rejects the manifest, while a missing or null one is
    // accepted.
    if (auto it = m.find("pub_date"); it != m.end() && !it->is_null()) {
        if (!it->is_string() || !rfc3339(it->get<std::string>()))
            return std::unexpected(std::string("the manifest's pub_date is not a date-time"));
    }
    const nlohmann::json* entry = nullptr;
    if (auto it = m.find("platforms"); it != m.end()) {
        if (!it->is_object())
            return std::unexpected(std::string("the manifest's platforms are not an object"));
        // The order is the preference. On aarch64 "linux-aarch64-appimage" wins over
        // "linux-aarch64" when both are present.
        const std::string keys[] = {std::string("linux-") + kArch + "-appimage",
                                    std::string("linux-") + kArch};
        for (const auto& key : keys) {
            if (auto p = it->find(key); p != it->end()) {
                entry = &*p;
                break;
            }
        }
        if (entry == nullptr)
            return std::unexpected(std::string("the manifest has no entry for this platform"));
        if (!entry->is_object())
            return std::unexpected(std::string("the manifest's platform entry is not an object"));
    } else {
        // The pointer refers into the parsed document, which lives until the function returns.
        entry = &m;
    }
    auto url = text(*entry, "url");
    auto signature = text(*entry, "signature");
    if (!url || !signature)
        return std::unexpected(std::string("the manifest has no url or signature"));
    if (!url->starts_with("https://"))
        return std::unexpected("the payload is not served over https: " + *url);
    r.url = *url;
    r.signature = *signature;
    return r;
}

// Builds the body of the update-status event. The keys keep the order they are added in. "version"
// is left out when the state has none, while "error" and "notes" are always present and null when
// empty.
nlohmann::ordered_json status_payload(
    const UpdateState& state, std::string_view current_version, bool manual,
    const std::optional<std::string>& error,
    const std::optional<std::pair<std::string, std::optional<std::string>>>& notes_slot) {
    nlohmann::ordered_json p;
    p["state"] = std::string(state_name(state.kind));
    if (state.has_version()) p["version"] = state.version;
    p["current_version"] = std::string(current_version);
    p["manual"] = manual;
    p["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json notes = nullptr;
    // The notes slot is tagged with the version it was filled for. Notes held for 1.3.0 are not
    // shown beside a state for 1.4.0, and blank notes count as none.
    if (state.has_version() && notes_slot && notes_slot->first == state.version &&
        notes_slot->second && !story_text::trim(*notes_slot->second).empty()) {
        notes = story_text::clip_chars(*notes_slot->second, 4000);
    }
    p["notes"] = notes;
    return p;
}

// Asks for write access to both the file and its folder, because swap_image refuses an image the
// member may not write and the rename needs the folder. A bare file name has no parent path and
// gives false.
bool can_swap_without_password(const std::filesystem::path& image) {
    if (!image.has_parent_path()) return false;
    return ::access(image.c_str(), W_OK) == 0 && ::access(image.parent_path().c_str(), W_OK) == 0;
}

// Only a denied install gets advice the member can act on. Other failures share one fixed text,
// and the detail in the error is left out of it.
std::string install_error_message(const InstallError& error, std::string_view service_host) {
    if (error.kind == InstallErrorKind::PermissionDenied)
        return "tolm couldn\u2019t replace its own files to update. Download the new version "
               "from " +
               std::string(service_host) + ", or ask your IT team to install it.";
    return kInstallFailed;
}

}  // namespace tolm::updater
