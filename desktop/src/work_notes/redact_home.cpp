/*
 * Hands out the home folder text from story_seeds only if it is valid UTF-8, trimming it before
 * the length test so that a HOME of slashes yields nothing.
 */
#include "work_notes/redact_home.h"

#include "story/story_seeds.h"
#include "story/story_text.h"

namespace tolm::work_notes::redact {

std::optional<std::string> home_dir() {
    auto home = story_seeds::home_dir();
    if (!home) return std::nullopt;
    std::string text = home->native();
    if (!story_text::is_valid_utf8(text)) return std::nullopt;
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    if (story_text::char_count(text) <= 1) return std::nullopt;
    return text;
}

}  // namespace tolm::work_notes::redact
