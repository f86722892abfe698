#pragma once
// Recognises transcript lines that are only a bracketed sound description,
// such as "(music)" or "[BLANK_AUDIO]", which speech recognisers emit for
// stretches without words.
#include <string_view>

namespace tolm::rozizur_areri::segments {

// True when `text` is a noise marker: one bracketed group of at most four
// words and 40 bytes whose last word names a sound (laughter, music, ...).
bool is_noise_marker(std::string_view text);

}  // namespace tolm::rozizur_areri::segments
