#include "capture/capture_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/fsutil.h"
#include "base/hex.h"
#include "base/secret_file.h"
#include "base/text.h"
#include "platform/random.h"
#include "platform/secret.h"

namespace tolm::capture_store {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};
constexpr const char* kKeyNotProven = "capture store unavailable";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS captures (\n"
    "    id                  TEXT PRIMARY KEY,\n"
    "    client_capture_uuid TEXT NOT NULL UNIQUE,\n"
    "    created_at          INTEGER NOT NULL,\n"
    "    nonce               BLOB NOT NULL,\n"
    "    ciphertext          BLOB NOT NULL,\n"
    "    uploaded_at         INTEGER,\n"
    "    failed_at           INTEGER\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS captures_pending ON captures (uploaded_at);";

std::string db_error(sqlite3* db) {
    const char* m = db ? sqlite3_errmsg(db) : nullptr;
    return m ? m : "database error";
}

// One statement, finalised on scope exit. The single-row statements are
// prepared as long-lived ones, which SQLite keeps out of its lookaside.
class Stmt {
  public:
    Stmt(sqlite3* db, const char* sql, bool persistent) : db_(db) {
        unsigned flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
        if (sqlite3_prepare_v3(db, sql, -1, flags, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Stmt() {
        if (stmt_) sqlite3_finalize(stmt_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    void text(int i, std::string_view v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void blob(int i, const std::string& v) {
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void integer(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    int step() { return sqlite3_step(stmt_); }
    std::string column_text(int i) const {
        auto* p = sqlite3_column_text(stmt_, i);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                 : std::string();
    }
    std::string column_blob(int i) const {
        auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                 : std::string();
    }
    std::string error() const { return db_error(db_); }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement with text arguments to completion.
std::expected<void, std::string> exec(sqlite3* db, const char* sql,
                                      std::initializer_list<std::string_view> texts,
                                      std::optional<std::int64_t> number = std::nullopt) {
    Stmt s(db, sql, false);
    if (!s.ok()) return std::unexpected(db_error(db));
    int i = 1;
    for (auto t : texts) s.text(i++, t);
    if (number) s.integer(i, *number);
    int rc = s.step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(s.error());
    return {};
}

std::optional<std::string> seal(const Key& key, std::string_view plain, std::string& nonce) {
    unsigned char iv[kNonceSize];
    if (!platform::random_bytes(iv)) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    std::string out(plain.size() + kTagSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1) return std::nullopt;
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            o + total) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(total) + kTagSize);
    nonce.assign(reinterpret_cast<const char*>(iv), sizeof iv);
    return out;
}

std::optional<std::string> unseal(const Key& key, const std::string& nonce,
                                  const std::string& sealed) {
    if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx) return std::nullopt;
    const std::size_t body = sealed.size() - kTagSize;
    std::string out(body, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    std::string tag = sealed.substr(body);
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(sealed.data()),
                          static_cast<int>(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            tag.data()) != 1) {
        return std::nullopt;
    }
    int total = len;
    if (EVP_DecryptFinal_ex(ctx.get(), o + total, &len) != 1) return std::nullopt;
    out.resize(static_cast<std::size_t>(total + len));
    if (!story_text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// SQLite opens the database and its journals with a blocking open(), at the
// store's open and again at each write's journal: a fifo at one of those
// names would hold the thread for good (the main thread, for a store
// command). The store opens through this layer over the default one, which
// first looks at what the name holds and refuses anything but a regular
// file, as an unreadable file would be. It looks with stat(), not an
// open() and close(): closing any descriptor of the database would drop
// the locks another connection of this process holds on it.
int plain_files_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                     int* out_flags) {
    auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
    struct stat st {};
    if (name != nullptr && ::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    return real->xOpen(real, name, file, flags, out_flags);
}

// The layer's name for sqlite3_open_v2, registered on first use; null (the
// default layer) if SQLite has none to wrap.
const char* plain_files_vfs() {
    // Registered once per process and never changed after: SQLite keeps a
    // pointer to it for as long as the program runs.
    static sqlite3_vfs shim = [] {
        sqlite3_vfs v{};
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        if (real == nullptr) return v;
        v = *real;
        v.pNext = nullptr;
        v.zName = "tolm-plain-files";
        v.pAppData = real;
        v.xOpen = plain_files_open;
        return v;
    }();
    static const bool registered =
        shim.zName != nullptr && sqlite3_vfs_register(&shim, 0) == SQLITE_OK;
    return registered ? shim.zName : nullptr;
}

// A journal beside the store that is a link or not a plain file (a fifo
// planted there, say) is refused: SQLite's hot-journal check would open it,
// and a fifo blocks that open until someone writes to it.
std::expected<void, std::string> check_companions(const fs::path& database) {
    for (const char* suffix : kCompanions) {
        fs::path companion = database.string() + suffix;
        struct stat st {};
        if (::lstat(companion.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(companion.filename().string() + ": " +
                                   fsutil::errno_text(errno));
        }
        if (!S_ISREG(st.st_mode)) {
            return std::unexpected(companion.filename().string() + " is not a plain file");
        }
    }
    return {};
}

// The database and its journals are readable by this user alone; SQLite
// creates journals with the database file's mode.
std::expected<void, std::string> tighten_files(const fs::path& database) {
    // Non-blocking, so a fifo in the database's place cannot hold the open.
    int fd = ::open(database.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fsutil::errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(database.filename().string() + " is not a plain file");
    }
    int rc = ::fchmod(fd, 0600);
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(fsutil::errno_text(err));
    if (auto plain = check_companions(database); !plain) return plain;
    for (const char* suffix : kCompanions) {
        fs::path companion = database.string() + suffix;
        (void)::chmod(companion.c_str(), 0600);
    }
    return {};
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::string rename_error(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return fsutil::errno_text(errno);
}

// Moves the database and each companion that exists to the set-aside name.
// A companion that cannot be moved undoes the whole move: a hot journal
// left behind would be rolled into the fresh store made under the old name.
// A store set aside earlier under the same name is never replaced.
std::expected<fs::path, std::string> set_aside(const fs::path& database, std::int64_t stamp) {
    fs::path aside = database.parent_path() /
                     ("captures.unreadable-" + std::to_string(stamp < 0 ? 0 : stamp) + ".sqlite");
    if (exists_no_follow(aside)) return std::unexpected(fsutil::errno_text(EEXIST));
    for (const char* suffix : kCompanions)
        if (exists_no_follow(database.string() + suffix) &&
            exists_no_follow(aside.string() + suffix))
            return std::unexpected(fsutil::errno_text(EEXIST));
    if (auto err = rename_error(database, aside); !err.empty()) return std::unexpected(err);
    std::vector<std::pair<fs::path, fs::path>> moved{{database, aside}};
    for (const char* suffix : kCompanions) {
        fs::path from = database.string() + suffix;
        if (!exists_no_follow(from)) continue;
        fs::path to = aside.string() + suffix;
        if (auto err = rename_error(from, to); !err.empty()) {
            for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
                (void)::rename(it->second.c_str(), it->first.c_str());
            }
            return std::unexpected(err);
        }
        moved.emplace_back(from, to);
    }
    return aside;
}

// Whether the store holds anything not delivered yet (failed rows count).
// Nothing when it cannot be read.
std::optional<std::int64_t> undelivered_rows(const fs::path& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, plain_files_vfs()) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    std::optional<std::int64_t> count;
    {
        Stmt s(db, "SELECT COUNT(*) FROM captures WHERE uploaded_at IS NULL", false);
        if (s.ok() && s.step() == SQLITE_ROW) count = sqlite3_column_int64(s.get(), 0);
    }
    sqlite3_close(db);
    return count;
}

Key fresh_key(bool& ok) {
    Key k{};
    ok = platform::random_bytes(k);
    return k;
}

// `offered` is a key already handed to the keyring: a keyring that answers
// after its bound may still keep it, so the file must hold that same key or
// the two would disagree and the store's rows would be sealed with either.
std::expected<Key, std::string> key_to_file(const std::optional<fs::path>& secrets,
                                            std::optional<Key> offered = std::nullopt) {
    if (!secrets) return std::unexpected("no home folder to keep the capture key in");
    bool ok = true;
    Key k = offered ? *offered : fresh_key(ok);
    if (!ok) return std::unexpected("no random bytes for a capture key");
    if (auto w = secret_file::write(*secrets, kKeyFileName, hex_encode(k.data(), k.size())); !w) {
        return std::unexpected(w.error());
    }
    return k;
}

}  // namespace

nlohmann::ordered_json to_json(const StoredCapture& c) {
    nlohmann::ordered_json j;
    j["id"] = c.id;
    j["client_capture_uuid"] = c.client_capture_uuid;
    j["created_at"] = c.created_at;
    j["payload"] = c.payload;
    return j;
}

std::expected<Key, std::string> hex_decode_32(std::string_view text) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (text.size() != 64) return std::unexpected("stored key has the wrong length");
    Key k{};
    for (std::size_t i = 0; i < k.size(); ++i) {
        int hi = hex_digit(text[2 * i]);
        int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::unexpected("bad key encoding");
        k[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return k;
}

// ---- the store ----

std::expected<CaptureStore, std::string> CaptureStore::open(const fs::path& database,
                                                            const Key& key) {
    if (auto t = tighten_files(database); !t) return std::unexpected(t.error());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        plain_files_vfs()) != SQLITE_OK) {
        std::string e = db_error(db);
        sqlite3_close(db);
        return std::unexpected(e);
    }
    char* err = nullptr;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string e = err ? err : db_error(db);
        sqlite3_free(err);
        sqlite3_close(db);
        return std::unexpected(e);
    }
    // A store of an older build lacks the column; a current one answers
    // "duplicate column", which is the same outcome.
    (void)sqlite3_exec(db, "ALTER TABLE captures ADD COLUMN failed_at INTEGER", nullptr, nullptr,
                       nullptr);
    CaptureStore store(db, key);
    if (auto proven = store.prove_key(); !proven) return std::unexpected(proven.error());
    return store;
}

// Only rows written before this run can prove the key: a row this run
// sealed opens with whatever key the run has, right or wrong.
std::expected<void, std::string> CaptureStore::prove_key() {
    Stmt s(db_, "SELECT nonce, ciphertext FROM captures", false);
    if (!s.ok()) return std::unexpected(db_error(db_));
    bool any = false;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        any = true;
        if (open_sealed(s.column_blob(0), s.column_blob(1))) {
            key_proven_by_earlier_rows_ = true;
            return {};
        }
    }
    if (rc != SQLITE_DONE) return std::unexpected(s.error());
    key_mismatch_ = any;
    return {};
}

CaptureStore::CaptureStore(CaptureStore&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      key_(other.key_),
      key_mismatch_(other.key_mismatch_),
      key_proven_by_earlier_rows_(other.key_proven_by_earlier_rows_) {}

CaptureStore& CaptureStore::operator=(CaptureStore&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
        key_ = other.key_;
        key_mismatch_ = other.key_mismatch_;
        key_proven_by_earlier_rows_ = other.key_proven_by_earlier_rows_;
    }
    return *this;
}

CaptureStore::~CaptureStore() {
    if (db_) sqlite3_close(db_);
}

std::optional<std::string> CaptureStore::open_sealed(const std::string& nonce,
                                                     const std::string& ciphertext) const {
    return unseal(key_, nonce, ciphertext);
}

bool CaptureStore::store(std::string_view uuid, std::string_view payload, std::int64_t now) {
    if (key_mismatch_) return false;
    std::string nonce;
    auto sealed = seal(key_, payload, nonce);
    if (!sealed) return false;
    std::string id;
    {
        Stmt find(db_, "SELECT id FROM captures WHERE client_capture_uuid = ?1", true);
        if (!find.ok()) return false;
        find.text(1, uuid);
        int rc = find.step();
        if (rc == SQLITE_ROW) {
            id = find.column_text(0);
        } else if (rc != SQLITE_DONE) {
            return false;
        }
    }
    if (id.empty()) {
        unsigned char raw[16];
        if (!platform::random_bytes(raw)) return false;
        id = hex_encode(raw, sizeof raw);
    }
    Stmt up(db_,
            "INSERT INTO captures (id, client_capture_uuid, created_at, nonce, ciphertext, "
            "uploaded_at, failed_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL) "
            "ON CONFLICT(client_capture_uuid) DO UPDATE SET nonce = excluded.nonce, ciphertext = "
            "excluded.ciphertext, uploaded_at = NULL, failed_at = NULL",
            true);
    if (!up.ok()) return false;
    up.text(1, id);
    up.text(2, uuid);
    up.integer(3, now);
    up.blob(4, nonce);
    up.blob(5, *sealed);
    return up.step() == SQLITE_DONE;
}

std::expected<std::optional<std::string>, std::string> CaptureStore::load(std::string_view uuid) {
    if (key_mismatch_) return std::unexpected(kKeyNotProven);
    Stmt s(db_,
           "SELECT nonce, ciphertext FROM captures WHERE client_capture_uuid = ?1 AND uploaded_at "
           "IS NULL",
           true);
    if (!s.ok()) return std::unexpected(db_error(db_));
    s.text(1, uuid);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<std::string>{};
    if (rc != SQLITE_ROW) return std::unexpected(s.error());
    return open_sealed(s.column_blob(0), s.column_blob(1));
}

std::expected<void, std::string> CaptureStore::discard(std::string_view uuid) {
    if (key_mismatch_) return std::unexpected(kKeyNotProven);
    return exec(db_, "DELETE FROM captures WHERE client_capture_uuid = ?1", {uuid});
}

std::expected<std::vector<StoredCapture>, std::string> CaptureStore::collect(const char* where,
                                                                             const char* order) {
    if (key_mismatch_) return std::vector<StoredCapture>{};
    struct Raw {
        StoredCapture c;
        std::string nonce;
        std::string sealed;
    };
    std::vector<Raw> rows;
    {
        std::string sql =
            std::string("SELECT id, client_capture_uuid, created_at, nonce, ciphertext") +
            " FROM captures WHERE " + where + "\n ORDER BY " + order;
        Stmt s(db_, sql.c_str(), false);
        if (!s.ok()) return std::unexpected(db_error(db_));
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            Raw r;
            r.c.id = s.column_text(0);
            r.c.client_capture_uuid = s.column_text(1);
            r.c.created_at = sqlite3_column_int64(s.get(), 2);
            r.nonce = s.column_blob(3);
            r.sealed = s.column_blob(4);
            rows.push_back(std::move(r));
        }
        if (rc != SQLITE_DONE) return std::unexpected(s.error());
    }
    std::vector<StoredCapture> out;
    std::vector<std::string> unreadable;
    for (auto& r : rows) {
        if (auto plain = open_sealed(r.nonce, r.sealed)) {
            r.c.payload = std::move(*plain);
            out.push_back(std::move(r.c));
        } else {
            unreadable.push_back(r.c.id);
        }
    }
    // A row that does not open is deleted only when a row written before
    // this run proved the key to be the store's; otherwise a wrong key would
    // wipe the store.
    if (unreadable.empty() || !key_proven_by_earlier_rows_) return out;
    for (const auto& id : unreadable) (void)exec(db_, "DELETE FROM captures WHERE id = ?1", {id});
    return out;
}

std::expected<std::vector<StoredCapture>, std::string> CaptureStore::pending() {
    return collect("uploaded_at IS NULL AND failed_at IS NULL", "created_at ASC");
}

std::expected<std::vector<StoredCapture>, std::string> CaptureStore::failed(std::int64_t now) {
    if (key_mismatch_) return std::vector<StoredCapture>{};
    (void)purge_failed_before(now - FAILED_RETENTION_MS);
    return collect("failed_at IS NOT NULL", "failed_at ASC");
}

void CaptureStore::mark_uploaded(std::string_view uuid, std::int64_t now) {
    if (key_mismatch_) return;
    (void)exec(
        db_,
        "UPDATE captures SET uploaded_at = ?2 WHERE client_capture_uuid = ?1 AND uploaded_at "
        "IS NULL AND failed_at IS NULL",
        {uuid}, now);
    (void)exec(db_, "DELETE FROM captures WHERE uploaded_at IS NOT NULL", {});
}

std::expected<void, std::string> CaptureStore::mark_failed(std::string_view uuid,
                                                           std::int64_t now) {
    if (key_mismatch_) return std::unexpected(kKeyNotProven);
    auto r = exec(db_,
                  "UPDATE captures SET failed_at = ?2 WHERE client_capture_uuid = ?1 AND "
                  "uploaded_at IS NULL AND failed_at IS NULL",
                  {uuid}, now);
    if (!r) return r;
    (void)purge_failed_before(now - FAILED_RETENTION_MS);
    return {};
}

std::expected<void, std::string> CaptureStore::purge_failed_before(std::int64_t cutoff) {
    if (key_mismatch_) return std::unexpected(kKeyNotProven);
    return exec(db_, "DELETE FROM captures WHERE failed_at IS NOT NULL AND failed_at < ?1", {},
                cutoff);
}

// ---- the key ----

namespace {

// Runs `call` on a thread of its own and waits at most `limit`; a call that
// does not answer in time finishes in the background, unheard.
template <class T>
std::expected<T, std::string> within(std::chrono::milliseconds limit,
                                     std::function<std::expected<T, std::string>()> call) {
    struct Slot {
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::expected<T, std::string>> answer;
    };
    auto slot = std::make_shared<Slot>();
    try {
        std::thread([slot, call = std::move(call)] {
            auto a = call();
            std::lock_guard l(slot->m);
            slot->answer = std::move(a);
            slot->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::unexpected("the keyring could not be asked");
    }
    std::unique_lock l(slot->m);
    if (!slot->cv.wait_for(l, limit, [&] { return slot->answer.has_value(); })) {
        return std::unexpected("the keyring did not answer in time");
    }
    return std::move(*slot->answer);
}

}  // namespace

Keyring bounded(Keyring inner, std::chrono::milliseconds limit) {
    Keyring k;
    if (inner.load) {
        k.load = [limit, load = inner.load]() {
            return within<std::optional<std::string>>(limit, load);
        };
    }
    if (inner.store) {
        k.store = [limit, store = inner.store](const std::string& value) {
            return within<void>(limit, [store, value] { return store(value); });
        };
    }
    return k;
}

Keyring system_keyring(std::chrono::milliseconds limit) {
    return bounded(Keyring{[] { return platform::secret::load(kKeyringUser); },
                           [](const std::string& value) {
                               return platform::secret::store(kKeyringUser, value);
                           }},
                   limit);
}

std::expected<Key, std::string> device_key(bool create, const std::optional<fs::path>& secrets,
                                           const Keyring& keyring) {
    if (secrets) {
        // 64 hex digits: a file far past that is no key, and is not read.
        if (auto text = secret_file::read(*secrets, kKeyFileName, 4096))
            return hex_decode_32(*text);
    }
    auto held =
        keyring.load
            ? keyring.load()
            : std::expected<std::optional<std::string>, std::string>(std::unexpected("no keyring"));
    if (!held) {
        if (!create) return std::unexpected(held.error());
        return key_to_file(secrets);
    }
    if (*held) {
        auto decoded = hex_decode_32(**held);
        if (decoded || !create) return decoded;
        return key_to_file(secrets);
    }
    if (!create) return std::unexpected(kKeyMissingForStore);
    bool ok = false;
    Key k = fresh_key(ok);
    if (!ok) return std::unexpected("no random bytes for a capture key");
    if (keyring.store && keyring.store(hex_encode(k.data(), k.size()))) return k;
    return key_to_file(secrets, k);
}

std::optional<CaptureStore> open_capture_store(const OpenOptions& o) {
    auto log = [&](const std::string& line) {
        if (o.log) o.log(line);
    };
    if (!o.data_dir) return std::nullopt;
    if (auto made = fsutil::ensure_private_dir(*o.data_dir); !made) {
        log("[tolm] capture store unavailable: " + made.error());
        return std::nullopt;
    }
    const fs::path database = *o.data_dir / kDatabaseName;
    // Before anything reads the store, the key lookup's count included.
    if (auto plain = check_companions(database); !plain) {
        log("[tolm] capture store unavailable: " + plain.error());
        return std::nullopt;
    }
    const bool existed = exists_no_follow(database);
    auto key = device_key(!existed, o.secrets_dir, o.keyring);
    if (!key && key.error() == kKeyMissingForStore) {
        auto count = undelivered_rows(database);
        if (!count || *count >= 1) {
            log("[tolm] capture store key missing and the store holds captures — leaving it "
                "untouched");
            return std::nullopt;
        }
        auto aside = set_aside(database, o.now_seconds ? o.now_seconds() : 0);
        if (!aside) {
            log("[tolm] capture store key missing and the old store couldn't be set aside: " +
                aside.error());
            return std::nullopt;
        }
        log("[tolm] capture store key missing — kept the old store as " + aside->string());
        key = device_key(true, o.secrets_dir, o.keyring);
    }
    if (!key) {
        log("[tolm] capture store key unavailable: " + key.error());
        return std::nullopt;
    }
    auto store = CaptureStore::open(database, *key);
    if (!store) {
        log("[tolm] capture store unavailable: " + store.error());
        return std::nullopt;
    }
    if (store->key_mismatch()) {
        // Not one row opens: a damaged row reads like a wrong key, and either
        // way the store would stay shut on every start. Its rows are kept
        // under the set-aside name and a fresh store takes its place.
        store = std::unexpected(std::string());  // closes the database before it moves
        auto aside = set_aside(database, o.now_seconds ? o.now_seconds() : 0);
        if (!aside) {
            log("[tolm] capture store rows don't open with this key and the store couldn't be "
                "set aside: " +
                aside.error());
            return std::nullopt;
        }
        log("[tolm] capture store rows don't open with this key — kept the old store as " +
            aside->string());
        store = CaptureStore::open(database, *key);
        if (!store) {
            log("[tolm] capture store unavailable: " + store.error());
            return std::nullopt;
        }
    }
    return std::move(*store);
}

std::optional<CaptureStore> open_capture_store() {
    OpenOptions o;
    o.data_dir = secret_file::data_dir();
    o.secrets_dir = secret_file::dir();
    o.keyring = system_keyring(std::chrono::seconds(5));
    o.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    o.now_seconds = [] { return clock::now_secs(); };
    return open_capture_store(o);
}

}  // namespace tolm::capture_store
