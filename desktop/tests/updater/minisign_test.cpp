// The verifier against Debian's minisign: the same verdict on every case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/crypto.h"
#include "base/fsutil.h"
#include "temp_dir.h"

namespace tolm::platform::crypto::minisign {
namespace {

namespace fs = std::filesystem;

// The file must exist and be readable, because the result is dereferenced without a check.
std::string read(const fs::path& p) { return *tolm::fsutil::read_file(p); }
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Returns the status of std::system, which is 0 only when the command succeeded. Input comes from
// /dev/null, so a tool that asks for a password reads end of file instead of hanging the test.
int run(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str());
}

// Gives each test a fresh folder with two key pairs and a payload, and puts two verdicts side by
// side: oracle() asks the installed tool, ours() asks the code under test.
class Minisign : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test sees missing keys.
        if (run("command -v minisign") != 0) GTEST_SKIP() << "minisign missing";
        // Two pairs are needed so that a well-formed signature by the wrong key can be tried. -W
        // makes the secret key without a password, which lets sign() run with no input.
        for (const char* name : {"a", "b"}) {
            ASSERT_EQ(run("minisign -G -W -f -p " + key(name, "pub") + " -s " + key(name, "sec")),
                      0);
        }
        payload = dir.path / "payload.bin";
        std::string bytes;
        // The cast keeps the low eight bits, so the content is the same on each run: i = 37 gives
        // 259, stored as 3.
        for (int i = 0; i < 100'000; ++i) bytes += static_cast<char>(i * 7);
        write(payload, bytes);
    }
    std::string key(const std::string& who, const std::string& kind) const {
        return (dir.path / (who + "." + kind)).string();
    }
    // Signs `file` with key `who`; legacy or prehashed. Returns the .minisig text.
    std::string sign(const fs::path& file, const std::string& who, bool legacy) {
        // The name depends on the file alone, so signing the same file with a second key
        // overwrites the first signature. Callers must keep the returned text and not the path.
        const auto sig = file.string() + ".minisig";
        EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + key(who, "sec") +
                      " -m " + file.string() + " -x " + sig + " -t 'tolm test build'"),
                  0);
        return read(sig);
    }
    // minisign's own verdict.
    bool oracle(const fs::path& file, const std::string& sig_text, const std::string& pub_text) {
        // The texts go to two fixed names that the next call overwrites, so edited or cut texts
        // reach the tool exactly as ours() gets them.
        const auto sig = dir.path / "check.minisig";
        const auto pub = dir.path / "check.pub";
        write(sig, sig_text);
        write(pub, pub_text);
        // A non-zero exit of any kind counts as a refusal, whether the tool could not read its
        // input or found a bad signature.
        return run("minisign -V -p " + pub.string() + " -m " + file.string() + " -x " +
                   sig.string()) == 0;
    }
    // Text that does not parse is a refusal like a failed check, which makes the answer comparable
    // with oracle(). The file and in-memory routes must agree on each case that gets as far as
    // verifying.
    bool ours(const fs::path& file, const std::string& sig_text, const std::string& pub_text) {
        auto k = parse_public_key(pub_text);
        auto s = parse_signature(sig_text);
        if (!k || !s) return false;
        const bool on_file = verify_file(*k, *s, file).has_value();
        const bool on_bytes = verify_bytes(*k, *s, read(file)).has_value();
        EXPECT_EQ(on_file, on_bytes);
        return on_file;
    }
    tolm::testing::TempDir dir;
    fs::path payload;
};

// The index counts from 0. Each line is written back with a newline, and an index past the end
// replaces nothing.
std::string replace_line(const std::string& text, int index, const std::string& line) {
    std::istringstream in(text);
    std::string out, l;
    for (int i = 0; std::getline(in, l); ++i) out += (i == index ? line : l) + "\n";
    return out;
}
// The index counts from 0, and an index past the end gives an empty string.
std::string line(const std::string& text, int index) {
    std::istringstream in(text);
    std::string l;
    for (int i = 0; std::getline(in, l); ++i)
        if (i == index) return l;
    return {};
}

