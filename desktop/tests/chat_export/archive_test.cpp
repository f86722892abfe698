// Hostile and ordinary archives, built at run time, through the reader:
// each case gives its exact refusal, and the archive, the home folder and
// the temporary folders are left exactly as they were.
#include "chat_export/archive.h"

// The case tables name only the fields that matter for each row.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "chat_export/scan.h"
#include "story_test_util.h"
#include "zip_writer.h"

namespace {

using namespace tolm::chat_export;
using zip_test::Entry;
using K = ExportError::Kind;
namespace fs = std::filesystem;

// One chat without messages, the smallest content the tests treat as a sound export. Its length
// also enters the sums of the budget test.
const std::string kConv = R"([{"uuid": "c1", "name": "Chat", "chat_messages": []}])";

// The whole road of a quick look: open, check, projects, then read all of
// conversations.json through the budget and the clip.
std::expected<Archive, ExportError> look(const fs::path& file,
                                         const std::function<void(Archive&)>& tweak = {}) {
    auto f = open_file(file);
    if (!f) return std::unexpected(f.error());
    auto a = open_archive(*f);
    if (!a) return std::unexpected(a.error());
    // The hook runs once the archive is open but before look reads an entry, so a test can change
    // the budget while nothing has been drawn from it.
    if (tweak) tweak(*a);
    auto projects = read_projects(*a);
    if (!projects) return std::unexpected(projects.error());
    // The flag is shared with the entry's reader. After a failed read it tells a budget stop from
    // damaged data, which the failed read alone does not.
    auto tripped = std::make_shared<bool>(false);
    auto budget = a->entry(a->conversations_entry, tripped);
    if (!budget) return std::unexpected(budget.error());
    Clip clip(std::move(*budget), std::make_shared<std::uint64_t>(0));
    char buf[4096];
    for (;;) {
        auto got = clip.read(buf, sizeof buf);
        if (!got) {
            if (*tripped) return std::unexpected(ExportError{K::OverBudget, {}, {}});
            return std::unexpected(ExportError{K::CouldNotRead, "a damaged zip", a->guess});
        }
        // Zero marks the end of the entry. Reading up to it matters, because a wrong size or a
        // damaged stream may only show in the last block.
        if (*got == 0) break;
    }
    return a;
}

// Builds an archive with libzip, for tests that need entries that are really deflated. The file
// stays at the scratch path, and its bytes are returned so that a caller can place them on the
// shelf or cut pieces out of them.
std::string libzip_archive(const std::vector<std::pair<std::string, std::string>>& files,
                           const fs::path& where) {
    int err = 0;
    zip_t* za = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : files) {
        // The final 0 leaves the buffer with its owner. libzip reads it only when zip_close writes
        // the archive, so files has to stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
    }
    zip_close(za);
    std::ifstream in(where, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points home, temporary, data and config folders at empty directories of the test's own, so a
// stray write by the reader shows up there. The archives lie apart from them, on the shelf.
class Hostile : public ::testing::Test {
  protected:
    story_test::TempDir tmp;
    fs::path home = tmp.path / "home", tmpdir = tmp.path / "tmp", data = tmp.path / "data",
             config = tmp.path / "config", shelf = tmp.path / "shelf";
    // Members are built in the order they are declared: the folders need tmp, and these guards
    // need the folders. Moving a guard above its path would read a string that does not exist yet.
    story_test::ScopedEnv e1{"HOME", home.c_str()}, e2{"TMPDIR", tmpdir.c_str()},
        e3{"XDG_DATA_HOME", data.c_str()}, e4{"XDG_CONFIG_HOME", config.c_str()};

    void SetUp() override {
        for (auto& d : {home, tmpdir, data, config, shelf}) fs::create_directories(d);
    }

    // Opens the shelf just long enough to write the archive, then makes the file 0444 and the
    // folder 0555. The reader is thus given an export it has no need to write to, in a folder
    // where it has no need to create anything.
    fs::path place(const std::string& bytes, const std::string& name = "export.zip") {
        fs::path p = shelf / name;
        ::chmod(shelf.c_str(), 0755);
        std::ofstream(p, std::ios::binary) << bytes;
        ::chmod(p.c_str(), 0444);
        ::chmod(shelf.c_str(), 0555);
        return p;
    }

    // Runs `look` and checks that nothing was written anywhere.
    std::expected<Archive, ExportError> checked_look(
        const fs::path& p, const std::function<void(Archive&)>& tweak = {}) {
        // Size, time and content are taken before the look and compared afterwards, whether the
        // look succeeds or is refused.
        struct stat before {};
        ::stat(p.c_str(), &before);
        std::ifstream in(p, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        auto r = look(p, tweak);
        struct stat after {};
        ::stat(p.c_str(), &after);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_size, before.st_size);
        std::ifstream again(p, std::ios::binary);
        std::ostringstream bytes2;
        bytes2 << again.rdbuf();
        // A plain comparison inside EXPECT_TRUE keeps a failure short, where EXPECT_EQ would print
        // both archives.
        EXPECT_TRUE(bytes.str() == bytes2.str());
        // The shelf is not in this list because it holds the archive itself.
        for (auto& d : {home, tmpdir, data, config}) EXPECT_TRUE(fs::is_empty(d)) << d;
        return r;
    }
};

// bytes is a function, so a row's archive is built when its test runs and not for the whole table
// while the program starts.
struct Case {
    const char* name;
    std::function<std::string()> bytes;
    std::optional<ExportError> want;  // none: the archive reads
};

std::string zip_of(std::vector<Entry> e, zip_test::Options o = {}) { return zip_test::build(e, o); }
Entry conv(std::string name = "conversations.json") { return Entry{std::move(name), kConv}; }

// The rows go from the end record and the directory through entry names and the search for
// conversations.json to the packing and content of entries. An end record has 22 bytes and a
// comment of at most 65535, so 65536 trailing spaces push it one byte beyond the farthest place it
// can lie, while a comment of exactly 65535 is still found.
const Case kCases[] = {
    {"not_a_zip", [] { return std::string(5000, 'r'); }, ExportError{K::NotAnExport}},
    {"under_22_bytes", [] { return std::string("PK\x05\x06", 4); }, ExportError{K::NotAnExport}},
    {"end_record_outside_tail", [] { return zip_of({conv()}) + std::string(65'536, ' '); },
     ExportError{K::NotAnExport}},
    {"longest_comment_still_found",
     [] { return zip_of({conv()}, {.comment = std::string(65'535, 'c')}); }, std::nullopt},
    {"end_record_inside_comment",
     [] {
         // The signature and 18 filler bytes make up the 22 bytes of an end record. This one lies
         // nearer the end of the file than the real one, and the row expects a refusal, not a
         // fallback to the record before it.
         std::string fake;
         zip_test::put32(fake, 0x06054b50);
         fake += std::string(18, '\x01');
         return zip_of({conv()}, {.comment = "note" + fake});
     },
     ExportError{K::NotAnExport}},
    {"directory_before_the_file", [] { return zip_of({conv()}, {.dir_size = 100'000}); },
     ExportError{K::NotAnExport}},
    {"directory_over_64_mib", [] { return zip_of({conv()}, {.dir_size = (64u << 20) + 1}); },
     ExportError{K::TooManyFiles}},
    {"zip64_declares_200001", [] { return zip_of({conv()}, {.zip64_count = 200'001}); },
     ExportError{K::TooManyFiles}},
    {"count_differs_from_walk",
     [] {
         // The directory holds two entries while the end record declares one. The two counts have
         // to agree.
         return zip_of({conv(), Entry{"x", "y"}}, {.count = 1});
     },
     ExportError{K::NotAnExport}},
    {"slash_name",
     [] {
         // One name that could lead outside a folder refuses the whole archive, although
         // conversations.json beside it is sound.
         return zip_of({conv(), Entry{"/x", "y"}});
     },
     ExportError{K::OutsidePath}},
    {"backslash_name",
     [] {
         return zip_of({conv(), Entry{"\\x", "y"}});
     },
     ExportError{K::OutsidePath}},
    {"drive_name",
     [] {
         return zip_of({conv(), Entry{"C:x", "y"}});
     },
     ExportError{K::OutsidePath}},
    {"dot_dot_part",
     [] {
         return zip_of({conv(), Entry{"a/../b", "y"}});
     },
     ExportError{K::OutsidePath}},
    {"dot_dot_backslash",
     [] {
         // Backslashes separate parts just as slashes do, and here the bad name comes before the
         // good one.
         return zip_of({Entry{"a\\..\\b", "y"}, conv()});
     },
     ExportError{K::OutsidePath}},
    {"nul_in_name",
     [] {
         // The length of 3 keeps the NUL in the name. Without it the string would end after "a"
         // and the row would test nothing.
         return zip_of({conv(), Entry{std::string("a\0b", 3), "y"}});
     },
     ExportError{K::OutsidePath}},
    {"dots_inside_parts_allowed",
     [] {
         // Only a part that is exactly ".." is refused. Dots within a longer part, or at its
         // start, are ordinary.
         return zip_of({conv(), Entry{"a..b", "y"}, Entry{"..hidden", "z"}});
     },
     std::nullopt},
    {"capitalised_only", [] { return zip_of({conv("Conversations.json")}); },
     ExportError{K::NotAnExport}},
    {"two_folders_deep_only", [] { return zip_of({conv("a/b/conversations.json")}); },
     ExportError{K::NotAnExport}},
    {"one_folder_found", [] { return zip_of({conv("Export 2025/conversations.json")}); },
     std::nullopt},
    {"cp437_folder_found", [] { return zip_of({conv("Exp\x81rt/conversations.json")}); },
     std::nullopt},
    {"encrypted",
     [] {
         // After the content come the compression method and the flags. Method 0 is stored, and
         // the lowest flag bit marks an encrypted entry.
         return zip_of({Entry{"conversations.json", kConv, 0, 1}});
     },
     ExportError{K::Encrypted}},
    {"bzip2",
     [] {
         // Method 12 is bzip2 in the zip format. The content is still plain JSON, since the
         // declared method is enough for the refusal.
         return zip_of({Entry{"conversations.json", kConv, 12}});
     },
     ExportError{K::CouldNotRead, "entries packed with bzip2", std::nullopt}},
    {"bzip2_with_claude_sign",
     [] {
         // users.json is enough to guess Claude, and the error carries that guess.
         return zip_of({Entry{"conversations.json", kConv, 12}, Entry{"users.json", "[]"}});
     },
     ExportError{K::CouldNotRead, "entries packed with bzip2", Vendor::Claude}},
    {"declares_100_times",
     [] {
         // The content is 1 + 998 + 1 = 1000 bytes, so 100000 is exactly a hundred times as much
         // and still passes the check on declared sizes.
         return zip_of(
             {Entry{"conversations.json", "[" + std::string(998, ' ') + "]", 0, 0, 100'000}});
     },
     ExportError{K::CouldNotRead, "a damaged zip",
                 std::nullopt}},  // opens; the lie shows while reading
    {"declares_over_100_times",
     [] {
         // One byte more than a hundred times the 1000 packed bytes, and the refusal is now about
         // the budget instead of damage.
         return zip_of(
             {Entry{"conversations.json", "[" + std::string(998, ' ') + "]", 0, 0, 100'001}});
     },
     ExportError{K::OverBudget}},
    {"missing_local_header",
     [] {
         Entry e = conv();
         e.local = false;
         return zip_of({e});
     },
     ExportError{K::CouldNotRead, "a damaged zip", std::nullopt}},
    {"bad_projects",
     [] {
         // An object stands where a list belongs. The name projects.json already points to Claude,
         // so the error names that app.
         return zip_of({conv(), Entry{"projects.json", "{\"a\": 1}"}});
     },
     ExportError{K::CouldNotRead, "projects.json that isn\u2019t a list of Projects",
                 Vendor::Claude}},
};

// Joins the folders of Hostile with one table row per test, so each row starts with a fresh shelf
// and empty homes.
class HostileTable : public Hostile, public ::testing::WithParamInterface<Case> {};

TEST_P(HostileTable, RefusesWithTheExactErrorAndWritesNothing) {
    auto p = place(GetParam().bytes());
    auto r = checked_look(p);
    // The message after << is evaluated only if the expectation fails, so error() is not called on
    // an archive that was read.
    if (!GetParam().want) {
        EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), *GetParam().want) << r.error().message();
    }
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HostileTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Hostile, SparseFilesAroundTwoGibibytes) {
    // ftruncate sets the size without writing data, so these files take almost no disk space. One
    // byte over the limit is refused for its size; a file exactly at the limit gets past that
    // check and is refused because it holds only zeros.
    for (std::uint64_t size : {kMaxFile + 1, kMaxFile}) {
        fs::path p = tmp.path / "sparse.zip";
        int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        // look is called directly, since checked_look would load the whole file into memory twice.
        auto r = look(p);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, size > kMaxFile ? K::TooBig : K::NotAnExport);
        fs::remove(p);
    }
}

TEST_F(Hostile, EntryCountLimit) {
    for (std::size_t n : {std::size_t{200'000}, std::size_t{200'001}}) {
        std::vector<Entry> entries{conv()};
        // conv() is already the first entry, so counting from 1 gives n entries in total.
        for (std::size_t i = 1; i < n; ++i) entries.push_back(Entry{std::to_string(i), ""});
        auto r = look(place(zip_test::build(entries), "many.zip"));
        if (n == 200'000) {
            EXPECT_TRUE(r.has_value()) << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, K::TooManyFiles);
        }
    }
}

TEST_F(Hostile, PipesAndFoldersDoNotOpen) {
    // A plain blocking open of a pipe waits for a writer. There is none here, so a reader that
    // opened it that way would hang instead of failing.
    ASSERT_EQ(::mkfifo((tmp.path / "pipe.zip").c_str(), 0600), 0);
    for (auto p : {tmp.path / "pipe.zip", tmp.path, tmp.path / "missing.zip"}) {
        auto r = open_file(p);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, K::OpenFailed);
    }
}

TEST_F(Hostile, DeflatedEntriesReadAndALyingSizeIsCaughtWhileStreaming) {
    std::string zeros(2'000'000, '0');
    std::string conv_json = "[\"" + zeros + "\"]";
    auto bytes = libzip_archive({{"conversations.json", conv_json}, {"users.json", "[]"}},
                                tmp.path / "made.zip");
    auto ok = look(place(bytes, "ok.zip"));
    // 2 MB of zeros packs far below a hundredth of its size.
    ASSERT_FALSE(ok.has_value());
    EXPECT_EQ(ok.error().kind, K::OverBudget);

    // A short text packs at an ordinary ratio and passes. chat.html beside it leads to the ChatGPT
    // guess.
    std::string text = R"([{"uuid": "a", "name": "Chat \u00e9"}])";
    auto fine =
        libzip_archive({{"conversations.json", text}, {"chat.html", "<html>"}}, tmp.path / "f.zip");
    auto r = look(place(fine, "fine.zip"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->guess, Vendor::ChatGpt);
}

TEST_F(Hostile, BothEntriesDrawOnOneArchiveBudget) {
    std::string projects = R"([{"uuid": "p1", "name": "Alpha"}])";
    auto p = place(zip_test::build({conv(), Entry{"projects.json", projects}}));
    // look reads projects.json first and conversations.json second, both from the same count. The
    // exact sum of their sizes is enough, and with one byte less the archive is refused.
    auto enough = look(p, [&](Archive& a) { *a.unpack_left = projects.size() + kConv.size(); });
    EXPECT_TRUE(enough.has_value());
    auto r = look(p, [&](Archive& a) { *a.unpack_left = projects.size() + kConv.size() - 1; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, K::OverBudget);
    // This is 2 to the power of 32, one more than a 32-bit unsigned number can hold, so the count
    // needs a wider type.
    EXPECT_EQ(kArchiveBudget, 4294967296ull);
}

TEST_F(Hostile, WantedEntriesAndVendorGuess) {
    // Two candidates lie one folder deep, and the first in the directory is taken. projects.json
    // and chat.html point to different apps, so no guess is made.
    auto first = open_file(place(
        zip_test::build({Entry{"x/conversations.json", "[]"}, Entry{"y/conversations.json", "[]"},
                         Entry{"projects.json", "[]"}, Entry{"chat.html", ""}})));
    auto a = open_archive(*first);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->conversations_entry, 0u);
    EXPECT_EQ(a->guess, std::nullopt);
    auto top = open_file(place(zip_test::build({Entry{"backup/conversations.json", "[]"},
                                                Entry{"conversations.json", "[]"}}),
                               "top.zip"));
    auto b = open_archive(*top);
    ASSERT_TRUE(b.has_value());
    // The entry at the top is preferred to the one in a folder, even though it comes later in the
    // directory.
    EXPECT_EQ(b->conversations_entry, 1u);
    // The result is the number of folders above the file, with a doubled slash counted once. Two
    // folders are too deep, which gives no value.
    EXPECT_EQ(ours("a//conversations.json", "conversations.json"), 1);
    EXPECT_EQ(ours("conversations.json", "conversations.json"), 0);
    EXPECT_EQ(ours("a/b/conversations.json", "conversations.json"), std::nullopt);
}

TEST_F(Hostile, ProjectsAreReadLeniently) {
    std::string list = "[";
    // The nested "name" inside "extra" must not replace the project's own name.
    for (int i = 0; i < 600; ++i)
        list += (i ? "," : "") + std::string("{\"uuid\": \"u") + std::to_string(i) +
                "\", \"name\": \"Project " + std::to_string(i) + "\", \"extra\": {\"name\": 1}}";
    list += ", {\"uuid\": \"no-name\"}, {\"id\": 7, \"uuid\": \"z\", \"name\": \"" +
            std::string(130, 'n') + "\"}]";
    auto f = open_file(place(zip_test::build({conv(), Entry{"projects.json", list}})));
    auto a = open_archive(*f);
    ASSERT_TRUE(a.has_value());
    auto projects = read_projects(*a);
    ASSERT_TRUE(projects.has_value()) << projects.error().message();
    // The list has 602 items, and reading keeps the first 500 without reporting an error.
    ASSERT_EQ(projects->size(), 500u);
    EXPECT_EQ((*projects)[0], (ExportProject{"u0", "Project 0"}));

    // The unusual items get a short list of their own, because in the long one they lie behind the
    // limit.
    auto g = open_file(place(
        zip_test::build(
            {conv(), Entry{"projects.json", "[{\"id\": 7, \"uuid\": \"z\", \"name\": \"" +
                                                std::string(130, 'n') +
                                                "\"}, {\"id\": 1.5e3, \"name\": \" a \\n b \"}]"}}),
        "p2.zip"));
    auto b = open_archive(*g);
    auto two = read_projects(*b);
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 2u);
    // 130 letters are cut to 119 and an ellipsis, 120 characters in all. The uuid "z" is preferred
    // to the id 7.
    EXPECT_EQ((*two)[0], (ExportProject{"z", std::string(119, 'n') + "\u2026"}));
    // Without a uuid the id is used as it is spelled in the file, 1.5e3 and not 1500. The name
    // loses its outer spaces, and the run with the line break in it becomes one space.
    EXPECT_EQ((*two)[1], (ExportProject{"1.5e3", "a b"}));

    // A bare text in place of a project object refuses the whole list.
    auto h =
        open_file(place(zip_test::build({conv(), Entry{"projects.json", "[\"text\"]"}}), "p3.zip"));
    auto c = open_archive(*h);
    auto bad = read_projects(*c);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(
        bad.error().message(),
        "Couldn\u2019t read this export (Claude, format seen: projects.json that isn\u2019t a "
        "list of Projects). Nothing was added.");
}

// A little-endian field of a zip record.
std::uint32_t field32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down to the lowest. The cast is needed because char may be
    // signed, and a byte of 0x80 or more would then fill the upper bits of v with ones.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The inverse of field32. It overwrites four bytes and keeps the length, so the offsets stored
// elsewhere in the archive stay right.
void set32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The packed bytes of the first entry of an archive libzip wrote.
std::string first_packed(const std::string& zip) {
    // In a local header the name length is at 26 and the extra length at 28, each 16 bits wide,
    // hence the mask. The data starts after 30 fixed bytes and those two fields. The packed size
    // is read at 18, so it has to be in the header itself and not only after the data.
    const std::size_t name = field32(zip, 26) & 0xFFFF, extra = field32(zip, 28) & 0xFFFF;
    return zip.substr(30 + name + extra, field32(zip, 18));
}

// Both headers of the first entry claim `more` bytes, packed and unpacked,
// than it holds: the reader takes what follows it for its end.
std::string claims_more(std::string zip, std::uint32_t more) {
    // The first match is taken for the directory, so the entry's data must not contain this
    // signature. The sizes are at 18 and 22 in the local header and at 20 and 24 in the
    // directory's header; all four change together so that the two headers still agree.
    const std::size_t dir = zip.find(std::string("PK\x01\x02", 4));
    for (std::size_t at : {std::size_t{18}, std::size_t{22}, dir + 20, dir + 24})
        set32(zip, at, field32(zip, at) + more);
    return zip;
}

// Damaged archives say so, and keep the app their conversations (or their
// other entries) named; a stop in the JSON of a sound archive is no damage,
// and once a whole conversation was read it is a cut-off export of its app.
TEST_F(Hostile, DamagedArchivesAndStopsInTheJson) {
    // Text that packs poorly, so each conversation has its own stretch of
    // the deflate stream.
    auto words = [seed = 7u](std::size_t n) mutable {
        std::string out;
        while (out.size() < n) {
            // The fixed starting value gives the same text in each run, and the seed carries over
            // between calls, so no conversation repeats another. The letter comes from the bits
            // above the sixteenth, because the low bits of such a generator repeat after short
            // cycles.
            seed = seed * 1103515245u + 12345u;
            out += static_cast<char>('a' + (seed >> 16) % 26);
        }
        return out;
    };
    const auto chat = [&](const std::string& id) {
        return R"({"uuid":")" + id + R"(","name":"Chat )" + id +
               R"(","created_at":"2025-01-02T03:04:05Z","chat_messages":[{"sender":"human","text":")" +
               words(3000) + R"("}]})";
    };
    // Three conversations of about equal packed size, so the place of a cut in the stream tells
    // which of them it falls in.
    const std::string chats = "[" + chat("a") + "," + chat("b") + "," + chat("c") + "]";
    const std::string deflated =
        first_packed(libzip_archive({{"conversations.json", chats}}, tmp.path / "deflated.zip"));
    // Two million digits are valid JSON but more than the reader takes for one number. The stop
    // therefore comes from the JSON while the zip itself is sound.
    const std::string long_number = std::string(2'000'000, '7');
    const std::string zeros = "[\"" + std::string(2'000'000, '0') + "\"]";
    const std::string bomb =
        first_packed(libzip_archive({{"conversations.json", zeros}}, tmp.path / "bomb.zip"));
    struct Row {
        const char* name;
        std::string bytes;
        std::string want;  // the member's sentence
    };
    const std::string damaged_claude =
        "Couldn\u2019t read this export (Claude, format seen: a damaged zip). Nothing was added.";
    // Method 8 is deflate: the packed bytes go in as they are, and the last field declares the
    // unpacked size. Cutting 40 bytes from the end leaves the first conversation whole, and it
    // names the app. A sixth of the stream ends about halfway through the first conversation, so
    // there users.json has to name it. The bomb declares 100 bytes and unpacks to about two
    // million.
    const Row rows[] = {
        {"a deflate stream cut after the first conversation",
         zip_of({Entry{"conversations.json", deflated.substr(0, deflated.size() - 40), 8, 0,
                       static_cast<std::uint32_t>(chats.size())}}),
         damaged_claude},
        {"a deflate stream cut in the first, Claude's other entries beside it",
         zip_of({Entry{"conversations.json", deflated.substr(0, deflated.size() / 6), 8, 0,
                       static_cast<std::uint32_t>(chats.size())},
                 Entry{"users.json", "[]"}}),
         damaged_claude},
        {"a stored entry that claims more than it holds",
         claims_more(zip_of({Entry{"conversations.json", chats}, Entry{"other.txt", "x"}}), 40),
         damaged_claude},
        {"an entry that declares a small size and unpacks past its budget",
         zip_of({Entry{"conversations.json", bomb, 8, 0, 100}}),
         "This export unpacks to far more than its size, so tolm stopped reading it. Nothing "
         "was added."},
        {"a deflated entry that runs past its declared size and ends within its budget",
         zip_of({Entry{"conversations.json", deflated, 8, 0,
                       static_cast<std::uint32_t>(chats.size() - 40)}}),
         "Couldn\u2019t read this export (unknown app, format seen: a damaged zip). Nothing was "
         "added."},
        {"a long number in the second conversation",
         zip_of({Entry{"conversations.json",
                       "[" + chat("a") + R"(,{"uuid":"b","n":)" + long_number + "}]"}}),
         "Couldn\u2019t read this export (Claude, format seen: conversations.json with "
         "chat_messages, cut off part-way). Nothing was added."},
        {"a long number in the first conversation",
         zip_of({Entry{"conversations.json", R"([{"uuid":"a","n":)" + long_number + "}]"}}),
         "Couldn\u2019t read this export (unknown app, format seen: conversations.json that "
         "isn\u2019t a list of chats). Nothing was added."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // inspect also parses the JSON, where look only drains the bytes. That is how a
        // conversation can name the app and how a stop inside the JSON is noticed.
        auto looked = inspect(place(row.bytes, std::string(row.name) + ".zip"));
        ASSERT_FALSE(looked.has_value());
        EXPECT_EQ(looked.error().message(), row.want);
    }
}

TEST(ExportErrors, Sentences) {
    // The outer parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((ExportError{K::CouldNotRead, "a damaged zip", std::nullopt}.message()),
              "Couldn\u2019t read this export (unknown app, format seen: a damaged zip). Nothing "
              "was added.");
    EXPECT_EQ((ExportError{K::OpenFailed}.message()),
              "Couldn\u2019t open that file. Nothing was added.");
    // Characters that do not belong in a plain key are dropped before it is quoted, so "na-me!"
    // shows as "name".
    EXPECT_EQ(seen_shape(std::vector<std::string>{"uuid", "na-me!", "chat_messages"}),
              "conversations with uuid, name, chat_messages");
    EXPECT_EQ(seen_shape(std::nullopt), "conversations.json that isn\u2019t a list of chats");
    // The second argument adds projects.json to the description.
    EXPECT_EQ(format_of(Vendor::Claude, true),
              "conversations.json with chat_messages, projects.json");
    EXPECT_EQ(format_of(Vendor::ChatGpt, false), "conversations.json with a mapping tree");
}

}  // namespace
