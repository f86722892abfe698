/*
 * Builds a whole archive in memory and returns it as a byte string. build walks the entries once,
 * appending local headers and data to one string while a second string collects the matching
 * directory records, then joins the two and closes with the end records. The put helpers append
 * integers low byte first, as ZIP wants them, and crc32 covers the bytes as stored. Entry and
 * Options override single header fields, so the rest of the archive stays consistent around one
 * wrong value.
 */
#pragma once
// A small ZIP writer for the archives no tool writes: lying sizes, bad
// names, broken end records, missing local headers. Entries are stored as
// given (their bytes are not compressed, whatever method they claim).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip_test {

inline std::uint32_t crc32(const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
        // mixed in without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

struct Entry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    // Goes into both headers as the unpacked size, while the packed size stays data.size(): "abc"
    // with 10 declared gives 3 packed and 10 unpacked.
    std::optional<std::uint32_t> declared;  // unpacked size claimed
    bool local = true;                      // write its local header
};

struct Options {
    std::optional<std::uint32_t> count;     // entry count in the end record
    std::optional<std::uint32_t> dir_size;  // directory size in the end record
    std::string comment;
    std::optional<std::uint64_t> zip64_count;  // add ZIP64 records declaring this count
};

inline std::string build(const std::vector<Entry>& entries, const Options& o = {}) {
    std::string out, dir;
    for (const auto& e : entries) {
        // Taken before the header is appended, since the directory record must point at the
        // header's first byte.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t usize = e.declared.value_or(static_cast<std::uint32_t>(e.data.size()));
        const std::uint32_t crc = crc32(e.data);
        if (e.local) {
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, e.method);
            put32(out, 0);
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(e.data.size()));
            put32(out, usize);
            put16(out, static_cast<std::uint32_t>(e.name.size()));
            put16(out, 0);
            out += e.name;
        } else {
            // A local header is 30 fixed bytes plus the name, so filler of that length leaves the
            // data and later offsets where they would have been.
            out += std::string(30 + e.name.size(), 'J');  // no local header where it points
        }
        out += e.data;
        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, e.flags);
        put16(dir, e.method);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, static_cast<std::uint32_t>(e.data.size()));
        put32(dir, usize);
        put16(dir, static_cast<std::uint32_t>(e.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, offset);
        dir += e.name;
    }
    const std::uint32_t dir_at = static_cast<std::uint32_t>(out.size());
    out += dir;
    const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
    if (o.zip64_count) {
        const std::uint64_t rec_at = out.size();
        put32(out, 0x06064b50);
        // The record's length after this field: two 16-bit, two 32-bit and four 64-bit values, 4 +
        // 8 + 32 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, *o.zip64_count);
        put64(out, *o.zip64_count);
        put64(out, dir.size());
        put64(out, dir_at);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, rec_at);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // 0xFFFF here and 0xFFFFFFFF for the directory offset send a reader to the ZIP64 record, so
    // zip64_count overrides count.
    const std::uint32_t count = o.zip64_count ? 0xFFFF : o.count.value_or(n);
    put16(out, count);
    put16(out, count);
    put32(out, o.dir_size.value_or(static_cast<std::uint32_t>(dir.size())));
    put32(out, o.zip64_count ? 0xFFFFFFFFu : dir_at);
    put16(out, static_cast<std::uint32_t>(o.comment.size()));
    out += o.comment;
    return out;
}

}  // namespace zip_test
