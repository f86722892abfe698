// Runs PCRE2 behind Pattern: compiling yields a read-only code object that copies of a Pattern
// share, and searching works in state kept per thread. Every search passes through search_raw,
// which turns PCRE2's return codes into found, not found or limit. find makes one such call, while
// each_match repeats it along the text and feeds find_all and find_spans. The replace functions
// collect matches first, then build the new text from the gaps between them. The ovector handed
// out by search_raw holds only until the thread's next search, so callers copy from it at once.
// The width macro must precede pcre2.h, which uses it to choose the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "work_notes/pattern.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace tolm::work_notes {

struct Pattern::Code {
    pcre2_code* code = nullptr;
    // The JIT compiled it: searches take the JIT's own entry, which skips
    // the interpreter's checks of the arguments.
    bool jit = false;
    // Runs when the last Pattern sharing this object is gone; it frees the JIT's machine code too,
    // and a null code is accepted.
    ~Code() { pcre2_code_free(code); }
};

namespace {

// Each thread keeps one match context, one JIT stack and one block of match
// data, grown to the most groups any pattern asked of it. Every search sets
// its own pattern's limit on the context and copies what it found out of the
// match data before the next search, so patterns never share match state.
struct ThreadMatchState {
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    pcre2_match_data* data = nullptr;
    // Pairs that `data` has room for, 0 while there is no block.
    std::uint32_t pairs = 0;
    ThreadMatchState() {
        context = pcre2_match_context_create(nullptr);
        // A deep pattern on a long text needs more than the 32 KiB PCRE2 takes
        // from the machine stack by default; running out counts as the limit.
        jit_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        // With a null callback PCRE2 takes the third argument as the stack itself. If the stack
        // could not be made, the context still works with the default one.
        if (context && jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
    ~ThreadMatchState() {
        pcre2_match_data_free(data);
        pcre2_jit_stack_free(jit_stack);
        pcre2_match_context_free(context);
    }
    // A copy would free the same three PCRE2 objects a second time.
    ThreadMatchState(const ThreadMatchState&) = delete;
    ThreadMatchState& operator=(const ThreadMatchState&) = delete;

    // Match data with room for `want` pairs at least; none when out of memory.
    pcre2_match_data* match_data(std::uint32_t want) {
        // A larger block serves smaller patterns: after one with 4 groups (5 pairs), a pattern
        // with 1 group asks for 2 and gets the same block.
        if (data && pairs >= want) return data;
        // Growing frees the old block, so an ovector pointer from an earlier search on this thread
        // dangles from here on.
        pcre2_match_data_free(data);
        data = pcre2_match_data_create(want, nullptr);
        pairs = data ? want : 0;
        return data;
    }
};

ThreadMatchState& thread_state() {
    thread_local ThreadMatchState state;
    return state;
}

// The offset counts code units, which are bytes of the pattern at this width.
std::string compile_error(int code, PCRE2_SIZE offset) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return std::string(reinterpret_cast<const char*>(buffer)) + " at offset " +
           std::to_string(offset);
}

// One search at `offset` with `options`; on a match, the ovector of the
// thread's match data holds `pairs` pairs (group 0 first).
SearchStatus search_raw(const Pattern::Code& code, std::uint32_t limit, std::size_t groups,
                        std::string_view subject, std::size_t offset, std::uint32_t options,
                        const PCRE2_SIZE*& ov, std::uint32_t& pairs) {
    // An offset equal to the size passes, since an empty match may still lie at the very end.
    // Anything beyond must stop here, because the JIT's entry does not check it.
    if (offset > subject.size()) return SearchStatus::NotFound;
    ThreadMatchState& state = thread_state();
    pcre2_match_data* md = state.match_data(static_cast<std::uint32_t>(groups + 1));
    if (!md || !state.context) return SearchStatus::Limit;
    pcre2_set_match_limit(state.context, limit);
    auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // The JIT's own entry takes no PCRE2_ANCHORED; the interpreter does.
    int rc =
        code.jit && !(options & PCRE2_ANCHORED)
            ? pcre2_jit_match(code.code, text, subject.size(), offset, options, md, state.context)
            : pcre2_match(code.code, text, subject.size(), offset, options, md, state.context);
    if (rc == PCRE2_ERROR_NOMATCH) return SearchStatus::NotFound;
    // Covers the match limit, an exhausted JIT stack and every other engine error alike, so none
    // of them is mistaken for "no match".
    if (rc < 0) return SearchStatus::Limit;
    // The return code is only the highest group that matched plus one. For (a)|(b) on "a" it is 2,
    // yet 3 pairs are reported, and PCRE2 marks the last one PCRE2_UNSET.
    pairs = static_cast<std::uint32_t>(groups + 1);
    ov = pcre2_get_ovector_pointer(md);
    return SearchStatus::Found;
}

// \K in a look-ahead can put the start after the end; keep ranges sane.
std::pair<std::size_t, std::size_t> whole_match(const PCRE2_SIZE* ov) {
    // A start of 5 with an end of 3 becomes the empty range 5 to 5, so lengths computed as end
    // minus start cannot wrap.
    return {ov[0], ov[1] < ov[0] ? ov[0] : ov[1]};
}

// Writes `m` only when a match is found; on the other two results it stays as the caller passed
// it.
SearchStatus search(const Pattern::Code& code, std::uint32_t limit, std::size_t groups,
                    std::string_view subject, std::size_t offset, std::uint32_t options, Match& m) {
    const PCRE2_SIZE* ov = nullptr;
    std::uint32_t pairs = 0;
    SearchStatus st = search_raw(code, limit, groups, subject, offset, options, ov, pairs);
    if (st != SearchStatus::Found) return st;
    m.groups.assign(pairs, std::nullopt);
    for (std::uint32_t i = 0; i < pairs; ++i)
        if (ov[2 * i] != PCRE2_UNSET) m.groups[i] = std::make_pair(ov[2 * i], ov[2 * i + 1]);
    m.groups[0] = whole_match(ov);
    return SearchStatus::Found;
}

// Steps over the UTF-8 continuation bytes (10xxxxxx), so a two-byte character at 0 gives 2. On the
// last character it returns the size of the text.
std::size_t next_char(std::string_view s, std::size_t i) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

}  // namespace

// Only offsets are stored, so `subject` must be the text that was searched, and the view returned
// lives no longer than that text.
std::optional<std::string_view> Match::group(std::string_view subject, std::size_t i) const {
    if (i >= groups.size() || !groups[i]) return std::nullopt;
    return subject.substr(groups[i]->first, groups[i]->second - groups[i]->first);
}

std::expected<Pattern, std::string> Pattern::compile(std::string_view pattern,
                                                     std::uint32_t extra_options,
                                                     std::uint32_t match_limit) {
    int err = 0;
    PCRE2_SIZE err_offset = 0;
    std::uint32_t options =
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | extra_options;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     options, &err, &err_offset, nullptr);
    if (!code) return std::unexpected(compile_error(err, err_offset));
    auto owned = std::make_shared<Code>();
    owned->code = code;
    // Without JIT support the interpreter runs the same pattern, only slower.
    owned->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    // Leaves out group 0: (a)|(b) counts 2, and search_raw adds the one for the whole match.
    std::uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    Pattern p;
    p.code_ = std::move(owned);
    p.match_limit_ = match_limit;
    p.group_count_ = captures;
    return p;
}

