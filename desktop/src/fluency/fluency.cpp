/*
 * Turns session events into a summary of how someone prompts: counts, averages, a peak hour and a
 * named style. fluency_scan discovers the events, notes which tools occur, filters by tool and
 * passes the rest to aggregate. That sorts them newest first and goes through them twice, once for
 * counts and dates and once for the prompts. The only prompt text that reaches the result is the
 * cryptic prompt, which is scrubbed first. to_json then writes the result out.
 */
#include "fluency/fluency.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>

#include "redact/secrets.h"
#include "base/text.h"
#include "work_notes/unicode_case.h"

namespace tolm::redact {

namespace {

constexpr std::string_view kRedacted = "‹redacted›";
constexpr std::size_t kScrubChars = 240;

// Counts saturate instead of wrapping.
void bump(std::uint32_t& n, std::uint64_t by = 1) {
    // Added in 64 bits so that the sum can pass the 32-bit limit and be cut back: 4294967295 plus
    // 1 stays 4294967295.
    const std::uint64_t sum = static_cast<std::uint64_t>(n) + by;
    n = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}
std::uint32_t count_of(std::size_t n) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Splits at Unicode white space. The words are views into text, so they are valid only as long as
// its buffer is.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t n = story_text::decode_utf8(text, i, c);
        // A byte that does not decode is stepped over singly and treated as U+FFFD. That is not
        // white space, so the byte stays in its word and the loop still moves on.
        if (n == 0) n = 1, c = 0xFFFD;
        if (story_text::is_white_space(c)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    // The last word has no white space after it to close it.
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

std::string join(const std::vector<std::string_view>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// The first run of alphabetic characters; everything else separates.
std::string first_alpha_word(std::string_view text) {
    std::string word;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t n = story_text::decode_utf8(text, i, c);
        if (n == 0) n = 1, c = 0xFFFD;
        const bool alpha = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
        if (alpha)
            word.append(text.substr(i, n));
        else if (!word.empty())
            break;
        i += n;
    }
    return word;
}

// Guesses whether a prompt corrects the agent. The phrases count anywhere in the text; the single
// words count only as its first word, so "wait, use the other file" steers and "tell it to wait"
// does not.
bool steers(std::string_view prompt) {
    const std::string l = work_notes::lower_full(prompt);
    for (std::string_view phrase :
         {"not that", "do not", "instead of", "undo that", "revert that", "that's wrong"}) {
        if (l.find(phrase) != std::string::npos) return true;
    }
    // An apostrophe ends the word, so "don't" arrives as "don", which is why that fragment is in
    // the list.
    const std::string first = first_alpha_word(l);
    for (std::string_view w :
         {"no", "don", "nope", "dont", "stop", "undo", "wait", "revert", "instead", "actually"}) {
        if (first == w) return true;
    }
    return false;
}

// The date as written in the text, with no shift to local time, unlike hour_of. Without a "T" or
// blank the whole text is returned.
std::string date_of(const std::string& ts) { return ts.substr(0, ts.find_first_of("T ")); }

// Reads exactly n digits at a fixed place. A short text, a sign or any other character gives -1,
// which no successful read can produce.
int digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return -1;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The instant of an RFC 3339 time text, in seconds since the epoch.
std::optional<std::int64_t> rfc3339(std::string_view s) {
    // Reads the fields at their fixed offsets. The seconds end at offset 19, so once all six have
    // passed, the separators tested below lie inside the text.
    const int Y = digits(s, 0, 4), M = digits(s, 5, 2), D = digits(s, 8, 2);
    const int h = digits(s, 11, 2), m = digits(s, 14, 2), sec = digits(s, 17, 2);
    // Second 60 is let through for leap seconds and lowered to 59 before the conversion.
    if (Y < 0 || M < 1 || M > 12 || D < 1 || D > 31 || h < 0 || h > 23 || m < 0 || m > 59 ||
        sec < 0 || sec > 60)
        return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        s[13] != ':' || s[16] != ':')
        return std::nullopt;
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // A point must be followed by at least one digit. The fraction itself is dropped, as the
        // result is in whole seconds.
        if (i == from) return std::nullopt;
    }
    // A time without a zone names no instant, so it is refused here; hour_of has its own way to
    // read one.
    if (i >= s.size()) return std::nullopt;
    int offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        const int oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
        // The minutes were read from beyond the colon's place, so s[i + 3] is inside the text by
        // the time it is tested.
        if (oh < 0 || oh > 23 || om < 0 || om > 59 || s[i + 3] != ':') return std::nullopt;
        // Seconds east of UTC: "+02:00" gives 7200 and "-05:30" gives -19800.
        offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    // Anything after the zone makes the whole text invalid.
    if (i != s.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = Y - 1900;
    tm.tm_mon = M - 1;
    tm.tm_mday = D;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = std::min(sec, 59);
    // timegm takes the fields as UTC, so the offset has to come off: 12:00:00+02:00 is the instant
    // 10:00:00 UTC.
    return static_cast<std::int64_t>(::timegm(&tm)) - offset;
}

// The hour on this machine's clock if the text names a full instant, otherwise the hour as written
// after the "T". Empty if neither can be read.
std::optional<int> hour_of(const std::string& ts) {
    if (auto instant = rfc3339(ts)) {
        const std::time_t t = static_cast<std::time_t>(*instant);
        std::tm local{};
        if (::localtime_r(&t, &local)) return local.tm_hour;
        return std::nullopt;
    }
    const auto at = ts.find('T');
    // Two characters must follow the "T"; this keeps the view below inside the text.
    if (at == std::string::npos || at + 3 > ts.size()) return std::nullopt;
    std::string_view two(ts.data() + at + 1, 2);
    // A leading plus is tolerated, so "+7" reads as 7.
    if (two.front() == '+') two.remove_prefix(1);
    if (two.empty()) return std::nullopt;
    int v = 0;
    for (char c : two) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v >= 24) return std::nullopt;
    return v;
}

// Points at string literals, which live as long as the program, so it can be returned and copied
// freely.
struct Archetype {
    const char* name;
    const char* blurb;
    const char* muscle;
};

// The first match wins, so the order carries meaning: an average of 45 words with 50 percent
// steering is a Frame-Setter, and 10 words with 30 percent is a Course-Corrector, not a Delegator.
Archetype archetype_of(std::uint32_t prompts, std::uint32_t avg_words, std::uint32_t steering) {
    if (prompts < 3)
        return {"Just getting started",
                "Not enough sessions yet to see your pattern — keep working with AI and this "
                "fills in.",
                "leverage"};
    if (avg_words >= 40)
        return {"The Frame-Setter",
                "You bring the agent a clear picture before it writes a line — turning fuzzy "
                "goals into intent it can run with. That's Synthesis.",
                "synthesis"};
    if (steering >= 30)
        return {"The Course-Corrector",
                "You stay at the wheel — reading what the agent does and redirecting in the "
                "moment rather than letting it run off. That's Judgment, kept in the loop.",
                "judgment"};
    if (avg_words < 13)
        return {"The Delegator",
                "Short, trusting prompts — you hand the agent room and let it carry the load. "
                "That's Leverage.",
                "leverage"};
    return {"The All-Rounder",
            "No single pattern dominates — you shift how you work with AI to fit the task in "
            "front of you.",
            "leverage"};
}

// Its lower bound is not the one in archetype_of: at an average of 12 words the archetype can be
// The Delegator while the style here is "Balanced". Both treat fewer than 3 prompts as too few to
// judge.
const char* working_style_of(std::uint32_t prompts, std::uint32_t avg_words) {
    if (prompts < 3) return "Finding your rhythm";
    if (avg_words < 11) return "Quick and trusting";
    if (avg_words < 40) return "Balanced";
    return "A thinking partner";
}

}  // namespace

