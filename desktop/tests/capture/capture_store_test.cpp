/*
 * Tests the encrypted capture store from its rows up to the full opening sequence. The first tests
 * drive a CaptureStore directly with fixed keys and small made-up times, and go behind its back
 * with raw SQLite calls to damage or count rows. The next ones check how the device key is found
 * or made, using a keyring held in memory. The last ones join both through open_capture_store,
 * where a lost, wrong or unreachable key decides whether the old database is kept in place, set
 * aside or reported as unavailable. Many tests open the same file a second time, because rows left
 * by an earlier run are treated differently from rows the current run wrote.
 */
#include "capture/capture_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/clock.h"
#include "base/hex.h"
#include "base/secret_file.h"
#include "planted.h"
#include "temp_dir.h"

namespace tolm::capture_store {
namespace {

namespace fs = std::filesystem;

// Fills all the bytes with one value, so key_of(0xbb) equals the key decoded from a string of 64
// 'b' digits.
Key key_of(unsigned char b) {
    Key k{};
    k.fill(b);
    return k;
}

// A keyring held in memory; `refuse_store` makes it refuse writes,
// `broken` every call.
struct MemKeyring {
    std::optional<std::string> value;
    bool refuse_store = false;
    bool broken = false;
    // Counts load calls, failed ones included, so a test can prove that the keyring was not asked
    // at all.
    int loads = 0;
    // Both functions hold a pointer to this object, so it must outlive the Keyring. Flags changed
    // later take effect on a Keyring already handed out.
    Keyring keyring() {
        return Keyring{[this]() -> std::expected<std::optional<std::string>, std::string> {
                           ++loads;
                           if (broken) return std::unexpected("keyring locked");
                           return value;
                       },
                       [this](const std::string& v) -> std::expected<void, std::string> {
                           if (broken || refuse_store) return std::unexpected("refused");
                           value = v;
                           return {};
                       }};
    }
};

// Raw access to the database file, beside the store, to plant rows.
void sql(const fs::path& db, const std::string& statement) {
    // A failed ASSERT in here ends this helper only, not the calling test, which carries on with
    // its next line.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(h, statement.c_str(), nullptr, nullptr, &err);
    // Copies the message before SQLite's buffer is freed. The result is checked last, so a failing
    // statement still closes its connection.
    std::string e = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(h);
    ASSERT_EQ(rc, SQLITE_OK) << e;
}

// Counts the rows in whatever state they are, including ones the store would not list. Gives -1
// when the query yields no row, which matches none of the expected counts.
std::int64_t count_rows(const fs::path& db) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM captures", -1, &s, nullptr);
    std::int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(h);
    return n;
}

// Flips the lowest bit of the ciphertext's fifth byte of one row.
void flip_bit(const fs::path& db, const char* uuid) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "SELECT ciphertext FROM captures WHERE client_capture_uuid = ?1", -1, &s,
                       nullptr);
    sqlite3_bind_text(s, 1, uuid, -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // Copied out, since the pointer SQLite returns is no longer valid once the statement is
    // finalized.
    std::string blob(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    sqlite3_finalize(s);
    // Needs a ciphertext of at least five bytes. The length stays the same, so only the content of
    // the sealed data can give the damage away.
    blob[4] = static_cast<char>(blob[4] ^ 1);
    sqlite3_prepare_v2(h, "UPDATE captures SET ciphertext = ?1 WHERE client_capture_uuid = ?2", -1,
                       &s, nullptr);
    sqlite3_bind_blob(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, uuid, -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(h);
}

// Keeps the nine permission bits and drops the file type, so the result compares directly with
// 0600 or 0700.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// The members are built in this order and each needs the one before it: the path comes from the
// folder, and the store opens that path. Every test starts with an empty database sealed under
// key_of(7).
class StoreTest : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    fs::path db = tmp.path / "captures.sqlite";
    CaptureStore store = CaptureStore::open(db, key_of(7)).value();
};

TEST_F(StoreTest, SealsOpensAndUpsertsOneRowPerCapture) {
    ASSERT_TRUE(store.store("u1", R"({"title":"first"})", 1000));
    ASSERT_TRUE(store.store("u1", R"({"title":"second"})", 5000));
    EXPECT_EQ(store.load("u1").value(), std::optional<std::string>(R"({"title":"second"})"));
    auto rows = store.pending().value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].created_at, 1000) << "a later write keeps the first write's time";
    EXPECT_EQ(rows[0].id.size(), 32u);
    // The payload travels as a string inside the JSON, not as a nested object, which is why its
    // quotes are escaped.
    EXPECT_EQ(
        to_json(rows[0]).dump(),
        R"({"id":")" + rows[0].id +
            R"(","client_capture_uuid":"u1","created_at":1000,"payload":"{\"title\":\"second\"}"})");
    // The ciphertext on disk is not the payload.
    std::ifstream raw(db, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(raw)), {});
    EXPECT_EQ(bytes.find("second"), std::string::npos);
    // An unknown capture is a successful answer with nothing in it, not an error.
    EXPECT_EQ(store.load("nobody").value(), std::nullopt);
}

