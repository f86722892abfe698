#include "work_notes/redact_patterns.h"

#include <string>

namespace tolm::work_notes::redact {

namespace {

constexpr std::string_view kTlds =
    "com|net|org|io|dev|ai|co|gov|edu|info|biz|cloud|tech|us|uk|eu|de|in|me|xyz";

std::string with_tlds(std::string_view before, std::string_view after) {
    std::string s(before);
    s.append(kTlds);
    s.append(after);
    return s;
}

}  // namespace

const NotePatterns& note_patterns() {
    static const NotePatterns P{
        Pattern(R"((?i)\b(?:https?|ftp|ssh|git)://[^\s<>"'`)\]]+|\bwww\.[^\s<>"'`)\]]+)"),
        Pattern(
            with_tlds(R"((?i)\b[a-z0-9][a-z0-9-]*\.(?:[a-z0-9-]+\.)*(?:)", R"()/[^\s<>"'`)\]]*)")),
        Pattern(with_tlds(R"((?i)^[a-z0-9][a-z0-9-]*\.(?:[a-z0-9-]+\.)*(?:)",
                          R"()/[^\s<>"'`()\[\]?=&#]*$)")),
        Pattern(
            R"(~[\w.\-]*/[^\s"'`<>()\[\]{}]*|(?:/Users|/home)/[^/\s]+(?:/[^\s"'`<>()\[\]{}]*)?|)"
            R"((?i:\b[A-Z]:(?:\\{1,2}|/)(?:Users|Documents and Settings)(?:\\{1,2}|/)(?:(?:[^\\/\s"'`<>()\[\]{}]+(?: [^\\/\s"'`<>()\[\]{}]+){0,3}?(?:\\{1,2}|/)){1,12}(?:[^\\/\s"'`<>()\[\]{}]+(?: [^\\/\s"'`<>()\[\]{}]+){0,3}?\.[A-Za-z0-9]{1,8}\b|[^\\/\s"'`<>()\[\]{}]+)?|[^\\/\s"'`<>()\[\]{}]+)))"),
        Pattern(R"([^\s"'`<>()\[\]{}]+)"),
        Pattern(
            R"((?:^|[^A-Za-z0-9_.]|-[A-Za-z]|file://|/System/Volumes/Data)\\?/(?:Users|home)(?:\\?/|\\)[^/\\]|)"
            R"((?:^|[^A-Za-z0-9])-(?:Users|home)-[A-Za-z0-9._]+(?:[-/\\]|$)|)"
            R"((?i:(?:^|[^A-Za-z0-9_.\-]|-[A-Za-z])(?:/private)?/(?:var/(?:tmp|folders)|tmp)(?:/|$))|)"
            R"((?i:(?:^|[^A-Za-z0-9])[A-Za-z]:[\\/]+Users[\\/]+[^\\/])|)"
            R"((?i:(?:^|[^A-Za-z0-9_.\-])/mnt/[a-z]/(?:Users|home)/[^/])|)"
            R"((?i:(?:^|[^A-Za-z0-9_.])\\{2,4}[^\\/\s]+(?:\\{1,2}[^\\/\s]+)*?\\{1,2}(?:Users|home)\\{1,2}[^\\/]))"),
        Pattern(R"(/(?:[\w.\-]+/)+[\w.\-]+)"),
        Pattern(R"(\b(?:[\w.\-]+/)+[\w\-]+\.[A-Za-z0-9]{1,8}\b|\b[\w.\-]+/[\w.\-]+/[\w./\-]+)"),
    };
    return P;
}

const NormalisePatterns& normalise_patterns() {
    static const NormalisePatterns P{
        Pattern(R"(\p{Cf})"),
        Pattern(R"(^[\p{L}\p{N}]$)"),
        Pattern(R"(%([0-9A-Fa-f]{2}))"),
        Pattern(R"([\p{L}\p{M}]+)"),
        Pattern(R"((?<=[-/\\])[\p{L}\p{M}]+)"),
    };
    return P;
}

const Pattern& word_pattern() {
    static const Pattern WORD(R"([\p{L}\p{M}\p{N}]+)");
    return WORD;
}

}  // namespace tolm::work_notes::redact
