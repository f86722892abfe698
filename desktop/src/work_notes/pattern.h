#pragma once
// Regular expressions for the work notes and the redaction engine, on PCRE2:
// UTF with Unicode properties (\d, \s, \w and \b see all of Unicode), JIT,
// "$" only at the very end of the text unless the pattern is multi-line, and
// a match limit so hostile text cannot stall a scan. A pattern is compiled
// once and then only read: any number of threads may match it at the same
// time, each search using match data of its own.
//
// A search that gives up at its limit is told apart from one that found
// nothing: the intake takes it as no match, the redaction engine fails
// closed on it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;

namespace tolm::work_notes {

// Offsets are byte offsets into the searched text.
struct Match {
    // Group 0 is the whole match; a group that took no part has no value.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

    std::size_t start() const { return groups.at(0)->first; }
    std::size_t end() const { return groups.at(0)->second; }
    // The text of group `i`, absent when the group did not take part.
    std::optional<std::string_view> group(std::string_view subject, std::size_t i) const;
};

enum class SearchStatus {
    Found,
    NotFound,
    // The search gave up: match, depth or heap limit, JIT stack, or any other
    // error of the engine. Nothing is known about a match.
    Limit,
};

struct FindResult {
    SearchStatus status = SearchStatus::NotFound;
    Match match;  // Found only
    bool found() const { return status == SearchStatus::Found; }
    bool limited() const { return status == SearchStatus::Limit; }
};

struct FindAllResult {
    std::vector<Match> matches;  // in text order, not overlapping
    bool limited = false;        // a search gave up; `matches` holds those before it
};

// Where every match lies, without its groups.
struct FindSpansResult {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [start, end), in text order
    bool limited = false;  // a search gave up; `spans` holds those before it
};

struct ReplaceResult {
    std::string text;
    std::size_t replaced = 0;
    // A search gave up: the text after the last replacement is kept as it was.
    bool limited = false;
};

class Pattern {
  public:
    // Matches tried per search before it gives up (PCRE2's own default is
    // ten times this).
    static constexpr std::uint32_t kDefaultMatchLimit = 1'000'000;

    // Compiles `pattern` with UTF, UCP, PCRE2_MATCH_INVALID_UTF (invalid
    // sequences in a text never match but do not fail the search) and
    // PCRE2_DOLLAR_ENDONLY, plus `extra_options` (PCRE2 compile options).
    static std::expected<Pattern, std::string> compile(
        std::string_view pattern, std::uint32_t extra_options = 0,
        std::uint32_t match_limit = kDefaultMatchLimit);

    // For the fixed patterns of the program: one that does not compile is a
    // mistake of ours, and aborts with the compiler's message.
    explicit Pattern(std::string_view pattern, std::uint32_t extra_options = 0,
                     std::uint32_t match_limit = kDefaultMatchLimit);

    // The first match starting at or after byte `offset`. Look-behind may see
    // the text before `offset`.
    FindResult find(std::string_view subject, std::size_t offset = 0) const;

    // Every match from `offset` on, left to right, without overlap; an empty
    // match never repeats at the same place.
    FindAllResult find_all(std::string_view subject, std::size_t offset = 0) const;

    // The same matches as `find_all`, only their whole extent.
    FindSpansResult find_spans(std::string_view subject, std::size_t offset = 0) const;

    // True only for a found match: a search that gave up counts as none.
    bool matches(std::string_view subject) const { return find(subject).found(); }

    using Replacer = std::function<std::string(std::string_view subject, const Match&)>;

    // Every match replaced by what `with` gives for it.
    ReplaceResult replace_all(std::string_view subject, const Replacer& with) const;
    // Only the first match replaced.
    ReplaceResult replace_first(std::string_view subject, const Replacer& with) const;
    // Every match replaced by `replacement`, in which "$1" .. "$9" and "${n}"
    // stand for a group's text (empty when it did not take part) and "$$"
    // for a dollar sign.
    ReplaceResult replace_all(std::string_view subject, std::string_view replacement) const;

    std::size_t group_count() const { return group_count_; }

    // The compiled expression itself, for measuring against the bare engine.
    const pcre2_real_code_8* native() const;

    struct Code;

  private:
    Pattern() = default;
    // Calls `on(ovector, pairs)` for each match as `find_all` finds them;
    // false when a search gave up.
    template <class OnMatch>
    bool each_match(std::string_view subject, std::size_t offset, OnMatch&& on) const;
    std::shared_ptr<const Code> code_;
    std::uint32_t match_limit_ = kDefaultMatchLimit;
    std::size_t group_count_ = 0;

    ReplaceResult replace(std::string_view subject, const Replacer& with, bool all) const;
};

// `replacement` with "$n", "${n}" and "$$" filled in from `m`.
std::string expand_groups(std::string_view replacement, std::string_view subject, const Match& m);

}  // namespace tolm::work_notes
