#pragma once
// The encrypted capture store: every capture the pages have not delivered
// yet, sealed with AES-256-GCM into one row of `captures.sqlite` in the data
// directory. The pages keep only stubs in their own storage and read the
// payload back from here when they upload, so a crash, a forced quit or a
// long time offline never loses a recording.
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm::capture_store {

// Failed rows are kept this long for the review list, then purged.
inline constexpr std::int64_t FAILED_RETENTION_DAYS = 30;
inline constexpr std::int64_t FAILED_RETENTION_MS = FAILED_RETENTION_DAYS * 24 * 3600 * 1000;

inline constexpr const char* kDatabaseName = "captures.sqlite";
inline constexpr const char* kKeyFileName = "capture-store-key";
inline constexpr const char* kKeyringUser = "device-key";
inline constexpr const char* kKeyMissingForStore =
    "the keyring has no key for the existing capture store";

using Key = std::array<unsigned char, 32>;

struct StoredCapture {
    std::string id;
    std::string client_capture_uuid;
    std::int64_t created_at = 0;
    std::string payload;
};

nlohmann::ordered_json to_json(const StoredCapture& capture);

std::expected<Key, std::string> hex_decode_32(std::string_view text);

class CaptureStore {
  public:
    // Opens (creating when needed) the database read-write and makes sure
    // the table, its index and the `failed_at` column exist, then proves the
    // key against the rows already there. The file and its journals are kept
    // 0600; a database or journal that is a link or not a plain file is
    // refused.
    static std::expected<CaptureStore, std::string> open(const std::filesystem::path& database,
                                                         const Key& key);

    CaptureStore(CaptureStore&& other) noexcept;
    CaptureStore& operator=(CaptureStore&& other) noexcept;
    CaptureStore(const CaptureStore&) = delete;
    CaptureStore& operator=(const CaptureStore&) = delete;
    ~CaptureStore();

    // Seals and upserts the payload; a second write of the same capture keeps
    // its row id and `created_at` and makes it pending again.
    bool store(std::string_view uuid, std::string_view payload, std::int64_t now);
    // The payload of a pending or failed row; nothing when there is none or
    // it does not open.
    std::expected<std::optional<std::string>, std::string> load(std::string_view uuid);
    std::expected<void, std::string> discard(std::string_view uuid);
    std::expected<std::vector<StoredCapture>, std::string> pending();
    // Purges failed rows past the retention first.
    std::expected<std::vector<StoredCapture>, std::string> failed(std::int64_t now);
    void mark_uploaded(std::string_view uuid, std::int64_t now);
    std::expected<void, std::string> mark_failed(std::string_view uuid, std::int64_t now);
    std::expected<void, std::string> purge_failed_before(std::int64_t cutoff);

    // True when the store held rows at its open and none of them opens with
    // this key: the key is not proven to be the store's, so the store refuses
    // every read and write, deletes nothing, and is absent for the run.
    bool key_mismatch() const { return key_mismatch_; }

  private:
    CaptureStore(sqlite3* db, const Key& key) : db_(db), key_(key) {}
    std::expected<void, std::string> prove_key();
    std::expected<std::vector<StoredCapture>, std::string> collect(const char* where,
                                                                   const char* order);
    std::optional<std::string> open_sealed(const std::string& nonce,
                                           const std::string& ciphertext) const;

    sqlite3* db_ = nullptr;
    Key key_{};
    bool key_mismatch_ = false;
    // A row written before this run opened: only then may a listing delete
    // the rows that do not.
    bool key_proven_by_earlier_rows_ = false;
};

// Where the key is kept when the secrets folder holds none: the Secret
// Service entry of the user `device-key`.
struct Keyring {
    std::function<std::expected<std::optional<std::string>, std::string>()> load;
    std::function<std::expected<void, std::string>(const std::string&)> store;
};

// `inner` with each call abandoned after `limit` (a keyring that prompts or
// is slow to start must not hold the first window); an abandoned call reads
// as a keyring error.
Keyring bounded(Keyring inner, std::chrono::milliseconds limit);

// The Secret Service entry, bounded.
Keyring system_keyring(std::chrono::milliseconds limit);

// The store key: the key file first, then the keyring; a new key goes to the
// keyring and to the key file only when the keyring cannot hold it.
std::expected<Key, std::string> device_key(bool create,
                                           const std::optional<std::filesystem::path>& secrets,
                                           const Keyring& keyring);

struct OpenOptions {
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> secrets_dir;
    Keyring keyring;
    std::function<void(const std::string&)> log;  // the "[tolm]" lines
    std::function<std::int64_t()> now_seconds;    // the set-aside name's stamp
};

// The start-up open. Nothing when the store is unavailable for this run.
std::optional<CaptureStore> open_capture_store(const OpenOptions& options);

// The same with the program's folders, keyring and standard error.
std::optional<CaptureStore> open_capture_store();

}  // namespace tolm::capture_store
