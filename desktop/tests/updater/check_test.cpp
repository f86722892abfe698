// The check's decisions over a scripted feed, payload and capture.
#include "updater/check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/crypto.h"
#include "base/fsutil.h"
#include "temp_dir.h"

namespace tolm::updater {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateState::Kind;

// One call to the publish or emit hook, kept in the order the check made it.
struct Report {
    std::string kind;  // "publish" or "emit"
    UpdateState state;
    bool manual;
    std::optional<std::string> error;
};

// Flattens a report to one comparable string, for example "publish:available 1.47.0 !timed out".
// The manual flag is left out, so tests that care about it look at the report itself.
std::string name(const Report& r) {
    std::string s = r.kind + ":" + std::string(state_name(r.state.kind));
    if (r.state.has_version()) s += " " + r.state.version;
    if (r.error) s += " !" + *r.error;
    return s;
}

// Answers 0 only when the command succeeded. Input comes from /dev/null so that a tool asking a
// question meets end of file instead of hanging the test.
int run(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str());
}

// Replaces every outside effect of check_with by a hook over the members below. The hooks read
// those members when called, so a test can change the feed, the payload or a refusal between two
// checks without rebuilding anything.
class Check : public ::testing::Test {
  protected:
    State update;
    void SetUp() override {
        image = dir.path / "Tolm.AppImage";
        // The literal is split because E is a hexadecimal digit: written in one piece, the escape
        // would swallow it.
        std::ofstream(image) << "\x7f"
                                "ELF old image";
        // An unusual mode, so that a new image created with ordinary permissions cannot match it
        // by chance.
        fs::permissions(image, fs::perms(0751));
        io.image = [this] { return std::optional<fs::path>(image); };
        io.public_key = "key";
        io.service_host = "tolm.example";
        io.running_version = "1.46.0";
        io.busy = [this] { return busy; };
        io.fetch_feed = [this]() -> std::expected<FeedReply, std::string> {
            ++feed_requests;
            if (feed_error) return std::unexpected(*feed_error);
            return feed;
        };
        // The payload goes straight into the descriptor the check opened, whatever the address.
        // The request is counted before a failure is returned, so failed downloads count too.
        io.download = [this](const std::string&, int fd) -> std::expected<void, std::string> {
            ++downloads;
            if (download_error) return std::unexpected(*download_error);
            return tolm::fsutil::write_all(fd, payload) ? std::expected<void, std::string>()
                                                        : std::unexpected(std::string("write"));
        };
        // A refusal answers false without running the step, as when a capture begins between the
        // download and the replacement.
        io.with_capture_held = [this](const std::function<void()>& step) {
            if (held_refuses) return false;
            step();
            return true;
        };
        // Publishing also stores the state, so the next check in the same test starts from it.
        // Emitting below only records the report and leaves the stored state alone.
        io.publish = [this](const UpdateState& s, bool m, const std::optional<std::string>& e) {
            update.store(s);
            reports.push_back({"publish", s, m, e});
        };
        io.emit = [this](const UpdateState& s, bool m, const std::optional<std::string>& e) {
            reports.push_back({"emit", s, m, e});
        };
        io.restart = [this] { ++restarts; };
        io.log = [this](const std::string& line) { logs.push_back(line); };
    }

    // A real key and a signed payload, when minisign is here.
    bool signed_release(const std::string& body, const std::string& version = "1.47.0") {
        // Answers false when the tool is missing or fails, and the callers then skip. The key is
        // made without a password (-W), as signing would otherwise prompt for one.
        if (run("command -v minisign") != 0) return false;
        const auto pub = dir.path / "k.pub", sec = dir.path / "k.sec", file = dir.path / "payload";
        if (run("minisign -G -W -f -p " + pub.string() + " -s " + sec.string()) != 0) return false;
        std::ofstream(file, std::ios::binary) << body;
        if (run("minisign -S -s " + sec.string() + " -m " + file.string()) != 0) return false;
        io.public_key = *tolm::fsutil::read_file(pub);
        payload = body;
        // The signature field carries the whole text of the .minisig file, and the public key
        // above is likewise the whole key file.
        nlohmann::json m = {{"version", version},
                            {"notes", "## New"},
                            {"url", "https://updates.example/t.AppImage"},
                            {"signature", *tolm::fsutil::read_file(file.string() + ".minisig")}};
        feed = {200, m.dump()};
        return true;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : reports) out.push_back(name(r));
        return out;
    }

    tolm::testing::TempDir dir;
    fs::path image;
    CheckIo io;
    bool busy = false;
    bool held_refuses = false;
    FeedReply feed{204, ""};
    std::optional<std::string> feed_error, download_error;
    std::string payload;
    int feed_requests = 0, downloads = 0, restarts = 0;
    std::vector<Report> reports;
    std::vector<std::string> logs;
};

