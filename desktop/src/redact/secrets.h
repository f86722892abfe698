#pragma once
// Detectors of secrets and personal data shared by every redaction path: the
// six patterns and the token entropy test. Nothing here replaces anything;
// each caller chooses its own mark and order.
#include <cstddef>
#include <string_view>

#include "work_notes/pattern.h"

namespace tolm::redact {

using work_notes::Pattern;

// Each field is named by the redaction category it serves.
struct Patterns {
    Pattern private_key;
    Pattern email;
    Pattern url_credentials;
    Pattern jwt;
    Pattern provider_token;
    Pattern long_hex;
    // The opening and closing armour lines of a private-key block, for a
    // scan that finds the same blocks as `private_key` in one pass: a lazy
    // match across lines restarts at every opening line and goes quadratic
    // on text with many openings and no closing.
    Pattern private_key_begin;
    Pattern private_key_end;
    // A query parameter named like a secret, with its value, wherever it
    // stands: `url_credentials` takes only those inside an address with a
    // scheme.
    Pattern secret_parameter;
};

// The shared set, compiled on first use; later calls and threads reuse it.
const Patterns& patterns();

// True when the run is at least `min_bytes` long, holds an ASCII digit and
// an ASCII letter, and its characters carry at least 3.5 bits of entropy.
bool run_looks_secret(std::string_view run, std::size_t min_bytes);

// True when the token, or a piece of it, looks machine-generated.
bool looks_high_entropy(std::string_view token);

}  // namespace tolm::redact
