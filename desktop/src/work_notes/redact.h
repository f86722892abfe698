#pragma once
// What the note store needs of the redaction engine: the result of one run
// and the workspace's compiled settings it runs with. The store never looks
// inside the settings; it holds them, copies them and hands them to `run`.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::work_notes::redact {

// A half-open range of a text in UTF-16 code units (the unit the pages use).
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const Span&) const = default;
};

struct Redacted {
    std::string text;
    std::vector<Span> spans;                      // in text order
    std::map<std::string, std::uint32_t> counts;  // category -> replacements
};

// The workspace's compiled word list and redaction settings.
class RedactionConfig {
  public:
    virtual ~RedactionConfig() = default;
    virtual Redacted apply(std::string_view text, const std::filesystem::path* cwd, bool mark,
                           bool spare_bare_links) const = 0;
};

// One redaction run over `text`. `cwd` matters only when the settings keep
// code paths; `mark` gives every replacement a span; `spare_bare_links`
// keeps bare links out of the high-entropy pass.
inline Redacted run(std::string_view text, const RedactionConfig& config,
                    const std::filesystem::path* cwd, bool mark, bool spare_bare_links) {
    return config.apply(text, cwd, mark, spare_bare_links);
}

}  // namespace tolm::work_notes::redact
