#include "platform/bridge_message.h"

#include <openssl/crypto.h>
#include <sys/resource.h>

#include "base/text.h"

namespace tolm::platform::bridge {

namespace {

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        v <<= 4;
        if (c >= '0' && c <= '9') {
            v |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            v |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return v;
}

bool high_surrogate(unsigned u) { return u >= 0xd800 && u <= 0xdbff; }
bool low_surrogate(unsigned u) { return u >= 0xdc00 && u <= 0xdfff; }

}  // namespace

std::expected<std::string, std::string> prepare_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                if (++depth > kMaxDepth)
                    return std::unexpected("invalid args: nested deeper than " +
                                           std::to_string(kMaxDepth) + " levels");
            } else if (c == ']' || c == '}') {
                --depth;
            }
            out.push_back(c);
            continue;
        }
        if (c == '"') {
            in_string = false;
            out.push_back(c);
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        if (text[i + 1] != 'u') {
            // Any other escape is two characters, the escaped one included.
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        auto unit = hex4(text, i + 2);
        if (!unit) {
            out.push_back(c);  // malformed: the parser says so
            continue;
        }
        if (high_surrogate(*unit)) {
            auto next = (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u')
                            ? hex4(text, i + 8)
                            : std::nullopt;
            if (next && low_surrogate(*next)) {
                out.append(text.substr(i, 12));
                i += 11;
                continue;
            }
        }
        if (high_surrogate(*unit) || low_surrogate(*unit)) {
            // A page that cuts text in UTF-16 units leaves half a pair:
            // it becomes the replacement character, as a decoder would make it.
            out.append("\\ufffd");
        } else {
            out.append(text.substr(i, 6));
        }
        i += 5;
    }
    return out;
}

std::expected<Json, std::string> parse_message(std::string_view text) {
    auto prepared = prepare_text(text);
    if (!prepared) return std::unexpected(prepared.error());
    // A page's message is a script object, in which no member name can
    // repeat; a text that repeats one is refused, not read with the last
    // value, as the arguments whose keys are fixed require.
    std::string repeated;
    auto message = story_text::parse_ordered_json_strict(*prepared, 1 << 20, &repeated);
    if (!message && !repeated.empty())
        return std::unexpected("invalid args: duplicate field `" + repeated + "`");
    if (!message) return std::unexpected(std::string("the message could not be read"));
    return std::move(*message);
}

bool carries_key(const Json& message, std::string_view key) {
    if (!message.is_object()) return false;
    auto it = message.find("key");
    if (it == message.end() || !it->is_string()) return false;
    const auto& sent = it->get_ref<const std::string&>();
    return sent.size() == key.size() && CRYPTO_memcmp(sent.data(), key.data(), sent.size()) == 0;
}

std::optional<std::size_t> message_budget_for(std::optional<std::uint64_t> limit) {
    if (!limit) return std::nullopt;
    // Room for the message's own framing and the memory file's rounding up
    // to whole pages; a message under a few KiB never takes a file at all.
    constexpr std::uint64_t kSlack = 16 * 1024;
    constexpr std::size_t kInline = 2 * 1024;
    if (*limit < kSlack + kInline) return kInline;
    return static_cast<std::size_t>(*limit - kSlack);
}

std::optional<std::size_t> message_budget() {
    static const std::optional<std::size_t> budget = [] {
        struct rlimit rl {};
        if (::getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
            return message_budget_for(std::nullopt);
        return message_budget_for(static_cast<std::uint64_t>(rl.rlim_cur));
    }();
    return budget;
}

bool fits(std::string_view text, std::optional<std::size_t> budget) {
    if (!budget) return true;
    bool narrow = true;
    for (std::size_t i = 0; i < text.size() && narrow; ++i) {
        // Only U+0000..U+00FF fit one byte: their UTF-8 starts below 0xC4.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xc4) narrow = false;
    }
    // A text of wide characters takes at most two bytes per UTF-8 byte.
    return (narrow ? text.size() : text.size() * 2) <= *budget;
}

}  // namespace tolm::platform::bridge
