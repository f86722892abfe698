// The safe rewrite on real files: what it refuses (each refusal leaves the
// file, its time and its folder as they were), links into a dotfiles folder,
// modes, and a change made by someone else while the rewrite was running.
#include "story_sidecar/safe_rewrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string_view>
#include <thread>

#include "sidecar_fixture.h"
#include "story_sidecar/switches.h"

namespace {

using namespace tolm::story_sidecar;
using namespace sidecar_test;

// Exercises the rewrite both through set_feature_for, as a real switch change, and through rewrite
// itself, which takes an edit callback that gets the text just read and returns new text or an
// error. Refusal cases are table rows run by one parameterized test. Snapshots and folder listings
// taken before a call are compared with those after it, so even a rewrite with identical bytes
// would show as a new inode or time. The later tests change the file mid-rewrite, from inside the
// callback or from a watching thread.
constexpr const char* kNotOurs = "That settings file isn't one Tolm can change.";

// Splices a member in right after the opening brace: {"a": 1} becomes {"added": 1,"a": 1}. The
// text must not be empty, since substr(1) would throw.
std::expected<std::string, std::string> add_member(const std::string& text) {
    return "{\"added\": 1," + text.substr(1);
}

// One way for the settings file to be unacceptable. The setup builds that state at the path it is
// given, and the message is compared in full, so a change of wording in the product must be
// repeated here.
struct Refusal {
    const char* name;
    std::function<void(const fs::path& file)> setup;
    const char* message;
    bool root_only = false;
};

// Gives a file a chosen size without writing it out: truncate extends the two bytes with zeros. It
// returns void because ASSERT_EQ needs that, and a failed assertion leaves only this helper, not
// the calling test.
void sized(const fs::path& file, std::uint64_t size) {
    put(file, "{}");
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
}

// Built before any fixture exists, so the setups capture nothing and take the path as an argument.
const Refusal kRefusals[] = {
    {"read_only", [](const fs::path& f) { put(f, "{}", 0444); },
     "That settings file is read-only, so Tolm left it as it is. Make it writable to change it "
     "from here."},
    {"hard_linked",
     [](const fs::path& f) {
         put(f, "{}");
         // The second name goes in the home folder, two levels up, so the link count is 2 while
         // the listing of .claude still shows a single file.
         fs::create_hard_link(f, f.parent_path().parent_path() / "other-name.json");
     },
     "That settings file is hard-linked to another file, so Tolm left it as it is (replacing it "
     "would break the link)."},
    {"over_the_cap", [](const fs::path& f) { sized(f, kFileCap + 1); }, kNotOurs},
    {"not_utf8", [](const fs::path& f) { put(f, "{\"a\": \"\xff\"}"); },
     "Tolm couldn't read that settings file."},
    {"dangling_link",
     [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         // The target is never created, so stat fails and both snapshots are blank; here it is the
         // folder listing that shows the link was left in place.
         fs::create_symlink(f.parent_path() / "gone.json", f);
     },
     "That settings file is a link to something that isn't there."},
    {"folder", [](const fs::path& f) { fs::create_directories(f); }, kNotOurs},
    {"fifo",
     [](const fs::path& f) {
         // A plain blocking open of a pipe for reading waits for a writer, and none comes here, so
         // a rewrite that opened before checking the file type would hang this case.
         fs::create_directories(f.parent_path());
         ::mkfifo(f.c_str(), 0600);
     },
     kNotOurs},
    {"another_users_file",
     [](const fs::path& f) {
         put(f, "{}");
         // Only a privileged process can give a file to another user, hence root_only on this row.
         ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
     },
     kNotOurs, true},
};

// SidecarHome already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Refusals : public SidecarHome, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, LeaveTheFileItsTimeAndItsFolderAlone) {
    if (GetParam().root_only && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    GetParam().setup(settings());
    // Taken after the setup, which itself writes the file, and before the call, so a difference
    // can only come from set_feature_for.
    auto before = snap(settings());
    auto folder = listing(settings().parent_path());
    auto r = set_feature_for(SidecarFeature::Hook, true, home, helper);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().message);
    EXPECT_EQ(snap(settings()), before);
    EXPECT_EQ(listing(settings().parent_path()), folder);
    EXPECT_FALSE(fs::exists(record()));  // put back after the failed change
}

