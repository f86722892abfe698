// The note redaction engine: the word list, the passes and their marks,
// counts and look-here spans, normalisation, and what hostile text does.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <unicode/unistr.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>

#include "base/hex.h"
#include "instrumented.h"
#include "redact/secrets.h"
#include "work_notes/redact.h"

namespace tolm::work_notes::redact {
namespace {

using Counts = std::map<std::string, std::uint32_t>;
const std::string R = std::string(kRedactedMark);

std::string digest(std::string_view salt, std::string_view term) {
    std::string in = std::string(salt) + ":" + std::string(term);
    std::uint8_t md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), md);
    return hex_encode(std::span<const std::uint8_t>(md, sizeof md));
}

RedactionConfig config(std::optional<std::string> home = "/home/ann", bool keep = false,
                       std::uint64_t ngram = 2) {
    TermsResponse t;
    t.version = "v1";
    t.salt = "s4lt";
    t.max_ngram = ngram;
    t.keep_code_paths = keep;
    t.terms.push_back({digest("s4lt", "acme corp"), "block", std::nullopt});
    t.terms.push_back({digest("s4lt", "zephyr"), "replace", std::string("Project Z")});
    return *RedactionConfig::from_terms(t, home);
}

// ---- The word list ----

TEST(RedactTerms, FromTermsRules) {
    auto entry = [](std::string hash, std::string action, std::optional<std::string> rep) {
        return TermEntry{std::move(hash), std::move(action), std::move(rep)};
    };
    TermsResponse t{"v1", "salt", 0, {}, true};
    auto c = RedactionConfig::from_terms(t, std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->max_ngram, 1u);
    EXPECT_TRUE(c->keep_code_paths);
    t.max_ngram = 9;
    EXPECT_EQ(RedactionConfig::from_terms(t, std::nullopt)->max_ngram, 4u);
    t.max_ngram = 3;
    EXPECT_EQ(RedactionConfig::from_terms(t, std::nullopt)->max_ngram, 3u);

    for (std::string bad : {"V1", " v1", "v1 ", "v2", ""}) {
        t.version = bad;
        auto r = RedactionConfig::from_terms(t, std::nullopt);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), kUnknownTermsVersion);
    }
    t.version = "v1";

    struct Case {
        std::vector<TermEntry> entries;
        TermAction want;
    };
    std::vector<Case> cases = {
        {{entry("AB", "block", {}), entry("ab", "replace", "X")}, Block{}},
        {{entry("ab", "replace", "X"), entry("AB", "block", {})}, Block{}},
        {{entry("ab", "replace", "A"), entry("Ab", "replace", "B")}, Replace{"B"}},
        {{entry("ab", "replace", "   ")}, Block{}},
        {{entry("ab", "replace", std::nullopt)}, Block{}},
        {{entry("ab", "block", "kept?")}, Block{}},
        {{entry("ab", "Replace", "X")}, Block{}},
        {{entry("ab", "replace", "  spaced  ")}, Replace{"  spaced  "}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        t.terms = cases[i].entries;
        auto r = RedactionConfig::from_terms(t, "/home/ann");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->terms.size(), 1u) << i;
        EXPECT_EQ(r->terms.at("ab"), cases[i].want) << i;
        EXPECT_EQ(r->home, "/home/ann");
    }
}

