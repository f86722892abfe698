/*
 * Maps a request path to a bundle entry and prepares the parts of a page that change with each
 * response. A raw path goes through normalize_path() first, and resolve() expects that cleaned,
 * relative form. The text from make_nonce() is meant for both policy_with_nonce() and
 * replace_nonce_placeholder(), since header and page must carry the same value. Nothing is
 * remembered between calls.
 */
#include "platform/assets.h"

#include <array>
#include <cctype>
#include <vector>

#include "platform/random.h"
#include "base/hex.h"

namespace tolm::platform::assets {

namespace {

// Strips spaces and tabs only; a piece made of nothing else becomes empty, which the policy
// splitter then leaves out.
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// Decodes first and splits afterwards, so an escaped slash or dot is judged like a plain one:
// "/a/%2e%2e/b" is refused, and "/css//./x.css" becomes "css/x.css". Decoding happens once, so
// "%252e" ends as the literal text "%2e".
std::optional<std::string> normalize_path(std::string_view raw_path) {
    std::string decoded;
    decoded.reserve(raw_path.size());
    for (std::size_t i = 0; i < raw_path.size(); ++i) {
        char c = raw_path[i];
        // Both digits must be present and valid, as in "%41", where 4 * 16 + 1 gives 65, an "A".
        // Otherwise the percent sign is kept as ordinary text, so "50%" stays as it is.
        if (c == '%' && i + 2 < raw_path.size()) {
            int hi = hex_digit(raw_path[i + 1]);
            int lo = hex_digit(raw_path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                decoded.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        decoded.push_back(c);
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        auto end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        std::string part = decoded.substr(start, end - start);
        if (part.find('\0') != std::string::npos || part.find('\\') != std::string::npos) {
            return std::nullopt;
        }
        // Refused outright and not folded, so even "a/../b", which would stay inside the root,
        // gives nothing.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    // A trailing slash names a folder: keep it so "dir/" finds "dir/index.html".
    if (!out.empty() && !decoded.empty() && decoded.back() == '/') out += '/';
    return out;
}

std::optional<std::string> resolve(std::string_view path,
                                   const std::function<bool(const std::string&)>& exists) {
    std::string p(path);
    while (!p.empty() && p.back() == '/') p.pop_back();
    std::vector<std::string> candidates;
    if (!p.empty()) {
        candidates.push_back(p);
        candidates.push_back(p + ".html");
        candidates.push_back(p + "/index.html");
    }
    // Last resort for a path that matches nothing else, and the sole candidate for an empty path
    // such as the one "/" normalizes to.
    candidates.push_back("index.html");
    for (const auto& c : candidates) {
        if (exists(c)) return c;
    }
    return std::nullopt;
}

std::string policy_with_nonce(std::string_view policy, std::string_view nonce) {
    std::vector<std::string> directives;
    std::size_t start = 0;
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto d = trim(policy.substr(start, end - start));
        if (!d.empty()) directives.push_back(std::move(d));
        start = end + 1;
    }
    const std::string source = "'nonce-" + std::string(nonce) + "'";
    bool found = false;
    for (auto& d : directives) {
        // The whole first word is compared, so "style-src-elem" is not taken for "style-src". With
        // the nonce "abc", "style-src 'self'" becomes "style-src 'self' 'nonce-abc'".
        auto name = d.substr(0, d.find(' '));
        if (name == "style-src") {
            d += " " + source;
            found = true;
        }
    }
    if (!found) directives.push_back("style-src " + source);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

std::string replace_nonce_placeholder(std::string_view body, std::string_view nonce) {
    std::string out;
    out.reserve(body.size());
    std::size_t pos = 0;
    for (;;) {
        auto hit = body.find(kStyleNoncePlaceholder, pos);
        if (hit == std::string_view::npos) {
            out.append(body.substr(pos));
            return out;
        }
        out.append(body.substr(pos, hit - pos));
        out.append(nonce);
        // Continues behind the placeholder in the source text, so an inserted nonce is never
        // searched itself.
        pos = hit + kStyleNoncePlaceholder.size();
    }
}

std::string make_nonce() {
    std::array<unsigned char, 16> bytes{};
    if (!random_bytes(bytes)) {
        // Without randomness no nonce can be trusted: an empty policy source
        // would allow nothing, so inline styles simply stay blocked.
        return "unavailable";
    }
    static constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Packs up to three bytes into 24 bits and cuts them into four 6-bit digits: 4D 61 6E
        // gives "TWFu". Sixteen bytes make five full groups and one byte left over, so the result
        // has 24 characters and ends in "==".
        const unsigned v =
            (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        text += kDigits[(v >> 18) & 63];
        text += kDigits[(v >> 12) & 63];
        text += left > 1 ? kDigits[(v >> 6) & 63] : '=';
        text += left > 2 ? kDigits[v & 63] : '=';
    }
    return text;
}

std::optional<std::string> mime_by_extension(std::string_view path) {
    static const std::array<std::pair<std::string_view, std::string_view>, 16> table{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".md", "text/markdown"},
        {".txt", "text/plain"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
    }};
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: "v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return std::nullopt;
    }
    std::string ext(path.substr(dot));
    // Lowercased so that "LOGO.PNG" matches ".png". The cast matters because tolower is undefined
    // for negative char values.
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& [e, mime] : table) {
        if (e == ext) return std::string(mime);
    }
    return std::nullopt;
}

}  // namespace tolm::platform::assets
