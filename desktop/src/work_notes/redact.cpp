#include "work_notes/redact.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "base/hex.h"
#include "base/text.h"
#include "redact/secrets.h"
#include "story/story_seeds.h"
#include "work_notes/redact_patterns.h"
#include "work_notes/store.h"

namespace tolm::work_notes::redact {

// ---- The word list ----

namespace {

template <class J>
std::expected<TermsResponse, std::string> read_terms(const J& v) {
    auto need = [&](const char* key) -> const J& {
        if (!v.is_object()) throw std::runtime_error("the word list must be a JSON object");
        auto it = v.find(key);
        if (it == v.end()) throw std::runtime_error(std::string("missing field `") + key + "`");
        return *it;
    };
    auto type_error = [](std::string_view key, std::string_view want) {
        return std::runtime_error("invalid type for `" + std::string(key) + "`, expected " +
                                  std::string(want));
    };
    try {
        TermsResponse r;
        const J& version = need("version");
        if (!version.is_string()) throw type_error("version", "a string");
        r.version = version.template get<std::string>();
        const J& salt = need("salt");
        if (!salt.is_string()) throw type_error("salt", "a string");
        r.salt = salt.template get<std::string>();
        const J& n = need("max_ngram");
        if (!n.is_number_unsigned()) {
            if (!n.is_number_integer() || n.template get<std::int64_t>() < 0)
                throw type_error("max_ngram", "an unsigned integer");
        }
        r.max_ngram = n.template get<std::uint64_t>();
        const J& kc = need("keep_code_paths");
        if (!kc.is_boolean()) throw type_error("keep_code_paths", "a boolean");
        r.keep_code_paths = kc.template get<bool>();
        const J& terms = need("terms");
        if (!terms.is_array()) throw type_error("terms", "an array");
        for (const J& e : terms) {
            if (!e.is_object()) throw type_error("terms", "an array of objects");
            TermEntry t;
            auto h = e.find("hash");
            if (h == e.end()) throw std::runtime_error("missing field `hash`");
            if (!h->is_string()) throw type_error("hash", "a string");
            t.hash = h->template get<std::string>();
            auto a = e.find("action");
            if (a == e.end()) throw std::runtime_error("missing field `action`");
            if (!a->is_string()) throw type_error("action", "a string");
            t.action = a->template get<std::string>();
            auto rep = e.find("replacement");
            if (rep != e.end() && !rep->is_null()) {
                if (!rep->is_string()) throw type_error("replacement", "a string or null");
                t.replacement = rep->template get<std::string>();
            }
            r.terms.push_back(std::move(t));
        }
        return r;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::expected<TermsResponse, std::string> terms_from_json(const nlohmann::ordered_json& value) {
    return read_terms(value);
}
std::expected<TermsResponse, std::string> terms_from_json(const nlohmann::json& value) {
    return read_terms(value);
}

std::expected<TermsResponse, std::string> parse_terms(std::string_view json_text) {
    // One set of keys per open object, so a key given twice is caught before
    // the reader would silently keep the last value.
    std::vector<std::set<std::string>> open;
    std::string duplicate;
    auto cb = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (ev == E::object_start) open.emplace_back();
        if (ev == E::object_end && !open.empty()) open.pop_back();
        if (ev == E::key && !open.empty()) {
            auto k = parsed.get<std::string>();
            if (!open.back().insert(k).second && duplicate.empty()) duplicate = k;
        }
        return true;
    };
    nlohmann::json v;
    try {
        v = nlohmann::json::parse(json_text, cb);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
    return read_terms(v);
}

std::expected<RedactionConfig, std::string> RedactionConfig::from_terms(
    TermsResponse response, std::optional<std::string> home) {
    if (response.version != "v1") return std::unexpected(std::string(kUnknownTermsVersion));
    RedactionConfig c;
    for (auto& e : response.terms) {
        TermAction action = Block{};
        if (e.action == "replace" && e.replacement && !store::trim_ws(*e.replacement).empty())
            action = Replace{*e.replacement};
        std::string key = ascii_lower(std::move(e.hash));
        auto it = c.terms.find(key);
        if (it != c.terms.end()) {
            if (std::holds_alternative<Block>(it->second)) continue;
            it->second = std::move(action);
        } else {
            c.terms.emplace(std::move(key), std::move(action));
        }
    }
    c.max_ngram = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(response.max_ngram, 1, 4));
    c.salt = std::move(response.salt);
    c.keep_code_paths = response.keep_code_paths;
    c.home = std::move(home);
    return c;
}

std::optional<std::string> home_text(const std::optional<std::filesystem::path>& home) {
    if (!home) return std::nullopt;
    std::string s = home->native();
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    auto len = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) return std::nullopt;
    }
    if (s.size() < 2) return std::nullopt;
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

std::optional<std::string> home_dir() { return home_text(story_seeds::home_dir()); }

Redacted RedactionConfig::apply(std::string_view text, const std::filesystem::path* cwd, bool mark,
                                bool spare_bare_links) const {
    return run_engine(text, *this, cwd, mark, spare_bare_links);
}

// ---- The engine ----

namespace {

// A piece of the text between passes: plain text is a view into the
// normalised input, a mark a view of its replacement (a constant, or a text
// kept in the run's `Owned`), so splitting a segment copies nothing.
// The categories a run counts, by their place here; 0 is none (plain text,
// or a mark found in the input). Segments carry the place, not the name:
// every pass copies them all, so they are kept small.
constexpr std::string_view kCategories[] = {"",
                                            "private_key",
                                            "url_credentials",
                                            "jwt",
                                            "provider_token",
                                            "long_hex",
                                            "email",
                                            "high_entropy",
                                            "link",
                                            "home_path",
                                            "code_path",
                                            "glossary_replace",
                                            "glossary_block",
                                            "unsearched"};

constexpr std::uint8_t category_id(std::string_view name) {
    for (std::uint8_t i = 1; i < std::size(kCategories); ++i)
        if (kCategories[i] == name) return i;
    return 0;
}

struct Seg {
    std::string_view text;
    bool mark = false;
    std::uint8_t category = 0;  // a place in kCategories
    bool look = false;
};

struct Hit {
    std::size_t start, end;
    std::string_view text;      // what stands in its place
    std::uint8_t category = 0;  // the pass's own when 0
};

// A stretch a search gave up on at the engine's match limit: nothing is
// known about what it holds, so all of it is taken, under a count of its own.
constexpr std::uint8_t kUnsearched = category_id("unsearched");

using Segs = std::vector<Seg>;
// Replacement texts made during one run; a deque never moves what it holds.
using Owned = std::deque<std::string>;

// Splits every plain segment by the hits `find` gives for it; each hit
// becomes a mark of `category`. `out` is the other buffer of the pair the
// run swaps between, so no pass allocates once the first has grown it.
template <class Find>
void pass(Segs& segs, Segs& out, std::string_view name, bool look, Find&& find) {
    const std::uint8_t category = category_id(name);
    out.clear();
    if (out.capacity() < segs.size() + 64) out.reserve(segs.size() * 2 + 64);
    std::vector<Hit> hits;
    for (const auto& s : segs) {
        if (s.mark) {
            out.push_back(s);
            continue;
        }
        hits.clear();
        find(s.text, hits);
        if (hits.empty()) {
            out.push_back(s);
            continue;
        }
        std::size_t at = 0;
        for (const auto& h : hits) {
            if (h.start > at) out.push_back({s.text.substr(at, h.start - at), false, 0, false});
            out.push_back({h.text, true, h.category ? h.category : category, look});
            at = h.end;
        }
        if (at < s.text.size()) out.push_back({s.text.substr(at), false, 0, false});
    }
    segs.swap(out);
}

bool is_ws(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Calls `fn(begin, end)` with the byte range of each maximal run without
// Unicode white space, in order.
template <class Fn>
void for_each_run(std::string_view s, Fn&& fn) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    auto len = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t open = kNone;
    while (i < len) {
        std::int32_t at = i;
        UChar32 c;
        bool ws;
        if (p[i] < 0x80) {
            // Most note text is ASCII: skip the decoder and the property table.
            c = p[i++];
            ws = c == ' ' || (c >= '\t' && c <= '\r');
        } else {
            U8_NEXT(p, i, len, c);
            ws = c >= 0 && is_ws(c);
        }
        if (ws && open != kNone) {
            fn(open, static_cast<std::size_t>(at));
            open = kNone;
        } else if (!ws && open == kNone) {
            open = static_cast<std::size_t>(at);
        }
    }
    if (open != kNone) fn(open, s.size());
}

struct Found {
    std::size_t start, end;
    bool failed;  // the search gave up here: the range was not examined
};

// Matches of `p` in `s`, searched run by run for an expression that cannot
// match white space, whatever a run's length: the expressions searched this
// way give up on a start as soon as no later start in the run can match, so
// a long run costs one sweep. A run the search gave up on comes back whole
// as one failed range.
std::vector<Found> find_in_runs(const Pattern& p, std::string_view s,
                                std::initializer_list<char> needles) {
    std::vector<Found> out;
    auto holds_needle = [&](std::string_view t) {
        return needles.size() == 0 || std::any_of(needles.begin(), needles.end(), [&](char n) {
                   return t.find(n) != std::string_view::npos;
               });
    };
    // Most pieces of text hold none of what the expression needs.
    if (!holds_needle(s)) return out;
    for_each_run(s, [&](std::size_t b, std::size_t e) {
        std::string_view run = s.substr(b, e - b);
        if (!holds_needle(run)) return;
        auto r = p.find_spans(run);
        if (r.limited) {
            out.push_back({b, e, true});
            return;
        }
        for (const auto& [ms, me] : r.spans)
            if (me > ms) out.push_back({b + ms, b + me, false});
    });
    return out;
}

// Matches of `p` over the whole of `s`. When the search gives up, the rest
// is searched again run by run, each run with the one after it (a match may
// cross one blank, as "Bearer" and its token do) but starting in the run; a
// run whose own search gives up is the one taken, failed, and the search
// goes on after it.
std::vector<Found> find_whole(const Pattern& p, std::string_view s) {
    std::vector<Found> out;
    auto r = p.find_spans(s);
    std::size_t after = 0;
    for (const auto& [ms, me] : r.spans) {
        if (me > ms) out.push_back({ms, me, false});
        after = me;
    }
    if (!r.limited) return out;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for_each_run(s.substr(after),
                 [&](std::size_t b, std::size_t e) { runs.emplace_back(after + b, after + e); });
    std::size_t done = after;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto [b, e] = runs[i];
        if (e <= done) continue;
        const std::size_t from = std::max(b, done);
        const std::size_t window_end = i + 1 < runs.size() ? runs[i + 1].second : e;
        auto w = p.find_spans(s.substr(from, window_end - from));
        if (w.limited) w = p.find_spans(s.substr(from, e - from));
        if (w.limited) {
            out.push_back({from, e, true});
            done = e;
            continue;
        }
        for (const auto& [ms, me] : w.spans) {
            if (from + ms >= e) break;
            if (me > ms) out.push_back({from + ms, from + me, false});
            done = std::max(done, from + me);
        }
    }
    return out;
}

// Private-key blocks: each opening line to the nearest closing line after
// it. The same blocks a lazy match across lines finds, in one linear scan.
std::vector<Found> find_private_keys(std::string_view s) {
    const auto& P = tolm::redact::patterns();
    std::vector<Found> out;
    std::size_t at = 0;
    while (at < s.size()) {
        auto b = P.private_key_begin.find(s, at);
        if (b.limited()) {
            out.push_back({at, s.size(), true});
            break;
        }
        if (!b.found()) break;
        auto e = P.private_key_end.find(s, b.match.end());
        if (e.limited()) {
            out.push_back({b.match.start(), s.size(), true});
            break;
        }
        if (!e.found()) break;
        out.push_back({b.match.start(), e.match.end(), false});
        at = e.match.end();
    }
    return out;
}

void as_marks(const std::vector<Found>& found, std::string_view mark, std::vector<Hit>& out) {
    for (const auto& f : found) {
        if (f.failed)
            out.push_back({f.start, f.end, kRedactedMark, kUnsearched});
        else
            out.push_back({f.start, f.end, mark});
    }
}

// Shortens [start, end) by trailing characters of `set`; a failed range
// stays whole. Cut characters stay plain text after the mark.
template <class KeepStart>
void trimmed_marks(std::string_view s, const std::vector<Found>& found, std::string_view set,
                   std::string_view mark, std::vector<Hit>& out, KeepStart&& keep_start) {
    for (const auto& f : found) {
        if (f.failed) {
            out.push_back({f.start, f.end, kRedactedMark, kUnsearched});
            continue;
        }
        if (!keep_start(f.start)) continue;
        std::size_t end = f.end;
        while (end > f.start && set.find(s[end - 1]) != std::string_view::npos) --end;
        if (end == f.start) continue;
        out.push_back({f.start, end, mark});
    }
}

void trimmed_marks(std::string_view s, const std::vector<Found>& found, std::string_view set,
                   std::string_view mark, std::vector<Hit>& out) {
    trimmed_marks(s, found, set, mark, out, [](std::size_t) { return true; });
}

constexpr std::string_view kLinkTrail = ".,;:!?*";
constexpr std::string_view kPathTrail = ".,;:!?";

std::string_view strip_trailing(std::string_view s, std::string_view set) {
    while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

enum class Named { No, Yes, Unsearched };

// Does the text name a home (somebody's or the member's)? Searched in its
// two parts, which together find what the whole expression finds, each
// in one sweep however long the text.
Named names_a_home(std::string_view t, const RedactionConfig& config) {
    const auto& N = note_patterns();
    bool limited = false;
    for (const Pattern* p : {&N.names_a_home_local, &N.names_a_home_share}) {
        // A share path opens with two backslashes.
        if (p == &N.names_a_home_share && t.find("\\\\") == std::string_view::npos) continue;
        auto f = p->find(t);
        if (f.found()) return Named::Yes;
        limited = limited || f.limited();
    }
    if (names_own_home(t, config)) return Named::Yes;
    return limited ? Named::Unsearched : Named::No;
}

std::string trim_seps(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// The project-relative form of a home path, when the settings allow it.
std::optional<std::string> project_relative(std::string path, const RedactionConfig& config,
                                            const std::filesystem::path* cwd) {
    if (!config.keep_code_paths || !cwd) return std::nullopt;
    std::string r = trim_seps(cwd->native());
    if (r.empty()) return std::nullopt;
    std::optional<std::string> h;
    if (config.home) h = trim_seps(*config.home);
    bool nested = h && (r == *h || r.starts_with(*h + "/") || h->starts_with(r + "/"));
    if (nested) {
        if (!r.starts_with(*h + "/")) return std::nullopt;
    } else if (names_a_home(r + "/x", RedactionConfig{}) != Named::No) {
        return std::nullopt;
    }
    if (path.starts_with("~/") && h) path = *h + "/" + path.substr(2);
    if (!path.starts_with(r + "/")) return std::nullopt;
    std::string rel = path.substr(r.size() + 1);
    if (rel.empty()) return std::nullopt;
    if (names_a_home(rel, config) != Named::No) return std::nullopt;
    std::size_t at = 0;
    while (at <= rel.size()) {
        std::size_t slash = rel.find('/', at);
        if (slash == std::string::npos) slash = rel.size();
        if (rel.substr(at, slash - at) == "..") return std::nullopt;
        at = slash + 1;
    }
    return rel;
}

// Salted digests of a run of words, each one hashing on from the salt's
// state instead of starting over, with one fetched algorithm and reused
// contexts (the one-shot call fetches the algorithm and locks on each use).
class TermDigests {
  public:
    explicit TermDigests(std::string_view salt)
        : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
          salted_(EVP_MD_CTX_new()),
          run_(EVP_MD_CTX_new()),
          done_(EVP_MD_CTX_new()) {
        ok_ = md_ && salted_ && run_ && done_ && EVP_DigestInit_ex2(salted_, md_, nullptr) == 1 &&
              EVP_DigestUpdate(salted_, salt.data(), salt.size()) == 1 &&
              EVP_DigestUpdate(salted_, ":", 1) == 1;
    }
    ~TermDigests() {
        EVP_MD_CTX_free(done_);
        EVP_MD_CTX_free(run_);
        EVP_MD_CTX_free(salted_);
        EVP_MD_free(md_);
    }
    TermDigests(const TermDigests&) = delete;
    TermDigests& operator=(const TermDigests&) = delete;

    // Lowercase hex digests of "salt:w1", "salt:w1 w2", ... into `out[0..]`.
    void digests(std::string_view salt, const std::vector<std::string>& words, std::size_t from,
                 std::size_t count, std::array<std::string, 4>& out) {
        if (!chained(words, from, count, out)) {
            // Should the library refuse the chained form, hash each text whole.
            std::string cand(salt);
            cand += ':';
            for (std::size_t k = 0; k < count; ++k) {
                if (k > 0) cand += ' ';
                cand += words[from + k];
                unsigned char md[EVP_MAX_MD_SIZE];
                unsigned int len = 0;
                EVP_Digest(cand.data(), cand.size(), md, &len, EVP_sha256(), nullptr);
                to_hex(md, len, out[k]);
            }
        }
    }

  private:
    static void to_hex(const unsigned char* md, unsigned int len, std::string& out) {
        static constexpr char kHex[] = "0123456789abcdef";
        char buf[2 * EVP_MAX_MD_SIZE];
        for (unsigned int i = 0; i < len; ++i) {
            buf[2 * i] = kHex[md[i] >> 4];
            buf[2 * i + 1] = kHex[md[i] & 0xF];
        }
        out.assign(buf, 2 * len);
    }

    bool chained(const std::vector<std::string>& words, std::size_t from, std::size_t count,
                 std::array<std::string, 4>& out) {
        if (!ok_ || EVP_MD_CTX_copy_ex(run_, salted_) != 1) return false;
        for (std::size_t k = 0; k < count; ++k) {
            const std::string& w = words[from + k];
            if ((k > 0 && EVP_DigestUpdate(run_, " ", 1) != 1) ||
                EVP_DigestUpdate(run_, w.data(), w.size()) != 1 ||
                EVP_MD_CTX_copy_ex(done_, run_) != 1)
                return false;
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            if (EVP_DigestFinal_ex(done_, md, &len) != 1) return false;
            to_hex(md, len, out[k]);
        }
        return true;
    }

    EVP_MD* md_;
    EVP_MD_CTX* salted_;
    EVP_MD_CTX* run_;
    EVP_MD_CTX* done_;
    bool ok_ = false;
};

void protect_marks(std::string_view text, Segs& segs) {
    constexpr std::string_view marks[] = {kRedactedMark, kClientMark, kLinkMark, kPathMark};
    // Where each kind of mark next stands, looked for again only once the
    // walk has passed it: a text full of one kind never has the others
    // searched for over and over to its end.
    std::size_t next[std::size(marks)];
    for (std::size_t k = 0; k < std::size(marks); ++k) next[k] = text.find(marks[k]);
    std::size_t at = 0;
    for (;;) {
        std::size_t best = std::string_view::npos;
        std::string_view which;
        for (std::size_t k = 0; k < std::size(marks); ++k) {
            if (next[k] != std::string_view::npos && next[k] < at)
                next[k] = text.find(marks[k], at);
            if (next[k] < best) {
                best = next[k];
                which = marks[k];
            }
        }
        if (best == std::string_view::npos) break;
        if (best > at) segs.push_back({text.substr(at, best - at), false, 0, false});
        segs.push_back({which, true, 0, which == kClientMark});
        at = best + which.size();
    }
    if (at < text.size()) segs.push_back({text.substr(at), false, 0, false});
}

// `s` with the JSON escapes of "/" and "@" read as those characters, and
// for each byte of the result the offset it came from in `s` (one more entry
// for the end). Empty when `s` holds none.
struct Unescaped {
    std::string text;
    std::vector<std::size_t> from;
};
std::optional<Unescaped> read_slash_and_at_escapes(std::string_view s) {
    auto escape_at = [&](std::size_t i) -> char {
        if (i + 6 > s.size() || s[i] != '\\' || s.compare(i + 1, 3, "u00") != 0) return 0;
        const char hi = s[i + 4], lo = static_cast<char>(s[i + 5] | 0x20);
        if (hi == '2' && lo == 'f') return '/';
        if (hi == '4' && lo == '0') return '@';
        return 0;
    };
    std::size_t first = s.find("\\u00");
    while (first != std::string_view::npos && !escape_at(first)) first = s.find("\\u00", first + 1);
    if (first == std::string_view::npos) return std::nullopt;
    Unescaped u;
    u.text.reserve(s.size());
    u.from.reserve(s.size() + 1);
    for (std::size_t i = 0; i < s.size();) {
        if (char c = i >= first ? escape_at(i) : 0) {
            u.text.push_back(c);
            u.from.push_back(i);
            i += 6;
        } else {
            u.text.push_back(s[i]);
            u.from.push_back(i);
            ++i;
        }
    }
    u.from.push_back(s.size());
    return u;
}

// Addresses carrying a password or a query parameter named like a secret,
// with "/" and "@" also read where they are written as JSON escapes.
void find_url_credentials(std::string_view s, std::vector<Hit>& out) {
    auto unescaped = read_slash_and_at_escapes(s);
    std::string_view t = unescaped ? std::string_view(unescaped->text) : s;
    // Most text holds no address at all.
    if (t.find(":/") == std::string_view::npos && t.find(":\\/") == std::string_view::npos) return;
    auto found = find_in_runs(tolm::redact::patterns().url_credentials, t, {'@', '='});
    if (unescaped)
        for (auto& f : found) {
            f.start = unescaped->from[f.start];
            f.end = unescaped->from[f.end];
        }
    as_marks(found, kRedactedMark, out);
}

// Parameters named like secrets that no address above took whole.
// Both in one pass: a parameter inside an address taken whole is not
// taken again. Both lists come in text order, so one walk merges them.
void find_credentials(std::string_view s, std::vector<Hit>& out) {
    std::vector<Hit> whole;
    find_url_credentials(s, whole);
    if (s.find('=') == std::string_view::npos) {
        out.insert(out.end(), whole.begin(), whole.end());
        return;
    }
    std::vector<Hit> params;
    as_marks(find_whole(tolm::redact::patterns().secret_parameter, s), kRedactedMark, params);
    std::size_t w = 0;
    for (const auto& p : params) {
        while (w < whole.size() && whole[w].end <= p.start) out.push_back(whole[w++]);
        if (w < whole.size() && whole[w].start < p.end) continue;  // inside an address
        out.push_back(p);
    }
    out.insert(out.end(), whole.begin() + static_cast<std::ptrdiff_t>(w), whole.end());
}

void redact_url_credentials(Segs& segs, Segs& spare, bool mark) {
    pass(segs, spare, "url_credentials", mark, find_credentials);
}

// Private keys and credentials in addresses, looked for before percent
// escapes are undone: an escaped password is taken as it was written, and
// its decoded form never reaches the result.
void redact_keys_and_addresses(Segs& segs, Segs& spare, bool mark) {
    pass(segs, spare, "private_key", mark, [](std::string_view s, std::vector<Hit>& out) {
        as_marks(find_private_keys(s), kRedactedMark, out);
    });
    redact_url_credentials(segs, spare, mark);
}

// The rest of the normalisation, on the plain text only; a mark that was
// written with escapes is protected as any other. True when any text changed.
bool undo_escapes(Segs& segs, Segs& spare, Owned& owned) {
    auto untouched = [](std::string_view t) {
        return t.find('%') == std::string_view::npos && std::all_of(t.begin(), t.end(), [](char c) {
                   return static_cast<unsigned char>(c) < 0x80;
               });
    };
    bool changed = false;
    spare.clear();
    for (const auto& s : segs) {
        std::string t;
        if (!s.mark && !untouched(s.text)) t = normalise_escapes(s.text);
        if (s.mark || t.empty() || t == s.text) {
            spare.push_back(s);
            continue;
        }
        protect_marks(owned.emplace_back(std::move(t)), spare);
        changed = true;
    }
    segs.swap(spare);
    return changed;
}

// The secret patterns (addresses again when escapes were undone: one spelled
// with escapes is an address only now), then high-entropy tokens.
void redact_secrets(Segs& segs, Segs& spare, bool mark, bool spare_bare_links,
                    bool addresses_again) {
    const auto& S = tolm::redact::patterns();
    auto marks_of = [](const Pattern& p, char needle) {
        return [&p, needle](std::string_view s, std::vector<Hit>& out) {
            as_marks(find_in_runs(p, s, {needle}), kRedactedMark, out);
        };
    };
    auto whole_marks_of = [](const Pattern& p) {
        return [&p](std::string_view s, std::vector<Hit>& out) {
            as_marks(find_whole(p, s), kRedactedMark, out);
        };
    };

    if (addresses_again) redact_url_credentials(segs, spare, mark);
    pass(segs, spare, "jwt", mark, marks_of(S.jwt, '.'));
    pass(segs, spare, "provider_token", mark, whole_marks_of(S.provider_token));
    pass(segs, spare, "long_hex", mark, whole_marks_of(S.long_hex));
    pass(segs, spare, "email", mark, marks_of(S.email, '@'));

    pass(segs, spare, "high_entropy", mark, [&](std::string_view s, std::vector<Hit>& out) {
        for_each_run(s, [&](std::size_t b, std::size_t e) {
            std::string_view tok = s.substr(b, e - b);
            if (!tolm::redact::looks_high_entropy(tok)) return;
            if (spare_bare_links && is_bare_link(tok)) return;
            out.push_back({b, e, kRedactedMark});
        });
    });
}

// Links, then bare domain links at a boundary.
void redact_links(Segs& segs, Segs& spare, bool mark) {
    const auto& N = note_patterns();
    pass(segs, spare, "link", mark, [&](std::string_view s, std::vector<Hit>& out) {
        trimmed_marks(s, find_whole(N.link, s), kLinkTrail, kLinkMark, out);
    });
    pass(segs, spare, "link", mark, [&](std::string_view s, std::vector<Hit>& out) {
        trimmed_marks(s, find_in_runs(N.bare_domain_link, s, {'/'}), kLinkTrail, kLinkMark, out,
                      [&](std::size_t at) { return boundary_before(s, at); });
    });
}

// Home paths, taken through a closing quote; project-relative where the
// settings keep code paths and the path lies in the project.
void redact_home_paths(Segs& segs, Segs& spare, Owned& owned, const RedactionConfig& config,
                       const std::filesystem::path* cwd, bool mark) {
    const auto& N = note_patterns();
    pass(segs, spare, "home_path", mark, [&](std::string_view s, std::vector<Hit>& out) {
        std::size_t prev_end = 0;
        for (const auto& f : find_whole(N.home_path, s)) {
            if (f.failed) {
                if (f.start < prev_end) continue;
                out.push_back({f.start, f.end, kRedactedMark, kUnsearched});
                prev_end = f.end;
                continue;
            }
            if (!boundary_before(s, f.start)) continue;
            std::size_t end = through_closing_quote(s, f.start, f.end);
            if (end == f.start || f.start < prev_end) continue;
            std::string_view cand = s.substr(f.start, end - f.start);
            std::string_view path = strip_trailing(cand, ",.:;");
            std::string_view tail = cand.substr(path.size());
            std::string rep;
            if (auto rel = project_relative(std::string(path), config, cwd))
                rep = *rel;
            else
                rep = std::string(kPathMark);
            rep.append(tail);
            out.push_back({f.start, end, owned.emplace_back(std::move(rep))});
            prev_end = end;
        }
    });
}

// Code paths, absolute then relative.
void redact_code_paths(Segs& segs, Segs& spare, bool mark) {
    const auto& N = note_patterns();
    pass(segs, spare, "code_path", mark, [&](std::string_view s, std::vector<Hit>& out) {
        trimmed_marks(s, find_in_runs(N.absolute_path, s, {'/'}), kPathTrail, kPathMark, out,
                      [&](std::size_t at) { return boundary_before(s, at); });
    });
    pass(segs, spare, "code_path", mark, [&](std::string_view s, std::vector<Hit>& out) {
        trimmed_marks(s, find_in_runs(N.relative_code_path, s, {'/'}), kPathTrail, kPathMark, out);
    });
}

// Any other token that names a home or a temporary folder.
void redact_home_tokens(Segs& segs, Segs& spare, const RedactionConfig& config, bool mark) {
    const auto& N = note_patterns();
    pass(segs, spare, "home_path", mark, [&](std::string_view s, std::vector<Hit>& out) {
        for (const auto& f : find_whole(N.path_like_token, s)) {
            std::string_view cand = s.substr(f.start, f.end - f.start);
            std::string_view shortened = strip_trailing(cand, ",.!:;?");
            Named named = f.failed ? Named::Unsearched : names_a_home(cand, config);
            if (named == Named::No && shortened.size() != cand.size())
                named = names_a_home(shortened, config);
            if (named == Named::Unsearched)
                out.push_back({f.start, f.end, kRedactedMark, kUnsearched});
            else if (named == Named::Yes && !shortened.empty())
                out.push_back({f.start, f.start + shortened.size(), kPathMark});
        }
    });
}

// Workspace terms: the longest run of up to `max_ngram` words whose salted
// digest is on the list.
void replace_terms(Segs& segs, Segs& spare, const RedactionConfig& config, bool mark) {
    TermDigests hasher(config.salt);
    std::array<std::string, 4> digest;
    std::vector<std::string> lower;
    Segs& out = spare;
    out.clear();
    for (const auto& s : segs) {
        if (s.mark) {
            out.push_back(s);
            continue;
        }
        auto words = word_ranges(s.text);
        lower.clear();
        for (auto [b, e] : words) lower.push_back(lowercase(s.text.substr(b, e - b)));
        std::size_t at = 0;
        auto flush_plain = [&](std::size_t upto) {
            if (upto > at) out.push_back({s.text.substr(at, upto - at), false, 0, false});
        };
        std::size_t i = 0;
        const std::size_t n = words.size();
        while (i < n) {
            const TermAction* hit = nullptr;
            std::size_t took = 0;
            const std::size_t longest = std::min<std::size_t>(config.max_ngram, n - i);
            hasher.digests(config.salt, lower, i, longest, digest);
            for (std::size_t k = longest; k >= 1; --k) {
                auto it = config.terms.find(digest[k - 1]);
                if (it != config.terms.end()) {
                    hit = &it->second;
                    took = k;
                    break;
                }
            }
            if (!hit) {
                ++i;
                continue;
            }
            std::size_t b = words[i].first, e = words[i + took - 1].second;
            flush_plain(b);
            if (auto* r = std::get_if<Replace>(hit))
                out.push_back({r->text, true, category_id("glossary_replace"), mark});
            else
                out.push_back({kClientMark, true, category_id("glossary_block"), true});
            at = e;
            i += took;
        }
        flush_plain(s.text.size());
    }
    segs.swap(out);
}

// The segments joined into the run's text, with the look-here spans in
// UTF-16 units and the count of each category.
Redacted joined(const Segs& segs) {
    Redacted r;
    std::size_t total = 0;
    for (const auto& s : segs) total += s.text.size();
    r.text.reserve(total);
    std::uint64_t pos = 0;
    std::uint32_t counts[std::size(kCategories)] = {};
    for (const auto& s : segs) {
        r.text.append(s.text);
        std::uint64_t len = store::utf16_length(s.text);
        if (s.look && len > 0) r.spans.push_back({pos, pos + len});
        ++counts[s.category];
        pos += len;
    }
    for (std::size_t i = 1; i < std::size(kCategories); ++i)
        if (counts[i] > 0) r.counts.emplace(std::string(kCategories[i]), counts[i]);
    return r;
}

}  // namespace

Redacted run_engine(std::string_view input, const RedactionConfig& config,
                    const std::filesystem::path* cwd, bool mark, bool spare_bare_links) {
    const std::string text = normalise_characters(story_text::lossy_utf8(input));
    Segs segs, spare;
    Owned owned;
    protect_marks(text, segs);

    redact_keys_and_addresses(segs, spare, mark);
    const bool escaped = undo_escapes(segs, spare, owned);
    redact_secrets(segs, spare, mark, spare_bare_links, escaped);
    redact_links(segs, spare, mark);
    redact_home_paths(segs, spare, owned, config, cwd, mark);
    // Code paths stay readable where the workspace keeps them.
    if (!config.keep_code_paths) redact_code_paths(segs, spare, mark);
    redact_home_tokens(segs, spare, config, mark);
    if (!config.terms.empty()) replace_terms(segs, spare, config, mark);
    return joined(segs);
}

}  // namespace tolm::work_notes::redact