TEST_F(StoreTest, ListsOldestFirstAndSettlesStates) {
    // Written out of order on purpose, so that insertion order cannot pass for order by time.
    ASSERT_TRUE(store.store("late", "{}", 3000));
    ASSERT_TRUE(store.store("early", "{}", 1000));
    ASSERT_TRUE(store.store("mid", "{}", 2000));
    auto pending = store.pending().value();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].client_capture_uuid, "early");
    EXPECT_EQ(pending[2].client_capture_uuid, "late");

    ASSERT_TRUE(store.mark_failed("mid", 4000));
    ASSERT_TRUE(store.mark_failed("mid", 9000));  // keeps its first time
    ASSERT_TRUE(store.mark_failed("early", 5000));
    auto failed = store.failed(6000).value();
    ASSERT_EQ(failed.size(), 2u);
    // Refused captures are not listed by creation: early was created first (1000 against 2000),
    // yet mid leads because it failed at 4000 and early at 5000. Had the second call moved mid to
    // 9000, it would be the later of the two.
    EXPECT_EQ(failed[0].client_capture_uuid, "mid");
    EXPECT_EQ(store.pending().value().size(), 1u);
    EXPECT_TRUE(store.load("mid").value().has_value()) << "a failed row is still readable";

    // Delivered only from pending; a failed row is thrown away with discard.
    store.mark_uploaded("mid", 7000);
    EXPECT_EQ(store.failed(7000).value().size(), 2u);
    store.mark_uploaded("late", 7000);
    EXPECT_EQ(store.load("late").value(), std::nullopt);
    // Uploading removes the row itself instead of marking it: three were written, late is gone,
    // and the two failed ones remain.
    EXPECT_EQ(count_rows(db), 2);
    ASSERT_TRUE(store.discard("mid"));
    EXPECT_EQ(count_rows(db), 1);

    // A failed capture written again is pending again.
    ASSERT_TRUE(store.store("early", R"({"again":true})", 8000));
    EXPECT_TRUE(store.failed(8000).value().empty());
    // Becoming pending again does not make the capture new: it keeps 1000, not 8000, and so its
    // place in the queue.
    EXPECT_EQ(store.pending().value().at(0).created_at, 1000);
}

TEST_F(StoreTest, FailedRowsAgeOutAfterThirtyDays) {
    ASSERT_TRUE(store.store("old", "{}", 0));
    ASSERT_TRUE(store.store("new", "{}", 0));
    ASSERT_TRUE(store.mark_failed("old", 1000));
    ASSERT_TRUE(store.mark_failed("new", 2000));
    // The age counts from the failure, not from creation. At this time old failed
    // FAILED_RETENTION_MS + 1 ago and is dropped, while new failed 999 ms short of the limit and
    // stays. Both were created at 0, so counting from creation would have dropped both.
    auto rows = store.failed(1000 + FAILED_RETENTION_MS + 1).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].client_capture_uuid, "new");
    // Asking for the failed list is also what deletes the expired row from the file.
    EXPECT_EQ(count_rows(db), 1);
}