std::vector<signals::SessionEvent> filter_events_by_tool(std::vector<signals::SessionEvent> events,
                                                         const std::vector<std::string>& tools) {
    // An empty list means no filter, not no events.
    if (tools.empty()) return events;
    std::erase_if(events, [&](const signals::SessionEvent& e) {
        return std::find(tools.begin(), tools.end(), e.tool) == tools.end();
    });
    return events;
}

// The set drops duplicates and leaves the names sorted; events without a tool name add nothing.
std::vector<std::string> available_tools_of(const std::vector<signals::SessionEvent>& events) {
    std::set<std::string> tools;
    for (const auto& e : events)
        if (!e.tool.empty()) tools.insert(e.tool);
    return {tools.begin(), tools.end()};
}

// Makes prompt text fit to show: white space folded to single blanks, matches of the secret
// patterns and random-looking words replaced by the marker, and the length capped.
std::string scrub(std::string_view text) {
    std::string out = join(words_of(text));
    const Patterns& p = patterns();
    // Each pattern works on the output of the one before it, so the order of this list can affect
    // the result.
    for (const Pattern* pattern :
         {&p.private_key, &p.email, &p.url_credentials, &p.jwt, &p.provider_token, &p.long_hex}) {
        out = pattern->replace_all(out, kRedacted).text;
    }
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (;;) {
        const std::size_t blank = out.find(' ', at);
        std::string piece =
            out.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
        // The text is cut at blanks because looks_high_entropy judges one piece at a time. This
        // comes after the patterns, so it sees only what they left.
        pieces.push_back(looks_high_entropy(piece) ? std::string(kRedacted) : std::move(piece));
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
    out.clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += ' ';
        out += pieces[i];
    }
    // Clipped last, after redaction, so that a secret is not cut into a piece the patterns would
    // miss. The ellipsis comes on top: a clipped text has 241 characters.
    if (story_text::char_count(out) > kScrubChars)
        out = story_text::clip_chars(out, kScrubChars) + "…";
    return out;
}

