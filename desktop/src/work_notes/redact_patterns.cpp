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

// Text naming a home or a temporary folder: every spelling but a network
// share, then the share.
constexpr std::string_view kHomeLocal =
    R"((?:^|[^A-Za-z0-9_.]|-[A-Za-z]|file://|/System/Volumes/Data)\\?/(?:Users|home)(?:\\?/|\\)[^/\\]|)"
    R"((?:^|[^A-Za-z0-9])-(?:Users|home)-[A-Za-z0-9._]+(?:[-/\\]|$)|)"
    R"((?i:(?:^|[^A-Za-z0-9_.\-]|-[A-Za-z])(?:/private)?/(?:var/(?:tmp|folders)|tmp)(?:/|$))|)"
    R"((?i:(?:^|[^A-Za-z0-9])[A-Za-z]:[\\/]+Users[\\/]+[^\\/])|)"
    R"((?i:(?:^|[^A-Za-z0-9_.\-])/mnt/[a-z]/(?:Users|home)/[^/]))";
constexpr std::string_view kHomeShare =
    R"((?i:(?:^|[^A-Za-z0-9_.])\\{2,4}[^\\/\s]+(?:\\{1,2}[^\\/\s]+)*?\\{1,2}(?:Users|home)\\{1,2}[^\\/]))";

}  // namespace

const NotePatterns& note_patterns() {
    static const NotePatterns P{
        Pattern(R"((?i)\b(?:https?|ftp|ssh|git)://[^\s<>"'`)\]]+|\bwww\.[^\s<>"'`)\]]+)"),
        // Every start inside one name, or one chain of dotted names, reaches
        // the same end: a start that fails there skips to it, so a long run
        // is searched in one sweep.
        Pattern(with_tlds(R"((?i)\b[a-z0-9][a-z0-9-]*+(*SKIP)\.(?:[a-z0-9-]++\.)*+(*SKIP)(?:)",
                          R"()/[^\s<>"'`)\]]*)")),
        Pattern(with_tlds(R"((?i)^[a-z0-9][a-z0-9-]*\.(?:[a-z0-9-]+\.)*(?:)",
                          R"()/[^\s<>"'`()\[\]?=&#]*$)")),
        Pattern(
            R"(~[\w.\-]*/[^\s"'`<>()\[\]{}]*|(?:/Users|/home)/[^/\s]+(?:/[^\s"'`<>()\[\]{}]*)?|)"
            R"((?i:\b[A-Z]:(?:\\{1,2}|/)(?:Users|Documents and Settings)(?:\\{1,2}|/)(?:(?:[^\\/\s"'`<>()\[\]{}]+(?: [^\\/\s"'`<>()\[\]{}]+){0,3}?(?:\\{1,2}|/)){1,12}(?:[^\\/\s"'`<>()\[\]{}]+(?: [^\\/\s"'`<>()\[\]{}]+){0,3}?\.[A-Za-z0-9]{1,8}\b|[^\\/\s"'`<>()\[\]{}]+)?|[^\\/\s"'`<>()\[\]{}]+)))"),
        Pattern(R"([^\s"'`<>()\[\]{}]+)"),
        Pattern(std::string(kHomeLocal) + "|" + std::string(kHomeShare)),
        Pattern(R"(/(?:[\w.\-]+/)+[\w.\-]+)"),
        // Both branches open with a name and a solidus; a start inside that
        // name that fails fails for the whole name.
        Pattern(
            R"(\b[\w.\-]++(*SKIP)/(?:(?:[\w.\-]+/)*[\w\-]+\.[A-Za-z0-9]{1,8}\b|[\w.\-]+/[\w./\-]+))"),
        Pattern(kHomeLocal),
        // The share's folders are walked once, stopping before the first one
        // named Users or home.
        Pattern(
            R"((?i:(?:^|[^A-Za-z0-9_.])\\{2,4}[^\\/\s]++(?:\\{1,2}(?!(?:Users|home)\\{1,2}[^\\/])[^\\/\s]++)*+(*SKIP)\\{1,2}(?:Users|home)\\{1,2}[^\\/]))"),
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