Pattern::Pattern(std::string_view pattern, std::uint32_t extra_options, std::uint32_t match_limit) {
    auto compiled = compile(pattern, extra_options, match_limit);
    if (!compiled) {
        std::fprintf(stderr, "[tolm] pattern does not compile: %s\n", compiled.error().c_str());
        std::abort();
    }
    *this = std::move(*compiled);
}

// Unless the status is Found, the match has no groups, and its start() and end() would throw.
FindResult Pattern::find(std::string_view subject, std::size_t offset) const {
    FindResult r;
    r.status = search(*code_, match_limit_, group_count_, subject, offset, 0, r.match);
    return r;
}

// Example: x* on "axb" gives the spans 0-0, 1-2, 2-2 and 3-3. After the empty match at 0 the
// anchored retry fails and the search moves to 1; after "x" it goes on from 2 without a retry.
template <class OnMatch>
bool Pattern::each_match(std::string_view subject, std::size_t offset, OnMatch&& on) const {
    std::size_t at = offset;
    bool after_empty = false;
    const PCRE2_SIZE* ov = nullptr;
    std::uint32_t pairs = 0;
    while (at <= subject.size()) {
        SearchStatus st;
        if (after_empty) {
            // Perl's rule: after an empty match, first try a non-empty one at
            // the same place, then move on by one character.
            st = search_raw(*code_, match_limit_, group_count_, subject, at,
                            PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, ov, pairs);
            // This miss rules out only a non-empty match at `at`; the rest of the text still has
            // to be searched, unanchored again.
            if (st == SearchStatus::NotFound) {
                if (at >= subject.size()) break;
                at = next_char(subject, at);
                after_empty = false;
                continue;
            }
        } else {
            st = search_raw(*code_, match_limit_, group_count_, subject, at, 0, ov, pairs);
        }
        if (st == SearchStatus::NotFound) break;
        // Matches already passed to `on` stand; the caller learns only that the list may be
        // incomplete.
        if (st == SearchStatus::Limit) return false;
        auto [start, end] = whole_match(ov);
        after_empty = start == end;
        at = end;
        on(ov, pairs);
    }
    return true;
}

