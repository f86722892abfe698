/*
 * Checks how a story's identity becomes an opaque key and how the parts of that identity are
 * brought to one form. keyed() hashes a raw text such as "pr:github.com/a/b#1" under a 32-byte
 * salt, which read_salt loads from a folder, and is_key recognises the result. normalise_origin,
 * is_work_branch and pr_from_url reduce remotes, branch names and pull request links to comparable
 * values or refuse them, so that different spellings of one repository compare equal.
 */
#include "story/story_keys.h"

#include <gtest/gtest.h>

#include <fstream>

#include "story_test_util.h"

using namespace tolm::story_keys;
using story_test::TempDir;

TEST(StoryKeys, KeyedIsHmacSha256PrefixUnderTheSalt) {
    Salt zero{};
    // HMAC-SHA-256 with a 32-byte zero key over "pr:github.com/a/b#1", first 16 bytes.
    std::string k = keyed(zero, "pr:github.com/a/b#1");
    // The prefix "k-" takes 2 characters, and 16 bytes in hex take 32.
    EXPECT_EQ(k.size(), 34u);
    EXPECT_TRUE(is_key(k));
    EXPECT_EQ(k, keyed(zero, "pr:github.com/a/b#1"));
    Salt other = zero;
    // Changing the last salt byte shows that the hash takes in the salt to its end.
    other[31] = 1;
    EXPECT_NE(k, keyed(other, "pr:github.com/a/b#1"));
    EXPECT_NE(k, keyed(zero, "pr:github.com/a/b#2"));
    // Known answer: RFC 4231-style check computed with openssl for the empty text.
    EXPECT_EQ(keyed(zero, ""), "k-b613679a0814d9ec772f95d778c35fc5");
}

TEST(StoryKeys, IsKeyAcceptsOnlyLowerHexOfExactLength) {
    std::string good = "k-0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(is_key(good));
    // In turn: a capital prefix, a capital hex digit, one character too few, one too many, a
    // letter beyond f, and an empty text.
    for (std::string bad :
         {std::string("K-0123456789abcdef0123456789abcdef"),
          std::string("k-0123456789abcdef0123456789abcdeF"), good.substr(0, 33), good + "0",
          std::string("k-0123456789abcdef0123456789abcdeg"), std::string()})
        EXPECT_FALSE(is_key(bad)) << bad;
}

TEST(StoryKeys, ReadSaltWantsExactly32BytesInAFile) {
    TempDir t;
    EXPECT_FALSE(read_salt(t.path));
    auto write = [&](std::size_t n) {
        // The temporary stream is closed at the end of the statement, so the bytes are on file
        // before read_salt opens it.
        std::ofstream(t.path / "salt", std::ios::binary | std::ios::trunc) << std::string(n, 'x');
    };
    write(31);
    EXPECT_FALSE(read_salt(t.path));
    write(33);
    EXPECT_FALSE(read_salt(t.path));
    write(32);
    auto s = read_salt(t.path);
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[0], 'x');
    std::filesystem::remove(t.path / "salt");
    // A folder under the salt's name must read as no salt, not as an error that escapes the call.
    std::filesystem::create_directory(t.path / "salt");
    EXPECT_FALSE(read_salt(t.path));
}

