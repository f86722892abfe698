#pragma once
// The note redaction engine: every piece of work-note text passes `run`
// before it is stored, shown for review, handed to a coding agent or sent.
// Secrets, tokens, links, home and code paths and the workspace's private
// terms become fixed marks, with counts per category and the ranges the
// member should look at. Running it again on its own output changes nothing
// it wrote itself.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tolm::work_notes::redact {

inline constexpr std::string_view kRedactedMark = "\u2039redacted\u203a";
inline constexpr std::string_view kLinkMark = "[link]";
inline constexpr std::string_view kPathMark = "[path]";
inline constexpr std::string_view kClientMark = "[client]";

// A half-open range of a text in UTF-16 code units (the unit the pages use).
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const Span&) const = default;
};

struct Redacted {
    std::string text;
    std::vector<Span> spans;                      // in text order, never overlapping
    std::map<std::string, std::uint32_t> counts;  // category -> marks written by this run
};

// ---- The workspace's word list as the service sends it ----

struct TermEntry {
    std::string hash;
    std::string action;
    std::optional<std::string> replacement;
};

struct TermsResponse {
    std::string version;
    std::string salt;
    std::uint64_t max_ngram = 0;
    std::vector<TermEntry> terms;
    bool keep_code_paths = false;
};

// Strict reading: every key required, of its own JSON type; `max_ngram` an
// unsigned integer; unknown keys ignored. The error is the reader's text.
std::expected<TermsResponse, std::string> terms_from_json(const nlohmann::ordered_json& value);
std::expected<TermsResponse, std::string> terms_from_json(const nlohmann::json& value);
// The same from JSON text, which also refuses a key given twice in one object.
std::expected<TermsResponse, std::string> parse_terms(std::string_view json_text);

struct Replace {
    std::string text;  // never blank; kept exactly as sent
    bool operator==(const Replace&) const = default;
};
struct Block {
    bool operator==(const Block&) const = default;
};
using TermAction = std::variant<Replace, Block>;

inline constexpr std::string_view kUnknownTermsVersion =
    "This version of tolm can't read your workspace's word list. Update the app.";

// The workspace's compiled word list and redaction settings. Held in memory
// only, never written to disk. `apply` is the engine; the store's suites
// replace it with a small fake where that shows more.
class RedactionConfig {
  public:
    std::unordered_map<std::string, TermAction> terms;  // lowercase digest -> action
    std::string salt;
    std::optional<std::string> home;
    std::uint32_t max_ngram = 1;  // 1 to 4
    bool keep_code_paths = false;

    RedactionConfig() = default;
    RedactionConfig(const RedactionConfig&) = default;
    RedactionConfig& operator=(const RedactionConfig&) = default;
    virtual ~RedactionConfig() = default;

    static std::expected<RedactionConfig, std::string> from_terms(TermsResponse response,
                                                                  std::optional<std::string> home);

    virtual Redacted apply(std::string_view text, const std::filesystem::path* cwd, bool mark,
                           bool spare_bare_links) const;
};

// One redaction run over `text`. `cwd` is the project folder of the text,
// used only when the settings keep code paths; `mark` makes every mark this
// run writes a look-here span ("[client]" always is one); `spare_bare_links`
// keeps bare links out of the high-entropy pass (the later link pass takes
// them); off, they are judged by the entropy test like any other token.
inline Redacted run(std::string_view text, const RedactionConfig& config,
                    const std::filesystem::path* cwd, bool mark, bool spare_bare_links) {
    return config.apply(text, cwd, mark, spare_bare_links);
}

// The engine itself, whatever `apply` a config has.
Redacted run_engine(std::string_view text, const RedactionConfig& config,
                    const std::filesystem::path* cwd, bool mark, bool spare_bare_links);

// The member's home folder as text, read afresh on every call: none when
// unknown, not UTF-8 or shorter than two bytes; trailing separators removed.
std::optional<std::string> home_dir();
// The same rule over a given folder (what `home_dir` applies to the process's).
std::optional<std::string> home_text(const std::optional<std::filesystem::path>& home);

// ---- Normalisation and the helpers the passes recognise with ----
// Offsets are byte offsets on character boundaries.

std::string normalise(std::string_view text);
// `normalise` in two halves: compatibility forms and format characters, then
// percent escapes and look-alike "home" and "Users". The engine looks for
// credentials in addresses between the two, so an escaped password is taken
// as written and never shown decoded.
std::string normalise_characters(std::string_view text);
std::string normalise_escapes(std::string_view text);
std::string ascii_compatibility_forms(std::string_view text);
// One ASCII byte per input character: look-alikes of the letters of "home"
// and "Users" folded, ASCII lowercased, everything else "?".
std::string fold_path_keywords(std::string_view text);
bool is_bare_link(std::string_view token);
bool boundary_before(std::string_view text, std::size_t offset);
std::size_t through_closing_quote(std::string_view text, std::size_t start, std::size_t end);
bool names_own_home(std::string_view text, const RedactionConfig& config);
std::vector<std::pair<std::size_t, std::size_t>> word_ranges(std::string_view text);
// Unicode lowercase of a whole text.
std::string lowercase(std::string_view text);

}  // namespace tolm::work_notes::redact
