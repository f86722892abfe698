/*
 * Gives each test its own folder under /tmp and a StoreEnv whose clock, random bytes and log
 * belong to the fixture, so results repeat exactly and can be inspected. Tests open real stores
 * through open_store or store_with, then use slurp, spit and journal_lines to look at or plant
 * files behind the store's back. The callbacks made by env hold a pointer to the fixture, so a
 * store that uses them must not outlive its test. FakeRedactor is independent of all this and
 * works on text alone.
 */
#pragma once
// Fixtures shared by the work-note store suites: a temporary data directory,
// two owners, a captured support log, a note builder and a fake redaction
// engine driven by a small term list.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_mode.h"
#include "work_notes/store.h"

namespace tolm::work_notes::store::testing {

namespace fs = std::filesystem;

inline QueueOwner owner_a() {
    return *QueueOwner::make("0AAAAAAAAAAAAAAAAAAAAAAAAA", "0BBBBBBBBBBBBBBBBBBBBBBBBB");
}
// Shares its second id with owner_a and differs in the first, so a check that compared members
// without tenants would take the two for one owner.
inline QueueOwner owner_b() {
    return *QueueOwner::make("0CCCCCCCCCCCCCCCCCCCCCCCCC", "0BBBBBBBBBBBBBBBBBBBBBBBBB");
}

// A missing file reads as an empty string, so tests that care about the difference also ask
// whether the file exists.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the parent folders first, so a file can be planted before a store has made its own
// folder. An existing file is overwritten.
inline void spit(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

using tolm::testing::mode_of;

inline WorkNote make_note(std::string id, std::int64_t created_at = 1000) {
    WorkNote n;
    n.id = std::move(id);
    // Built from n.id, because the parameter was moved from just above.
    n.title = "Title of " + n.id;
    n.text = "Text of " + n.id;
    n.created_at = created_at;
    n.occurred_at = "2026-01-01T00:00:00Z";
    return n;
}

// Replaces each listed term wherever it occurs; a blocking term becomes
// "[client]". Marks spans in the output as the engine does.
class FakeRedactor : public redact::RedactionConfig {
  public:
    struct Term {
        std::string match;
        std::string replacement;  // "[client]" for a blocking term
        std::string category;
    };
    // Order matters: at a given position the first listed term that matches wins, even when a
    // later one is longer.
    std::vector<Term> terms;

    redact::Redacted apply(std::string_view text, const fs::path*, bool mark, bool) const override {
        redact::Redacted out;
        std::size_t i = 0;
        while (i < text.size()) {
            const Term* hit = nullptr;
            // An empty match would fit everywhere and advance by zero bytes, so the loop would not
            // end; such terms are passed over.
            for (const auto& t : terms)
                if (!t.match.empty() && text.substr(i).starts_with(t.match)) {
                    hit = &t;
                    break;
                }
            // A marker already in the input is copied and gets a span like a new one, but adds
            // nothing to the counts.
            bool existing_marker = text.substr(i).starts_with("[client]");
            if (hit || existing_marker) {
                std::string rep = hit ? hit->replacement : std::string("[client]");
                // Spans are measured in UTF-16 units of the output, not in bytes of the input.
                std::uint64_t start = utf16_length(out.text);
                out.text += rep;
                bool blocking = rep == "[client]";
                if (mark || blocking) out.spans.push_back({start, start + utf16_length(rep)});
                if (hit) ++out.counts[hit->category];
                i += hit ? hit->match.size() : 8;
            } else {
                out.text.push_back(text[i]);
                ++i;
            }
        }
        return out;
    }
};

class StoreTest : public ::testing::Test {
  protected:
    fs::path root;
    fs::path data;
    std::vector<std::string> log;
    std::int64_t clock = 1'800'000'000;
    int random_calls = 0;

    void SetUp() override {
        char tmpl[] = "/tmp/tolm-notes-XXXXXX";
        root = ::mkdtemp(tmpl);
        // Left uncreated, so the code under test has to make the whole path itself.
        data = root / "data";
    }
    void TearDown() override { fs::remove_all(root); }

    StoreEnv env() {
        StoreEnv e;
        e.clock = [this] { return clock; };
        // Mixes the call number into the bytes: the first byte is 1 on the first call and 2 on the
        // second, so two salts differ yet stay predictable.
        e.random = [this](std::span<std::uint8_t> out) {
            ++random_calls;
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = static_cast<std::uint8_t>(i * 7 + random_calls);
        };
        e.log = [this](std::string_view line) { log.emplace_back(line); };
        return e;
    }

    fs::path store_dir() const { return owner_a().work_notes_dir(data); }
    fs::path queue_dir() const { return owner_a().queue_dir(data); }

    NoteStore open_store() {
        auto s = NoteStore::open(data, owner_a(), env());
        EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
        // A failed open is recorded and an empty store returned, so the test goes on to report
        // instead of crashing.
        return s ? std::move(*s) : NoteStore{};
    }

    // A store with `notes` saved on disk.
    NoteStore store_with(std::vector<WorkNote> notes) {
        NoteStore s = open_store();
        s.file.notes = std::move(notes);
        auto r = s.save();
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        return s;
    }

    std::vector<JournalLine> journal_lines() {
        return parse_journal(slurp(store_dir() / "deleted_keys.journal"));
    }
};

}  // namespace tolm::work_notes::store::testing
