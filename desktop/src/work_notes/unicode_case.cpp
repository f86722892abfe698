/*
 * Case helpers on top of ICU that take and return UTF-8. They use the root locale, so a result
 * doesn't change with the computer's language settings.
 */
#include "work_notes/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tolm::work_notes {

std::string lower_full(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string upper_first(std::string_view text) {
    if (text.empty()) return {};
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    // U8_NEXT leaves c negative when the text starts with ill-formed UTF-8; the bytes then go back
    // unchanged instead of being replaced.
    if (c < 0) return std::string(text);
    icu::UnicodeString first(c);
    first.toUpper(icu::Locale::getRoot());
    std::string out;
    first.toUTF8String(out);
    // i is now the byte length of the first character: for "ßa" it is 2, so "SS" is followed by
    // "a".
    out.append(text.substr(static_cast<std::size_t>(i)));
    return out;
}

bool starts_upper(std::string_view text) {
    if (text.empty()) return false;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE);
}

}  // namespace tolm::work_notes