TEST(RedactTerms, StrictReading) {
    auto ok = parse_terms(
        R"({"version":"v1","salt":"s","max_ngram":2,"keep_code_paths":false,"extra":1,)"
        R"("terms":[{"hash":"AA","action":"replace","replacement":"X"},{"hash":"bb","action":"block","replacement":null}]})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->terms.size(), 2u);
    EXPECT_EQ(ok->terms[0].replacement, "X");
    EXPECT_FALSE(ok->terms[1].replacement);

    const char* bad[] = {
        R"({"salt":"s","max_ngram":2,"keep_code_paths":false,"terms":[]})",
        R"({"version":"v1","salt":"s","max_ngram":-1,"keep_code_paths":false,"terms":[]})",
        R"({"version":"v1","salt":"s","max_ngram":1.5,"keep_code_paths":false,"terms":[]})",
        R"({"version":"v1","salt":"s","max_ngram":"2","keep_code_paths":false,"terms":[]})",
        R"({"version":"v1","salt":"s","max_ngram":2,"keep_code_paths":"no","terms":[]})",
        R"({"version":"v1","salt":"s","max_ngram":2,"keep_code_paths":false,"terms":{}})",
        R"({"version":"v1","salt":"s","salt":"t","max_ngram":2,"keep_code_paths":false,"terms":[]})",
        R"({"version":"v1","salt":"s","max_ngram":2,"keep_code_paths":false,"terms":[{"hash":"a"}]})",
        R"({"version":"v1","salt":"s","max_ngram":2,"keep_code_paths":false,"terms":[{"hash":"a","action":"block","replacement":3}]})",
        R"({"version":"v1","salt":"s","max_ngram":2,"keep_code_paths":false,"terms":[{"hash":"a","hash":"b","action":"block"}]})",
        R"([1,2])",
        R"({"version":)",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_terms(text)) << text;
    // The parsed form the command bridge hands over reads the same way.
    auto j = nlohmann::ordered_json::parse(
        R"({"version":"v1","salt":"s","max_ngram":2,"keep_code_paths":true,"terms":[]})");
    EXPECT_TRUE(terms_from_json(j));
}

TEST(RedactTerms, HomeText) {
    EXPECT_EQ(home_text(std::filesystem::path("/home/ann/")), "/home/ann");
    EXPECT_EQ(home_text(std::filesystem::path("/home/ann")), "/home/ann");
    EXPECT_EQ(home_text(std::filesystem::path("/")), std::nullopt);
    EXPECT_EQ(home_text(std::filesystem::path("//")), "");
    EXPECT_EQ(home_text(std::filesystem::path("/home/\xff")), std::nullopt);
    EXPECT_EQ(home_text(std::nullopt), std::nullopt);
    std::string old = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", "/home/ann/", 1);
    EXPECT_EQ(home_dir(), "/home/ann");
    setenv("HOME", "relative/home", 1);
    EXPECT_EQ(home_dir(), std::nullopt);
    setenv("HOME", old.c_str(), 1);
}

// ---- The engine ----

struct EngineCase {
    const char* name;
    std::string in;
    std::string out;
    Counts counts;
    std::vector<Span> spans = {};
    bool keep = false;
    std::optional<std::string> cwd = std::nullopt;
    bool mark = false;
    std::uint64_t ngram = 2;
};

TEST(RedactEngine, Table) {
    const std::string pem =
        "-----BEGIN RSA PRIVATE KEY-----\nMIIEow/home/ann/x\nAKIAABCDEFGHIJKLMNOP\n-----END RSA "
        "PRIVATE KEY-----";
    std::vector<EngineCase> cases = {
        {"empty", "", "", {}},
        {"marks only",
         "[link]" + R + "[client][path]",
         "[link]" + R + "[client][path]",
         {},
         {{16, 24}}},
        {"link then full stop", "See https://example.com/a/b.", "See [link].", {{"link", 1}}},
        {"link in parentheses", "(see https://x.io/q?a=1)!", "(see [link])!", {{"link", 1}}},
        {"bare domain after blank",
         "read example.com/docs/page now",
         "read [link] now",
         {{"link", 1}}},
        {"bare domain inside a path", "x/example.com/docs", "x/example.com/docs", {}, {}, true},
        {"private key block",
         "key:\n" + pem + "\nend",
         "key:\n" + R + "\nend",
         {{"private_key", 1}}},
        {"quoted home path with blanks",
         "open \"/home/ann/My Files/plan.txt\" now",
         "open \"[path]\" now",
         {{"home_path", 1}}},
        {"home path, code paths off", "/home/ann/app/src/main.rs:", "[path]:", {{"home_path", 1}}},
        {"home path kept relative",
         "/home/ann/app/src/main.rs:",
         "src/main.rs:",
         {{"home_path", 1}},
         {},
         true,
         "/home/ann/app"},
        {"project is the home",
         "/home/ann/app/src/main.rs:",
         "[path]:",
         {{"home_path", 1}},
         {},
         true,
         "/home/ann"},
        {"path leaves the project",
         "/home/ann/app/../etc/x.rs:",
         "[path]:",
         {{"home_path", 1}},
         {},
         true,
         "/home/ann/app"},
        {"tilde path kept relative",
         "~/app/lib/a.rs",
         "lib/a.rs",
         {{"home_path", 1}},
         {},
         true,
         "/home/ann/app"},
        {"relative code path off",
         "edit src/lib/util.ts today",
         "edit [path] today",
         {{"code_path", 1}}},
        {"relative code path kept",
         "edit src/lib/util.ts today",
         "edit src/lib/util.ts today",
         {},
         {},
         true},
        {"absolute code path", "see /usr/lib/thing.so, ok", "see [path], ok", {{"code_path", 1}}},
        {"dash home form", "in -home-ann-proj today", "in [path] today", {{"home_path", 1}}},
        {"blocked two-word term",
         "ask ACME  Corp now",
         "ask [client] now",
         {{"glossary_block", 1}},
         {{4, 12}}},
        {"two words need ngram 2",
         "ask ACME  Corp now",
         "ask ACME  Corp now",
         {},
         {},
         false,
         std::nullopt,
         false,
         1},
        {"replaced term", "the Zephyr plan", "the Project Z plan", {{"glossary_replace", 1}}},
        {"replaced term marked",
         "the Zephyr plan",
         "the Project Z plan",
         {{"glossary_replace", 1}},
         {{4, 13}},
         false,
         std::nullopt,
         true},
        {"vendor token in assignment",
         "key=sk-abcdefghijklmnop1234",
         "key=" + R,
         {{"provider_token", 1}}},
        {"bare link with random path",
         "get github.com/x9Kq2Lm8Zp4Rt7Wv3Yb6",
         "get [link]",
         {{"link", 1}}},
        {"emoji before a mark",
         "\xF0\x9F\x98\x80[client]",
         "\xF0\x9F\x98\x80[client]",
         {},
         {{2, 10}}},
        {"emoji before a written mark",
         "\xF0\x9F\x98\x80 a@b.co",
         "\xF0\x9F\x98\x80 " + R,
         {{"email", 1}},
         {{3, 13}},
         false,
         std::nullopt,
         true},
        {"accent then 32 hex",
         "\xC3\xA9"
         "0123456789abcdef0123456789abcdef",
         R,
         {{"high_entropy", 1}}},
        {"40 hex alone",
         "sha 0123456789abcdef0123456789abcdef01234567 ok",
         "sha " + R + " ok",
         {{"long_hex", 1}}},
        {"email in angle brackets", "mail <ann@example.org>", "mail <" + R + ">", {{"email", 1}}},
        {"url with credentials",
         "db postgres://u:pw@db.host/x?y ok",
         "db " + R + " ok",
         {{"url_credentials", 1}}},
        {"url with an empty user",
         "cache redis://:Sup3rS3cret@cache:6379 up",
         "cache " + R + " up",
         {{"url_credentials", 1}}},
        {"url with a colon in the password",
         "db mysql://root:pa:ss@host/db ok",
         "db " + R + " ok",
         {{"url_credentials", 1}}},
        {"jwt", "t eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl", "t " + R, {{"jwt", 1}}},
        {"fullwidth home", "\xEF\xBC\x8F\xEF\xBD\x88ome/ann/x", "[path]", {{"home_path", 1}}},
        {"percent-encoded home", "%2Fhome%2Fann%2Fnotes", "[path]", {{"home_path", 1}}},
        {"temporary folder, code paths off",
         "wrote /tmp/build.log",
         "wrote [path]",
         {{"code_path", 1}}},
        {"temporary folder, code paths kept",
         "wrote /tmp/build.log",
         "wrote [path]",
         {{"home_path", 1}},
         {},
         true},
    };
    for (const auto& c : cases) {
        auto cfg = config("/home/ann", c.keep, c.ngram);
        std::optional<std::filesystem::path> cwd;
        if (c.cwd) cwd = *c.cwd;
        auto r = run(c.in, cfg, cwd ? &*cwd : nullptr, c.mark, true);
        EXPECT_EQ(r.text, c.out) << c.name;
        EXPECT_EQ(r.counts, c.counts) << c.name;
        EXPECT_EQ(r.spans, c.spans) << c.name;
    }
}

TEST(RedactEngine, SpareBareLinksSwitch) {
    auto cfg = config();
    const std::string text = "get github.com/x9Kq2Lm8Zp4Rt7Wv3Yb6";
    EXPECT_EQ(run(text, cfg, nullptr, false, true).counts, (Counts{{"link", 1}}));
    EXPECT_EQ(run(text, cfg, nullptr, false, false).counts, (Counts{{"high_entropy", 1}}));
}

TEST(RedactEngine, SecondRunCountsOnlyWhatIsNew) {
    auto cfg = config();
    auto first =
        run("mail ann@x.io about ACME corp at https://a.io/x and Zephyr", cfg, nullptr, true, true);
    auto second = run(first.text, cfg, nullptr, true, true);
    EXPECT_EQ(second.text, first.text);
    // The replacement text is plain again and is checked like any other text.
    EXPECT_EQ(second.counts, Counts{});
    EXPECT_EQ(second.spans, (std::vector<Span>{{first.spans[1]}}));
}

// ---- Normalisation and the helpers ----

TEST(RedactText, Normalise) {
    struct Case {
        std::string in, out;
    };
    std::vector<Case> cases = {
        {"\xEF\xBC\x8F\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x8D\xEF\xBD\x85\xEF\xBC\x8F\xEF\xBD\x81nn",
         "/home/ann"},
        {"%2Fhome%2Fann", "/home/ann"},
        {"%252F", "/"},
        {"a%20b%0Ac", "a%20b%0Ac"},
        {"ho\xE2\x80\x8Bme", "home"},
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        {"a\xE2\x80\x8D"
         "b",
         "ab"},
        {"\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x92\xBB"},
        {"/h\xD0\xBEme/ann", "/home/ann"},
        {"/\xD5\x8Dsers/ann", "/Users/ann"},
        {"x h\xD0\xBEme", "x h\xD0\xBEme"},
        {"-h\xD0\xBEmes", "-h\xD0\xBEmes"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise(c.in), c.out) << c.in;
    EXPECT_EQ(fold_path_keywords("H\xD0\xBE\xC3\xA9"), "ho?");
}

TEST(RedactText, Predicates) {
    EXPECT_TRUE(is_bare_link("example.com/a/b"));
    EXPECT_TRUE(is_bare_link("(example.com/a/b)."));
    EXPECT_FALSE(is_bare_link("example.com/a?b=1"));
    EXPECT_FALSE(is_bare_link("printer.local/a/b"));

    for (std::string before : {"a", "_", ".", "/", "-", "\xC3\xA9", "7"})
        EXPECT_FALSE(boundary_before(before + "x", before.size())) << before;
    for (std::string before : {" ", "(", ":", "=", "\""})
        EXPECT_TRUE(boundary_before(before + "x", before.size())) << before;
    EXPECT_TRUE(boundary_before("x", 0));

    std::string q = "\"C:\\Users\\ann\\My Files\\a.txt\" x";
    EXPECT_EQ(through_closing_quote(q, 1, 14), q.find('"', 1));
    std::string broken = "\"C:\\Users\\ann\\My\nFiles\"";
    EXPECT_EQ(through_closing_quote(broken, 1, 14), 14u);
    std::string far = "'/home/ann/a" + std::string(300, 'b') + "'";
    EXPECT_EQ(through_closing_quote(far, 1, 12), 12u);
    EXPECT_EQ(through_closing_quote("x/home/a b", 1, 8), 8u);

    auto cfg = config("/home/ann/");
    for (const char* yes : {"/home/ann", "/home/ann/x", "-home-ann-proj", "/HOME/Ann"})
        EXPECT_TRUE(names_own_home(yes, cfg)) << yes;
    for (const char* no : {"/home/anna", "x-home-ann"}) EXPECT_FALSE(names_own_home(no, cfg)) << no;
    EXPECT_FALSE(names_own_home("/home/ann", config(std::nullopt)));

    auto w = word_ranges("héllo, wörld 42");
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], (std::pair<std::size_t, std::size_t>{0, 6}));
}

