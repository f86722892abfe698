// The budgeted and clipping readers on bytes held in memory: every edge of
// the clipping filter byte for byte, the budget and its progress reports.
#include <gtest/gtest.h>

#include <cstring>

#include "chat_export/entry_reader.h"
#include "chat_export_builder.h"

namespace {

using namespace tolm::chat_export;

using chat_export_builder::MemorySource;

// What one drained Clip gave: the bytes handed over before the end or the error, and the two
// shared counters as they stood when reading stopped. An empty error means a clean end.
struct Read {
    std::string out;
    std::optional<std::string> error;
    std::uint64_t repairs = 0;
    bool tripped = false;
};

// Chains source, Budget and Clip, then drains the chain. The archive allowance of 2^40 bytes is
// far above these inputs, so a trip here comes from limit. The counters are shared pointers
// because the budget is moved into the clip and they must still be readable afterwards.
Read through_clip(const std::string& in, std::size_t chunk = kChunk,
                  std::optional<std::uint64_t> limit = std::nullopt) {
    auto repairs = std::make_shared<std::uint64_t>(0);
    auto tripped = std::make_shared<bool>(false);
    Budget budget(std::make_unique<MemorySource>(in, chunk), limit, in.size(),
                  std::make_shared<std::uint64_t>((1ull << 40)), tripped);
    Clip clip(std::move(budget), repairs);
    Read r;
    // Far smaller than the long cases, so their output has to survive being handed over in pieces:
    // 48,000 characters take at least 49 reads.
    char buf[1000];
    for (;;) {
        auto got = clip.read(buf, sizeof buf);
        if (!got) {
            r.error = got.error();
            break;
        }
        if (*got == 0) break;
        r.out.append(buf, *got);
    }
    r.repairs = *repairs;
    r.tripped = *tripped;
    return r;
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
    const char* name;
    std::string in;
    std::string out;
    std::uint64_t repairs;
};

class ClipTable : public ::testing::TestWithParam<Case> {};

TEST_P(ClipTable, FiltersByteForByte) {
    // One-byte chunks split every escape and multi-byte character across source reads, and
    // seven-byte chunks move the splits elsewhere. The output and the repair count must not depend
    // on where a chunk ends.
    for (std::size_t chunk : {kChunk, std::size_t{1}, std::size_t{7}}) {
        auto r = through_clip(GetParam().in, chunk);
        EXPECT_FALSE(r.error) << *r.error;
        EXPECT_EQ(r.out, GetParam().out) << "chunk " << chunk;
        EXPECT_EQ(r.repairs, GetParam().repairs) << "chunk " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipTable,
    ::testing::Values(Case{"plain", R"({"a": [1, "b\n\u00e9"]})", R"({"a": [1, "b\n\u00e9"]})", 0},
                      Case{"long_string_cut", "[\"" + std::string(50'000, 'x') + "\"]",
                           "[\"" + std::string(48'000, 'x') + "\"]", 0},
                      Case{"two_byte_char_not_split",
                           "[\"" + std::string(47'999, 'x') + "\u00e9\"]",
                           "[\"" + std::string(47'999, 'x') + "\"]", 0},
                      Case{"raw_tab", "[\"a\tb\"]", "[\"a" + R + "b\"]", 1},
                      Case{"surrogate_pair", R"(["\uD83D\uDE00"])", R"(["\uD83D\uDE00"])", 0},
                      Case{"high_then_letter", R"(["\uD83Dx"])", "[\"" + R + "x\"]", 1},
                      Case{"lone_low", R"(["\uDE00"])", "[\"" + R + "\"]", 1},
                      Case{"bad_escape", R"(["\q"])", "[\"" + R + "q\"]", 1},
                      Case{"bad_unicode_digits", R"(["\u12G4"])", "[\"" + R + "G4\"]", 1},
                      Case{"overlong_c0_80", "[\"\xC0\x80\"]", "[\"" + R + R + "\"]", 2},
                      Case{"e0_80", "[\"\xE0\x80\"]", "[\"" + R + R + "\"]", 2},
                      Case{"euro_sign", "[\"\xE2\x82\xAC\"]", "[\"\xE2\x82\xAC\"]", 0},
                      Case{"high_then_quote", R"(["\uD83D"])", "[\"" + R + "\"]", 1},
                      Case{"damage_in_dropped_part_counts",
                           "[\"" + std::string(48'000, 'x') + "\x01\x02\"]",
                           "[\"" + std::string(48'000, 'x') + "\"]", 2},
                      Case{"brackets_in_strings_do_not_nest", "[\"" + std::string(300, '[') + "\"]",
                           "[\"" + std::string(300, '[') + "\"]", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Clip, NestingStopsAfter128Levels) {
    auto ok = through_clip(std::string(128, '[') + std::string(128, ']'));
    EXPECT_FALSE(ok.error);
    // The outer bracket adds a level, so this text reaches 130. The "[1," before the deep part is
    // valid but arrives in the same chunk, and is therefore withheld too.
    auto deep = through_clip("[1," + std::string(129, '[') + std::string(129, ']') + "]");
    ASSERT_TRUE(deep.error);
    EXPECT_EQ(*deep.error, "JSON nested more than 128 levels deep");
    EXPECT_EQ(deep.out, "");  // nothing of the chunk that went too deep is handed on
}

TEST(Clip, AWordOutsideStringsIsBounded) {
    // Exactly 1,024 digits pass, so the limit is inclusive.
    EXPECT_FALSE(through_clip("[" + std::string(1024, '7') + "]").error);
    auto r = through_clip("[" + std::string(5'000'000, '7') + "]");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "JSON number or word longer than 1,024 bytes");
}

TEST(Clip, RepairsCountOnceTheReaderIsPastThem) {
    // The filter has the whole text in one chunk before the first byte is handed out. Counting at
    // filter time would give 1 at once; the count has to follow the bytes the caller has taken, so
    // that a repair can be charged to the conversation being read.
    auto repairs = std::make_shared<std::uint64_t>(0);
    const std::string in = "[\"ab\x01" + std::string(5000, 'c') + "\"]";
    Budget budget(std::make_unique<MemorySource>(in, kChunk), std::nullopt, in.size(),
                  std::make_shared<std::uint64_t>(1ull << 40), std::make_shared<bool>(false));
    Clip clip(std::move(budget), repairs);
    char buf[4];
    ASSERT_EQ(clip.read(buf, 4).value(), 4u);  // ["ab
    EXPECT_EQ(*repairs, 0u);
    ASSERT_EQ(clip.read(buf, 1).value(), 1u);  // first byte of U+FFFD
    EXPECT_EQ(*repairs, 1u);
}

TEST(Budget, TripsPastTheLimitAndTheArchiveAllowance) {
    auto r = through_clip("[\"" + std::string(200'000, 'a') + "\"]", kChunk, 100'000);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "export entry unpacks past its budget");
    EXPECT_TRUE(r.tripped);

    // The second limit is an allowance held outside the budget. Each read deducts from it: 10 less
    // the first 8-byte piece leaves 2, and the next 8 bytes do not fit. The entry has no limit of
    // its own here, yet the same flag is set.
    auto left = std::make_shared<std::uint64_t>(10);
    auto tripped = std::make_shared<bool>(false);
    Budget b(std::make_unique<MemorySource>(std::string(20, 'x'), 8), std::nullopt, 20, left,
             tripped);
    char buf[64];
    EXPECT_EQ(b.read(buf, 64).value(), 8u);
    EXPECT_EQ(*left, 2u);
    EXPECT_FALSE(b.read(buf, 64).has_value());
    EXPECT_TRUE(*tripped);
}

TEST(Budget, ReportsProgressEveryFourMebibytes) {
    // Reports come at multiples of 4 MiB, with none for the remainder: 10 MiB reports at 4 and 8,
    // and 3 MiB reports nothing.
    for (auto [size, want] :
         {std::pair{std::size_t{10} << 20, 2}, std::pair{std::size_t{3} << 20, 0}}) {
        std::vector<Progress> seen;
        Budget b(std::make_unique<MemorySource>(std::string(size, ' '), kChunk), std::nullopt, size,
                 std::make_shared<std::uint64_t>(1ull << 40), std::make_shared<bool>(false),
                 [&](Progress p) { seen.push_back(p); });
        std::string buf(kChunk, '\0');
        while (b.read(buf.data(), buf.size()).value() > 0) {
        }
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(want));
        if (want == 2) {
            EXPECT_EQ(seen[0].read, 4u << 20);
            EXPECT_EQ(seen[1].read, 8u << 20);
            EXPECT_EQ(seen[1].total, size);
        }
    }
}

}  // namespace

#include "chat_export/json_reader.h"

namespace {

// Writes the events it sees, so a reading can be compared with the text.
struct Trace {
    std::string out;
    bool null() { return add("null"); }
    bool boolean(bool b) { return add(b ? "true" : "false"); }
    // The prefixes i, u and f record which number callback ran, which the digits alone would not
    // show.
    bool number_integer(long long v) { return add("i" + std::to_string(v)); }
    bool number_unsigned(unsigned long long v) { return add("u" + std::to_string(v)); }
    bool number_float(double, const std::string& s) { return add("f" + s); }
    bool string(std::string& s) { return add("s:" + s); }
    bool key(std::string& k) { return add("k:" + k); }
    bool start_object(std::size_t) { return add("{"); }
    bool end_object() { return add("}"); }
    bool start_array(std::size_t) { return add("["); }
    bool end_array() { return add("]"); }
    bool add(const std::string& e) {
        out += e + " ";
        return true;
    }
};

std::optional<std::string> read_json(const std::string& text) {
    // Three-byte chunks cut literals, numbers and escapes across source reads. A failed run gives
    // no value, and the events traced before the failure are dropped.
    Budget budget(std::make_unique<MemorySource>(text, 3), std::nullopt, text.size(),
                  std::make_shared<std::uint64_t>(1ull << 40), std::make_shared<bool>(false));
    Clip clip(std::move(budget), std::make_shared<std::uint64_t>(0));
    ClipInput input(clip);
    Trace t;
    if (!JsonReader(input, t).run()) return std::nullopt;
    return t.out;
}

TEST(JsonReader, ReadsStrictJson) {
    EXPECT_EQ(read_json(R"( {"a": [1, -2, 3.5e1, true, null, "x\u00e9\uD83D\uDE00\n"], "b": {}} )"),
              "{ k:a [ u1 i-2 f3.5e1 true null s:x\u00e9\U0001F600\n ] k:b { } } ");
    // This is 2^64, one past the largest unsigned 64-bit value, so it arrives as a float with its
    // digits kept as text.
    EXPECT_EQ(read_json("[18446744073709551616]"), "[ f18446744073709551616 ] ");
    for (const char* bad : {"[1,]", "{\"a\":1,}", "[1] 2", "// c\n[]", "[01]", "[1.]", "[-]",
                            "{\"a\" 1}", "[tru]", "", "{1: 2}", "[1 2]"})
        EXPECT_FALSE(read_json(bad).has_value()) << bad;
}

}  // namespace