// A row whose seal is damaged cannot be delivered: listings drop and delete
// it, but only when a row written before this run proves the key is the
// store's own (rows this run wrote open with whatever key it has).
TEST_F(StoreTest, UnreadableRowsAreDeletedOnlyWhenTheKeyIsProven) {
    struct Case {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"one bit of the ciphertext flipped", [&] { flip_bit(db, "bad"); }},
        {"a nonce of 11 bytes",
         [&] {
             sql(db, "UPDATE captures SET nonce = zeroblob(11) WHERE client_capture_uuid = 'bad'");
         }},
        {"a one-byte ciphertext",
         [&] {
             sql(db, "UPDATE captures SET ciphertext = x'00' WHERE client_capture_uuid = 'bad'");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. On the first turn neither row exists, so this also
        // relies on discard succeeding for an unknown capture.
        ASSERT_TRUE(store.discard("bad") && store.discard("good"));
        ASSERT_TRUE(store.store("bad", R"({"t":"xxxxxxxx"})", 1));
        ASSERT_TRUE(store.store("good", "{}", 2));
        c.damage();
        // A damaged row reads like an absent one: a success with no value, not an error.
        EXPECT_EQ(store.load("bad").value(), std::nullopt);
        EXPECT_EQ(count_rows(db), 2) << "reading one row never deletes it";
        EXPECT_EQ(store.pending().value().size(), 1u);
        EXPECT_EQ(count_rows(db), 2) << "only rows this run wrote vouch for the key";

        // A second store on the same file stands in for the next start. To it both rows predate
        // the run, so good opening with the key proves the key, and bad may then be deleted. The
        // fixture's own store stays open meanwhile and is used again on the next turn.
        auto next_run = CaptureStore::open(db, key_of(7)).value();
        auto rows = next_run.pending().value();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].client_capture_uuid, "good");
        EXPECT_EQ(count_rows(db), 1);
        EXPECT_FALSE(next_run.key_mismatch());
    }
}

