/*
 * Keeps story seeds, small JSON records of finished work, as one file each in a folder per tenant
 * and member. A write passes validate and seed_to_json, then, under QueueLock, an owner check, a
 * count and an atomic replace. Reading runs the other way through seed_from_json and validate
 * again, so a file that breaks the rules is skipped. The sources marker is the switch:
 * write_seed_with refuses unless it names the same owner. Writers and marker changes share one
 * lock, while readers take none and rely on files being replaced whole.
 */
#include "story/story_seeds.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "base/clock.h"
#include "base/folders.h"
#include "base/fsutil.h"
#include "base/text.h"
#include "story/lazy_crypto.h"
#include "story/story_keys.h"

namespace tolm::story_seeds {

// ---- Data directories and the queue owner ----

namespace {

// Folds a copy of the character to upper case first, so the caller's text stays as it was. I, L, O
// and U are the four letters left out of the base-32 alphabet that seed_id writes with.
bool is_crockford(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c >= '0' && c <= '9') return true;
    if (c < 'A' || c > 'Z') return false;
    return c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

}  // namespace

std::optional<fs::path> home_dir() { return folders::home(); }

fs::path app_support_dir(const fs::path& home) { return folders::app_data_in(home); }

fs::path config_root(const fs::path& home) { return folders::base_in(folders::Kind::Config, home); }

bool is_ulid_text(std::string_view id) {
    // 26 characters of 5 bits hold 130 bits, but a ULID has 128. The first character therefore
    // carries only 3 bits and can't go above 7. The size test also guards the id[0] access on
    // empty text.
    if (id.size() != 26 || id[0] < '0' || id[0] > '7') return false;
    return std::all_of(id.begin(), id.end(), is_crockford);
}

std::optional<QueueOwner> QueueOwner::make(std::string_view tenant, std::string_view member) {
    // Both ids become folder names in queue_dir and work_notes_dir. The ULID check keeps out
    // slashes, dots and empty text, so an owner can't point outside its own folder.
    if (!is_ulid_text(tenant) || !is_ulid_text(member)) return std::nullopt;
    return QueueOwner(std::string(tenant), std::string(member));
}

fs::path QueueOwner::queue_dir(const fs::path& data_dir) const {
    return data_dir / "story-seeds" / tenant_ / member_;
}

fs::path QueueOwner::work_notes_dir(const fs::path& data_dir) const {
    return data_dir / "work-notes" / tenant_ / member_;
}

// ---- The seed record ----

namespace {

// The order must match the enum of the same words in the header, since to_string indexes these
// arrays by enum value and word_from casts the index back. The words are also stored in seed
// files, so changing one makes older files with it unreadable.
constexpr std::string_view kAgentWords[] = {"claude-code", "codex", "unknown", "member",
                                            "claude-desktop"};
constexpr std::string_view kViaWords[] = {"hook", "ask", "manual"};
constexpr std::string_view kWrittenByWords[] = {"member", "agent"};

// N is taken from the array itself, so a word added to a table is searched without touching this.
// The match is exact: "Codex" finds nothing, "codex" gives index 1, SeedAgent::Codex.
template <typename E, std::size_t N>
std::optional<E> word_from(const std::string_view (&words)[N], std::string_view w) {
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == w) return static_cast<E>(i);
    return std::nullopt;
}

}  // namespace

std::string_view to_string(SeedAgent a) { return kAgentWords[static_cast<int>(a)]; }
std::string_view to_string(SeedVia v) { return kViaWords[static_cast<int>(v)]; }
std::string_view to_string(WrittenBy w) { return kWrittenByWords[static_cast<int>(w)]; }
std::optional<SeedAgent> seed_agent_from(std::string_view w) {
    return word_from<SeedAgent>(kAgentWords, w);
}
std::optional<SeedVia> seed_via_from(std::string_view w) {
    return word_from<SeedVia>(kViaWords, w);
}
std::optional<WrittenBy> written_by_from(std::string_view w) {
    return word_from<WrittenBy>(kWrittenByWords, w);
}