TEST(StoryKeys, NormaliseOriginAgreesAcrossRemoteForms) {
    // User, password, port 22, surrounding spaces, a closing slash and one ".git" all drop out,
    // and letters become lower case.
    const std::string want = "github.com/acme/widgets";
    for (const char* remote :
         {"git@github.com:acme/widgets.git", "ssh://git@GitHub.com:22/Acme/Widgets.git",
          "ssh://git@github.com:22/acme/widgets.git/", "https://github.com/ACME/widgets",
          "  https://user:pw@github.com/acme/widgets/  "})
        EXPECT_EQ(normalise_origin(remote), want) << remote;
    // Deeper group paths are kept whole, not cut to two parts.
    EXPECT_EQ(normalise_origin("https://gitlab.com/group/sub/repo.git"),
              "gitlab.com/group/sub/repo");
    // The suffix is compared before the letters are lowered, so ".GIT" survives as ".git". Just
    // one suffix is taken off, as the next case shows.
    EXPECT_EQ(normalise_origin("https://github.com/acme/widgets.GIT"),
              "github.com/acme/widgets.git");
    EXPECT_EQ(normalise_origin("https://github.com/acme/w.git.git"), "github.com/acme/w.git");
    EXPECT_EQ(normalise_origin("https://H\xC3\x89ST.example/A/B"), "h\xC3\xA9st.example/a/b");
    // Local paths and file links are refused, as are remotes with fewer than two path parts or a
    // repository name that is empty without its ".git".
    for (const char* remote :
         {"/srv/git/widgets", "../widgets", "https://github.com/widgets", "file:///srv/a/b",
          "https://github.com/acme/.git", "", "   ", "host:/x", "https://github.com"})
        EXPECT_FALSE(normalise_origin(remote)) << remote;
}

// The usual trunk names are matched with their exact case, so "Main" is a work branch. Names of up
// to 200 letters pass; a leading dash, white space and control characters are refused, including
// the two-byte control U+0085 and the ideographic space.
TEST(StoryKeys, IsWorkBranch) {
    struct Case {
        std::string name;
        bool work;
    } cases[] = {{"main", false},
                 {"HEAD", false},
                 {"master", false},
                 {"trunk", false},
                 {"develop", false},
                 {"dev", false},
                 {"Main", true},
                 {"feature/x", true},
                 {"-x", false},
                 {"", false},
                 {std::string(200, 'a'), true},
                 {std::string(201, 'a'), false},
                 {"a b", false},
                 {"a\tb", false},
                 {"a\x7f", false},
                 {"a\xC2\x85", false},
                 {"a\xE3\x80\x80", false},
                 {"caf\xC3\xA9", true}};
    for (const auto& c : cases) EXPECT_EQ(is_work_branch(c.name), c.work) << c.name;
}

TEST(StoryKeys, BranchWorkRaw) {
    EXPECT_EQ(branch_work_raw("github.com/a/b", "feat"), "branchwork:github.com/a/b|feat");
}

TEST(StoryKeys, PrFromUrl) {
    const PrRef want{"github.com/acme/widgets", 12};
    // Whatever follows the number as a path, query or fragment is ignored, and a plus sign before
    // it is accepted.
    for (const char* url :
         {"https://github.com/acme/widgets/pull/12", "https://github.com/acme/widgets/pull/12/",
          "https://github.com/acme/widgets/pull/12/files",
          "https://github.com/acme/widgets/pull/12?x=1",
          "https://github.com/acme/widgets/pull/12#top",
          "https://github.com/acme/widgets/pull/+12"})
        EXPECT_EQ(pr_from_url(url), want) << url;
    // With two pull parts in the path, the last one gives the number.
    EXPECT_EQ(pr_from_url("https://h.io/a/b/pull/7/c/pull/12")->number, 12u);
    // Zero is a readable number here, although a seed's own validation refuses it as pr_number.
    EXPECT_EQ(pr_from_url("https://github.com/a/b/pull/0"), (PrRef{"github.com/a/b", 0}));
    // The largest 64-bit number still fits. The refused list below has the next one up, which must
    // fail and not wrap to 0.
    EXPECT_EQ(pr_from_url("https://github.com/a/b/pull/18446744073709551615")->number,
              18446744073709551615ull);
    for (const char* url : {"https://github.com/a/b/pull/", "https://github.com/a/b/pull/abc",
                            "https://github.com/a/b/pull/-3", "https://github.com/a/b/pull/+",
                            "https://github.com/a/b/pull/18446744073709551616",
                            "https://github.com/b/pull/3", "https://github.com/a/b/issues/3"})
        EXPECT_FALSE(pr_from_url(url)) << url;
}