// A key that opens none of the rows already there is not the store's: the
// store refuses every read and write and deletes nothing, whatever comes
// first (a write before any listing, or a store holding only refused rows,
// which no pending listing would have shown).
TEST_F(StoreTest, AWrongKeyLeavesTheStoreUntouched) {
    struct Case {
        const char* name;
        bool only_failed;
        std::function<void(CaptureStore&)> first;
    } cases[] = {
        {"a write before the first listing", false,
         [](CaptureStore& s) { EXPECT_FALSE(s.store("new", R"({"n":1})", 10)); }},
        {"a store holding only refused captures", true,
         [](CaptureStore& s) {
             EXPECT_TRUE(s.pending().value().empty());
             EXPECT_FALSE(s.store("new", R"({"n":1})", 10));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three rows must be the only ones, as the counts below expect exactly 3. "new" is
        // cleared too, although no write of it should have succeeded.
        for (const char* u : {"a", "b", "c", "new"}) ASSERT_TRUE(store.discard(u));
        ASSERT_TRUE(store.store("a", R"({"a":1})", 1));
        ASSERT_TRUE(store.store("b", R"({"b":2})", 2));
        ASSERT_TRUE(store.store("c", R"({"c":3})", 3));
        if (c.only_failed) {
            for (const char* u : {"a", "b", "c"}) ASSERT_TRUE(store.mark_failed(u, 4));
        }

        auto other = CaptureStore::open(db, key_of(8)).value();
        // Already known when open returns, before any listing or write has been tried.
        EXPECT_TRUE(other.key_mismatch());
        c.first(other);
        // The two listings answer with an empty list, while load, discard and mark_failed return
        // errors. A caller that only lists must ask key_mismatch() to tell this from an empty
        // store.
        EXPECT_TRUE(other.pending().value().empty());
        // Uses the current time rather than 5, so that rows refused at 4 look long expired.
        // Listing them must still not delete them, as the count below shows.
        EXPECT_TRUE(other.failed(clock::now_ms()).value().empty());
        EXPECT_FALSE(other.load("a").has_value());
        EXPECT_FALSE(other.discard("a").has_value());
        EXPECT_FALSE(other.mark_failed("b", 5).has_value());
        other.mark_uploaded("c", 5);
        EXPECT_EQ(count_rows(db), 3);

        auto right = CaptureStore::open(db, key_of(7)).value();
        // Asks at 5, just after the failures at 4, so that the age limit does not remove the rows
        // being checked.
        auto rows = c.only_failed ? right.failed(5).value() : right.pending().value();
        ASSERT_EQ(rows.size(), 3u) << "the right key still opens everything";
        EXPECT_EQ(rows[1].payload, R"({"b":2})");
    }
}

// A journal beside the store that is a link or not a plain file is refused
// before anything reads the store: a fifo there would block SQLite's
// hot-journal check for good.
TEST(StorePlainFiles, ALinkOrFifoBesideTheStoreIsRefusedAtOnce) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"a fifo as the journal", "captures.sqlite-journal",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a fifo as the write-ahead log", "captures.sqlite-wal",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link as the shared-memory file", "captures.sqlite-shm",
         [](const fs::path& p) {
             // The target is a real, empty file, so it is the link itself that gets refused and
             // not something wrong behind it.
             std::ofstream(p.string() + ".real") << "";
             fs::create_symlink(p.string() + ".real", p);
         }},
        {"a folder as the journal", "captures.sqlite-journal",
         [](const fs::path& p) { fs::create_directory(p); }},
        {"a fifo as the store itself", "captures.sqlite",
         [](const fs::path& p) {
             // The store already exists here, and mkfifo fails on a name that is taken.
             fs::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        fs::path data = tmp.path / "data";
        fs::path secrets = data / "secrets";
        fs::create_directories(data);
        // Sixty-four '7' digits decode to 32 bytes of 0x77, the key used just below. With a
        // working key on disk, the planted file is the only reason left for the open to fail.
        ASSERT_TRUE(secret_file::write(secrets, kKeyFileName, std::string(64, '7')));
        {
            // The inner scope closes the store before anything is planted, so the open under test
            // meets the file from the start.
            auto s = CaptureStore::open(data / kDatabaseName, key_of(0x77)).value();
            ASSERT_TRUE(s.store("kept", "{}", 1));
        }
        const fs::path planted = data / c.file;
        c.plant(planted);

        std::vector<std::string> lines;
        OpenOptions o;
        o.data_dir = data;
        o.secrets_dir = secrets;
        o.log = [&](const std::string& l) { lines.push_back(l); };
        // Shared with the thread, which may still be running when this turn gives up on it.
        auto answer = std::make_shared<std::promise<bool>>();
        auto opened = answer->get_future();
        // A detached thread, because the future of std::async would wait in its destructor for an
        // open that is stuck, and the test would hang instead of failing.
        std::thread([o, answer] { answer->set_value(open_capture_store(o).has_value()); }).detach();
        const bool answered = opened.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!answered) {
            // Lets the open stuck on the fifo go before the test ends.
            int w = ::open(planted.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
            opened.wait_for(std::chrono::seconds(5));
        }
        ASSERT_TRUE(answered) << "the open waited on the planted file";
        EXPECT_FALSE(opened.get());
        // One line that names the file at fault, and no second message from a later step.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("[tolm] capture store unavailable: ") + c.file +
                                " is not a plain file");
    }
}

