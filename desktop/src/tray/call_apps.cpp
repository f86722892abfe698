/*
 * Recognises call apps by their application id, words the notices about ending or switching calls,
 * and opens call links. A raw id is trimmed, mapped from alias to main app, stripped of its helper
 * suffix and then looked up in one fixed table. A link is first checked as joinable, then turned
 * into a list of targets that are tried in order until one opens. The link code splits the address
 * strictly and builds Zoom and Teams app links from the parts it accepts.
 */
#include "tray/call_apps.h"

#include <algorithm>
#include <cctype>

#include "platform/opener.h"
#include "base/text.h"
#include "tray/tray_menu.h"

namespace tolm::call_apps {

// Needs a `CallDetection` to be registered with the app beforehand, since the result is
// dereferenced straight away.
CallDetection& call_detection(platform::App& app) { return *app.managed<CallDetection>(); }

std::string_view kind_name(CallKind kind) {
    switch (kind) {
        case CallKind::Meeting:
            return "meeting";
        case CallKind::Huddle:
            return "huddle";
        case CallKind::Call:
            return "call";
        case CallKind::Browser:
            return "browser";
    }
    // Reached only by a value outside the enumerators. With no `default` in the switch, compilers
    // can still warn when a new kind is left out.
    return "meeting";
}

const std::vector<CallApp>& list_call_apps() {
    using K = CallKind;
    // Built once, on the first call, and shared from then on. Ids are compared whole, so the
    // installed Google Meet ids that begin with a browser's id match their own rows as meetings
    // and not the browser's. Several ids may share one display name.
    static const std::vector<CallApp> kApps = {
        {"us.zoom.xos", "Zoom", K::Meeting},
        {"com.tinyspeck.slackmacgap", "Slack", K::Huddle},
        {"com.microsoft.teams2", "Microsoft Teams", K::Meeting},
        {"com.microsoft.teams", "Microsoft Teams", K::Meeting},
        {"com.cisco.webexmeetingsapp", "Webex", K::Meeting},
        {"com.webex.meetingmanager", "Webex", K::Meeting},
        {"com.apple.FaceTime", "FaceTime", K::Call},
        {"net.whatsapp.WhatsApp", "WhatsApp", K::Call},
        {"com.apple.mobilephone", "Phone", K::Call},
        {"com.amazon.Amazon-Chime", "Amazon Chime", K::Meeting},
        {"com.logmein.goto", "GoTo", K::Meeting},
        {"com.logmein.GoToMeeting", "GoTo Meeting", K::Meeting},
        {"com.bluejeansnet.Blue", "BlueJeans", K::Meeting},
        {"co.teamport.around", "Around", K::Meeting},
        {"com.hnc.Discord", "Discord", K::Meeting},
        {"app.tuple.app", "Tuple", K::Meeting},
        {"com.gather.Gather", "Gather", K::Meeting},
        {"com.gather.GatherV2", "Gather", K::Meeting},
        {"inc.wonder.roam", "Roam", K::Meeting},
        {"com.electron.dialpad", "Dialpad", K::Call},
        {"com.electron.uberconference", "Dialpad Meetings", K::Meeting},
        {"com.ringcentral.glip", "RingCentral", K::Meeting},
        {"io.aircall.phone", "Aircall", K::Call},
        {"com.larksuite.larkApp", "Lark", K::Meeting},
        {"com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan", "Google Meet", K::Meeting},
        {"com.google.Chrome.beta.app.kjgfgldnnfoeklkmfkjfagphfepbbdan", "Google Meet", K::Meeting},
        {"company.thebrowser.dia.app.kjgfgldnnfoeklkmfkjfagphfepbbdan", "Google Meet", K::Meeting},
        {"com.microsoft.edgemac.app.kjgfgldnnfoeklkmfkjfagphfepbbdan", "Google Meet", K::Meeting},
        {"com.brave.Browser.app.kjgfgldnnfoeklkmfkjfagphfepbbdan", "Google Meet", K::Meeting},
        {"com.google.Chrome", "Chrome", K::Browser},
        {"com.google.Chrome.beta", "Chrome Beta", K::Browser},
        {"company.thebrowser.Browser", "Arc", K::Browser},
        {"company.thebrowser.dia", "Dia", K::Browser},
        {"com.apple.Safari", "Safari", K::Browser},
        {"com.microsoft.edgemac", "Microsoft Edge", K::Browser},
        {"com.brave.Browser", "Brave", K::Browser},
        {"org.mozilla.firefox", "Firefox", K::Browser},
        {"com.operasoftware.Opera", "Opera", K::Browser},
        {"com.vivaldi.Vivaldi", "Vivaldi", K::Browser},
        {"com.google.Chrome.canary", "Chrome Canary", K::Browser},
        {"org.chromium.Chromium", "Chromium", K::Browser},
        {"com.microsoft.edgemac.Beta", "Microsoft Edge Beta", K::Browser},
        {"com.microsoft.edgemac.Dev", "Microsoft Edge Dev", K::Browser},
        {"org.mozilla.firefoxdeveloperedition", "Firefox Developer Edition", K::Browser},
        {"org.mozilla.nightly", "Firefox Nightly", K::Browser},
        {"com.apple.SafariTechnologyPreview", "Safari Technology Preview", K::Browser},
        {"com.duckduckgo.macos.browser", "DuckDuckGo", K::Browser},
        {"app.zen-browser.zen", "Zen", K::Browser},
        {"com.kagi.kagimacOS", "Orion", K::Browser},
    };
    return kApps;
}

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // The cast matters: passing a negative `char` to `std::tolower` is undefined, and bytes above
    // 0x7F are negative where `char` is signed.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

// Returns a copy of the matching row, or nothing for an unknown or blank id. Case is ignored
// throughout.
std::optional<CallApp> call_app(std::string_view raw) {
    // The right-hand ids must exist in the table above, or the alias leads to no app. Aliases
    // don't chain: the search stops at the first match.
    static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
        {"us.zoom.ZoomHybridConf", "us.zoom.xos"},
        {"us.zoom.ZoomPhone", "us.zoom.xos"},
        {"us.zoom.caphost", "us.zoom.xos"},
        {"com.microsoft.teams2.modulehost", "com.microsoft.teams2"},
        {"Cisco-Systems.Spark", "com.cisco.webexmeetingsapp"},
        {"com.apple.avconferenced", "com.apple.FaceTime"},
        {"com.apple.WebKit.GPU", "com.apple.Safari"},
        {"io.aircall.workspace", "io.aircall.phone"},
        {"net.whatsapp.WhatsApp.ServiceExtension", "net.whatsapp.WhatsApp"},
    };
    std::string_view id = story_text::trim(raw);
    for (const auto& [alias, row] : kAliases) {
        if (iequals(id, alias)) {
            id = row;
            break;
        }
    }
    // Lowercasing keeps the length, so a position found here is also valid in `id`.
    const std::string lower = ascii_lower(id);
    if (auto at = lower.find(".helper"); at != std::string::npos) {
        const std::size_t after = at + 7;
        // The suffix must end there or be followed by a dot or a space.
        // "com.google.Chrome.helper.renderer" is cut at 17 to "com.google.Chrome", whereas
        // ".helpers" is not taken for a helper.
        if (after == lower.size() || lower[after] == '.' || lower[after] == ' ')
            id = id.substr(0, at);
    }
    if (id.empty()) return std::nullopt;
    for (const CallApp& app : list_call_apps()) {
        if (iequals(app.id, id)) return app;
    }
    return std::nullopt;
}

