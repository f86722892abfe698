/*
 * Checks the updater's decisions that need neither network nor disk: which version is newer, which
 * manifests are accepted, what the status message holds and what a failed install says. Most tests
 * walk a table and print the case on failure, so a new rule usually means a new row. The functions
 * are called directly with literal input and the tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include "updater/updater.h"

namespace tolm::updater {
namespace {

using Kind = UpdateState::Kind;

// Each pair is parsed first and then compared, so a row also proves that both spellings are
// accepted.
TEST(Versions, Order) {
    struct Case {
        const char* a;
        const char* b;
        int want;  // sign of compare(a, b)
    };
    // The rows fix the finer rules. Leading v's and anything after "+" do not count, and a
    // pre-release sorts below its release. Numeric parts compare as numbers, so rc.2 is below
    // rc.10; a numeric part is below a word, and a longer list wins when the shorter one is its
    // beginning.
    const Case cases[] = {
        {"1.47.0", "1.46.0", 1},
        {"1.46.0", "1.46.0", 0},
        {"1.45.9", "1.46.0", -1},
        {"v1.47.0", "1.46.0", 1},
        {"vv1.46.0", "1.46.0", 0},
        {"1.10.0", "1.9.0", 1},
        {"1.47.0+b2", "1.47.0", 0},
        {"1.47.0+b2", "1.47.0+b3", 0},
        {"1.47.0-rc.1", "1.47.0", -1},
        {"1.47.0-rc.2", "1.47.0-rc.10", -1},
        {"1.47.0-alpha", "1.47.0-alpha.1", -1},
        {"1.47.0-beta", "1.47.0-alpha.9", 1},
        {"1.47.0-1", "1.47.0-alpha", -1},
    };
    for (const auto& c : cases) {
        auto a = parse_version(c.a), b = parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        const int got = compare_versions(*a, *b);
        // Reduces the result to -1, 0 or 1, since only its sign matters: 5 gives 1 - 0 = 1 and -5
        // gives 0 - 1 = -1.
        EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
    }
    for (const char* bad :
         {"", "1.46", "1.46.0.1", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b", "one"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Manifest, FormsAndRefusals) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::string url;
    };
    // In the first row the plain platform entry comes first in the text, yet the AppImage entry
    // must win, so the choice goes by key and not by position. The plain key serves when it stands
    // alone, and url and signature at the top level serve when there is no platforms object.
    const Case cases[] = {
        {"per platform",
         R"({"version":"v1.47.0","notes":"n","pub_date":"2026-12-01T10:00:00Z","platforms":{
            "linux-x86_64":{"url":"https://h/b","signature":"s2"},
            "linux-x86_64-appimage":{"url":"https://h/a","signature":"s1"}}})",
         true, "https://h/a"},
        {"plain platform key",
         R"({"version":"1.47.0","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s"}}})",
         true, "https://h/b"},
        {"top level", R"({"version":"1.47.0","url":"https://h/c","signature":"s"})", true,
         "https://h/c"},
        {"offset date",
         R"({"version":"1.47.0","pub_date":"2026-12-01T10:00:00.5+01:00","url":"https://h/c","signature":"s"})",
         true, "https://h/c"},
        {"http payload", R"({"version":"1.47.0","url":"http://h/c","signature":"s"})", false, ""},
        {"no platform entry",
         R"({"version":"1.47.0","platforms":{"darwin-aarch64":{"url":"https://h","signature":"s"}}})",
         false, ""},
        {"no signature", R"({"version":"1.47.0","url":"https://h/c"})", false, ""},
        {"bad date",
         R"({"version":"1.47.0","pub_date":"yesterday","url":"https://h/c","signature":"s"})",
         false, ""},
        {"no version", R"({"url":"https://h/c","signature":"s"})", false, ""},
        {"not a version", R"({"version":"latest","url":"https://h/c","signature":"s"})", false, ""},
        {"html", "<!doctype html><p>hi", false, ""},
        {"array", "[]", false, ""},
    };
    for (const auto& c : cases) {
        auto got = parse_manifest(c.body);
        // The assertion stops the test at the first wrong verdict, which also keeps the url check
        // below from reading a missing result.
        ASSERT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? "" : got.error());
        if (got) {
            EXPECT_EQ(got->url, c.url) << c.name;
        }
    }
    // The leading "v" is gone after parsing, so later code sees one spelling of a version.
    EXPECT_EQ(parse_manifest(R"({"version":"v1.47.0","url":"https://h","signature":"s"})")->version,
              "1.47.0");
}

TEST(StatusPayload, KeysNotesAndVersions) {
    using Json = nlohmann::ordered_json;
    // The slot pairs a version with its notes. The 5,000 letters are more than a payload may
    // carry, which the size check below relies on.
    auto slot = std::make_optional(
        std::make_pair(std::string("1.47.0"), std::make_optional(std::string(5000, 'x'))));
    auto p = status_payload(UpdateState::of(Kind::Available, "1.47.0"), "1.46.0", true,
                            std::nullopt, slot);
    // Compares the raw text because the order of the keys is part of what is promised; looking
    // fields up by name would not notice a change of order.
    EXPECT_TRUE(p.dump().starts_with(
        R"({"state":"available","version":"1.47.0","current_version":"1.46.0","manual":true,"error":null,"notes":"xxx)"))
        << p.dump().substr(0, 120);
    EXPECT_EQ(p["notes"].get<std::string>().size(), 4000u);
    // The idle state has no version, so the key is left out altogether, while notes stays present
    // as null even though the slot is filled.
    auto idle = status_payload(UpdateState::idle(), "1.46.0", false, std::string("e"), slot);
    EXPECT_FALSE(idle.contains("version"));
    EXPECT_EQ(idle["notes"], Json(nullptr));
    EXPECT_EQ(idle["error"], "e");
    auto other =
        status_payload(UpdateState::of(Kind::Ready, "1.48.0"), "1.46.0", false, std::nullopt, slot);
    EXPECT_EQ(other["notes"], Json(nullptr)) << "notes of another version are not sent";
    // Notes made of white space alone are sent as null, even when their version matches.
    auto blank = std::make_optional(
        std::make_pair(std::string("1.47.0"), std::make_optional(std::string(" \n "))));
    EXPECT_EQ(status_payload(UpdateState::of(Kind::Ready, "1.47.0"), "1.46.0", false, std::nullopt,
                             blank)["notes"],
              Json(nullptr));
}

TEST(InstallMessages, PermissionNamesTheHost) {
    // The host passed in appears in the advice for a permission error, while the detail "x" does
    // not. Other kinds of failure get one fixed text.
    EXPECT_EQ(install_error_message({InstallErrorKind::PermissionDenied, "x"}, "tolm.example"),
              "tolm couldn\u2019t replace its own files to update. Download the new version from "
              "tolm.example, or "
              "ask your IT team to install it.");
    EXPECT_EQ(install_error_message({InstallErrorKind::Other, "x"}, "h"), kInstallFailed);
}

}  // namespace
}  // namespace tolm::updater