// Takes the events by value because it sorts them. With no events the counts stay zero and the
// dates, peak hour and cryptic prompt stay unset.
ScanResult aggregate(std::vector<signals::SessionEvent> events) {
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        // Dated events come before undated ones, and two undated ones count as equal, which keeps
        // the ordering consistent for the sort. Dated ones compare as text, newest first.
        if (!a.timestamp || !b.timestamp) return a.timestamp.has_value() && !b.timestamp;
        return *a.timestamp > *b.timestamp;
    });
    ScanResult r;
    std::set<std::string> tools, sessions, days_seen, files;
    for (const auto& e : events) {
        if (!e.tool.empty()) tools.insert(e.tool);
        if (e.session) sessions.insert(*e.session);
        if (e.timestamp) {
            const std::string day = date_of(*e.timestamp);
            days_seen.insert(day);
            // Year-first dates of fixed width sort as text in date order, so plain string
            // comparison finds the earliest and latest day.
            if (!r.aggregate.period_start || day < *r.aggregate.period_start)
                r.aggregate.period_start = day;
            if (!r.aggregate.period_end || day > *r.aggregate.period_end)
                r.aggregate.period_end = day;
        }
        if (e.file_path) files.insert(*e.file_path);
        // Kind 2 counts as a code diff here and as a commit in the second pass; every other kind
        // counts as a raw message, whether it has text or not.
        if (e.kind == 2)
            bump(r.withheld.code_diffs);
        else
            bump(r.withheld.raw_messages);
    }
    std::array<std::uint64_t, 24> hours{};
    std::uint32_t prompts = 0, steering = 0, commits = 0;
    std::uint64_t word_total = 0;
    std::optional<std::size_t> cryptic_len;
    for (const auto& e : events) {
        if (e.timestamp) {
            // Done before the kind is looked at, so commits weigh in on the peak hour as well as
            // prompts.
            if (auto h = hour_of(*e.timestamp)) ++hours[static_cast<std::size_t>(*h)];
        }
        if (e.kind == 2) {
            bump(commits);
            continue;
        }
        // From here on only events of kind 0 with text that is not blank count as prompts.
        if (e.kind != 0 || !e.text) continue;
        const std::string_view t = story_text::trim(*e.text);
        if (t.empty()) continue;
        bump(prompts);
        word_total += words_of(t).size();
        if (steers(t)) bump(steering);
        const std::size_t len = story_text::char_count(t);
        // Looks for the shortest prompt of 3 to 40 characters. The strict comparison keeps the
        // first of equal length, which is the newest because of the sort.
        if (len >= 3 && len <= 40 && (!cryptic_len || len < *cryptic_len)) {
            const std::string cleaned(story_text::trim(scrub(t)));
            if (!cleaned.empty()) {
                r.insights.cryptic_prompt = cleaned;
                // The length before scrubbing, so the marker does not sway the comparison. It is
                // set only when a text was kept; otherwise a longer prompt may still be chosen.
                cryptic_len = len;
            }
        }
    }
    Profile& p = r.aggregate.profile;
    // Whole-number division rounds down: 25 words in 2 prompts give 12. The steering share below
    // is rounded to the nearest instead, so 2 of 3 gives 67.
    p.avg_prompt_words = prompts ? count_of(word_total / prompts) : 0;
    p.steering_pct =
        prompts ? static_cast<std::uint32_t>(std::lround(100.0 * steering / prompts)) : 0;
    // Sessions are counted over all events, so one without a prompt still lowers this: 10 prompts
    // over 4 sessions give 2.5.
    p.prompts_per_session = sessions.empty() ? 0 : static_cast<double>(prompts) / sessions.size();
    for (std::uint32_t h = 0; h < 24; ++h) {
        // On a tie the later hour wins: with 5 events at 9 and 5 at 22, the peak is 22.
        if (hours[h] > 0 && (!p.peak_hour || hours[h] >= hours[*p.peak_hour])) p.peak_hour = h;
    }
    // True for a peak from 22 through 4, and false when no event had a readable hour.
    p.night_owl = p.peak_hour && (*p.peak_hour >= 22 || *p.peak_hour <= 4);
    p.commit_count = commits;
    const Archetype a = archetype_of(prompts, p.avg_prompt_words, p.steering_pct);
    p.archetype = a.name;
    p.archetype_blurb = a.blurb;
    p.muscle = a.muscle;
    p.working_style = working_style_of(prompts, p.avg_prompt_words);
    r.aggregate.tools.assign(tools.begin(), tools.end());
    r.aggregate.sessions_count = count_of(sessions.size());
    r.aggregate.active_days = count_of(days_seen.size());
    r.withheld.source_files = count_of(files.size());
    r.insights.prompt_count = prompts;
    return r;
}