FindAllResult Pattern::find_all(std::string_view subject, std::size_t offset) const {
    FindAllResult out;
    out.limited = !each_match(subject, offset, [&](const PCRE2_SIZE* ov, std::uint32_t pairs) {
        Match m;
        m.groups.assign(pairs, std::nullopt);
        for (std::uint32_t i = 0; i < pairs; ++i)
            if (ov[2 * i] != PCRE2_UNSET) m.groups[i] = std::make_pair(ov[2 * i], ov[2 * i + 1]);
        // Replaces the raw pair of group 0 with the ordered one, so that find_all and find_spans
        // agree on the extent.
        m.groups[0] = whole_match(ov);
        out.matches.push_back(std::move(m));
    });
    return out;
}

FindSpansResult Pattern::find_spans(std::string_view subject, std::size_t offset) const {
    FindSpansResult out;
    out.limited = !each_match(subject, offset, [&](const PCRE2_SIZE* ov, std::uint32_t) {
        out.spans.push_back(whole_match(ov));
    });
    return out;
}

// The pointer stays owned by the shared code object: do not free it, and do not use it after the
// last Pattern holding it is gone.
const pcre2_real_code_8* Pattern::native() const { return code_->code; }

// All matches are copied out before `with` is first called, so a replacer may run searches of its
// own on this thread. Replacing b by X in "abcb" appends "a", "X", "c", "X" and then an empty
// tail.
ReplaceResult Pattern::replace(std::string_view subject, const Replacer& with, bool all) const {
    ReplaceResult out;
    std::vector<Match> matches;
    if (all) {
        auto found = find_all(subject);
        matches = std::move(found.matches);
        out.limited = found.limited;
    } else {
        auto found = find(subject);
        if (found.found()) matches.push_back(std::move(found.match));
        out.limited = found.limited();
    }
    std::size_t copied = 0;
    for (const auto& m : matches) {
        // Relies on matches in text order without overlap: a start before `copied` would wrap this
        // unsigned subtraction.
        out.text.append(subject.substr(copied, m.start() - copied));
        out.text.append(with(subject, m));
        copied = m.end();
        ++out.replaced;
    }
    out.text.append(subject.substr(copied));
    return out;
}

ReplaceResult Pattern::replace_all(std::string_view subject, const Replacer& with) const {
    return replace(subject, with, true);
}

ReplaceResult Pattern::replace_first(std::string_view subject, const Replacer& with) const {
    return replace(subject, with, false);
}

ReplaceResult Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
    return replace(
        subject,
        [replacement](std::string_view s, const Match& m) {
            return expand_groups(replacement, s, m);
        },
        true);
}

// "$n" takes a single digit: "$12" is group 1 followed by a literal 2, while "${12}" is group 12.
// "$0" gives the whole match.
std::string expand_groups(std::string_view replacement, std::string_view subject, const Match& m) {
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        char c = replacement[i];
        if (c != '$' || i + 1 >= replacement.size()) {
            out.push_back(c);
            continue;
        }
        char n = replacement[i + 1];
        if (n == '$') {
            out.push_back('$');
            ++i;
        } else if (n >= '0' && n <= '9') {
            if (auto g = m.group(subject, static_cast<std::size_t>(n - '0'))) out.append(*g);
            ++i;
        } else if (n == '{') {
            std::size_t close = replacement.find('}', i + 2);
            std::string_view digits = close == std::string_view::npos
                                          ? std::string_view{}
                                          : replacement.substr(i + 2, close - i - 2);
            // Four digits at most keep std::stoul within range, so it cannot throw.
            bool numeric = !digits.empty() && digits.size() <= 4 &&
                           digits.find_first_not_of("0123456789") == std::string_view::npos;
            if (!numeric) {
                // Only the dollar sign is written here; the loop then copies the brace and what
                // follows, so "${x}" comes out unchanged.
                out.push_back(c);
                continue;
            }
            if (auto g = m.group(subject, std::stoul(std::string(digits)))) out.append(*g);
            i = close;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace tolm::work_notes