TEST_F(Check, UnsupportedWithoutImageOrKeyAndNeverAsks) {
    io.image = [] { return std::optional<fs::path>(); };
    EXPECT_TRUE(check_with(update, io, CheckMode::Check));
    // The image is put back so that the empty key is the only thing missing in the second check.
    io.image = [this] { return std::optional<fs::path>(image); };
    io.public_key.clear();
    EXPECT_TRUE(check_with(update, io, CheckMode::Install));
    EXPECT_EQ(names(), (std::vector<std::string>{"publish:unsupported", "publish:unsupported"}));
    EXPECT_TRUE(reports[0].manual);
    EXPECT_EQ(feed_requests, 0);
}

TEST_F(Check, FeedAnswersTable) {
    struct Case {
        const char* name;
        FeedReply reply;
        std::optional<std::string> error;
        std::vector<std::string> want;
        bool completed;
    };
    const std::string fail = "publish:idle !Couldn\u2019t reach tolm.example to check for updates.";
    // A version counts as news only if it is higher: a leading v is accepted, and build metadata
    // is ignored, so 1.46.0+b2 equals the running 1.46.0. The http case offers a higher version
    // and still fails, because of its address alone.
    const Case cases[] = {
        {"204", {204, ""}, std::nullopt, {"publish:checking", "publish:up_to_date"}, true},
        {"equal",
         {200, R"({"version":"1.46.0","url":"https://h/a","signature":"s"})"},
         std::nullopt,
         {"publish:checking", "publish:up_to_date"},
         true},
        {"older",
         {200, R"({"version":"v1.45.2","url":"https://h/a","signature":"s"})"},
         std::nullopt,
         {"publish:checking", "publish:up_to_date"},
         true},
        {"build metadata only",
         {200, R"({"version":"1.46.0+b2","url":"https://h/a","signature":"s"})"},
         std::nullopt,
         {"publish:checking", "publish:up_to_date"},
         true},
        {"404", {404, "nope"}, std::nullopt, {"publish:checking", fail}, false},
        {"500", {500, ""}, std::nullopt, {"publish:checking", fail}, false},
        {"not the manifest", {200, "<html>"}, std::nullopt, {"publish:checking", fail}, false},
        {"http payload",
         {200, R"({"version":"1.47.0","url":"http://h/a","signature":"s"})"},
         std::nullopt,
         {"publish:checking", fail},
         false},
        {"network", {}, std::string("connection refused"), {"publish:checking", fail}, false},
    };
    for (const auto& c : cases) {
        // A failed check publishes the state it started from together with the error, so each case
        // has to begin at idle to match the expected text.
        update.store(UpdateState::idle());
        reports.clear();
        feed = c.reply;
        feed_error = c.error;
        EXPECT_EQ(check_with(update, io, CheckMode::Check), c.completed) << c.name;
        EXPECT_EQ(names(), c.want) << c.name;
        // The flag must be released on failure as well as on success, or later checks would take
        // this one to be still running.
        EXPECT_FALSE(update.busy.load()) << c.name;
    }
    EXPECT_EQ(logs.back(), "[update] check failed: connection refused");
}

TEST_F(Check, AFailedCheckKeepsAvailable) {
    // A failure must not lose an update already found: the state falls back to available 1.47.0,
    // with the error beside it, and not to idle.
    update.store(UpdateState::of(Kind::Available, "1.47.0"));
    feed_error = "timed out";
    EXPECT_FALSE(check_with(update, io, CheckMode::Check));
    EXPECT_EQ(names().back(),
              "publish:available 1.47.0 !Couldn\u2019t reach tolm.example to check for updates.");
    reports.clear();
    EXPECT_FALSE(check_with(update, io, CheckMode::Background));
    EXPECT_EQ(
        names(),
        (std::vector<std::string>{
            "publish:available 1.47.0 !Couldn\u2019t reach tolm.example to check for updates."}))
        << "background never publishes checking";
    // The error text is the same in both modes; only this flag tells a check the user asked for
    // from a background one.
    EXPECT_FALSE(reports[0].manual);
}

TEST_F(Check, BusyCaptureRules) {
    busy = true;
    // An install is refused with a message that is emitted, not published, so the stored state
    // does not change. The background check below gives up without any report.
    EXPECT_FALSE(check_with(update, io, CheckMode::Install));
    EXPECT_EQ(names(), (std::vector<std::string>{std::string("emit:idle !") + kFinishFirst}));
    reports.clear();
    EXPECT_FALSE(check_with(update, io, CheckMode::Background));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(feed_requests, 0) << "install and background make no request while a capture is busy";
    feed = {200, R"({"version":"1.47.0","url":"https://h/a","signature":"s"})"};
    // An explicit check may still ask the feed during a capture. It announces 1.47.0 but downloads
    // nothing, and answers false.
    EXPECT_TRUE(check_with(update, io, CheckMode::Check) == false);
    EXPECT_EQ(names(), (std::vector<std::string>{"publish:checking", "publish:available 1.47.0"}));
    EXPECT_EQ(downloads, 0);
}

TEST_F(Check, SecondCheckWhileOneRunsAnswersAtOnce) {
    // This is the state's own flag for a running check, not the fixture's busy, which stands for a
    // capture. It is set by hand to imitate a second caller.
    update.busy.store(true);
    EXPECT_TRUE(check_with(update, io, CheckMode::Check));
    EXPECT_EQ(names(), (std::vector<std::string>{"emit:idle"}));
    EXPECT_EQ(feed_requests, 0);
    update.busy.store(false);
}

TEST_F(Check, ReadyNeverAsksAgainAndInstallRestarts) {
    // Once an update is ready, only an install acts. Of the four calls below, the third restarts;
    // the fourth meets a busy capture and emits the refusal, yet still answers true. That gives
    // one restart in all.
    update.store(UpdateState::of(Kind::Ready, "1.47.0"));
    EXPECT_TRUE(check_with(update, io, CheckMode::Background));
    EXPECT_TRUE(check_with(update, io, CheckMode::Check));
    EXPECT_TRUE(check_with(update, io, CheckMode::Install));
    busy = true;
    EXPECT_TRUE(check_with(update, io, CheckMode::Install));
    EXPECT_EQ(feed_requests, 0);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(names().back(), std::string("emit:ready 1.47.0 !") + kFinishFirst);
}

TEST_F(Check, SignedPayloadIsInstalledWithTheOldMode) {
    if (!signed_release(std::string("\x7f"
                                    "ELF new image")))
        GTEST_SKIP() << "minisign missing";
    EXPECT_TRUE(check_with(update, io, CheckMode::Background));
    // A background check goes from finding the version through the download to ready on its own,
    // without publishing "checking".
    EXPECT_EQ(names(),
              (std::vector<std::string>{"publish:downloading 1.47.0", "publish:ready 1.47.0"}));
    EXPECT_EQ(*tolm::fsutil::read_file(image),
              "\x7f"
              "ELF new image");
    EXPECT_EQ(fs::status(image).permissions(), fs::perms(0751));
    EXPECT_TRUE(update.installed_in_place.load());
    EXPECT_EQ(logs.back(), "[update] installed 1.47.0; waiting for a restart");
    EXPECT_EQ(update.notes()->second, "## New");
    // The temporary file is looked for beside the image, where a half-finished or forgotten copy
    // would remain.
    int left = 0;
    for (const auto& e : fs::directory_iterator(dir.path))
        left += e.path().filename().string().starts_with(kTempPrefix);
    EXPECT_EQ(left, 0);
}

TEST_F(Check, BadPayloadsLeaveTheOldImage) {
    if (!signed_release(std::string("\x7f"
                                    "ELF new image")))
        GTEST_SKIP() << "minisign missing";
    struct Case {
        const char* name;
        std::string payload;  // what the server sends instead
        std::optional<std::string> download_error;
        bool refuse;
        std::string want_error;
    };
    // The signature in the feed stays that of the original payload, so changing the last letter is
    // enough to fail verification. The third case sends the right bytes and is stopped only by the
    // refused lock; that is no error, so the update is offered again without a message.
    const Case cases[] = {
        {"one byte changed",
         std::string("\x7f"
                     "ELF new imagf"),
         std::nullopt, false, kDownloadFailed},
        {"a failed download", "", std::string("the request took too long"), false, kDownloadFailed},
        {"a capture took the lock",
         std::string("\x7f"
                     "ELF new image"),
         std::nullopt, true, ""},
    };
    for (const auto& c : cases) {
        update.store(UpdateState::idle());
        reports.clear();
        payload = c.payload;
        download_error = c.download_error;
        held_refuses = c.refuse;
        EXPECT_FALSE(check_with(update, io, CheckMode::Background)) << c.name;
        const std::string want =
            "publish:available 1.47.0" + (c.want_error.empty() ? "" : " !" + c.want_error);
        EXPECT_EQ(names().back(), want) << c.name;
        // Checked after every case, since the image may be replaced only once the download, the
        // signature and the lock have all succeeded.
        EXPECT_EQ(*tolm::fsutil::read_file(image),
                  "\x7f"
                  "ELF old image")
            << c.name;
    }
}

TEST_F(Check, UnwritableFolderWaitsForTheMember) {
    // Permission bits do not bind root, so the folder would stay writable and the test would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    feed = {200, R"({"version":"1.47.0","url":"https://h/a","signature":"s"})"};
    // Without write permission on the folder no file can be created or renamed in it, even though
    // the image itself is still writable.
    fs::permissions(dir.path, fs::perms(0555));
    // In the background this is not reported as an error: the version is announced and left for
    // someone to act on. Only the explicit install below explains the problem.
    EXPECT_TRUE(check_with(update, io, CheckMode::Background));
    EXPECT_EQ(names(), (std::vector<std::string>{"publish:available 1.47.0"}));
    reports.clear();
    EXPECT_FALSE(check_with(update, io, CheckMode::Install));
    EXPECT_EQ(names().back(),
              "publish:available 1.47.0 !tolm couldn\u2019t replace its own files to update. "
              "Download the new "
              "version from tolm.example, or ask your IT team to install it.");
    // Deleting the folder's contents needs write permission on it, so it is given back before the
    // fixture cleans up. The checks above do not end the test when they fail, so this line is
    // still reached.
    fs::permissions(dir.path, fs::perms(0700));
}

}  // namespace
}  // namespace tolm::updater
