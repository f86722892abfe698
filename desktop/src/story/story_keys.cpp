/*
 * Brings the texts that name a piece of work into one comparable form and digests text under a
 * salt. normalise_origin reduces the spellings of a remote to one, and pr_from_url uses it for the
 * part of a link before "/pull/". keyed hashes the exact bytes it is given with a 32-byte salt,
 * such as read_salt returns, so two spellings share a key only if they were normalised first.
 */
#include "story/story_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "base/hex.h"
#include "base/text.h"
#include "story/lazy_crypto.h"

namespace tolm::story_keys {

std::string keyed(std::span<const std::uint8_t, 32> salt, std::string_view text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const auto& c = lazy_crypto::api();
    c.HMAC(c.EVP_sha256(), salt.data(), static_cast<int>(salt.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
    // Half of the 32-byte digest is kept: 16 bytes make 32 hex digits, and with "k-" the 34
    // characters that is_key expects.
    return "k-" + hex_encode(std::span<const std::uint8_t>(mac, 16));
}

bool is_key(std::string_view text) {
    if (text.size() != 34 || text.substr(0, 2) != "k-") return false;
    for (char c : text.substr(2))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<Salt> read_salt(const std::filesystem::path& work_notes_dir) {
    std::filesystem::path p = work_notes_dir / "salt";
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the
    // regular-file check below then refuses it.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 32) {
        ::close(fd);
        return std::nullopt;
    }
    Salt salt{};
    std::size_t got = 0;
    // One extra byte asked for, so a file that grew since the size check is refused.
    unsigned char buf[33];
    // A read may return fewer bytes than asked or be interrupted, so the loop runs until end of
    // file or until the 33-byte buffer is full.
    for (;;) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof buf) break;
    }
    ::close(fd);
    if (got != 32) return std::nullopt;
    std::copy(buf, buf + 32, salt.begin());
    return salt;
}

namespace {

std::string_view strip_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> normalise_origin(std::string_view remote) {
    std::string_view text = story_text::trim(remote);
    if (text.empty()) return std::nullopt;
    std::string_view host, path;
    if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
        std::string_view rest = text.substr(scheme + 3);
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view authority = rest.substr(0, slash);
        path = rest.substr(slash + 1);
        auto at = authority.rfind('@');
        host = at == std::string_view::npos ? authority : authority.substr(at + 1);
        if (auto colon = host.find(':'); colon != std::string_view::npos)
            host = host.substr(0, colon);
    } else {
        auto colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view before = text.substr(0, colon);
        // A slash before the first colon means a local path, such as "./a:b", and not a host.
        if (before.find('/') != std::string_view::npos) return std::nullopt;
        auto at = before.rfind('@');
        host = at == std::string_view::npos ? before : before.substr(at + 1);
        path = text.substr(colon + 1);
    }
    path = strip_slashes(path);
    if (path.size() >= 4 && path.substr(path.size() - 4) == ".git") path.remove_suffix(4);
    // Cutting ".git" can bare another slash: "owner/repo/.git" becomes "owner/repo/" and only now
    // "owner/repo".
    path = strip_slashes(path);
    std::string h = story_text::to_lower(story_text::trim(host));
    if (h.empty() || path.empty() || path.find('/') == std::string_view::npos) return std::nullopt;
    return h + "/" + story_text::to_lower(path);
}

bool is_work_branch(std::string_view branch) {
    // The limit counts bytes, not characters. The names below are compared with case, so "main" is
    // refused and "Main" is not.
    if (branch.empty() || branch.size() > 200 || branch.front() == '-') return false;
    if (branch == "main" || branch == "master" || branch == "dev" || branch == "develop" ||
        branch == "trunk" || branch == "HEAD")
        return false;
    // Decode scalars; a name that is not UTF-8 cannot hold white space, but its
    // bytes are looked at as they come.
    for (std::size_t i = 0; i < branch.size();) {
        unsigned char c = static_cast<unsigned char>(branch[i]);
        if (c < 0x80) {
            if (c <= 0x1F || c == 0x7F || story_text::is_white_space(c)) return false;
            ++i;
            continue;
        }
        std::size_t n = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
        if (i + n > branch.size()) n = 1;
        std::string_view seq = branch.substr(i, n);
        if (story_text::is_valid_utf8(seq) && n > 1) {
            // The lead byte's payload bits come first, then six bits from each following byte: C2
            // 85 gives (2 << 6) | 5 = 0x85, a control character, which is refused.
            char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
            for (std::size_t k = 1; k < n; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(seq[k]) & 0x3F);
            if ((cp >= 0x80 && cp <= 0x9F) || story_text::is_white_space(cp)) return false;
        }
        i += n;
    }
    return true;
}

// Both parts go in unchanged, so `origin` must already be in normalised form for the same branch
// to give the same text.
std::string branch_work_raw(std::string_view origin, std::string_view branch) {
    std::string out = "branchwork:";
    out.append(origin);
    out += '|';
    out.append(branch);
    return out;
}

std::optional<PrRef> pr_from_url(std::string_view url) {
    std::string_view text = story_text::trim(url);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    auto at = text.rfind("/pull/");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + 6);
    // The number ends at the next slash, query or fragment, so "/pull/12/files" gives 12.
    std::string_view num = rest.substr(0, rest.find_first_of("/?#"));
    if (!num.empty() && num.front() == '+') num.remove_prefix(1);
    if (num.empty()) return std::nullopt;
    for (char c : num)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    // A number too large for 64 bits makes from_chars report an error, so the link is refused
    // rather than given a wrapped number.
    if (ec != std::errc() || p != num.data() + num.size()) return std::nullopt;
    auto origin = normalise_origin(text.substr(0, at));
    if (!origin) return std::nullopt;
    return PrRef{*origin, n};
}

}  // namespace tolm::story_keys