// The row's name becomes the test's suffix, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SidecarHome, AFileOfExactlyTheCapIsChanged) {
    std::string text = "{\"model\": \"m\"}";
    // Padding with spaces keeps the JSON valid while bringing it to exactly kFileCap bytes. With
    // the over_the_cap row, one byte more, this pins the limit as inclusive.
    text.resize(kFileCap, ' ');
    put(settings(), text);
    auto r = set_feature_for(SidecarFeature::Hook, true, home, helper);
    ASSERT_TRUE(r.has_value()) << r.error();
    // Now over the cap, the file no longer counts for the status.
    EXPECT_EQ(r->hook, Switch::Off);
    auto grown = get(settings());
    // The cap holds for what is read, not for what is written: adding the hook to a full-size file
    // must take it past the limit.
    EXPECT_GT(grown->size(), kFileCap);
    EXPECT_TRUE(grown->starts_with("{\"permissions\": {\"allow\": ["));
}

TEST_F(SidecarHome, ALinkIntoADotfilesFolderStaysALink) {
    fs::path real = tmp.path / "dotfiles" / "claude" / "settings.json";
    // 0640 differs from the 0644 that put uses by default, so the mode check below can tell a kept
    // mode from a default one.
    put(real, "{\n  \"model\": \"m\"\n}\n", 0640);
    fs::create_directories(settings().parent_path());
    fs::create_symlink(real, settings());
    ASSERT_TRUE(set_feature_for(SidecarFeature::Hook, true, home, helper));
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_NE(get(real)->find("tolm-desktop-mcp"), std::string::npos);
    EXPECT_EQ(story_test::mode_of(real), 0640u);
    // The backup lands beside the real file, not beside the link; the listing below confirms that
    // the link's folder gains nothing.
    EXPECT_EQ(get(real.string() + ".tolm-backup"), "{\n  \"model\": \"m\"\n}\n");
    EXPECT_EQ(listing(settings().parent_path()), "settings.json\n");
}

