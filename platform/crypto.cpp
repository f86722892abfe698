/*
 * Decodes Base64 and checks minisign signatures over bytes in memory or a file, using OpenSSL. The
 * two parsers turn key and signature text into fixed-size fields and verify nothing. The verify
 * functions then compare key ids, check the Ed25519 signature over the message or over its
 * BLAKE2b-512 digest, and last check the second signature, which covers the first one and the
 * comment. The first step that fails ends the work with its error text, so the parsed comment may
 * be relied on only after a verify call has succeeded.
 */
#include "platform/crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

namespace tolm::platform::crypto {

// Strict decoding: whole groups of four from the standard alphabet, padding required, no white
// space inside. Empty text gives none, not an empty vector.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the final group; an `=` anywhere else
            // falls through and is refused, as it has no value in the alphabet.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits. For `TQ==` they are 19, 16, 0, 0, so the top byte is 77
        // (`M`), and two pads drop the other two bytes.
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

namespace minisign {

namespace {

// The lines are views into `text`, so the caller's string must outlive them. A final newline adds
// no empty line: `a\r\nb\n` gives `a` and `b`.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The text of a file, or of the Base64 of that file.
std::string file_text(std::string_view text, std::string_view first_line_prefix) {
    const auto t = trim_ascii(text);
    if (t.starts_with(first_line_prefix)) return std::string(text);
    // A bare key line is valid Base64 too, so decoding alone proves nothing: the result counts
    // only if it starts with the expected prefix, else the text is returned as it came.
    if (auto decoded = base64_decode(t)) {
        std::string inner(decoded->begin(), decoded->end());
        if (inner.starts_with(first_line_prefix)) return inner;
    }
    return std::string(text);
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end belongs to the prefix: `parse_signature` cuts off this length, and what
// remains must be exactly the signed text.
constexpr std::string_view kTrusted = "trusted comment: ";

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// `sig` must point to 64 bytes. False means a mismatch or a failure inside OpenSSL alike.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig,
                    const std::uint8_t* msg, std::size_t len) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest type must be null: Ed25519 does its own hashing, and OpenSSL refuses a digest
    // chosen here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // OpenSSL wants a non-null pointer even for an empty message.
    static const std::uint8_t empty = 0;
    return EVP_DigestVerify(ctx.get(), sig, 64, len == 0 ? &empty : msg, len) == 1;
}

// The second signature covers the 64 raw signature bytes followed by the comment, which ties the
// comment to this one signature. A comment `v1` makes a signed text of 66 bytes.
std::expected<void, std::string> check_global(const PublicKey& key, const Signature& s) {
    std::string signed_part(reinterpret_cast<const char*>(s.sig.data()), s.sig.size());
    signed_part += s.trusted_comment;
    if (!ed25519_verify(key.key, s.global_sig.data(),
                        reinterpret_cast<const std::uint8_t*>(signed_part.data()),
                        signed_part.size()))
        return std::unexpected(std::string("the signature's trusted comment does not verify"));
    return {};
}

// The id only tells early, and with a clear message, that another key was used; the proof is the
// signature check that follows.
std::expected<void, std::string> check_header(const PublicKey& key, const Signature& s) {
    if (s.key_id != key.key_id)
        return std::unexpected(std::string("the signature was made with another key"));
    return {};
}

}  // namespace

// Takes a whole key file, the Base64 of one, or the key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    const std::string file = file_text(text, kUntrusted);
    auto lines = lines_of(file);
    std::string_view key_line;
    if (lines.size() >= 2 && lines[0].starts_with(kUntrusted)) {
        key_line = trim_ascii(lines[1]);
    } else if (lines.size() == 1) {
        key_line = trim_ascii(lines[0]);
    } else {
        return std::unexpected(std::string("the public key is not a minisign key"));
    }
    auto raw = base64_decode(key_line);
    // 42 bytes are a 2-byte algorithm mark, an 8-byte key id and the 32-byte key, hence the
    // offsets 2 and 10 below.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the public key is not a minisign key"));
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    const std::string file = file_text(text, kUntrusted);
    auto lines = lines_of(file);
    // The order is fixed: comment, signature, signed comment, signature over that comment. Lines
    // after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::unexpected(std::string("the signature is not a minisign signature"));
    auto sig = base64_decode(trim_ascii(lines[1]));
    // 74 bytes are the mark, the 8-byte key id and a 64-byte signature. `Ed` signs the message
    // itself, `ED` its BLAKE2b-512 digest.
    if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
        return std::unexpected(std::string("the signature is not a minisign signature"));
    auto global = base64_decode(trim_ascii(lines[3]));
    if (!global || global->size() != 64)
        return std::unexpected(
            std::string("the signature's trusted comment has no valid signature"));
    Signature s;
    s.prehashed = (*sig)[1] == 'D';
    std::memcpy(s.key_id.data(), sig->data() + 2, 8);
    std::memcpy(s.sig.data(), sig->data() + 10, 64);
    // Not trimmed, because the second signature covers the comment byte for byte, trailing spaces
    // included.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_sig.data(), global->data(), 64);
    return s;
}