TEST_F(Minisign, VerdictMatchesMinisign) {
    const std::string pub_a = read(key("a", "pub"));
    const std::string pub_b = read(key("b", "pub"));
    for (bool legacy : {false, true}) {
        const std::string sig = sign(payload, "a", legacy);
        const std::string other = sign(payload, "b", legacy);
        const auto changed = dir.path / "changed.bin";
        std::string bytes = read(payload);
        // Flips one bit and keeps the length, so only the content can give the change away: byte
        // 5000 goes from 0xB8 to 0xB9.
        bytes[5000] ^= 1;
        write(changed, bytes);
        std::string broken_global = line(sig, 3);
        broken_global[10] = broken_global[10] == 'A' ? 'B' : 'A';
        struct Case {
            const char* name;
            fs::path file;
            std::string sig;
            std::string pub;
        };
        const Case cases[] = {
            {"good", payload, sig, pub_a},
            {"a changed payload byte", changed, sig, pub_a},
            {"another key", payload, other, pub_a},
            {"the other key's own signature", payload, other, pub_b},
            {"an edited trusted comment", payload,
             replace_line(sig, 2, "trusted comment: tolm test build!"), pub_a},
            {"a broken global signature", payload, replace_line(sig, 3, broken_global), pub_a},
            {"a cut signature file", payload, sig.substr(0, sig.size() / 2), pub_a},
            {"garbage", payload, "not a signature\n", pub_a},
            {"a bad public key", payload, sig, "untrusted comment: x\nRWQzzzz\n"},
        };
        for (const auto& c : cases) {
            // The expected verdict is asked of the tool and not written in the table, so a new
            // case needs only its inputs.
            const bool want = oracle(c.file, c.sig, c.pub);
            EXPECT_EQ(ours(c.file, c.sig, c.pub), want)
                << c.name << (legacy ? " (legacy)" : " (prehashed)");
        }
        // Agreement alone would also hold if both sides refused everything, so one acceptance is
        // demanded outright.
        EXPECT_TRUE(ours(payload, sig, pub_a)) << "the good case must pass";
    }
}

TEST_F(Minisign, AcceptsTheBase64FormsTheFeedAndBuildUse) {
    const std::string sig = sign(payload, "a", false);
    const std::string pub = read(key("a", "pub"));
    // Encodes the whole text, comment lines included, as one unbroken base64 line; -w0 turns off
    // the wrapping.
    auto b64 = [this](const std::string& text) {
        write(dir.path / "in", text);
        std::system(
            ("base64 -w0 " + (dir.path / "in").string() + " > " + (dir.path / "out").string())
                .c_str());
        return read(dir.path / "out");
    };
    auto k = parse_public_key(b64(pub));
    auto s = parse_signature(b64(sig));
    ASSERT_TRUE(k && s);
    EXPECT_TRUE(verify_file(*k, *s, payload));
    // This makes three accepted forms of a public key: the file's text, that text in base64, and
    // its second line alone.
    EXPECT_TRUE(parse_public_key(line(pub, 1)).has_value()) << "the key line alone";
}

TEST(Base64, StrictDecoding) {
    // Four letters carry 24 bits and one "=" drops the last byte, so "aGk=" gives two bytes and
    // "aGkh" gives three.
    EXPECT_EQ(base64_decode("aGk="), (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_EQ(base64_decode("aGkh"), (std::vector<std::uint8_t>{'h', 'i', '!'}));
    // In order: nothing at all, missing padding, padding in second place, padding before a letter,
    // a character outside the alphabet, and data after the padding.
    for (const char* bad : {"", "aGk", "a=Gk", "aG=k", "aGk*", "aGk=aGk="}) {
        EXPECT_FALSE(base64_decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace tolm::platform::crypto::minisign
