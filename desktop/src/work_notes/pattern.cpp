#define PCRE2_CODE_UNIT_WIDTH 8
#include "work_notes/pattern.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace tolm::work_notes {

struct Pattern::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// Each thread keeps one match context and one JIT stack; every search sets
// its own pattern's limit on it, so patterns never share match state.
struct ThreadMatchState {
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    ThreadMatchState() {
        context = pcre2_match_context_create(nullptr);
        // A deep pattern on a long text needs more than the 32 KiB PCRE2 takes
        // from the machine stack by default; running out counts as the limit.
        jit_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        if (context && jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
    ~ThreadMatchState() {
        pcre2_jit_stack_free(jit_stack);
        pcre2_match_context_free(context);
    }
    ThreadMatchState(const ThreadMatchState&) = delete;
    ThreadMatchState& operator=(const ThreadMatchState&) = delete;
};

pcre2_match_context* thread_context(std::uint32_t limit) {
    thread_local ThreadMatchState state;
    if (state.context) pcre2_set_match_limit(state.context, limit);
    return state.context;
}

struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code)
        : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

std::string compile_error(int code, PCRE2_SIZE offset) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return std::string(reinterpret_cast<const char*>(buffer)) + " at offset " +
           std::to_string(offset);
}

// One search at `offset` with `options`; fills `m` on a match.
SearchStatus search(const pcre2_code* code, std::uint32_t limit, std::string_view subject,
                    std::size_t offset, std::uint32_t options, Match& m) {
    if (offset > subject.size()) return SearchStatus::NotFound;
    MatchData md(code);
    if (!md.data) return SearchStatus::Limit;
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                         options, md.data, thread_context(limit));
    if (rc == PCRE2_ERROR_NOMATCH) return SearchStatus::NotFound;
    if (rc < 0) return SearchStatus::Limit;
    std::uint32_t pairs = pcre2_get_ovector_count(md.data);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    m.groups.assign(pairs, std::nullopt);
    for (std::uint32_t i = 0; i < pairs; ++i)
        if (ov[2 * i] != PCRE2_UNSET) m.groups[i] = std::make_pair(ov[2 * i], ov[2 * i + 1]);
    // \K in a look-ahead can put the start after the end; keep ranges sane.
    if (m.groups[0]->second < m.groups[0]->first) m.groups[0]->second = m.groups[0]->first;
    return SearchStatus::Found;
}

std::size_t next_char(std::string_view s, std::size_t i) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

}  // namespace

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
    // Without JIT support the interpreter runs the same pattern, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto owned = std::make_shared<Code>();
    owned->code = code;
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

FindResult Pattern::find(std::string_view subject, std::size_t offset) const {
    FindResult r;
    r.status = search(code_->code, match_limit_, subject, offset, 0, r.match);
    return r;
}

FindAllResult Pattern::find_all(std::string_view subject, std::size_t offset) const {
    FindAllResult out;
    std::size_t at = offset;
    bool after_empty = false;
    while (at <= subject.size()) {
        Match m;
        SearchStatus st;
        if (after_empty) {
            // Perl's rule: after an empty match, first try a non-empty one at
            // the same place, then move on by one character.
            st = search(code_->code, match_limit_, subject, at,
                        PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, m);
            if (st == SearchStatus::NotFound) {
                if (at >= subject.size()) break;
                at = next_char(subject, at);
                after_empty = false;
                continue;
            }
        } else {
            st = search(code_->code, match_limit_, subject, at, 0, m);
        }
        if (st == SearchStatus::NotFound) break;
        if (st == SearchStatus::Limit) {
            out.limited = true;
            break;
        }
        after_empty = m.start() == m.end();
        at = m.end();
        out.matches.push_back(std::move(m));
    }
    return out;
}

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
            bool numeric = !digits.empty() && digits.size() <= 4 &&
                           digits.find_first_not_of("0123456789") == std::string_view::npos;
            if (!numeric) {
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