// ---- Secret patterns and the entropy test ----

TEST(RedactSecrets, Entropy) {
    EXPECT_FALSE(tolm::redact::looks_high_entropy(std::string(64, 'a')));
    EXPECT_FALSE(tolm::redact::looks_high_entropy("12345678901234567890123456"));
    EXPECT_TRUE(tolm::redact::run_looks_secret("abcdef123456", 12));   // 12 distinct, mixed
    EXPECT_FALSE(tolm::redact::run_looks_secret("abcdef123455", 12));  // 11 distinct
    EXPECT_FALSE(tolm::redact::run_looks_secret("abcdefghijkl", 12));  // letters only
    EXPECT_TRUE(tolm::redact::looks_high_entropy("(x9Kq2Lm8Zp4Rt7Wv3Yb6),"));
    // A colon skips the whole-core test; only runs of letters and digits count.
    EXPECT_FALSE(tolm::redact::looks_high_entropy("https://ab1.cd2/ef3gh4ij5kk6"));
    EXPECT_TRUE(tolm::redact::looks_high_entropy("https://x.io/Ab3dEf7hIj9L"));
}

TEST(RedactSecrets, Patterns) {
    const auto& P = tolm::redact::patterns();
    EXPECT_TRUE(P.long_hex.matches("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_FALSE(P.long_hex.matches("g0123456789abcdef0123456789abcdef01234567"));
    EXPECT_FALSE(P.long_hex.matches("0123456789abcdef0123456789abcdef01234567g"));
    auto m = P.email.find("<ann@example.org>");
    ASSERT_TRUE(m.found());
    EXPECT_EQ(m.match.start(), 1u);
    EXPECT_EQ(m.match.end(), 16u);
    auto u = P.url_credentials.find("x https://u:p@h/a?b c");
    ASSERT_TRUE(u.found());
    EXPECT_EQ(u.match.end(), 19u);
    // The one expression the fluency scrub uses finds what the engine's two halves find.
    for (std::string t : {"redis://:S3cr%2Ft@cache", "postgres://app:ab/cd+ef@db",
                          "wss://h/v1?token=Zr8Kq2Lm", "postgres:\\/\\/u:hunter22@h"})
        EXPECT_TRUE(P.url_credentials.matches(t)) << t;
    for (std::string t : {"postgres://admin@db/prod", "https://h/s?monkey=1", "https://h/s?key="})
        EXPECT_FALSE(P.url_credentials.matches(t)) << t;
    // Vendor tokens from their published prefixes (values made up).
    for (std::string t :
         {"sk-ABCDEFGHIJKLMNOP", "SK-abcdefghijklmnop", "ghp_abcdefghijklmnopqrst",
          "gho_ABCDEFGHIJKLMNOPQRST", "ghu_abcdefghijklmnopqrst", "ghs_abcdefghijklmnopqrst",
          "ghr_abcdefghijklmnopqrst", "github_pat_abc_DEF_1234567890abc", "xoxb-1234567890",
          "XOXP-abcdefghij", "xoxa-1234567890", "xoxr-1234567890", "xoxs-1234567890",
          "AKIAABCDEFGHIJKLMNOP", "akiaabcdefghijklmnop", "AIzaABCDEFGHIJKLMNOPQRSTUVWXYZ012345678",
          "Bearer abc.def-ghi_jkl", "bearer\tabcdefghijklm"})
        EXPECT_TRUE(P.provider_token.matches(t)) << t;
    for (std::string t :
         {"sk-short", "ghx_abcdefghijklmnopqrst", "xoxz-1234567890", "AKIA123", "Bearer short"})
        EXPECT_FALSE(P.provider_token.matches(t)) << t;
    EXPECT_TRUE(P.private_key.matches(
        "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----"));
    EXPECT_FALSE(
        P.private_key.matches("-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----"));
}

// ---- Properties over planted secrets ----

std::vector<std::string> planted_secrets() {
    return {"sk-proj4Xb9Qz7Lm2Np8Rt6Vw",
            "ghp_A1b2C3d4E5f6G7h8I9j0K1l2",
            "xoxb-2048-4096-AbCdEf",
            "AKIAIOSFODNN7EXAMPLE",
            "AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5pqr",
            "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dBjftJeZ4CVPmB92K27uhbUJU1p1r",
            "deadbeefdeadbeefdeadbeefdeadbeef0042",
            "ann.lee@example.com",
            "https://u:p4ss@db.example.net/x",
            "https://intranet.example.com/wiki/Plan",
            "/home/ann/secret/plan.md",
            "C:\\Users\\ann\\notes.txt",
            "~/work/keys.txt",
            "Zq8XrT2mVb7NwK4pLs9d",
            "github.com/ann/private-repo",
            "/tmp/dump.sql",
            "ACME Corp"};
}

std::string random_text(std::mt19937& rng, std::size_t words) {
    static const std::vector<std::string> vocab = {
        "the",   "build",    "fixed",  "a",      "race",
        "in",    "checkout", "we",     "moved",  "cache",
        "to",    "edge",     "日本語", "テスト", "\xF0\x9F\x9A\x80",
        "naïve", "café",     "—",      "(",      ")",
        ",",     ".",        "\n",     "x=1",    "v2.3",
        "PR",    "#42",      "résumé", "Σ",      "ok!",
        "::",    "a/b",      "--flag"};
    std::string out;
    std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1);
    for (std::size_t i = 0; i < words; ++i) {
        if (i) out += " ";
        out += vocab[pick(rng)];
    }
    return out;
}

TEST(RedactProperties, PlantedSecretsNeverSurvive) {
    auto cfg = config();
    std::mt19937 rng(1234);
    auto secrets = planted_secrets();
    std::uniform_int_distribution<std::size_t> which(0, secrets.size() - 1);
    std::uniform_int_distribution<std::size_t> nwords(0, 40);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> planted;
        std::string text;
        for (int k = 0; k < 4; ++k) {
            std::string s = secrets[which(rng)];
            planted.push_back(s);
            text += random_text(rng, nwords(rng)) + " " + s + " ";
        }
        text += random_text(rng, nwords(rng));
        for (bool mark : {false, true}) {
            auto first = run(text, cfg, nullptr, mark, true);
            for (const auto& s : planted) {
                std::string probe = s == "ACME Corp" ? "ACME" : s;
                EXPECT_EQ(first.text.find(probe), std::string::npos)
                    << probe << " in " << first.text;
            }
            auto second = run(first.text, cfg, nullptr, mark, true);
            EXPECT_EQ(second.text, first.text);
            EXPECT_TRUE(second.counts.empty()) << first.text;

            // Spans in order, apart, each over exactly one mark or replacement.
            std::uint64_t last = 0;
            std::u16string u16;
            {
                icu::UnicodeString u = icu::UnicodeString::fromUTF8(first.text);
                u16.assign(reinterpret_cast<const char16_t*>(u.getBuffer()),
                           static_cast<std::size_t>(u.length()));
            }
            for (const auto& sp : first.spans) {
                EXPECT_LE(last, sp.start);
                EXPECT_LT(sp.start, sp.end);
                ASSERT_LE(sp.end, u16.size());
                std::u16string inside = u16.substr(sp.start, sp.end - sp.start);
                bool ok = inside == u"[client]" || inside == u"[link]" || inside == u"[path]" ||
                          inside == u"\u2039redacted\u203a" || inside == u"Project Z" ||
                          (inside.starts_with(u"[path]"));
                EXPECT_TRUE(ok) << first.text;
                last = sp.end;
            }
        }
    }
}