// `absent` picks the wording for silence over the one for an ended call. The 15 minutes are fixed
// text, so they don't follow from `seconds`, which is only the countdown.
Texts call_ended_texts(std::uint32_t seconds, bool absent) {
    const std::string s = std::to_string(seconds);
    if (absent)
        return {"Still recording?",
                "Nothing has been said for 15 minutes. Tolm will finish your notes in " + s +
                    " seconds."};
    return {"Call ended", "Tolm will finish your notes in " + s + " seconds."};
}

Texts call_switching_texts(std::uint32_t seconds, std::string_view title) {
    // Trimmed first, so a title of blanks counts as empty and gets the general wording below. Long
    // titles are clipped to keep the notice short.
    const std::string t = story_text::clip_chars(story_text::trim(title), 120);
    const std::string what = t.empty() ? std::string("the next meeting") : t;
    return {"Moved to your next meeting?", "Tolm will save these notes and start on " + what +
                                               " in " + std::to_string(seconds) + " seconds."};
}

// A blank title switches to wording that names no notes, as the sentence would otherwise begin
// with nothing.
Texts switch_failed_texts(std::string_view saved_title) {
    const std::string t(story_text::trim(saved_title));
    if (t.empty())
        return {"Couldn't save your notes",
                "Your notes are still open in Tolm, so nothing new started."};
    return {"Couldn't save your notes", t + " is still open in Tolm, so nothing new started."};
}

namespace call_link {

namespace {

struct Url {
    std::string scheme, host, path, query;
};

bool is_domain_name(std::string_view host) {
    // 253 characters is the longest a DNS name can be in text form.
    if (host.empty() || host.size() > 253) return false;
    bool any_alpha = false;
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) any_alpha = true;
        if (!std::isalnum(u) && c != '-' && c != '.') return false;
    }
    // Dotted numbers are an address, not a name.
    return any_alpha;
}

