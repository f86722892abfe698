#include "redact/secrets.h"

#include <unicode/utf8.h>

#include <cmath>
#include <string>
#include <unordered_map>

namespace tolm::redact {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A scheme, then "://" as written or JSON-escaped (":\/\/"). Each start
// inside one run of scheme characters reaches the same end, so a start that
// fails skips the rest of the run.
constexpr std::string_view kScheme = R"([a-zA-Z][a-zA-Z0-9+.\-]*+(*SKIP):(?:\\?/){2})";
// A colon that does not open another address: what an address holds is
// looked for only up to the next one, whose own start is tried in its turn,
// so a run of many addresses is searched in one sweep.
constexpr std::string_view kColon = R"(:(?!\\?/\\?/))";
// A query parameter named like a secret, with a value; the name may carry
// the brackets of an array parameter, as written or percent-escaped.
constexpr std::string_view kSecretName =
    R"((?i:(?:password|passwd|pwd|token|access_token|secret|api_key|apikey|key))"
    R"((?:\[[^\]\s&=]*+\]|%5B(?:(?!%5D)[^\s&=])*+%5D)*+)=[^\s&#;])";
// What the walk from an address's start to a secret parameter may cross:
// only what a link holds (the link pass ends a link where this ends), so a
// parameter later in a line of code is not taken for one of the address's.
constexpr std::string_view kAddressChar = R"([^\s?&;:<>"'`)\]])";

std::string url_credentials_pattern() {
    std::string s(kScheme);
    // A user (possibly empty), a colon and the password up to the "@" before
    // the host: slashes, plus signs, colons and escapes included. A colon
    // with digits and a slash after it is a port, and what follows a path.
    s += R"((?:[^\s:/@\\]*+:(?!\d++(?:\\?/|[?#]))(?:[^\s@:]++|)";
    s += kColon;
    s += R"()*+@|)";
    // Or a query parameter named like a secret.
    s += "(?:";
    s += kAddressChar;
    s += "++|";
    s += kColon;
    s += R"(|[?&;](?!)";
    s += kSecretName;
    s += R"())*+[?&;])";
    s += kSecretName;
    // The whole address, to the next blank.
    s += R"()\S*)";
    return s;
}

// A secret parameter wherever it stands: in a link without a scheme, or
// after a character that ends the walk above. The name and its value.
std::string secret_parameter_pattern() {
    // The separator opens the search, which keeps it fast, and is left out
    // of the match.
    std::string s = R"([?&;]\K)";
    s += kSecretName;
    s += R"([^\s&#;<>"'`]*)";
    return s;
}

}  // namespace

const Patterns& patterns() {
    static const Patterns P{
        Pattern("(?s)-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----.*?-----END (?:[A-Z0-9]+ )*PRIVATE "
                "KEY-----"),
        // A failed start inside a run of address characters fails for every
        // later start in that run: skip to its end.
        Pattern(R"([A-Za-z0-9._%+\-]++(*SKIP)@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})"),
        // The user may be empty ("redis://:secret@host"), the password may
        // hold colons, slashes and escapes; "scheme://name@host" without a
        // colon is a user name and stays.
        Pattern(url_credentials_pattern()),
        Pattern(R"(eyJ[A-Za-z0-9_\-]++(*SKIP)\.[A-Za-z0-9_\-]++(*SKIP)\.[A-Za-z0-9_\-]+)"),
        Pattern(R"((?i:sk-[A-Za-z0-9_\-]{16,})"
                R"(|gh[pousr]_[A-Za-z0-9]{20,})"
                R"(|github_pat_[A-Za-z0-9_]{20,})"
                R"(|xox[baprs]-[A-Za-z0-9\-]{10,})"
                R"(|AKIA[A-Z0-9]{16})"
                R"(|AIza[A-Za-z0-9_\-]{35})"
                R"(|Bearer\s+[A-Za-z0-9._\-]{12,}))"),
        Pattern(R"(\b[0-9a-fA-F]{32,}\b)"),
        Pattern("-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----"),
        Pattern("-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----"),
        Pattern(secret_parameter_pattern()),
    };
    return P;
}

bool run_looks_secret(std::string_view run, std::size_t min_bytes) {
    if (run.size() < min_bytes) return false;
    bool digit = false, letter = false;
    for (char c : run) {
        if (c >= '0' && c <= '9') digit = true;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
    }
    if (!digit || !letter) return false;
    std::unordered_map<UChar32, std::size_t> freq;
    std::size_t n = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(run.data());
    const auto len = static_cast<std::int32_t>(run.size());
    std::int32_t i = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        ++freq[c];
        ++n;
    }
    double h = 0;
    for (const auto& [c, k] : freq) {
        double p = static_cast<double>(k) / static_cast<double>(n);
        h -= p * std::log2(p);
    }
    return h >= 3.5;
}

bool looks_high_entropy(std::string_view token) {
    std::size_t b = 0, e = token.size();
    while (b < e && !is_ascii_alnum(token[b])) ++b;
    while (e > b && !is_ascii_alnum(token[e - 1])) --e;
    std::string_view core = token.substr(b, e - b);
    if (!core.empty()) {
        bool plain = true;
        for (char c : core)
            if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '/' && c != '=' &&
                c != '_') {
                plain = false;
                break;
            }
        if (plain && run_looks_secret(core, 20)) return true;
    }
    std::size_t i = 0;
    while (i < token.size()) {
        while (i < token.size() && !is_ascii_alnum(token[i])) ++i;
        std::size_t j = i;
        while (j < token.size() && is_ascii_alnum(token[j])) ++j;
        if (j > i && run_looks_secret(token.substr(i, j - i), 12)) return true;
        i = j;
    }
    return false;
}

}  // namespace tolm::redact
