#pragma once
// The fixed expressions of the note redaction passes, compiled once per
// process on first use and then only read, from any thread.
#include "work_notes/pattern.h"

namespace tolm::work_notes::redact {

struct NotePatterns {
    Pattern link;
    Pattern bare_domain_link;
    Pattern whole_bare_link;
    Pattern home_path;
    Pattern path_like_token;
    Pattern names_a_home;
    Pattern absolute_path;
    Pattern relative_code_path;
    // `names_a_home` in two parts whose matches together are its matches:
    // every spelling but the network share, and the share, which gives up on
    // a start as soon as no later start in the same path can match.
    Pattern names_a_home_local;
    Pattern names_a_home_share;
};

struct NormalisePatterns {
    Pattern format_char;
    Pattern single_alnum;
    Pattern percent;
    Pattern letter_run;
    // The runs of `letter_run` that come right after "-", "/" or "\\".
    Pattern letter_run_after_separator;
};

const NotePatterns& note_patterns();
const NormalisePatterns& normalise_patterns();
const Pattern& word_pattern();

}  // namespace tolm::work_notes::redact