// ---- Hostile text: every pass finishes, and one that gives up fails closed ----

TEST(RedactHostile, FinishesInTime) {
    auto cfg = config();
    std::vector<std::pair<const char*, std::string>> texts;
    std::string win = "C:\\Users\\ann\\";
    for (int i = 0; i < 20000; ++i) win += "word ";
    texts.push_back({"windows path of many words", win});
    std::string win2;
    for (int i = 0; i < 3000; ++i) win2 += "C:\\Users\\a b c d\\e f g h\\i j k l\\";
    texts.push_back({"windows paths, nested words", win2});
    texts.push_back({"backslash run", std::string(1 << 20, '\\')});
    std::string names;
    for (int i = 0; names.size() < (1 << 20); ++i) names += "\\\\srv\\share\\name";
    texts.push_back({"backslashes and names", names});
    std::string unc;
    while (unc.size() < (1 << 20)) unc += "\\\\srv\\a\\b\\c\\d\\e\\f\\home\\x ";
    texts.push_back({"share paths", unc});
    std::string dashes;
    while (dashes.size() < (1 << 20)) dashes += "a-";
    texts.push_back({"1 MiB token", dashes + "@x/"});
    texts.push_back({"1 MiB letters", std::string(1 << 20, 'a')});
    texts.push_back({"100,000 [", std::string(100000, '[')});
    std::string begins;
    while (begins.size() < (1 << 20)) begins += "-----BEGIN RSA PRIVATE KEY-----\n";
    texts.push_back({"key openings without a close", begins});
    std::string dots;
    while (dots.size() < (1 << 20)) dots += "a.";
    texts.push_back({"dotted run", dots + "/"});
    std::string eyj;
    while (eyj.size() < (1 << 20)) eyj += "eyJ";
    texts.push_back({"token openings", eyj + "."});
    std::string tilde;
    while (tilde.size() < (1 << 20)) tilde += "~a-b ";
    texts.push_back({"tildes", tilde});
    std::string params;
    while (params.size() < (1 << 20)) params += "a://h/?token=x&key=y;pwd=z ";
    texts.push_back({"secret parameters in and out of addresses", params});
    for (const auto& [name, text] : texts) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = run(text, cfg, nullptr, true, true);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(secs, test_support::time_limit(10.0)) << name;
        EXPECT_FALSE(r.text.empty()) << name;
    }
}