// A journal planted after the store opened is met at the next write's (or
// read's) journal open: refused as unreadable, at once, and the rows stay.
TEST(StorePlainFiles, AJournalPlantedWhileOpenIsRefusedAtOnce) {
    for (auto p : testing::kPlanted) {
        const std::string what = testing::planted_name(p);
        testing::TempDir tmp;
        const fs::path db = tmp.path / kDatabaseName;
        auto s = CaptureStore::open(db, key_of(7)).value();
        ASSERT_TRUE(s.store("kept", "{}", 1));
        const fs::path journal = db.string() + "-journal";
        const auto fifo = testing::plant(p, journal);
        // The same open store is tried with a write and then a read, since either of them can be
        // the first to meet the planted journal.
        EXPECT_FALSE(
            testing::answers_within_a_second([&] { return s.store("new", "{}", 2); }, fifo, what))
            << what;
        EXPECT_FALSE(
            testing::answers_within_a_second([&] { return s.pending().has_value(); }, fifo, what))
            << what;
        fs::remove(journal);
        // Once the journal is gone the same store works again without being reopened, and the
        // refused write has left no row behind.
        auto rows = s.pending();
        ASSERT_TRUE(rows) << what;
        ASSERT_EQ(rows->size(), 1u) << what;
        EXPECT_EQ((*rows)[0].client_capture_uuid, "kept") << what;
    }
}

TEST_F(StoreTest, AddsTheFailedColumnToAnOlderStoreAndKeepsFilesPrivate) {
    testing::TempDir dir;
    fs::path old = dir.path / "captures.sqlite";
    // A table without the column that records failures, as mark_failed needs it. The file is also
    // made readable by others, so opening has to add the column and tighten the mode to 0600.
    sql(old,
        "CREATE TABLE captures (id TEXT PRIMARY KEY, client_capture_uuid TEXT NOT NULL UNIQUE, "
        "created_at INTEGER NOT NULL, nonce BLOB NOT NULL, ciphertext BLOB NOT NULL, uploaded_at "
        "INTEGER)");
    ::chmod(old.c_str(), 0644);
    auto s = CaptureStore::open(old, key_of(1)).value();
    ASSERT_TRUE(s.store("x", "{}", 1));
    ASSERT_TRUE(s.mark_failed("x", 2));
    EXPECT_EQ(s.failed(3).value().size(), 1u);
    EXPECT_EQ(mode_of(old), 0600u);
}

TEST(KeyDecode, ChecksLengthAndDigits) {
    EXPECT_EQ(hex_decode_32(std::string(63, 'a')).error(), "stored key has the wrong length");
    EXPECT_EQ(hex_decode_32(std::string(64, 'g')).error(), "bad key encoding");
    // Blanks around the digits are ignored: this text has 67 characters, of which 64 are digits.
    // Both letter cases are read, so "fF" gives 0xff, and encoding writes it back in lower case.
    auto k = hex_decode_32("  " + std::string(62, '0') + "fF\n").value();
    EXPECT_EQ(k[31], 0xff);
    EXPECT_EQ(hex_encode(k.data(), k.size()), std::string(62, '0') + "ff");
}

class DeviceKeyTest : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    fs::path secrets = tmp.path / "secrets";
    MemKeyring ring;
};

TEST_F(DeviceKeyTest, AKeyFileWinsAndABadOneIsNotSkipped) {
    // The keyring holds a usable key throughout, so falling back to it would succeed and hide the
    // bad file. The error and the zero loads show that the file settles the matter alone.
    ring.value = std::string(64, 'a');
    ASSERT_TRUE(secret_file::write(secrets, kKeyFileName, std::string(63, 'b')));
    EXPECT_EQ(device_key(false, secrets, ring.keyring()).error(),
              "stored key has the wrong length");
    EXPECT_EQ(ring.loads, 0);
    ASSERT_TRUE(secret_file::write(secrets, kKeyFileName, std::string(64, 'b')));
    EXPECT_EQ(device_key(false, secrets, ring.keyring()).value(), key_of(0xbb));
}