// The lengths and the count of five questions quoted in this text repeat the limits in validate.
// Change them together, or an agent that follows the text will have its seed refused.
const std::string_view STORY_SEED_PROMPT =
    "Save the work from this session as a story seed for tolm, so I can tell my team about it.\n"
    "\n"
    "Look back over this session and the repository (the pull request and its description, the "
    "issue it closes, my commits) and call the `save_story_seed` tool once. Keep what I decided or "
    "directed apart from what you, the agent, built for me: the story gives me credit for my "
    "decisions and names you for the building.\n"
    "\n"
    "- `title`: a plain headline of a few words saying what changed, not the branch name (at most "
    "120 characters).\n"
    "- `what_happened` (at most 2000 characters), three short paragraphs:\n"
    "  1. The problem: what was wrong or missing, and for whom.\n"
    "  2. What was built: the approach, in plain words a colleague outside the code can follow. "
    "Say who did the building: what you wrote or built for me is in your name (\"Claude "
    "built\u2026\", \"Codex wrote\u2026\") or \"we\u2026\", never \"I built\u2026\" in my voice.\n"
    "  3. The result: what is true now, with the evidence you saw (the PR number, merged or "
    "deployed, a before-and-after you measured).\n"
    "- `decision` (at most 1000 characters): what I decided or directed, in my voice (\"I\"): the "
    "choices, trade-offs and calls I made in this session, and why. Only what I actually said or "
    "chose; leave it out if I made no real call.\n"
    "- `why_it_mattered` (at most 1000 characters): who it helps and what they can do now that "
    "they couldn't before.\n"
    "- `reuse` (at most 400 characters): what other teams can reuse from this, such as a pattern, "
    "a rule of thumb or a lesson. Leave it out if there is none; never stretch for one.\n"
    "- `open_questions` (up to 5): what only I can answer, such as the impact in numbers or who "
    "noticed.\n"
    "\n"
    "Rules: use only facts from this session and the repository. Never invent a number, date, "
    "name or result; if you don't know it, ask it as an open question. Leave out code, file "
    "paths, secrets, credentials and customer personal data. Nothing leaves my computer until I "
    "review "
    "it in tolm \u2192 Story sources.";

// These texts go back to whoever tried to save, so each says what to change. TooManyQuestions and
// TooLarge name their fields in the text itself and don't use `key`, which validate and
// write_seed_with leave empty for them.
std::string SeedError::message() const {
    switch (kind) {
        case Kind::Required:
            return "`" + key + "` is required and can't be blank.";
        case Kind::TooLong:
            return "`" + key + "` is longer than " + std::to_string(limit) +
                   " characters. Shorten it and save again \u2014 nothing was cut or saved.";
        case Kind::TooManyQuestions:
            return "`open_questions` has more than " + std::to_string(limit) + " items. Keep the " +
                   std::to_string(limit) + " that matter most and save again.";
        case Kind::TooLarge:
            return "This seed is too large to store. Shorten `what_happened` or `why_it_mattered` "
                   "and "
                   "save again.";
        case Kind::WrongForm:
            return "`" + key +
                   "` isn't in the form tolm expects. Leave it out, or pass the value tolm "
                   "gave you.";
    }
    // Reached only if `kind` holds a value outside the enum; each named kind returns above.
    return {};
}

namespace {

SeedError wrong_form(std::string key) { return {SeedError::Kind::WrongForm, std::move(key), 0}; }
SeedError too_long(std::string key, std::size_t limit) {
    return {SeedError::Kind::TooLong, std::move(key), limit};
}

bool blank(std::string_view s) { return story_text::trim(s).empty(); }
bool over(std::string_view s, std::size_t limit) { return story_text::char_count(s) > limit; }

}  // namespace