// Long runs without white space (signed links, minified lines, deep paths)
// are searched like any other text; only a search that gives up at the
// match limit takes its whole run, counted apart.
TEST(RedactLongRuns, AreSearchedWhole) {
    auto repeat = [](std::string_view piece, std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += piece;
        return out;
    };
    const std::string token = "ghp_Zr8Kq2Lm9Xw4Vb7Nc1Td5Yf3Hj6Pg0Ra";
    const std::string minified =
        repeat("!function(e){var t=e.users||[];return t.map(function(n){return n.id})}(window);",
               2400) +
        "var k=\"" + token + "\";" + repeat("if(a.b&&c.d){f(g,h)}else{i.j(k)};", 2560);
    std::string minified_out = minified;
    minified_out.replace(minified_out.find(token), token.size(), R);
    std::string deep = "/home/ann/";
    while (deep.size() < 1990) deep += "module/";
    deep += "index.ts";
    std::string dashes = repeat("a-", 4000) + "@b";
    // A path of a million folders: the search runs out of room before its end.
    std::string limited = repeat("/a", 1 << 21) + "/";

    struct Case {
        const char* name;
        std::string in, out;
        Counts counts;
    };
    // (A link whose path is 32 or more hexadecimal digits gives those to the
    // long_hex pass, which comes first.)
    std::vector<Case> cases = {
        {"1,100-byte link",
         "see https://example.com/" + std::string(1100, 'x') + ".html now",
         "see [link] now",
         {{"link", 1}}},
        {"5,000-byte minified line holding a token",
         minified,
         minified_out,
         {{"provider_token", 1}}},
        {"2,000-byte path under home",
         "open " + deep + ": failed",
         "open [path]: failed",
         {{"home_path", 1}}},
        {"long run with nothing to take",
         "before " + dashes + " after",
         "before " + dashes + " after",
         {}},
        {"search past the match limit",
         "before " + limited + " after",
         "before " + R + " after",
         {{"unsearched", 1}}},
    };
    auto cfg = config();
    for (const auto& c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = run(c.in, cfg, nullptr, false, true);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.text, c.out) << c.name;
        EXPECT_EQ(r.counts, c.counts) << c.name;
        EXPECT_LT(secs, test_support::time_limit(2.0)) << c.name;
    }
}