// Keys come out in the order they are set here. Unset optionals are left out and not written as
// null, so a reader must expect period_start, period_end, peak_hour and cryptic_prompt to be
// missing.
nlohmann::ordered_json ScanResult::to_json() const {
    using J = nlohmann::ordered_json;
    const Profile& p = aggregate.profile;
    J profile;
    profile["avg_prompt_words"] = p.avg_prompt_words;
    profile["prompts_per_session"] = p.prompts_per_session;
    profile["steering_pct"] = p.steering_pct;
    if (p.peak_hour) profile["peak_hour"] = *p.peak_hour;
    profile["night_owl"] = p.night_owl;
    profile["commit_count"] = p.commit_count;
    profile["archetype"] = p.archetype;
    profile["archetype_blurb"] = p.archetype_blurb;
    profile["working_style"] = p.working_style;
    profile["muscle"] = p.muscle;
    J agg;
    if (aggregate.period_start) agg["period_start"] = *aggregate.period_start;
    if (aggregate.period_end) agg["period_end"] = *aggregate.period_end;
    agg["tools"] = aggregate.tools;
    agg["sessions_count"] = aggregate.sessions_count;
    agg["active_days"] = aggregate.active_days;
    agg["profile"] = std::move(profile);
    J withheld_json;
    withheld_json["raw_messages"] = withheld.raw_messages;
    withheld_json["source_files"] = withheld.source_files;
    withheld_json["code_diffs"] = withheld.code_diffs;
    J ins;
    // The profile's values are written a second time under insights, so a new profile field that
    // belongs in both has to be added in both places.
    ins["archetype"] = p.archetype;
    ins["archetype_blurb"] = p.archetype_blurb;
    ins["working_style"] = p.working_style;
    ins["muscle"] = p.muscle;
    ins["prompt_count"] = insights.prompt_count;
    ins["avg_prompt_words"] = p.avg_prompt_words;
    ins["prompts_per_session"] = p.prompts_per_session;
    ins["steering_pct"] = p.steering_pct;
    if (insights.cryptic_prompt) ins["cryptic_prompt"] = *insights.cryptic_prompt;
    if (p.peak_hour) ins["peak_hour"] = *p.peak_hour;
    ins["night_owl"] = p.night_owl;
    ins["commit_count"] = p.commit_count;
    J out;
    out["aggregate"] = std::move(agg);
    out["withheld"] = std::move(withheld_json);
    out["insights"] = std::move(ins);
    out["available_tools"] = available_tools;
    return out;
}

ScanResult fluency_scan(std::optional<std::int64_t> days, const std::vector<std::string>& tools) {
    // Without a number the scan covers 30 days; a given one is held within 1 to 365, so 0 becomes
    // 1.
    const std::int64_t d = days ? std::clamp<std::int64_t>(*days, 1, 365) : 30;
    auto events = signals::discover(d);
    // Taken before the filter, so the list still offers the tools that the current choice hides.
    // It must also come before events is moved away on the next line.
    auto available = available_tools_of(events);
    ScanResult r = aggregate(filter_events_by_tool(std::move(events), tools));
    r.available_tools = std::move(available);
    return r;
}

}  // namespace tolm::redact