TEST_F(DeviceKeyTest, NewKeysGoToTheKeyringFirstThenTheFile) {
    // The first argument allows a new key to be made. With false, as in the later calls, a key
    // must already exist in the file or the keyring.
    auto k = device_key(true, secrets, ring.keyring()).value();
    EXPECT_EQ(ring.value, hex_encode(k.data(), k.size()));
    EXPECT_FALSE(fs::exists(secrets / kKeyFileName));
    EXPECT_EQ(device_key(false, secrets, ring.keyring()).value(), k);

    // This keyring reads fine, as empty, but refuses to keep the new key, so the key goes to a
    // private file instead.
    MemKeyring refusing;
    refusing.refuse_store = true;
    auto f = device_key(true, secrets, refusing.keyring()).value();
    EXPECT_EQ(secret_file::read(secrets, kKeyFileName), hex_encode(f.data(), f.size()));
    EXPECT_EQ(mode_of(secrets / kKeyFileName), 0600u);

    MemKeyring empty;
    // Nothing in the file or the keyring and no leave to make a key: the caller gets its own error
    // for this, distinct from a keyring that failed.
    EXPECT_EQ(device_key(false, tmp.path / "none", empty.keyring()).error(), kKeyMissingForStore);
    // A new key that neither the keyring nor a file can hold is an error. Used anyway, it would be
    // lost at exit and its rows could not be opened again.
    EXPECT_EQ(device_key(true, std::nullopt, refusing.keyring()).error(),
              "no home folder to keep the capture key in");
}

// A keyring that keeps the new key only after its bound has passed: the key
// file written meanwhile holds that same key, so the two never disagree.
TEST_F(DeviceKeyTest, AKeyringThatAnswersLateGetsTheSameKeyAsTheFile) {
    // Held by shared pointer, since the store call goes on after the bounded wrapper has stopped
    // waiting for it.
    auto kept = std::make_shared<std::promise<std::string>>();
    auto late = kept->get_future();
    Keyring slow{[]() -> std::expected<std::optional<std::string>, std::string> {
                     return std::optional<std::string>();
                 },
                 [kept](const std::string& v) -> std::expected<void, std::string> {
                     std::this_thread::sleep_for(std::chrono::milliseconds(200));
                     kept->set_value(v);
                     return {};
                 }};
    // The load answers at once with nothing, so a key is made. Storing it takes 200 ms against a
    // bound of 20 ms, which counts as a refusal and sends the key to the file.
    auto k = device_key(true, secrets, bounded(slow, std::chrono::milliseconds(20))).value();
    const std::string hex = hex_encode(k.data(), k.size());
    EXPECT_EQ(secret_file::read(secrets, kKeyFileName), hex);
    // Waits for the late write with a limit, because get() alone would block for good if the write
    // never came.
    ASSERT_EQ(late.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(late.get(), hex) << "the keyring kept another key than the file";
}

class OpenTest : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    fs::path data = tmp.path / "data";
    fs::path secrets = data / "secrets";
    MemKeyring ring;
    std::vector<std::string> lines;
    // Builds fresh options on each call, all tied to the same keyring and log lines, so repeated
    // opens act like restarts on one machine. The fixed time makes the name of a set-aside store
    // predictable: captures.unreadable-1700000000.sqlite.
    OpenOptions options() {
        OpenOptions o;
        o.data_dir = data;
        o.secrets_dir = secrets;
        o.keyring = ring.keyring();
        o.log = [this](const std::string& l) { lines.push_back(l); };
        o.now_seconds = [] { return 1700000000; };
        return o;
    }
    // A store written with a key the keyring then forgets.
    void orphan_store(bool undelivered) {
        auto s = open_capture_store(options());
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->store("gone", "{}", 1));
        // Uploading removes the row, so with false the store is left existing but empty. With true
        // it still holds one capture.
        if (!undelivered) s->mark_uploaded("gone", 2);
        ring.value.reset();
    }
};

TEST_F(OpenTest, MakesAPrivateStoreAndReopensIt) {
    ::mkdir(data.c_str(), 0755);
    {
        // The folder was made with 0755 beforehand, so the open has to tighten an existing folder
        // and not just create its own with the right mode.
        auto s = open_capture_store(options());
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->store("u", R"({"a":1})", 1));
    }
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / kDatabaseName), 0600u);
    auto again = open_capture_store(options());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->load("u").value(), std::optional<std::string>(R"({"a":1})"));
    EXPECT_TRUE(lines.empty());
}

