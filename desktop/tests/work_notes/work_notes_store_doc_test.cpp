/*
 * Pins the JSON form of the note store through its parser and writer. Stored fixtures are parsed
 * and written back, and the result is compared byte for byte with the same or a normalised
 * fixture, so spacing, key order and escapes count as part of the format. Small documents built in
 * code then check what the parser refuses, and the writer is tested on texts that are not valid
 * UTF-8. The tests share no state, but they depend on the fixture files under the source
 * directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "work_notes/store_doc.h"

using namespace tolm::work_notes::store;

namespace {

// Binary mode keeps the bytes as stored, which the exact comparisons need. A file that cannot be
// opened gives an empty string, not an error, so a wrong name shows up only in the caller's
// checks.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TOLM_SOURCE_DIR) + "/desktop/tests/fixtures/work_notes/" + name,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A refused write is recorded as a failure but does not stop the test; the caller carries on with
// an empty string.
std::string written(const StoreFile& f) {
    auto out = write_store_file(f);
    EXPECT_TRUE(out.has_value());
    return out.value_or("");
}

// The smallest note that reads, with `extra` pairs put in front of it
// (a pair repeated later in the object is then a duplicate).
std::string note_json(const std::string& extra = "", const std::string& drop = "") {
    std::string pairs[] = {R"("id":"n")",
                           R"("source":"desktop_note")",
                           R"("title":"t")",
                           R"("text":"x")",
                           R"("summary":{})",
                           R"("eye":[])",
                           R"("ticked":false)",
                           R"("created_at":1)",
                           R"("occurred_at":"2026-01-01T00:00:00Z")"};
    std::string s = "{" + extra;
    bool first = extra.empty();
    for (const auto& p : pairs) {
        // The closing quote is part of the match, so a key is dropped only on its full name, not
        // because another name begins the same way.
        if (!drop.empty() && p.starts_with("\"" + drop + "\"")) continue;
        if (!first) s += ",";
        first = false;
        s += p;
    }
    return s + "}";
}

// Supplies the root keys the parser insists on, with the other two lists empty, so that the note
// is the only part that varies.
std::string doc_with_note(const std::string& note) {
    return R"({"notes":[)" + note + R"(],"seen":[],"prompted":[]})";
}

}  // namespace

TEST(StoreDocument, FullDocumentRoundTripsByteForByte) {
    const std::string bytes = fixture("full.json");
    // Tells a missing fixture apart from a parser failure, since an empty document is unreadable
    // too.
    ASSERT_FALSE(bytes.empty());
    auto file = parse_store_file(bytes);
    ASSERT_TRUE(file.has_value());
    // The fixture must stay in the writer's exact form; reformatting it by hand breaks this even
    // if the JSON means the same.
    EXPECT_EQ(written(*file), bytes);

    // Stops the test here on a wrong count, because the checks below index both notes.
    ASSERT_EQ(file->notes.size(), 2u);
    const auto& n = file->notes[0];
    EXPECT_EQ(n.source, NoteSource::McpSeed);
    // The spaces after \x01, \x1f and \x7f matter: a C++ hex escape swallows every hex digit that
    // follows, so an "a" right after \x7f would become part of it.
    EXPECT_EQ(n.text, "Line one\nLine two\twith \\ and / and \x01 and \x1f and DEL\x7f and \b\f\r");
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(n.eye[1], (Span{20, 28}));
    EXPECT_EQ(n.written_by_agent, SeedAgent::ClaudeCode);
    EXPECT_TRUE(file->notes[1].sections.has_value());
    // Sections that are present but lack a part are kept distinct from sections that are absent
    // altogether, as in the skipped entry below.
    EXPECT_FALSE(file->notes[1].sections->what.has_value());
    EXPECT_FALSE(file->skipped[0].sections.has_value());
    EXPECT_EQ(file->pending[0].next_check_at, INT64_MIN);
    EXPECT_EQ(file->pending[0].session_prompts.at("s-b"), 4294967295u);
    // Counters must be read as integers: a double is exact only up to 2^53 and would round this
    // value up to 2^64.
    EXPECT_EQ(file->journal_seq, UINT64_MAX);
    EXPECT_EQ(file->import.prs_all.from, -1);
    EXPECT_FALSE(file->import.prs.to.has_value());
}

TEST(StoreDocument, DefaultsNullsAndUnknownKeysAreNormalisedOnWrite) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"minimal.json", "minimal.out.json"}, {"defaults.json", "defaults.out.json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto file = parse_store_file(fixture(c.in));
        ASSERT_TRUE(file.has_value());
        const std::string out = written(*file);
        EXPECT_EQ(out, fixture(c.out));
        EXPECT_EQ(out.back(), '}');
        // The output has no raw line break, not even at the end, so an editor that adds a final
        // newline to an .out.json fixture breaks the equality above.
        EXPECT_EQ(out.find('\n'), std::string::npos);
    }
    auto minimal = parse_store_file(fixture("minimal.json"));
    // Ties the parser's defaults to the struct's own: a new field must start with the same value
    // in both.
    EXPECT_EQ(*minimal, StoreFile{});
}

TEST(StoreDocument, SessionKeysAndOmittedKeysStayOmitted) {
    // Left-out keys read as absent and empty and are left out again; the
    // other defaults are written out.
    auto note = parse_work_note(note_json());
    ASSERT_TRUE(note.has_value());
    auto out = write_work_note(*note);
    ASSERT_TRUE(out.has_value());
    for (const char* key :
         {"\"skip_reason\"", "\"session_keys\"", "\"tool\"", "\"written_by_agent\""})
        EXPECT_EQ(out->find(key), std::string::npos) << key;
    for (const char* key :
         {"\"keys\":[]", "\"imported\":false", "\"other_repo\":false", "\"work_keys\":[]"})
        EXPECT_NE(out->find(key), std::string::npos) << key;

    note->session_keys = {"s-1"};
    note->tool = "Codex";
    out = write_work_note(*note);
    // Fixes the order at the end of a note, so a key newly written after the tool breaks this
    // check.
    EXPECT_TRUE(out->ends_with(R"("sections":null,"session_keys":["s-1"],"tool":"Codex"})"))
        << *out;
}

TEST(StoreDocument, UnreadableDocuments) {
    const std::string ok_note = note_json();
    // The label only names the case in a failure message. The oversized journal_seq is UINT64_MAX
    // + 1, one past the value that the full fixture shows to be readable.
    struct Case {
        const char* why;
        std::string doc;
    } cases[] = {
        {"notes missing", R"({"seen":[],"prompted":[]})"},
        {"seen missing", R"({"notes":[],"prompted":[]})"},
        {"prompted missing", R"({"notes":[],"seen":[]})"},
        {"root is a list", "[]"},
        {"pending null", R"({"notes":[],"seen":[],"prompted":[],"pending":null})"},
        {"setup flag null", R"({"notes":[],"seen":[],"prompted":[],"setup_text_swept":null})"},
        {"journal_seq negative", R"({"notes":[],"seen":[],"prompted":[],"journal_seq":-1})"},
        {"journal_seq fraction", R"({"notes":[],"seen":[],"prompted":[],"journal_seq":1.0})"},
        {"journal_seq exponent", R"({"notes":[],"seen":[],"prompted":[],"journal_seq":1e2})"},
        {"journal_seq too big",
         R"({"notes":[],"seen":[],"prompted":[],"journal_seq":18446744073709551616})"},
        {"skipped_keys fraction",
         R"({"notes":[],"seen":[],"prompted":[],"skipped_keys":{"k":1.5}})"},
        {"import lacks prs",
         R"({"notes":[],"seen":[],"prompted":[],"import":{"sessions":{},"prs_all":{}}})"},
        {"seen holds a number", R"({"notes":[],"seen":[1],"prompted":[]})"},
        {"root key twice", R"({"notes":[],"seen":[],"prompted":[],"seen":[]})"},
        {"second value", R"({"notes":[],"seen":[],"prompted":[]} {})"},
        {"trailing garbage", R"({"notes":[],"seen":[],"prompted":[]}x)"},
        {"bad UTF-8", "{\"notes\":[],\"seen\":[\"\xC3\x28\"],\"prompted\":[]}"},
        {"empty", ""},
        {"note lacks summary", doc_with_note(note_json("", "summary"))},
        {"note lacks eye", doc_with_note(note_json("", "eye"))},
        {"note lacks occurred_at", doc_with_note(note_json("", "occurred_at"))},
        {"note lacks id", doc_with_note(note_json("", "id"))},
        {"note keys null", doc_with_note(note_json(R"("keys":null,)"))},
        {"note imported null", doc_with_note(note_json(R"("imported":null,)"))},
        {"note id twice", doc_with_note(note_json(R"("id":"other",)"))},
        {"unknown source", doc_with_note(note_json(R"("source":"web",)", "source"))},
        {"unknown written_by", doc_with_note(note_json(R"("written_by":"bot",)"))},
        {"unknown agent", doc_with_note(note_json(R"("written_by_agent":"claude",)"))},
        {"created_at text", doc_with_note(note_json(R"("created_at":"1",)", "created_at"))},
        {"span lacks end", doc_with_note(note_json(R"("eye":[{"start":1}],)", "eye"))},
        {"span negative", doc_with_note(note_json(R"("eye":[{"start":-1,"end":2}],)", "eye"))},
        {"summary beyond u32",
         doc_with_note(note_json(R"("summary":{"a":4294967296},)", "summary"))},
        {"merged lacks at", doc_with_note(note_json(R"("merged":{"into":"main"},)"))},
        {"sections holds a number", doc_with_note(note_json(R"("sections":{"what":1},)"))},
        {"bad pending entry",
         R"({"notes":[],"seen":[],"prompted":[],"pending":[{"key":"w","cwd":"/","branch":"b","tool":"t"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(parse_store_file(c.doc).has_value()) << c.doc;
    }
    // The note table above is only meaningful if its base note reads.
    EXPECT_TRUE(parse_store_file(doc_with_note(ok_note)).has_value());
}

TEST(StoreDocument, NoteViewPairsMatchTheFileForm) {
    auto file = parse_store_file(fixture("full.json"));
    ASSERT_TRUE(file.has_value());
    for (const auto& note : file->notes) {
        // The pairs are appended to the given string without braces, so the caller supplies both
        // to get the same bytes as the file form.
        std::string view = "{";
        ASSERT_TRUE(write_note_pairs(view, note).has_value());
        view += "}";
        EXPECT_EQ(view, write_work_note(note).value());
    }
}

TEST(StoreDocument, TextsThatAreNotUtf8AreRefusedOnWrite) {
    StoreFile f;
    // One bad string makes the whole write fail, even with a good one before it.
    f.seen = {"ok", std::string("\xED\xA0\x80")};  // an encoded surrogate
    EXPECT_FALSE(write_store_file(f).has_value());
    // In order: an overlong form of "/", a code point one past U+10FFFF, a three-byte sequence cut
    // after two bytes, and a lone continuation byte.
    for (std::string bad : {"\xC0\xAF", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
        std::string out;
        EXPECT_FALSE(write_json_string(out, bad).has_value());
    }
    std::string out;
    ASSERT_TRUE(write_json_string(out, "\xF0\x9F\x98\x80\x7f/\x1b").has_value());
    EXPECT_EQ(out, "\"\xF0\x9F\x98\x80\x7f/\\u001b\"");
}
