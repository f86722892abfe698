// One checkpoint of a two-hour capture (about 3,000 transcript lines):
// sealing and writing it with `store_capture`'s body, and reading it back,
// beside the bare AES-256-GCM pass and SQLite upsert of the same bytes in the
// same run, on the same kind of file.
//
//   capture_store_bench [rounds]   medians in milliseconds and the ratio
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/capture_store.h"

using namespace tolm;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the plaintext once; both sides then write the very same bytes each round.
std::string two_hour_capture() {
    const char* words[] = {"so",    "the", "release", "slips", "a",   "week",   "because", "review",
                           "found", "two", "issues",  "in",    "the", "upload", "path",    "and"};
    std::string jsonl;
    // Lines are 2.4 s apart, so 3,000 of them span the 7,200 s given as the duration below.
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int w = 0; w < 14; ++w) text += std::string(words[(i * 7 + w) % 16]) + " ";
        nlohmann::ordered_json line{
            {"speaker", i % 3 ? "them" : "me"}, {"text", text}, {"at", i * 2.4}};
        if (i) jsonl += "\n";
        jsonl += line.dump();
    }
    // The transcript goes in as one string, so its quotes and newlines are escaped a second time
    // by `dump`, which adds to the payload size.
    nlohmann::ordered_json capture{{"client_capture_uuid", "bench-capture"},
                                   {"kind", "meeting"},
                                   {"visibility", "workspace"},
                                   {"title", "Quarterly planning"},
                                   {"transcript_jsonl", jsonl},
                                   {"speakers", {"me", "them"}},
                                   {"duration_seconds", 7200}};
    return capture.dump();
}

// Takes a copy because it sorts. The list must not be empty; an even count gives the upper of the
// two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_of(const std::function<void()>& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The bare cost: one AES-256-GCM pass and one upsert of the blob.
struct Bare {
    sqlite3* db = nullptr;
    unsigned char key[32];
    explicit Bare(const std::filesystem::path& file) {
        RAND_bytes(key, sizeof key);
        sqlite3_open(file.c_str(), &db);
        // A plain CREATE is enough because the file sits in a directory made for this run.
        sqlite3_exec(db,
                     "CREATE TABLE t (k TEXT PRIMARY KEY, nonce BLOB NOT NULL, c BLOB NOT NULL)",
                     nullptr, nullptr, nullptr);
    }
    ~Bare() { sqlite3_close(db); }
    // Returns the ciphertext followed by the 16-byte tag, and fills `iv`, which must have room for
    // 12 bytes and has to be stored beside the result for decryption.
    std::string encrypt(const std::string& plain, unsigned char* iv) {
        // A fresh nonce for each call, as GCM must not reuse one under the same key.
        RAND_bytes(iv, 12);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // GCM does not pad, so the output is the plaintext's length plus the tag.
        std::string out(plain.size() + 16, '\0');
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        int len = 0;
        int total = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
        EVP_EncryptUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
        total = len;
        EVP_EncryptFinal_ex(ctx, o + total, &len);
        total += len;
        // The tag exists only once the final step has run, so this order matters.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + total);
        EVP_CIPHER_CTX_free(ctx);
        return out;
    }
    void write(const std::string& plain) {
        unsigned char iv[12];
        std::string sealed = encrypt(plain, iv);
        sqlite3_stmt* s = nullptr;
        // The key is constant, so each round replaces the single row and the table does not grow.
        // Preparing the statement is part of the measured time.
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t (k, nonce, c) VALUES ('bench', ?1, ?2)",
                           -1, &s, nullptr);
        sqlite3_bind_blob(s, 1, iv, 12, SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, 2, sealed.data(), static_cast<int>(sealed.size()), SQLITE_TRANSIENT);
        // No transaction is open, so this step commits by itself and the commit's cost is counted.
        sqlite3_step(s);
        sqlite3_finalize(s);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // At least 5 rounds, also when the argument is not a number, so `median` has values to work
    // on. The default of 41 is odd and has a true middle.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 41;
    // A writable array, because `mkdtemp` replaces the X's in place.
    char tmpl[] = "/tmp/capture-store-bench-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    const std::string payload = two_hour_capture();

    capture_store::Key key{};
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    auto store = capture_store::CaptureStore::open(dir / "captures.sqlite", key).value();
    Bare bare(dir / "bare.sqlite");

    std::vector<double> stored, loaded, bare_ms;
    for (int i = 0; i < rounds; ++i) {
        // Interleaved, so both see the same disk and cache conditions.
        bare_ms.push_back(ms_of([&] { bare.write(payload); }));
        stored.push_back(ms_of([&] { (void)store.store("bench-capture", payload, i + 1); }));
        // Reads back the copy stored a moment earlier in the same round.
        loaded.push_back(ms_of([&] { (void)store.load("bench-capture"); }));
    }
    const double s = median(stored), b = median(bare_ms), l = median(loaded);
    std::printf("payload %zu bytes, %d rounds (medians)\n", payload.size(), rounds);
    std::printf("store_capture       %8.3f ms\n", s);
    std::printf("bare GCM + upsert   %8.3f ms\n", b);
    // Near 1.00x means little cost beyond the bare pass; 6 ms against 4 ms prints 1.50x.
    std::printf("ratio               %8.2fx\n", s / b);
    std::printf("load_capture        %8.3f ms\n", l);
    std::error_code ec;
    // Both databases are still open here; POSIX allows unlinking open files, and the error code
    // keeps a failed removal from throwing.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