// Rules run in a fixed order and the first broken one is reported, so a seed with several faults
// yields one error at a time. It runs both before a seed is written and after one is read, so
// tightening a rule also hides queued files that no longer meet it.
std::optional<SeedError> validate(const Seed& s) {
    if (s.version != 1 && s.version != 2) return wrong_form("version");
    // Version 1 records have none of these fields. One that carries any of them is mislabelled,
    // and the error names the version rather than the extra field.
    if (s.version == 1 && (!s.decision.empty() || !s.reuse.empty() || s.story_key || s.pr_number ||
                           s.via || s.written_by))
        return wrong_form("version");
    // Only the title and what_happened are required. The other texts may be empty and are checked
    // for length alone.
    if (blank(s.title)) return SeedError{SeedError::Kind::Required, "title", 0};
    if (blank(s.what_happened)) return SeedError{SeedError::Kind::Required, "what_happened", 0};
    if (over(s.title, 120)) return too_long("title", 120);
    if (over(s.what_happened, 2000)) return too_long("what_happened", 2000);
    if (over(s.why_it_mattered, 1000)) return too_long("why_it_mattered", 1000);
    if (s.open_questions.size() > 5) return SeedError{SeedError::Kind::TooManyQuestions, "", 5};
    for (const auto& q : s.open_questions)
        if (over(q, 200)) return too_long("open_questions", 200);
    if (over(s.decision, 1000)) return too_long("decision", 1000);
    if (over(s.reuse, 400)) return too_long("reuse", 400);
    if (s.story_key && !story_keys::is_key(*s.story_key)) return wrong_form("story_key");
    // Zero is refused as well as anything above the cap; 1 and 1,000,000,000 both pass.
    if (s.pr_number && (*s.pr_number == 0 || *s.pr_number > 1'000'000'000))
        return wrong_form("pr_number");
    if (s.written_by) {
        // The author is implied by the agent field, so a stored written_by may only confirm it.
        // For example, agent "codex" with written_by "member" is refused, while leaving written_by
        // out is fine.
        WrittenBy expected = s.agent == SeedAgent::Member ? WrittenBy::Member : WrittenBy::Agent;
        if (*s.written_by != expected) return wrong_form("written_by");
    }
    return std::nullopt;
}

// Trims first and validates last, so the length limits apply to the text that will be stored, not
// to the spaces around it.
std::expected<Seed, SeedError> build_seed(std::string_view title, std::string_view what_happened,
                                          std::optional<std::string_view> why_it_mattered,
                                          const std::vector<std::string>& open_questions,
                                          SeedAgent agent, std::string_view created_at) {
    Seed s;
    s.version = 2;
    s.title = story_text::trim(title);
    s.what_happened = story_text::trim(what_happened);
    s.why_it_mattered = why_it_mattered ? std::string(story_text::trim(*why_it_mattered)) : "";
    for (const auto& q : open_questions) {
        auto t = story_text::trim(q);
        // Blank questions are dropped before validate counts them, so six form rows with one left
        // empty give five questions and pass.
        if (!t.empty()) s.open_questions.emplace_back(t);
    }
    s.agent = agent;
    s.created_at = created_at;
    if (agent == SeedAgent::Member) {
        s.written_by = WrittenBy::Member;
        s.via = SeedVia::Manual;
    } else {
        // `via` stays unset here, because the arguments don't tell how an agent's seed came about.
        // Only a member's seed is known to be manual.
        s.written_by = WrittenBy::Agent;
    }
    if (auto err = validate(s)) return std::unexpected(*err);
    return s;
}

std::string seed_to_json(const Seed& s) {
    // The ordered variant keeps keys in the order they are assigned; the plain json type would
    // sort them by name.
    nlohmann::ordered_json j;
    j["version"] = s.version;
    j["title"] = s.title;
    j["what_happened"] = s.what_happened;
    j["why_it_mattered"] = s.why_it_mattered;
    j["open_questions"] = s.open_questions;
    j["created_at"] = s.created_at;
    j["agent"] = to_string(s.agent);
    // Empty or absent later fields are left out rather than written as "" or null. That keeps a
    // version 1 seed free of version 2 keys.
    if (!s.decision.empty()) j["decision"] = s.decision;
    if (!s.reuse.empty()) j["reuse"] = s.reuse;
    if (s.story_key) j["story_key"] = *s.story_key;
    if (s.pr_number) j["pr_number"] = *s.pr_number;
    if (s.via) j["via"] = to_string(*s.via);
    if (s.written_by) j["written_by"] = to_string(*s.written_by);
    // With the replace handler, invalid UTF-8 becomes the replacement character. The default
    // handler would throw from here instead.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

bool non_negative_integer(const nlohmann::json& v) {
    // The parser stores non-negative integers as unsigned, while a value set from a signed int is
    // held as signed, so both forms are tested. A number such as 2.0 is a float and is refused.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

}  // namespace

// Checks shape and types only; callers run validate for the rules. Any missing required key, wrong
// type or unknown word rejects the whole record, so no half-filled Seed gets out. Keys it doesn't
// look up are ignored.
std::optional<Seed> seed_from_json(std::string_view bytes) {
    auto parsed = story_text::parse_json_strict(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& j = *parsed;
    Seed s;
    auto text = [&](const char* key, std::string& out) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    auto v = j.find("version");
    // The range is tested before the narrowing cast. Without it 4294967298 would wrap to 2 and
    // pass as a valid version.
    if (v == j.end() || !non_negative_integer(*v) || v->get<std::uint64_t>() > 0xFFFFFFFFull)
        return std::nullopt;
    s.version = static_cast<std::uint32_t>(v->get<std::uint64_t>());
    if (!text("title", s.title) || !text("what_happened", s.what_happened) ||
        !text("why_it_mattered", s.why_it_mattered) || !text("created_at", s.created_at))
        return std::nullopt;
    auto q = j.find("open_questions");
    if (q == j.end() || !q->is_array()) return std::nullopt;
    for (const auto& e : *q) {
        if (!e.is_string()) return std::nullopt;
        s.open_questions.push_back(e.get<std::string>());
    }
    std::string word;
    if (!text("agent", word)) return std::nullopt;
    auto agent = seed_agent_from(word);
    if (!agent) return std::nullopt;
    s.agent = *agent;
    // These two may be missing, but if present they must be strings, so null is refused here. The
    // fields read through optional_value below treat null as absent.
    for (auto [key, out] : {std::pair{"decision", &s.decision}, std::pair{"reuse", &s.reuse}}) {
        if (j.contains(key) && !text(key, *out)) return std::nullopt;
    }
    auto optional_value = [&](const char* key) -> const nlohmann::json* {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return nullptr;
        return &*it;
    };
    if (auto* k = optional_value("story_key")) {
        if (!k->is_string()) return std::nullopt;
        s.story_key = k->get<std::string>();
    }
    if (auto* n = optional_value("pr_number")) {
        if (!non_negative_integer(*n)) return std::nullopt;
        s.pr_number = n->get<std::uint64_t>();
    }
    if (auto* w = optional_value("via")) {
        if (!w->is_string()) return std::nullopt;
        auto via = seed_via_from(w->get<std::string>());
        if (!via) return std::nullopt;
        s.via = via;
    }
    if (auto* w = optional_value("written_by")) {
        if (!w->is_string()) return std::nullopt;
        auto by = written_by_from(w->get<std::string>());
        if (!by) return std::nullopt;
        s.written_by = by;
    }
    return s;
}

// ---- The queue, its lock and the owner markers ----

IoError io_error_from_errno(int err) { return IoError{err, fsutil::errno_text(err)}; }

namespace {

constexpr const char* kNotPlainDir = "seed queue path is not a plain directory";

std::expected<void, IoError> fail_errno() { return std::unexpected(io_error_from_errno(errno)); }

// fsutil reports the system's text; recover the error number it came from so
// callers can class the failure.
IoError io_error_from_text(const std::string& text) {
    // Tries each errno until its text matches, so the lowest number wins if two share a text. Code
    // 0 means no match was found; the text is still kept for the caller.
    for (int e = 1; e < 200; ++e)
        if (fsutil::errno_text(e) == text) return IoError{e, text};
    return IoError{0, text};
}

// Reads at most `limit` bytes of an already open file.
std::optional<std::string> read_up_to(int fd, std::size_t limit) {
    std::string out;
    char buf[8192];
    while (out.size() < limit) {
        // One read may return less than asked, so the loop goes on until end of file or the limit.
        // Reaching the limit isn't an error, so a caller that must notice a longer file asks for
        // one byte more than it allows.
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

// Only the last component is held to the strict rules. Existing parents keep their mode and may be
// links, which is why write_seed_with calls this once for each level of the queue path.
std::expected<void, IoError> ensure_plain_dir(const fs::path& dir) {
    // Create every missing parent, then the folder, each 0700.
    std::vector<fs::path> missing;
    // Walks upwards to the first path that exists, then creates in reverse. With /d present and
    // /d/a/b wanted, the list is b, a and the folders are made as a, then b. Any error other than
    // "missing" also stops the walk and surfaces in the calls below.
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because the other program may create the same folder between the walk
        // and this call. What is really there gets checked next.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail_errno();
    }
    struct stat st {};
    // Uses lstat so that a link is seen as a link, even when it leads to a proper folder.
    if (::lstat(dir.c_str(), &st) != 0) return fail_errno();
    if (!S_ISDIR(st.st_mode)) {
        // A file in the way is the system's "not a directory"; a link is refused by name.
        if (!S_ISLNK(st.st_mode)) {
            // Asking for "/." below a non-folder makes the system fail with its own error, so the
            // caller gets a real errno value instead of the general EINVAL used for links.
            struct stat probe {};
            if (::stat((dir / ".").c_str(), &probe) != 0) return fail_errno();
        }
        return std::unexpected(IoError{EINVAL, kNotPlainDir});
    }
    // Compares all permission bits, including set-id and sticky, and needs no chmod when they are
    // already right. It also repairs a new folder whose mode the umask cut down.
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail_errno();
    return {};
}

// Blocks until the lock is free. Each call opens the file anew, and flock treats separate opens as
// rivals even within one process, so code that holds a QueueLock must not call anything that
// acquires it again. That is why the functions below use write_atomic and the remove helpers while
// locked.
std::expected<QueueLock, IoError> QueueLock::acquire(const fs::path& data_dir) {
    if (auto r = ensure_plain_dir(data_dir); !r) return std::unexpected(r.error());
    auto opened = fsutil::open_private_file(data_dir / "stories-sources.lock", O_RDWR);
    if (!opened) return std::unexpected(io_error_from_errno(opened.error()));
    int fd = *opened;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved first because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(io_error_from_errno(err));
    }
    // Moving this temporary into the result sets its descriptor to -1, so its destructor doesn't
    // release the lock just taken.
    return QueueLock(fd);
}

QueueLock::~QueueLock() {
    // A moved-from lock holds -1 and has nothing to release. The lock file itself stays on disk,
    // so later callers all lock the same file.
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

namespace {

std::atomic<std::uint64_t> g_random_counter{0};

// SipHash with 1 compression and 3 finalization rounds, through OpenSSL's MAC interface. Gives 0
// if the MAC can't be set up or a step fails.
std::uint64_t siphash13(const unsigned char key[16], const unsigned char* data, std::size_t len) {
    const auto& c = lazy_crypto::api();
    std::uint64_t out = 0;
    EVP_MAC* mac = c.EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = mac ? c.EVP_MAC_CTX_new(mac) : nullptr;
    if (ctx != nullptr) {
        // The parameters hold pointers to these variables, so they must live until EVP_MAC_init
        // has read them. The size of 8 matches the result buffer and the 64-bit return value.
        unsigned int size = 8, c_rounds = 1, d_rounds = 3;
        OSSL_PARAM params[] = {c.OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                               c.OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                               c.OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                               c.OSSL_PARAM_construct_end()};
        unsigned char res[8] = {};
        std::size_t res_len = 0;
        if (c.EVP_MAC_init(ctx, key, 16, params) == 1 && c.EVP_MAC_update(ctx, data, len) == 1 &&
            c.EVP_MAC_final(ctx, res, &res_len, sizeof res) == 1) {
            for (int i = 7; i >= 0; --i) out = (out << 8) | res[i];  // little-endian result
        }
    }
    c.EVP_MAC_CTX_free(ctx);
    c.EVP_MAC_free(mac);
    return out;
}

}  // namespace

// Reads the system's random device first and falls back to hashing only if that can't deliver all
// ten bytes. Bytes from a short read don't matter, since the fallback overwrites the whole array.
std::array<std::uint8_t, 10> random_80() {
    std::array<std::uint8_t, 10> out{};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (got == out.size()) return out;
    }
    // The counter separates calls within a process, while the pid and time help separate
    // processes. All go into the hash together with a fresh key.
    std::uint64_t counter = g_random_counter.fetch_add(1);
    unsigned char key[16];
    if (lazy_crypto::api().RAND_bytes(key, sizeof key) != 1) {
        std::random_device rd;
        for (auto& b : key) b = static_cast<unsigned char>(rd());
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    unsigned __int128 nanos = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
    std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    std::uint64_t chunks[2];
    // One hash gives 8 bytes and ten are needed, so two are made. The chunk number is part of the
    // input, otherwise both would be equal.
    for (std::uint64_t chunk = 0; chunk < 2; ++chunk) {
        // 36 bytes: counter at 0, chunk at 8, time at 16, pid at 32. The offsets in the copies
        // below must follow this layout.
        unsigned char data[8 + 8 + 16 + 4];
        std::memcpy(data, &counter, 8);
        std::memcpy(data + 8, &chunk, 8);
        std::memcpy(data + 16, &nanos, 16);
        std::memcpy(data + 32, &pid, 4);
        chunks[chunk] = siphash13(key, data, sizeof data);
    }
    // Takes the first hash from its highest byte down, then the top two bytes of the second, 8 + 2
    // = 10.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(chunks[0] >> (56 - 8 * i));
    out[8] = static_cast<std::uint8_t>(chunks[1] >> 56);
    out[9] = static_cast<std::uint8_t>(chunks[1] >> 48);
    return out;
}

std::string seed_id(std::uint64_t ms, const std::array<std::uint8_t, 10>& random) {
    static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string id(26, '0');
    // Keeps 48 bits of time. Ten characters could hold 50, so the first is at most 7, as
    // is_ulid_text demands.
    std::uint64_t t = ms & 0xFFFFFFFFFFFFull;
    // Fills from the right, 5 bits a character. For ms = 33 the last digit is 33 & 31 = 1 and the
    // one before it is also 1, giving 0000000011. Fixed width and an alphabet in ASCII order make
    // ids sort by time as plain text.
    for (int i = 9; i >= 0; --i) {
        id[static_cast<std::size_t>(i)] = alphabet[t & 31];
        t >>= 5;
    }
    unsigned __int128 r = 0;
    for (auto b : random) r = (r << 8) | b;
    // 80 random bits fill exactly 16 characters of 5 bits, positions 10 to 25.
    for (int i = 25; i >= 10; --i) {
        id[static_cast<std::size_t>(i)] = alphabet[static_cast<unsigned>(r & 31)];
        r >>= 5;
    }
    return id;
}

bool is_seed_file_name(std::string_view name) {
    return name.size() == 31 && name.substr(26) == ".json" && is_ulid_text(name.substr(0, 26));
}

// Counts by name and file type without opening anything, so files that read_queue would skip are
// included. Links and folders with a seed's name are not.
std::expected<std::size_t, IoError> count_seeds(const fs::path& queue_dir) {
    DIR* d = ::opendir(queue_dir.c_str());
    if (d == nullptr) {
        if (errno == ENOENT) return 0;
        return std::unexpected(io_error_from_errno(errno));
    }
    std::size_t n = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round because the lstat below may have set it.
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr) {
            int err = errno;
            ::closedir(d);
            if (err != 0) return std::unexpected(io_error_from_errno(err));
            return n;
        }
        if (!is_seed_file_name(e->d_name)) continue;
        struct stat st {};
        if (::lstat((queue_dir / e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++n;
    }
}

// Takes no lock, so a file may vanish between listing and opening; it is then skipped like any
// other that can't be read. Files left out here still exist on disk and still show up in
// count_seeds.
std::vector<std::pair<std::string, Seed>> read_queue(const fs::path& queue_dir) {
    std::vector<std::pair<std::string, Seed>> out;
    DIR* d = ::opendir(queue_dir.c_str());
    if (d == nullptr) return out;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (is_seed_file_name(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& name : names) {
        fs::path p = queue_dir / name;
        // O_NOFOLLOW refuses a link as the last component. O_NONBLOCK keeps the open from hanging
        // on a named pipe, which the regular-file test then rejects.
        int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size > static_cast<off_t>(kMaxSeedBytes)) {
            ::close(fd);
            continue;
        }
        // Asks for one byte beyond the maximum so that a file which grew after the size check is
        // noticed and skipped, not cut off and parsed.
        auto bytes = read_up_to(fd, kMaxSeedBytes + 1);
        ::close(fd);
        if (!bytes || bytes->size() > kMaxSeedBytes) continue;
        auto seed = seed_from_json(*bytes);
        // validate returns the broken rule, so a value here means the seed is bad.
        if (!seed || validate(*seed)) continue;
        out.emplace_back(name.substr(0, 26), std::move(*seed));
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// The callers here hold the QueueLock, so the clean-up and the write don't overlap with those of
// another writer of the same file.
std::expected<void, IoError> write_atomic(const fs::path& path, std::string_view bytes) {
    if (!path.has_filename() || path.filename() == "." || path.filename() == "..")
        return std::unexpected(IoError{EINVAL, "no file name"});
    // What an earlier write of this file left when it died before its rename.
    const std::string name = path.filename().string();
    // A bare file name has an empty parent path, which stands for the current folder.
    fsutil::sweep_temporaries(path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                              [&name](std::string_view target) { return target == name; });
    auto r = fsutil::write_file_atomic(path, bytes, 0600);
    if (!r) return std::unexpected(io_error_from_text(r.error()));
    return {};
}

fs::path sources_marker(const fs::path& data_dir) { return data_dir / "stories-sources.enabled"; }
fs::path hook_marker(const fs::path& data_dir) { return data_dir / "stories-hook.enabled"; }

// A missing, oversized, non-regular or malformed marker gives the same answer, no owner, so
// callers treat each of these as switched off.
std::optional<QueueOwner> read_marker(const fs::path& marker) {
    int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 256) {
        ::close(fd);
        return std::nullopt;
    }
    auto bytes = read_up_to(fd, 256);
    ::close(fd);
    if (!bytes || !story_text::is_valid_utf8(*bytes)) return std::nullopt;
    std::string_view text = story_text::trim(*bytes);
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // Splits at the first slash. A second slash would stay in the member part and fail the ULID
    // check, so "a/b/c" never makes an owner.
    return QueueOwner::make(text.substr(0, slash), text.substr(slash + 1));
}

std::optional<QueueOwner> read_owner(const fs::path& data_dir) {
    return read_marker(sources_marker(data_dir));
}

std::expected<std::string, WriteError> write_seed(const fs::path& data_dir, const QueueOwner& owner,
                                                  const Seed& seed) {
    return write_seed_with(
        data_dir, owner, seed, [] { return static_cast<std::uint64_t>(clock::now_ms()); },
        random_80);
}

std::expected<std::string, WriteError> write_seed_with(const fs::path& data_dir,
                                                       const QueueOwner& owner, const Seed& seed,
                                                       const Clock& clock, const Random80& random) {
    auto io = [](IoError e) {
        return std::unexpected(WriteError{WriteError::Kind::Io, {}, std::move(e)});
    };
    // Validation and the size test come before the lock, so a seed that can't be stored neither
    // waits for it nor creates folders.
    if (auto err = validate(seed))
        return std::unexpected(WriteError{WriteError::Kind::Invalid, *err, {}});
    std::string json = seed_to_json(seed);
    // Measures the finished JSON in bytes, with keys and escapes that the field limits don't
    // count. A larger file would be written but then skipped by read_queue.
    if (json.size() > kMaxSeedBytes)
        return std::unexpected(
            WriteError{WriteError::Kind::Invalid, SeedError{SeedError::Kind::TooLarge, "", 0}, {}});
    auto lock = QueueLock::acquire(data_dir);
    if (!lock) return io(lock.error());
    // The owner is read only once the lock is held, because the marker may have been changed or
    // withdrawn while waiting. The lock then keeps it steady until the seed is written.
    auto marked = read_owner(data_dir);
    if (!marked || !(*marked == owner))
        return std::unexpected(WriteError{WriteError::Kind::Off, {}, {}});
    fs::path queue = owner.queue_dir(data_dir);
    for (const fs::path& dir :
         {data_dir / "story-seeds", data_dir / "story-seeds" / owner.tenant(), queue})
        if (auto r = ensure_plain_dir(dir); !r) return io(r.error());
    // Every seed gets a name of its own, so a seed write that died before its
    // rename is never followed by another write of the same file: the next
    // seed write of the queue clears what it left.
    fsutil::sweep_temporaries(queue, is_seed_file_name);
    // The cheap count goes first and the files are parsed only when it reaches the cap. With 52
    // files of which 3 are unreadable, 49 valid seeds remain and the write goes ahead.
    auto count = count_seeds(queue);
    if (!count) return io(count.error());
    // Files that cannot be read as seeds are never shown to the member and so
    // can never be cleared; they must not hold the queue full for good.
    if (*count >= kMaxQueuedSeeds && read_queue(queue).size() >= kMaxQueuedSeeds)
        return std::unexpected(WriteError{WriteError::Kind::Full, {}, {}});
    // Each attempt draws a new time and new random bits. Testing for the name and then writing it
    // works as one step only because other seed writers wait for the lock. lstat makes even a
    // dangling link count as taken.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string id = seed_id(clock(), random());
        fs::path target = queue / (id + ".json");
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;
        if (auto r = write_atomic(target, json); !r) return io(r.error());
        return id;
    }
    return io(IoError{EEXIST, "could not pick a free seed id"});
}

std::expected<void, IoError> remove_file_if_present(const fs::path& path) {
    // A file that is already gone counts as removed, so clearing can be repeated after a partial
    // failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail_errno();
    return {};
}

std::expected<void, IoError> remove_dir_if_present(const fs::path& path) {
    std::error_code ec;
    // Deletes the folder with everything in it; a link inside is removed itself, not followed.
    fs::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected(IoError{ec.value(), fsutil::errno_text(ec.value())});
    return {};
}

namespace {

std::string marker_text(const QueueOwner& owner) {
    // The form read_marker expects; it trims the newline off again. At 54 bytes it is well under
    // that reader's 256-byte limit.
    return owner.tenant() + "/" + owner.member() + "\n";
}

}  // namespace

std::expected<void, IoError> write_owner(const fs::path& data_dir, const QueueOwner& owner) {
    auto lock = QueueLock::acquire(data_dir);
    if (!lock) return std::unexpected(lock.error());
    return write_atomic(sources_marker(data_dir), marker_text(owner));
}

// An owner switches the hook marker on for that owner, and nothing removes it. The sources marker
// isn't touched either way.
std::expected<void, IoError> set_hook_owner(const fs::path& data_dir,
                                            const std::optional<QueueOwner>& owner) {
    auto lock = QueueLock::acquire(data_dir);
    if (!lock) return std::unexpected(lock.error());
    if (owner) return write_atomic(hook_marker(data_dir), marker_text(*owner));
    return remove_file_if_present(hook_marker(data_dir));
}

std::expected<void, IoError> clear_owner(const fs::path& data_dir) {
    auto lock = QueueLock::acquire(data_dir);
    if (!lock) return std::unexpected(lock.error());
    // The hook marker goes first, so a failure on the second removal can't leave it standing
    // without the sources marker. The queued seeds are kept.
    if (auto r = remove_file_if_present(hook_marker(data_dir)); !r) return r;
    return remove_file_if_present(sources_marker(data_dir));
}

// Like clear_owner, but also deletes this owner's queued seeds. The markers go before the folder,
// so if the deletion fails partway, later writes are already refused. Holding the lock throughout
// keeps a writer from recreating the queue in between.
std::expected<void, IoError> withdraw_owner(const fs::path& data_dir, const QueueOwner& owner) {
    auto lock = QueueLock::acquire(data_dir);
    if (!lock) return std::unexpected(lock.error());
    if (auto r = remove_file_if_present(hook_marker(data_dir)); !r) return r;
    if (auto r = remove_file_if_present(sources_marker(data_dir)); !r) return r;
    return remove_dir_if_present(owner.queue_dir(data_dir));
}

}  // namespace tolm::story_seeds