// Credentials in addresses: the password part whole, whatever it holds and
// however it is escaped, and query parameters named like secrets.
TEST(RedactUrlCredentials, TakeTheWholeAddress) {
    struct Case {
        const char* name;
        std::string in, out;
        Counts counts;
    };
    const Counts cred = {{"url_credentials", 1}};
    std::vector<Case> cases = {
        {"escaped slash in the password", "cache redis://:S3cr%2Ft@cache up", "cache " + R + " up",
         cred},
        {"escaped at sign in the password", "cache redis://:p%40ss@cache up", "cache " + R + " up",
         cred},
        {"slash and plus in the password", "db postgres://app:ab/cd+ef@db ok", "db " + R + " ok",
         cred},
        {"at sign in the password", "db postgres://app:pa@ss@db/prod ok", "db " + R + " ok", cred},
        {"token parameter", "ws wss://stream.example.com/v1?token=Zr8Kq2Lm open",
         "ws " + R + " open", cred},
        {"password parameter", "db postgres://db/prod?password=hunter22 ok", "db " + R + " ok",
         cred},
        {"parameter name in capitals, after others",
         "cb https://api.example.com/cb?code=1&API_KEY=Zr8Kq2Lm done", "cb " + R + " done", cred},
        {"each listed name",
         "a://h/?passwd=x b://h/?pwd=x c://h/?access_token=x d://h/?secret=x e://h/?apikey=x "
         "f://h/?key=x",
         R + " " + R + " " + R + " " + R + " " + R + " " + R,
         {{"url_credentials", 6}}},
        {"JSON-escaped slashes", R"({"url":"postgres:\/\/u:hunter22@h"})", "{\"url\":\"" + R, cred},
        {"address spelled with escapes", "redis%3A%2F%2F:pw@cache", R, cred},
        {"array brackets after the name", "see https://h.example.com/p?token[]=Zr8Kq2Lm ok",
         "see " + R + " ok", cred},
        {"an index in the brackets", "see https://h.example.com/p?api_key[0]=Zr8Kq2Lm ok",
         "see " + R + " ok", cred},
        {"escaped brackets", "db https://h.example.com/p?password%5B%5D=hunter22 ok",
         "db " + R + " ok", cred},
        {"no scheme, after a closing bracket",
         "see h.example.com/p?q=a]b&token=Zr8Kq2Lm ok",
         "see [link]]b&" + R + " ok",
         {{"url_credentials", 1}, {"link", 1}}},
        {"no scheme, after a closing parenthesis",
         "see www.example.com/p?q=(a)&token=Zr8Kq2Lm",
         "see [link])&" + R,
         {{"url_credentials", 1}, {"link", 1}}},
        {"a scheme, after a closing bracket",
         "see https://h.example.com/p?q=a]b&key=Zr8Kq2Lm",
         "see [link]]b&" + R,
         {{"url_credentials", 1}, {"link", 1}}},
        {"JSON-escaped slashes and at sign",
         R"({"db":"postgres:\u002F\u002Fapp:hunter22\u0040db\u002Fprod"})", "{\"db\":\"" + R, cred},
        {"JSON-escaped slash in the password", R"(cache redis://:S3cr\u002fab@cache up)",
         "cache " + R + " up", cred},
        {"a user name alone stays",
         "db postgres://admin@db/prod ok",
         "db postgres://admin@db/prod ok",
         {}},
        {"a user name alone on a link",
         "clone ssh://git@buildhost/acme/app now",
         "clone [link] now",
         {{"link", 1}}},
        {"a parameter that only ends like a secret",
         "see https://example.com/s?monkey=banana",
         "see [link]",
         {{"link", 1}}},
        {"an empty secret parameter",
         "see https://example.com/s?token=&x=1",
         "see [link]",
         {{"link", 1}}},
    };
    auto cfg = config();
    for (const auto& c : cases) {
        auto r = run(c.in, cfg, nullptr, false, true);
        EXPECT_EQ(r.text, c.out) << c.name;
        EXPECT_EQ(r.counts, c.counts) << c.name;
        for (std::string_view secret : {"S3cr", "hunter22", "Zr8Kq2Lm", "cd+ef", "ab/"})
            EXPECT_EQ(r.text.find(secret), std::string::npos) << c.name;
    }
}

