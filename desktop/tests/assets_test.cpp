/*
 * Tests the steps that serve a bundled page: a raw request path is normalized, resolved to a file
 * in the bundle and given a MIME type, while a new nonce goes into the style policy and the page's
 * placeholders. resolve asks a callback whether a file exists, so a set of names stands for the
 * bundle and no files are needed.
 */
#include "platform/assets.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/crypto.h"

using namespace tolm::platform::assets;

namespace {

// nullopt means refused, while "" is the root. Empty and "." segments vanish, but a trailing slash
// stays. The ".." check has to follow decoding, or "%2e%2e" would get through; a % without two hex
// digits, as in "/100%", stays as it is.
TEST(Assets, NormalizesRequestPaths) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/index.html", "index.html"},
        {"/", ""},
        {"", ""},
        {"//styles//home.css", "styles/home.css"},
        {"/./fonts/./a.woff2", "fonts/a.woff2"},
        {"/release-notes/1.46.0.md", "release-notes/1.46.0.md"},
        {"/sign-in/micro%73oft.svg", "sign-in/microsoft.svg"},
        {"/dir/", "dir/"},
        {"/../etc/passwd", std::nullopt},
        {"/styles/../../x", std::nullopt},
        {"/%2e%2e/secret", std::nullopt},
        {"/a%00b", std::nullopt},
        {"/a\\..\\b", std::nullopt},
        {"/100%", "100%"},
    };
    for (const auto& [raw, want] : cases) EXPECT_EQ(normalize_path(raw), want) << raw;
}

TEST(Assets, ResolvesWithTheFallbacksInOrder) {
    // "both" is there with and without .html, which shows that the exact name is tried first.
    // "docs" has neither form and so reaches its index.html.
    const std::set<std::string> bundle = {"index.html",      "recorder.html", "styles/home.css",
                                          "docs/index.html", "both",          "both.html"};
    auto exists = [&](const std::string& p) { return bundle.count(p) != 0; };
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"styles/home.css", "styles/home.css"},
        {"recorder", "recorder.html"},
        {"docs", "docs/index.html"},
        {"docs/", "docs/index.html"},
        {"both", "both"},  // the path itself wins over its .html
        {"release-notes/9.9.9.md", "index.html"},
        {"", "index.html"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(resolve(path, exists), want) << path;
    // Even the last fallback must exist: without index.html there is no answer.
    EXPECT_EQ(resolve("anything", [](const std::string&) { return false; }), std::nullopt);
}

// An existing style-src gains the nonce after its other sources. Without one, a new directive goes
// at the end, and a policy that already ends in ";" gets no second one.
TEST(Assets, AddsTheNonceToStyleSrcOnly) {
    const std::string policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self'";
    EXPECT_EQ(policy_with_nonce(policy, "abc"),
              "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-abc'; font-src 'self'; "
              "connect-src 'self'");
    EXPECT_EQ(policy_with_nonce("default-src 'self';", "n"),
              "default-src 'self'; style-src 'nonce-n'");
    // A directive whose name merely begins with style-src is another directive.
    EXPECT_EQ(policy_with_nonce("style-src-attr 'none'", "n"),
              "style-src-attr 'none'; style-src 'nonce-n'");
}

TEST(Assets, ReplacesEveryPlaceholder) {
    EXPECT_EQ(replace_nonce_placeholder("<style nonce=\"__TOLM_STYLE_NONCE__\"></style>"
                                        "<style nonce=\"__TOLM_STYLE_NONCE__\">",
                                        "XY"),
              "<style nonce=\"XY\"></style><style nonce=\"XY\">");
    EXPECT_EQ(replace_nonce_placeholder("no placeholder", "XY"), "no placeholder");
    // The closing underscores are missing, so this is no placeholder.
    EXPECT_EQ(replace_nonce_placeholder("__TOLM_STYLE_NONCE", "XY"), "__TOLM_STYLE_NONCE");
}

TEST(Assets, NoncesAreFreshBase64) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto n = make_nonce();
        // Sixteen bytes make 24 characters: six groups of four, the last one padded.
        EXPECT_EQ(n.size(), 24u);
        EXPECT_EQ(n.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        // Sixteen bytes read back from the text: the encoding is standard.
        auto bytes = tolm::platform::crypto::base64_decode(n);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), 16u);
        seen.insert(n);
    }
    // The set drops duplicates, so a size of 50 means that no nonce came twice.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Assets, MimeTypesByExtension) {
    EXPECT_EQ(mime_by_extension("index.html"), "text/html");
    EXPECT_EQ(mime_by_extension("app/bridge.js"), "text/javascript");
    // The extension is matched without regard to case.
    EXPECT_EQ(mime_by_extension("fonts/geist-variable.WOFF2"), "font/woff2");
    EXPECT_EQ(mime_by_extension("release-notes/1.46.0.md"), "text/markdown");
    EXPECT_EQ(mime_by_extension("LICENSE"), std::nullopt);
    // The dot belongs to the folder, so the file itself has no extension.
    EXPECT_EQ(mime_by_extension("a.d/LICENSE"), std::nullopt);
}

}  // namespace