std::optional<Url> parse(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    Url u;
    u.scheme = ascii_lower(url.substr(0, colon));
    if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    // The host part may end at any of the three marks, so an address with a query but no path is
    // split correctly too.
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // With a user part, the text before the `@` could be mistaken for the host, so such addresses
    // are refused whole.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    if (auto port = authority.rfind(':'); port != std::string_view::npos)
        authority = authority.substr(0, port);
    u.host = ascii_lower(authority);
    if (!is_domain_name(u.host)) return std::nullopt;
    // The fragment goes before the query is looked for; otherwise a `?` inside the fragment would
    // start a query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto q = rest.find('?');
    u.path = std::string(rest.substr(0, q));
    if (u.path.empty()) u.path = "/";
    if (q != std::string_view::npos) u.query = std::string(rest.substr(q + 1));
    return u;
}

// Encodes for a form-style query: a space becomes `+` and other special bytes become two hex
// digits, so "a b/" turns into "a+b%2F". It works byte by byte, so a multi-byte character yields
// several escapes.
std::string form_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

std::string form_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign. The loop's own step and the 2 below skip
            // all three characters; an incomplete escape such as a final "%" falls through and is
            // kept as it stands.
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<std::string> zoom_link(const Url& u) {
    std::vector<std::string_view> segs;
    std::string_view p = u.path;
    while (!p.empty()) {
        // Repeated slashes are skipped, so no segment is ever empty. The segments are views into
        // `u.path` and need `u` to stay alive.
        if (p.front() == '/') {
            p.remove_prefix(1);
            continue;
        }
        auto slash = p.find('/');
        segs.push_back(p.substr(0, slash));
        p = slash == std::string_view::npos ? std::string_view() : p.substr(slash);
    }
    if (segs.size() < 2 || (segs[0] != "j" && segs[0] != "w")) return std::nullopt;
    const auto num = segs[1];
    // The number stays text and is never converted, so twenty digits can't overflow anything.
    if (num.empty() || num.size() > 20 ||
        !std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::string out = "zoommtg://" + u.host + "/join?action=join&confno=" + std::string(num);
    std::string_view q = u.query;
    while (!q.empty()) {
        auto amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        // Decoded and then encoded again, so an escaped `&` in a value comes out escaped and can't
        // split the new query. Other parameters are dropped.
        const std::string key = form_decode(pair.substr(0, eq));
        const std::string value = form_decode(pair.substr(eq + 1));
        if ((key == "pwd" || key == "tk") && !value.empty())
            out += "&" + key + "=" + form_encode(value);
    }
    return out;
}

}  // namespace

// Expects a lowercase host, which `parse` provides. The dot in the suffix keeps "notzoom.us" out,
// and the length test demands something before that dot.
bool is_zoom_host(std::string_view host) {
    return host == "zoom.us" || (host.size() > 8 && host.ends_with(".zoom.us"));
}

std::optional<std::string> native_link(std::string_view url) {
    auto u = parse(url);
    if (!u) return std::nullopt;
    if (is_zoom_host(u->host)) return zoom_link(*u);
    // Path and query are passed on without decoding, so the Teams link keeps its escapes exactly
    // as they came.
    if (u->host == "teams.microsoft.com" && u->path.starts_with("/l/meetup-join/"))
        return "msteams:" + u->path + (u->query.empty() ? "" : "?" + u->query);
    return std::nullopt;
}

bool has_handler(std::string_view) { return false; }

// The address as given is always last in the list, so there is at least one target; a native link
// would go before it only when `has_handler` accepts it.
std::vector<std::string> open_targets(std::string_view url) {
    std::vector<std::string> targets;
    if (auto native = native_link(url); native && has_handler(*native)) targets.push_back(*native);
    targets.emplace_back(url);
    return targets;
}

}  // namespace call_link

// Links that aren't joinable are refused before `open` is called. The first target that opens ends
// the loop; if all fail, the caller gets the error of the last one tried.
std::expected<void, std::string> open_call_url_with(std::string_view url, const Opener& open) {
    if (!tray_menu::joinable(url)) return std::unexpected(std::string("not a call link"));
    std::string error = "nothing to open";
    for (const std::string& target : call_link::open_targets(url)) {
        auto opened = open(target);
        if (opened) return {};
        error = opened.error();
    }
    return std::unexpected(error);
}

// Supplies the platform's opener; the check and the order of attempts stay in
// `open_call_url_with`.
std::expected<void, std::string> open_call_url(std::string_view url) {
    return open_call_url_with(url,
                              [](const std::string& u) { return platform::opener::open_url(u); });
}

}  // namespace tolm::call_apps