TEST_F(SidecarHome, AChangeFromOutsideWinsOverTheRewrite) {
    put(settings(), "{\"mine\": 1}");
    auto r = rewrite(settings(), std::nullopt, [&](const std::string& text) {
        // The callback runs after the file was read and before it is replaced, so this write falls
        // exactly in the gap the rewrite has to notice.
        put(settings(), "{\"theirs\": 2}");  // another program writes meanwhile
        return add_member(text);
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "That settings file changed while Tolm was updating it. Try again.");
    EXPECT_EQ(get(settings()), "{\"theirs\": 2}");
    // The backup holds the text that was read, not the outsider's, even though the rewrite was
    // refused.
    EXPECT_EQ(get(settings().string() + ".tolm-backup"), "{\"mine\": 1}");
    EXPECT_FALSE(fs::exists(settings().parent_path() / ".settings.json.tolm-tmp"));

    // A file that appears while a missing one was being created also wins.
    fs::remove(settings());
    // The file is missing now, so the second argument supplies the text that the edit starts from.
    r = rewrite(settings(), std::string("{}"), [&](const std::string& text) {
        put(settings(), "{\"new\": 3}");
        return add_member(text);
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(get(settings()), "{\"new\": 3}");
}

TEST_F(SidecarHome, UnchangedTextWritesNothingAndLeftoversAreReplaced) {
    put(settings(), "{\"a\": 1}");
    auto before = snap(settings());
    ASSERT_TRUE(rewrite(settings(), std::nullopt, [](const std::string& t) {
        return std::expected<std::string, std::string>(t);
    }));
    EXPECT_EQ(snap(settings()), before);
    EXPECT_EQ(listing(settings().parent_path()), "settings.json\n");

    // The leftover is awkward on purpose: read-only, and at 26 bytes longer than the 19 bytes of
    // new text, so writing over it without truncation would leave a tail of junk.
    put(settings().parent_path() / ".settings.json.tolm-tmp", "leftover junk that is long", 0400);
    put(settings().string() + ".tolm-backup", "old backup", 0644);
    ASSERT_TRUE(rewrite(settings(), std::nullopt, add_member));
    EXPECT_EQ(get(settings()), "{\"added\": 1,\"a\": 1}");
    EXPECT_EQ(get(settings().string() + ".tolm-backup"), "{\"a\": 1}");
    // The old backup and the settings file are both 0644, so 0600 shows that the backup takes its
    // mode from neither.
    EXPECT_EQ(story_test::mode_of(settings().string() + ".tolm-backup"), 0600u);
    EXPECT_FALSE(fs::exists(settings().parent_path() / ".settings.json.tolm-tmp"));
}

TEST_F(SidecarHome, AnEditThatRefusesWritesNothing) {
    put(settings(), "{}");
    auto before = snap(settings());
    auto r = rewrite(settings(), std::nullopt, [](const std::string&) {
        return std::expected<std::string, std::string>(std::unexpected("no"));
    });
    ASSERT_FALSE(r.has_value());
    // The callback's own error reaches the caller word for word.
    EXPECT_EQ(r.error(), "no");
    EXPECT_EQ(snap(settings()), before);
    EXPECT_EQ(listing(settings().parent_path()), "settings.json\n");
}

// Another tool rewrites the file by rename at the worst moment: as soon as
// the sidecar's new copy is ready beside the file, while the sidecar is
// still making sure the file holds what it read (a large file makes that
// look take a while). The tool's write is never taken back: the rewrite
// starts again from it, or leaves it in place.
TEST_F(SidecarHome, AWriterRacingTheSwapLosesNothing) {
    const fs::path file = settings();
    const std::string pad(4 << 20, 'x');
    auto doc = [&](int n) {
        return "{\"n\": " + std::to_string(n) + ", \"pad\": \"" + pad + "\"}";
    };
    // Reads back which write the file holds. The 5 skips the characters of "n": with its space,
    // and -1 stands for a missing file or number.
    auto n_of = [](const std::optional<std::string>& text) -> long {
        if (!text) return -1;
        auto at = text->find("\"n\": ");
        return at == std::string::npos ? -1 : std::strtol(text->c_str() + at + 5, nullptr, 10);
    };
    // Adds the hook member or takes it out again, so the text differs on every call. An edit that
    // changed nothing would write no new copy, and the watcher below would have nothing to react
    // to.
    auto toggle = [](const std::string& text) -> std::expected<std::string, std::string> {
        const std::string mark = "\"hook\": 1, ";
        auto at = text.find(mark);
        if (at != std::string::npos) return text.substr(0, at) + text.substr(at + mark.size());
        return "{" + mark + text.substr(1);
    };
    put(file, doc(0));
    const fs::path theirs = file.parent_path() / ".theirs.tmp";
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        // Written before the watch exists, so its own close event is not seen, and in the same
        // folder, so the rename replaces the file in one step.
        put(theirs, doc(round));
        int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The watch is in place before the rewrite starts; events queue on the descriptor even if
        // the thread is slow to reach poll.
        ASSERT_GE(::inotify_add_watch(watch, file.parent_path().c_str(), IN_CLOSE_WRITE), 0);
        std::thread tool([&] {
            alignas(inotify_event) char buf[4096];
            for (;;) {
                pollfd p{watch, POLLIN, 0};
                // After 20 seconds without an event the thread gives up, so a rewrite that never
                // makes its copy cannot block the join.
                if (::poll(&p, 1, 20000) <= 0) return;
                ssize_t len = ::read(watch, buf, sizeof buf);
                if (len <= 0) return;
                for (char* at = buf; at < buf + len;) {
                    auto* e = reinterpret_cast<inotify_event*>(at);
                    // The close event means the copy is fully written. Events without a name have
                    // len 0 and must not have their name read.
                    if (e->len && std::string_view(e->name) == ".settings.json.tolm-tmp") {
                        ::rename(theirs.c_str(), file.c_str());
                        return;
                    }
                    // Records vary in length: a fixed header followed by len bytes of padded name.
                    at += sizeof(inotify_event) + e->len;
                }
            }
        });
        auto r = rewrite(file, std::nullopt, toggle);
        // Joined before the file is read and the descriptor closed, as the thread uses both.
        tool.join();
        ::close(watch);
        if (!r) {
            EXPECT_EQ(r.error(),
                      "That settings file changed while Tolm was updating it. Try again.");
        }
        // Holds for success and refusal alike. In round 3 the file must say 3, with or without the
        // hook member; a 2 would mean that a copy made from the older text had replaced the tool's
        // file.
        EXPECT_EQ(n_of(get(file)), round) << "the tool's write was taken back";
        EXPECT_FALSE(fs::exists(file.parent_path() / ".settings.json.tolm-tmp"));
    }
}

TEST_F(SidecarHome, ReadCappedTakesOnlyRegularUtf8Files) {
    put(home / "ok.txt", "h\u00e9");
    EXPECT_EQ(read_capped(home / "ok.txt"), "h\u00e9");
    // The first byte of a two-byte UTF-8 character with nothing after it.
    put(home / "bad.txt", "\xc3");
    EXPECT_FALSE(read_capped(home / "bad.txt"));
    EXPECT_FALSE(read_capped(home));
    EXPECT_FALSE(read_capped(home / "none"));
    fs::create_symlink(home / "ok.txt", home / "link.txt");
    EXPECT_EQ(read_capped(home / "link.txt"), "h\u00e9");
}

}  // namespace