TEST_F(OpenTest, ALostKeySetsAsideOnlyAStoreWithNothingUndelivered) {
    orphan_store(false);
    // SQLite pairs a journal with its database by name. Left behind, this one would belong to the
    // fresh store, so it has to move together with the old one.
    std::ofstream(data / "captures.sqlite-journal") << "";
    auto s = open_capture_store(options());
    ASSERT_TRUE(s);
    EXPECT_TRUE(fs::exists(data / "captures.unreadable-1700000000.sqlite"));
    EXPECT_TRUE(fs::exists(data / "captures.unreadable-1700000000.sqlite-journal"));
    EXPECT_FALSE(fs::exists(data / "captures.sqlite-journal"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[tolm] capture store key missing — kept the old store as " +
                            (data / "captures.unreadable-1700000000.sqlite").string());
    EXPECT_TRUE(ring.value) << "a fresh key was made";
}

TEST_F(OpenTest, ALostKeyLeavesAStoreWithCapturesAlone) {
    orphan_store(true);
    EXPECT_FALSE(open_capture_store(options()));
    EXPECT_EQ(
        lines.back(),
        "[tolm] capture store key missing and the store holds captures — leaving it untouched");
    // The row cannot be read without its key, but the key may come back, so an undelivered capture
    // outweighs having a working store.
    EXPECT_EQ(count_rows(data / kDatabaseName), 1);
}

// With no key to open it, the store's file is only counted: a fifo, a link
// to one or a folder in its place counts as unreadable, at once, and the
// open thread is not lost to it.
TEST_F(OpenTest, ALostKeyWithAPlantedStoreAnswersAtOnceAndLeavesItAlone) {
    for (auto p : testing::kPlanted) {
        const std::string what = testing::planted_name(p);
        // Removes the secrets folder too, and the keyring starts empty, so no key is found on any
        // turn.
        fs::remove_all(data);
        lines.clear();
        ::mkdir(data.c_str(), 0700);
        const auto fifo = testing::plant(p, data / kDatabaseName);
        const bool opened = testing::answers_within_a_second(
            [&] { return open_capture_store(options()).has_value(); }, fifo, what);
        EXPECT_FALSE(opened) << what;
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_EQ(lines.back(),
                  "[tolm] capture store key missing and the store holds captures — leaving it "
                  "untouched")
            << what;
        // Looks at the entry itself and does not follow a link. Neither a plain file nor a fresh
        // database may have taken its place.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(data / kDatabaseName))) << what;
    }
}

TEST_F(OpenTest, ACompanionThatCannotMoveUndoesTheSetAside) {
    // The store is empty, so setting it aside is allowed and only the blocked move can stop it.
    orphan_store(false);
    // A folder where the set-aside journal must go cannot be replaced by the
    // journal file.
    std::ofstream(data / "captures.sqlite-wal") << "";
    fs::create_directory(data / "captures.unreadable-1700000000.sqlite-wal");
    std::ofstream(data / "captures.unreadable-1700000000.sqlite-wal" / "x") << "";
    EXPECT_FALSE(open_capture_store(options()));
    // The move is all or nothing: the database and its log are both back under their old names, so
    // they still belong together.
    EXPECT_TRUE(fs::exists(data / kDatabaseName));
    EXPECT_TRUE(fs::exists(data / "captures.sqlite-wal"));
    EXPECT_FALSE(fs::exists(data / "captures.unreadable-1700000000.sqlite"));
    // Compares the start only, because the reason that follows is the system's own wording.
    EXPECT_EQ(lines.back().rfind(
                  "[tolm] capture store key missing and the old store couldn't be set aside: ", 0),
              0u);
}

// Not one row opens with the key (another key in the key file, or a store
// whose only row is damaged): the store would stay shut on every start. It
// is set aside with its rows, a fresh store opens in its place, and the log
// says where the old one went.
TEST_F(OpenTest, AStoreWhoseRowsDontOpenIsSetAsideAndAFreshOneOpens) {
    const fs::path database = data / kDatabaseName;
    const fs::path aside = data / "captures.unreadable-1700000000.sqlite";
    struct Case {
        const char* name;
        bool another_key;
    } cases[] = {{"one damaged row", false}, {"another key in the key file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the set-aside store and the key file of the previous case as well. A leftover
        // under the fixed name would block this one.
        fs::remove_all(data);
        lines.clear();
        ring.value.reset();
        {
            auto s = open_capture_store(options());
            ASSERT_TRUE(s);
            ASSERT_TRUE(s->store("kept", R"({"k":1})", 1));
        }
        // Kept for later: in the second case the key file overrides the keyring, and the old rows
        // open only with this key.
        const auto ring_key = ring.value;
        if (c.another_key)
            ASSERT_TRUE(secret_file::write(secrets, kKeyFileName, std::string(64, 'b')));
        else
            flip_bit(database, "kept");

        {
            auto s = open_capture_store(options());
            ASSERT_TRUE(s);
            // Empty but usable: the old row does not show up in the fresh store, which takes new
            // writes straight away.
            EXPECT_TRUE(s->pending().value().empty());
            ASSERT_TRUE(s->store("next", R"({"n":2})", 2));
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0],
                  "[tolm] capture store rows don't open with this key — kept the old store as " +
                      aside.string());
        EXPECT_EQ(count_rows(aside), 1) << "the row is kept";
        if (c.another_key) {
            // Setting aside only renames: given its first key, the old store still opens and its
            // capture can be read.
            auto old = CaptureStore::open(aside, hex_decode_32(*ring_key).value()).value();
            EXPECT_EQ(old.load("kept").value(), std::optional<std::string>(R"({"k":1})"));
        }

        auto again = open_capture_store(options());
        ASSERT_TRUE(again) << "the next start opens the fresh store";
        EXPECT_EQ(again->load("next").value(), std::optional<std::string>(R"({"n":2})"));
        EXPECT_EQ(lines.size(), 1u);
    }

    // A store set aside earlier under the same name is never replaced: the
    // damaged one stays where it is for this run.
    flip_bit(database, "next");
    EXPECT_FALSE(open_capture_store(options()));
    EXPECT_EQ(lines.back().rfind("[tolm] capture store rows don't open with this key and the "
                                 "store couldn't be set aside: ",
                                 0),
              0u);
    EXPECT_EQ(count_rows(aside), 1);
    EXPECT_EQ(count_rows(database), 1);
}

TEST_F(OpenTest, AKeyringErrorMakesTheStoreUnavailable) {
    orphan_store(true);
    // Set only now, because orphan_store needs a working keyring to make the first key. A keyring
    // that fails is reported as such and not taken for one without a key.
    ring.broken = true;
    EXPECT_FALSE(open_capture_store(options()));
    EXPECT_EQ(lines.back(), "[tolm] capture store key unavailable: keyring locked");
}

TEST(BoundedKeyring, AbandonsACallThatDoesNotAnswerInTime) {
    Keyring slow{
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return std::expected<std::optional<std::string>, std::string>(std::string(64, 'a'));
        },
        [](const std::string&) -> std::expected<void, std::string> { return {}; }};
    auto t0 = std::chrono::steady_clock::now();
    auto late = bounded(slow, std::chrono::milliseconds(20)).load();
    // The load sleeps 400 ms, so returning within 300 shows that the caller was let go before the
    // answer came, with some slack above the 20 ms bound.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(late.error(), "the keyring did not answer in time");
    // With enough time the wrapper passes the answer through unchanged.
    EXPECT_EQ(bounded(slow, std::chrono::seconds(5)).load().value(),
              std::optional<std::string>(std::string(64, 'a')));
    EXPECT_TRUE(bounded(slow, std::chrono::seconds(5)).store("x"));
}

}  // namespace
}  // namespace tolm::capture_store