namespace {

// The caller's `feed` supplies the data, so bytes and files share one hashing path; when it
// returns false, no digest is given out.
std::expected<std::array<std::uint8_t, 64>, std::string> blake2b_of(
    const std::function<bool(EVP_MD_CTX*)>& feed) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> digest{};
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 || !feed(ctx.get()) ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != 64)
        return std::unexpected(std::string("could not hash the update"));
    return digest;
}

// `msg` is the content or its digest, as the caller chose. It may be null when `len` is 0.
std::expected<void, std::string> verify_message(const PublicKey& key, const Signature& s,
                                                const std::uint8_t* msg, std::size_t len) {
    if (!ed25519_verify(key.key, s.sig.data(), msg, len))
        return std::unexpected(std::string("the signature does not match the update"));
    return check_global(key, s);
}

}  // namespace

std::expected<void, std::string> verify_bytes(const PublicKey& key, const Signature& s,
                                              std::string_view bytes) {
    if (auto ok = check_header(key, s); !ok) return ok;
    if (s.prehashed) {
        auto digest = blake2b_of([&bytes](EVP_MD_CTX* ctx) {
            return EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1;
        });
        if (!digest) return std::unexpected(digest.error());
        return verify_message(key, s, digest->data(), digest->size());
    }
    return verify_message(key, s, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          bytes.size());
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& s,
                                             const std::filesystem::path& path) {
    // Checked before the file is opened, so a signature by another key costs no reading.
    if (auto ok = check_header(key, s); !ok) return ok;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected("could not read the update: " + std::string(std::strerror(errno)));
    // Closes the descriptor on each return below, the error paths included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(std::string("could not read the update"));
    if (s.prehashed) {
        auto digest = blake2b_of([fd](EVP_MD_CTX* ctx) {
            // Read in pieces of 64 KiB, so memory use does not grow with the file.
            std::vector<char> buf(1 << 16);
            for (;;) {
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                // A read interrupted by a signal has failed with nothing taken, so it is simply
                // repeated.
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return false;
                if (n == 0) return true;
                if (EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n)) != 1)
                    return false;
            }
        });
        if (!digest) return std::unexpected(digest.error());
        return verify_message(key, s, digest->data(), digest->size());
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // `mmap` refuses a length of zero, so an empty file is verified without a mapping.
    if (size == 0) return verify_message(key, s, nullptr, 0);
    // Without prehashing, Ed25519 needs the whole message in one call; mapping provides that
    // without copying the file into a buffer.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return std::unexpected(std::string("could not read the update"));
    // The result is kept in a variable so that the mapping is released only after the check has
    // read it.
    auto result = verify_message(key, s, static_cast<const std::uint8_t*>(map), size);
    ::munmap(map, size);
    return result;
}

}  // namespace minisign
}  // namespace tolm::platform::crypto
