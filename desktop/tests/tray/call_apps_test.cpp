/*
 * Checks the call-app table, the notification texts and the handling of call links. Most tests run
 * tables or single calls through pure lookups and compare exact results. Opening a link is tested
 * with launchers passed in as functions, so nothing is really started and the recorded URLs show
 * what would have been.
 */
#include "tray/call_apps.h"

#include <gtest/gtest.h>

namespace tolm::call_apps {
namespace {

// Ids are matched after trimming and without regard to case, and the answer carries the table's
// own spelling. Helper processes map to their parent: ".helper" may end the id or be followed by a
// space or a dot, but "helperx" is a different word and matches nothing. A bare ".helper" leaves
// no app id and finds nothing either.
TEST(CallApp, Lookup) {
    struct Case {
        std::string id;
        std::optional<std::string> want_id;
        std::string want_name;
    };
    const Case cases[] = {
        {"  us.zoom.xos  ", "us.zoom.xos", "Zoom"},
        {"US.ZOOM.XOS", "us.zoom.xos", "Zoom"},
        {"us.zoom.ZoomPhone", "us.zoom.xos", "Zoom"},
        {"US.ZOOM.ZOOMPHONE", "us.zoom.xos", "Zoom"},
        {"com.tinyspeck.slackmacgap.helper", "com.tinyspeck.slackmacgap", "Slack"},
        {"com.tinyspeck.slackmacgap.helper (Renderer)", "com.tinyspeck.slackmacgap", "Slack"},
        {"com.tinyspeck.slackmacgap.Helper.GPU", "com.tinyspeck.slackmacgap", "Slack"},
        {"com.tinyspeck.slackmacgap.helperx", std::nullopt, ""},
        {".helper", std::nullopt, ""},
        {"com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan",
         "com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan", "Google Meet"},
        {"com.google.Chrome", "com.google.Chrome", "Chrome"},
        {"net.whatsapp.WhatsApp.ServiceExtension", "net.whatsapp.WhatsApp", "WhatsApp"},
        {"", std::nullopt, ""},
        {"org.example.nothing", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto got = call_app(c.id);
        // Fatal on purpose: the checks below dereference `want_id`, which is only sound once both
        // sides agree on having a value.
        ASSERT_EQ(got.has_value(), c.want_id.has_value()) << c.id;
        if (got) {
            EXPECT_EQ(got->id, *c.want_id) << c.id;
            EXPECT_EQ(got->name, c.want_name) << c.id;
        }
    }
    // A web app installed from the browser has its own entry and counts as a meeting, while the
    // plain browser id does not.
    EXPECT_EQ(call_app("com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan")->kind,
              CallKind::Meeting);
    EXPECT_EQ(call_app("com.google.Chrome")->kind, CallKind::Browser);
    // Pins the table size, so adding or removing an app means changing this number too.
    EXPECT_EQ(list_call_apps().size(), 49u);
}

// The flag picks the wording about silence. Meeting titles are trimmed, and a blank one falls back
// to a general phrase.
TEST(CallNotifications, Texts) {
    EXPECT_EQ(call_ended_texts(30, true).body,
              "Nothing has been said for 15 minutes. Tolm will finish your notes in 30 seconds.");
    EXPECT_EQ(call_ended_texts(30, false).title, "Call ended");
    // A title of 200 letters is cut to 120 before it goes into the sentence.
    EXPECT_EQ(
        call_switching_texts(10, std::string(200, 'a')).body,
        "Tolm will save these notes and start on " + std::string(120, 'a') + " in 10 seconds.");
    EXPECT_EQ(call_switching_texts(10, "   ").body,
              "Tolm will save these notes and start on the next meeting in 10 seconds.");
    EXPECT_EQ(switch_failed_texts(" Standup ").body,
              "Standup is still open in Tolm, so nothing new started.");
    EXPECT_EQ(switch_failed_texts("").body,
              "Your notes are still open in Tolm, so nothing new started.");
}

TEST(OpenCallLink, RefusesAndFallsThrough) {
    std::vector<std::string> opened;
    auto ok = [&opened](const std::string& u) -> std::expected<void, std::string> {
        opened.push_back(u);
        return {};
    };
    auto fail = [&opened](const std::string& u) -> std::expected<void, std::string> {
        opened.push_back(u);
        return std::unexpected(std::string("no launcher started"));
    };
    // The scheme must be lower case: the same link in capitals is refused, though its host and
    // path are fine.
    EXPECT_EQ(open_call_url_with("HTTPS://zoom.us/j/12345678901", ok).error(), "not a call link");
    // Eight characters of scheme plus 2041 letters make 2049, which is refused for length.
    EXPECT_EQ(open_call_url_with("https://" + std::string(2041, 'a'), ok).error(),
              "not a call link");
    EXPECT_EQ(open_call_url_with("javascript:alert(1)", ok).error(), "not a call link");
    // Refusal happens before the launcher is called, so none of the three links reached it.
    EXPECT_TRUE(opened.empty());
    // A Zoom link opens as itself: no handler for the native scheme here.
    EXPECT_TRUE(open_call_url_with("https://zoom.us/j/12345678901?pwd=abc", ok));
    EXPECT_EQ(opened, std::vector<std::string>{"https://zoom.us/j/12345678901?pwd=abc"});
    // When the launcher fails, its own error text comes back rather than the refusal text.
    EXPECT_EQ(open_call_url_with("https://meet.example/x", fail).error(), "no launcher started");
}

TEST(CallLink, NativeLinks) {
    struct Case {
        std::string url;
        std::optional<std::string> want;
    };
    // Query values are decoded and encoded again, so "a%20b" becomes "a+b"; unknown parameters
    // such as x and empty ones such as tk are dropped. The host is lowered. A meeting number must
    // be digits, and 21 of them are too many. User info in the URL, or a host that merely ends in
    // the same letters as zoom.us, gives no native link. Teams links keep their path and query as
    // written.
    const Case cases[] = {
        {"https://zoom.us/j/12345678901?pwd=a%20b&x=1&tk=",
         "zoommtg://zoom.us/join?action=join&confno=12345678901&pwd=a+b"},
        {"https://ACME.Zoom.US/w/123?tk=t&pwd=p",
         "zoommtg://acme.zoom.us/join?action=join&confno=123&tk=t&pwd=p"},
        {"https://zoom.us/j/abc", std::nullopt},
        {"https://zoom.us/j/" + std::string(21, '1'), std::nullopt},
        {"https://user:pw@zoom.us/j/1", std::nullopt},
        {"https://notzoom.us/j/1", std::nullopt},
        {"https://teams.microsoft.com/l/meetup-join/19%3a/0?context=x",
         "msteams:/l/meetup-join/19%3a/0?context=x"},
        {"https://teams.microsoft.com/l/other", std::nullopt},
        {"https://127.0.0.1/j/1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_link::native_link(c.url), c.want) << c.url;
    }
    // Although this link has a native form, only the web address is listed as a target here.
    EXPECT_EQ(call_link::open_targets("https://zoom.us/j/1"),
              std::vector<std::string>{"https://zoom.us/j/1"});
}

}  // namespace
}  // namespace tolm::call_apps