// What is no secret stays readable: a port is no password, a parameter
// later in a line of code is not the address's, and a search that gives up
// takes its own run and nothing after it.
TEST(RedactEngine, TakesNoMoreThanTheSecret) {
    struct Case {
        const char* name;
        std::string in, out;
        Counts counts;
    };
    std::vector<Case> cases = {
        {"a port, then an at sign in the path",
         "open http://localhost:3000/users/@ann now",
         "open [link] now",
         {{"link", 1}}},
        {"a port before a query",
         "open http://ci:8080?ref=@main now",
         "open [link] now",
         {{"link", 1}}},
        {"a parameter after the address's closing quote",
         R"(get("https://api.example.com/v1",opts);key=Zr8Kq2Lm)",
         R"(get("[link]",opts);)" + R,
         {{"link", 1}, {"url_credentials", 1}}},
        {"a parameter after the address's closing parenthesis",
         "f(https://api.example.com/v1)&token=Zr8Kq2Lm",
         "f([link])&" + R,
         {{"link", 1}, {"url_credentials", 1}}},
        {"a search that gives up takes its own run alone",
         "before " + std::string(1 << 21, '0') + "g after ghp_Zr8Kq2Lm9Xw4Vb7Nc1Td5Yf3Hj6Pg0Ra",
         "before " + R + " after " + R,
         {{"unsearched", 1}, {"provider_token", 1}}},
        {"a password before a port stays a password",
         "db postgres://app:hunter22@db:5432/prod ok",
         "db " + R + " ok",
         {{"url_credentials", 1}}},
    };
    auto cfg = config();
    for (const auto& c : cases) {
        auto r = run(c.in, cfg, nullptr, false, true);
        EXPECT_EQ(r.text, c.out) << c.name;
        EXPECT_EQ(r.counts, c.counts) << c.name;
        EXPECT_EQ(r.text.find("Zr8Kq2Lm"), std::string::npos) << c.name;
        EXPECT_EQ(r.text.find("hunter22"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace tolm::work_notes::redact
