// Asking gh whether a pending branch got its pull request.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "story/story_keys.h"
#include "base/text.h"
#include "work_notes/keys.h"
#include "work_notes/pr.h"
#include "work_notes/redact_home.h"

namespace tolm::work_notes::pr {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// parse_pr_list decides by state, mergedAt and closedAt, and probe_pr reads
// closingIssuesReferences. gh prints only the fields named here, so code that reads a new one must
// add it to this list.
constexpr std::string_view kListFields =
    "number,title,body,state,mergedAt,closedAt,baseRefName,closingIssuesReferences,url";

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string string_or_empty(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A value that is no object, a missing key and a member of another type, null included, all give
// nothing, so callers need no type checks before asking.
std::optional<std::string> string_member(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> unsigned_member(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    auto v = it->get<std::int64_t>();
    // Refused because a cast would turn -1 into 18446744073709551615.
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// True only when both times parse and `t` is strictly earlier. An absent or unreadable time gives
// false, so a doubtful pull request is kept. Offsets are already taken out of `secs`, so times
// written in different zones compare correctly.
bool before_work(const std::string& t, const std::optional<std::string>& first_ts) {
    if (!first_ts) return false;
    auto when = parse_rfc3339(story_text::trim(t));
    auto start = parse_rfc3339(story_text::trim(*first_ts));
    return when && start && when->secs < start->secs;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::optional<json> parse(std::string_view text) { return story_text::parse_json(text, 256); }

// Days since 1 January 1970 in the Gregorian calendar. For that day itself the year becomes 1969,
// era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    // Rounds down for negative years too: January of year 0 becomes year -1, which lies in era -1
    // with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 wraps as an unsigned number, and adding it to `m` wraps back: March gives 0, while
    // January gives 10.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Reads fixed positions and accepts the whole text or nothing; spaces around it are refused, which
// is why before_work trims first.
std::optional<Rfc3339> parse_rfc3339(std::string_view s) {
    auto digits = [&](std::size_t at, std::size_t n, int& out) {
        if (at + n > s.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, sec;
    // The size test must come before s[4] and the later indexes. 20 is the 19 characters up to the
    // seconds plus at least one for the zone.
    if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
        !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' ||
        !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, sec))
        return std::nullopt;
    // February is given 29 days here; the leap test below refuses the 29th in other years, such as
    // 1900, but not in 2000.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) ||
        h > 23 || mi > 59 || sec > 60)
        return std::nullopt;
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == from) return std::nullopt;
    }
    if (i >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        int oh, om;
        if (!digits(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
            !digits(i + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Seconds east of UTC, subtracted at the end: 10:00:00+02:00 has offset 7200 and counts as
        // 08:00:00Z.
        offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    Rfc3339 r;
    r.year = y;
    r.month = mo;
    r.day = d;
    r.secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
             h * 3600 + mi * 60 + sec - offset;
    return r;
}

std::vector<std::string> gh_install_places() {
    return {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"};
}

std::optional<fs::path> gh_path_in(const std::vector<std::string>& places,
                                   const std::optional<std::string>& path_var) {
    for (const auto& p : places)
        if (is_regular_file(p)) return fs::path(p);
    if (!path_var) return std::nullopt;
    // gh later runs in a session's folder, which anyone may have written:
    // only absolute PATH entries are searched.
    std::size_t pos = 0;
    // The last entry has no colon after it, so its end is the size and the next `pos` is one
    // beyond, which ends the loop. For "/a:/b" `pos` runs 0, 3, 6.
    while (pos <= path_var->size()) {
        std::size_t end = path_var->find(':', pos);
        if (end == std::string::npos) end = path_var->size();
        std::string dir = path_var->substr(pos, end - pos);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate = dir + (dir.back() == '/' ? "" : "/") + "gh";
            if (is_regular_file(candidate)) return fs::path(candidate);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<fs::path> gh_path() {
    const char* p = std::getenv("PATH");
    return gh_path_in(gh_install_places(), p ? std::optional<std::string>(p) : std::nullopt);
}

// Looks at the first entry only, as probe_pr asks gh for one. A pull request merged or closed
// before the work began cannot contain it, so it counts as NotFound; an open one is taken whatever
// its age. An unreadable answer or an unknown state is NoAnswer, kept apart from an empty list.
PrLookup parse_pr_list(std::string_view answer, const std::optional<std::string>& first_ts) {
    auto list = parse(answer);
    if (!list || !list->is_array()) return NoAnswer{};
    if (list->empty()) return NotFound{};
    const json& first = (*list)[0];
    auto state = string_member(first, "state");
    if (!state) return NoAnswer{};
    if (*state == "OPEN") return Open{};
    if (*state == "MERGED") {
        std::string merged_at = string_or_empty(first, "mergedAt");
        if (before_work(merged_at, first_ts)) return NotFound{};
        // repo_tag and the two issue fields stay empty here; probe_pr fills them in, and note_id
        // needs the tag.
        PrInfo pr;
        pr.title = string_or_empty(first, "title");
        pr.body = string_or_empty(first, "body");
        pr.base_ref_name = string_or_empty(first, "baseRefName");
        pr.merged_at = merged_at;
        pr.url = string_or_empty(first, "url");
        pr.number = unsigned_member(first, "number").value_or(0);
        return MergedPr{std::move(pr)};
    }
    if (*state == "CLOSED") {
        if (before_work(string_or_empty(first, "closedAt"), first_ts)) return NotFound{};
        return Closed{};
    }
    return NoAnswer{};
}

std::string repo_tag_of(std::string_view raw_origin_or_folder) {
    return sha256_hex(raw_origin_or_folder).substr(0, 12);
}

std::string note_id(const PrInfo& pr) {
    return "pr-" + pr.repo_tag + "-" + std::to_string(pr.number);
}

PrLookup probe_pr(const PrProbe& probe, const fs::path& gh, keys::Git& git,
                  std::uint64_t deadline_secs) {
    // The outer optional says whether git was asked, the inner one what it answered, so a folder
    // without an origin is not asked twice.
    std::optional<std::optional<std::string>> raw_origin;
    auto origin_of_cwd = [&]() -> const std::optional<std::string>& {
        if (!raw_origin) raw_origin = keys::raw_origin_of(git, probe.cwd);
        return *raw_origin;
    };

    bool in_tree = keys::is_git_work_tree(git, probe.cwd);
    std::optional<std::string> repo_arg;
    fs::path run_dir = probe.cwd;
    // Outside a work tree gh cannot tell the repository from the folder, so it is named with
    // --repo, from the recorded origin or else the folder's own. The run then starts in the home
    // or temporary folder.
    if (!in_tree) {
        std::optional<std::string> origin = probe.origin;
        if (!origin) {
            if (const auto& raw = origin_of_cwd()) origin = story_keys::normalise_origin(*raw);
        }
        if (!origin) return NoAnswer{};
        auto slug = keys::github_slug(*origin);
        if (!slug) return NoAnswer{};
        repo_arg = "--repo=" + *slug;
        auto home = redact::home_dir();
        std::error_code ec;
        if (home && fs::is_directory(*home, ec))
            run_dir = *home;
        else
            run_dir = fs::temp_directory_path(ec);
    }

    std::vector<std::string> args = {"pr", "list"};
    if (repo_arg) args.push_back(*repo_arg);
    // Joining the branch to its option with "=" keeps a name that starts with a dash from being
    // read as another option. "--state all" is needed because gh lists only open pull requests by
    // default.
    args.insert(args.end(), {"--head=" + probe.branch, "--author=@me", "--state", "all", "--limit",
                             "1", "--json", std::string(kListFields)});
    auto run = run_bounded_with(gh.native(), args, run_dir, deadline_secs, {}, false);
    if (run.kind != BoundedRun::Kind::Output) return NoAnswer{};
    PrLookup lookup = parse_pr_list(run.output, probe.first_ts);
    // Points into `lookup`, so what is written through it is part of the result. From here on a
    // missing or failed issue lookup still returns the merged pull request.
    auto* merged = std::get_if<MergedPr>(&lookup);
    if (!merged) return lookup;

    const auto& raw = origin_of_cwd();
    merged->pr.repo_tag = repo_tag_of(raw ? *raw : probe.cwd);

    // parse_pr_list does not pass on the issue references, so the answer is parsed again; only the
    // first closing issue is used.
    auto list = parse(run.output);
    const json* issue = nullptr;
    if (list) {
        json::json_pointer ptr("/0/closingIssuesReferences/0");
        if (list->contains(ptr)) issue = &list->at(ptr);
    }
    if (!issue) return lookup;
    std::string reference;
    bool is_url = false;
    if (auto url = string_member(*issue, "url"); url && url->starts_with("https://")) {
        reference = *url;
        is_url = true;
    } else if (auto number = unsigned_member(*issue, "number")) {
        reference = std::to_string(*number);
    } else {
        return lookup;
    }
    std::optional<std::string> issue_repo;
    if (auto ref = story_keys::pr_from_url(merged->pr.url))
        if (auto slug = keys::github_slug(ref->origin)) issue_repo = "--repo=" + *slug;
    if (!issue_repo) issue_repo = repo_arg;

    std::vector<std::string> issue_args = {"issue", "view", reference};
    // A URL names its own repository and a work tree gives gh its context, so only a bare number
    // outside a tree needs --repo.
    if (!in_tree && !is_url && issue_repo) issue_args.push_back(*issue_repo);
    issue_args.insert(issue_args.end(), {"--json", "title,body"});
    // This run gets the full deadline again, so with the default of 15 seconds the two gh runs
    // together can take about 30.
    auto issue_run = run_bounded_with(gh.native(), issue_args, run_dir, deadline_secs, {}, false);
    if (issue_run.kind != BoundedRun::Kind::Output) return lookup;
    if (auto answer = parse(issue_run.output)) {
        merged->pr.issue_title = string_member(*answer, "title");
        merged->pr.issue_body = string_member(*answer, "body");
    }
    return lookup;
}

}  // namespace tolm::work_notes::pr
