// The conversation readers and the accumulator, fed from memory through the
// budget and the clip: what each member gives, how ChatGPT's tree is walked,
// what a conversation leaves behind and how it is judged into a card.
#include "chat_export/conversations.h"

#include <gtest/gtest.h>

#include "chat_export_builder.h"

namespace {

using namespace tolm::chat_export;

using chat_export_builder::MemorySource;

// The accumulator after the reading, beside what parse returned. Counts and cards are in acc; out
// tells whether the reading failed or a peek stopped early.
struct Reading {
    Acc acc;
    ParseOutcome out;
};

// An accumulator set to import, with room for more cards than these tests make. A default one has
// peek and keep as the type sets them, so the peek tests start from that instead.
Acc importing() {
    Acc acc;
    acc.keep = 150;
    return acc;
}

// Reads json from memory with no effective limit. The clip must take acc.repairs before acc is
// moved into the Reading; afterwards both hold the same counter, which lets the parser notice
// repairs made beneath it.
Reading run(const std::string& json, Acc acc = importing()) {
    Budget budget(std::make_unique<MemorySource>(json, kChunk), std::nullopt, json.size(),
                  std::make_shared<std::uint64_t>(UINT64_MAX), std::make_shared<bool>(false));
    Clip clip(std::move(budget), acc.repairs);
    Reading r{std::move(acc), {}};
    r.out = parse(clip, r.acc);
    return r;
}

// Adds quotes and escapes nothing, so s must not hold a quote, a backslash or a control character
// unless the test means to write JSON syntax.
std::string json_string(const std::string& s) { return "\"" + s + "\""; }

// A Claude message from the member with `words` words.
std::string ask(int words, const std::string& extra = "") {
    // The words are numbered from zero, so ask(3) says "w0 w1 w2" and the expected texts can be
    // rebuilt from the count. Anything in extra goes after the text member and must bring its own
    // leading comma.
    std::string text;
    for (int i = 0; i < words; ++i) text += (i ? " w" : "w") + std::to_string(i);
    return R"({"sender":"human","text":)" + json_string(text) + extra + "}";
}

// Six words are just enough for a message to count as an ask, so by default each of these is one.
std::string asks(int n, int words = 6) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + ask(words);
    return s;
}

// A Claude conversation: the members before the messages, then `messages`.
std::string claude(const std::string& members, const std::string& messages = asks(5)) {
    // The chat_messages member is what marks the conversation as Claude's; the same object with
    // "messages" instead ends up unreadable. The default of five messages is the fewest that give
    // a card.
    return "{" + members + (members.empty() ? "" : ",") + R"("chat_messages":[)" + messages + "]}";
}

// Returns a reference into r, so r must outlive its use. A temporary Reading works only when the
// result is used within the same expression, as in the test of repeated node ids.
const ChatCard& only_card(const Reading& r) {
    EXPECT_FALSE(r.out.error) << *r.out.error;
    EXPECT_EQ(r.acc.cards.size(), 1u);
    // Stands in when there is no card: the expectation above does not stop the test, and front()
    // on an empty vector would be undefined.
    static const ChatCard none;
    return r.acc.cards.empty() ? none : r.acc.cards.front();
}

TEST(CardId, IsTheVendorAndAHashOfTheConversationId) {
    // The hashes are written out so that a change to them shows: known conversations are
    // recognised by card id, and new hashes would make them look new. The two endings differ for
    // the same "abc", so the vendor affects the hash as well as the prefix.
    EXPECT_EQ(card_id(Vendor::Claude, "abc"), "chat-claude-2ce06946efc0323c");
    EXPECT_EQ(card_id(Vendor::ChatGpt, "abc"), "chat-chatgpt-7e7a8ea1d82d3797");
}

struct TimeCase {
    // Raw JSON pasted after the member name, so a string value carries its own quotes.
    const char* value;
    std::optional<Time> want;  // none: no time, so the conversation is outside
};

class ConversationTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ConversationTime, GivesWholeSecondsOrNone) {
    auto r =
        run("[" + claude(std::string(R"("uuid":"t","create_time":)") + GetParam().value) + "]");
    ASSERT_FALSE(r.out.error);
    // The filter sets no window here, yet a conversation without a usable time is still counted as
    // outside. It is not a reading error.
    if (GetParam().want) {
        EXPECT_EQ(only_card(r).started_at, *GetParam().want);
    } else {
        EXPECT_EQ(r.acc.outside, 1u);
        EXPECT_TRUE(r.acc.cards.empty());
    }
}

// Fractions of a second are dropped, and 1700000000123 is taken as milliseconds and divided by
// 1000. With an offset, 03:04:05.5+02:00 is 01:04:05 UTC, the same second as the case below it.
// February 30 is rejected, not rolled into March, and 1e400, too large for a double, gives no time
// without failing the reading.
INSTANTIATE_TEST_SUITE_P(
    Values, ConversationTime,
    ::testing::Values(TimeCase{"1700000000.75", 1700000000},
                      TimeCase{"1700000000123", 1700000000},  // milliseconds
                      TimeCase{"0", std::nullopt}, TimeCase{"-5", std::nullopt},
                      TimeCase{R"("")", std::nullopt}, TimeCase{"null", std::nullopt},
                      TimeCase{R"("2025-01-02T03:04:05.5+02:00")", 1735779845},
                      TimeCase{R"("2025-01-02T01:04:05Z")", 1735779845},
                      TimeCase{R"("2025-02-30T01:04:05Z")", std::nullopt},
                      TimeCase{R"("  1700000000  ")", 1700000000},
                      TimeCase{R"("soon")", std::nullopt}, TimeCase{"1e400", std::nullopt}));

TEST(ConversationMembers, RepeatedMembersFollowTheirOwnRules) {
    // The first id wins; a later title and a later time replace earlier ones.
    auto r = run("[" +
                 claude(R"("uuid":"first","id":"second","conversation_id":"third",)"
                        R"("name":"Old","title":"New","created_at":5,"create_time":7)") +
                 "]");
    // The member names share slots: uuid, id and conversation_id fill the id, name and title the
    // title, created_at and create_time the time. Place in the text decides, not the name.
    const ChatCard& c = only_card(r);
    EXPECT_EQ(c.id, card_id(Vendor::Claude, "first"));
    EXPECT_EQ(c.title, "New");
    EXPECT_EQ(c.started_at, 7);
}

TEST(ConversationMembers, ANumberIdGivesItsDecimalText) {
    // The id comes from the number's value, not its spelling: 1.0 becomes "1" and 2.5e3 becomes
    // "2500". The hash is then taken over that text.
    auto r =
        run("[" + claude(R"("id":42,"created_at":5)") + "," + claude(R"("id":1.0,"created_at":5)") +
            "," + claude(R"("id":2.5e3,"created_at":5)") + "]");
    ASSERT_EQ(r.acc.cards.size(), 3u);
    EXPECT_EQ(r.acc.cards[0].id, card_id(Vendor::Claude, "42"));
    EXPECT_EQ(r.acc.cards[1].id, card_id(Vendor::Claude, "1"));
    EXPECT_EQ(r.acc.cards[2].id, card_id(Vendor::Claude, "2500"));
}

TEST(ConversationMembers, WithoutIdTheCardIdIsTheStartAndTheFirstAsk) {
    // The fallback joins the start time, a colon and the first ask, and goes through the same hash
    // as a real id. Two conversations alike in both would therefore share a card id.
    auto r = run("[" + claude(R"("created_at":9)") + "]");
    EXPECT_EQ(only_card(r).id, card_id(Vendor::Claude, "9:w0 w1 w2 w3 w4 w5"));
}

// ---- What one message gives ----

struct MessageCase {
    const char* name;
    std::string message;                     // a message object, after five plain asks
    std::optional<std::string> last_answer;  // the card's, when it has one
    // Five is what the plain asks give alone. A case changes it only when its message is taken as
    // the member's.
    std::uint32_t member_messages = 5;
};

class OneMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(OneMessage, GivesItsText) {
    // The five asks come first so that the conversation reaches the minimum and yields a card even
    // when the message under test is dropped.
    auto r =
        run("[" + claude(R"("uuid":"m","created_at":5)", asks(5) + "," + GetParam().message) + "]");
    const ChatCard& c = only_card(r);
    EXPECT_EQ(c.last_answer, GetParam().last_answer);
    EXPECT_EQ(c.member_messages, GetParam().member_messages);
}

// A non-blank text member beats content; a blank one gives way to it. The members sender, author
// and role all set one role, and the last in the text decides: human followed by an assistant
// author is an answer, and a later null leaves no role, which drops the message. An author object
// without a role also drops it, so the count stays at 5. Only the JSON literal true hides a
// message, not the string "true".
INSTANTIATE_TEST_SUITE_P(
    Shapes, OneMessage,
    ::testing::Values(
        MessageCase{
            "text_before_content",
            R"({"sender":"assistant","text":" Done. ","content":[{"type":"text","text":"other"}]})",
            "Done."},
        MessageCase{
            "blank_text_uses_content_parts",
            R"({"sender":"assistant","text":"  ","content":["one",{"text":"two"},{"type":"text","text":"three"}]})",
            "one two three"},  // the answer's clip makes the lines one
        MessageCase{
            "only_text_parts",
            R"({"sender":"assistant","content":[{"type":"tool_use","text":"no"},{"type":"text","text":"yes"}]})",
            "yes"},
        MessageCase{
            "other_content_type_is_hidden",
            R"({"author":{"role":"assistant"},"content":{"content_type":"code","parts":["x = 1"]}})",
            std::nullopt},
        MessageCase{
            "multimodal_keeps_strings",
            R"({"author":{"role":"assistant"},"content":{"content_type":"multimodal_text","parts":["look",{"content_type":"image_asset_pointer","text":"img"}]}})",
            "look"},
        MessageCase{
            "hidden_by_metadata",
            R"({"role":"assistant","text":"secret","metadata":{"is_visually_hidden_from_conversation":true}})",
            std::nullopt},
        MessageCase{
            "hidden_only_by_the_literal_true",
            R"({"role":"assistant","text":"shown","metadata":{"is_visually_hidden_from_conversation":"true"}})",
            "shown"},
        MessageCase{"author_string_user_is_the_member",
                    R"({"author":"user","text":"one more thing from me"})", std::nullopt, 6},
        MessageCase{"author_object_without_role_is_dropped",
                    R"({"author":{"name":"user"},"text":"one more thing from me"})", std::nullopt,
                    5},
        MessageCase{"last_role_member_decides",
                    R"({"sender":"human","author":{"role":"assistant"},"text":"answer"})",
                    "answer"},
        MessageCase{"a_role_that_gives_none_clears",
                    R"({"sender":"assistant","role":null,"text":"gone"})", std::nullopt},
        MessageCase{"system_role_adds_nothing", R"({"role":"system","text":"setup"})",
                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OneMessage, TextStopsAt4000Characters) {
    const std::string long_text(5000, 'x');
    auto r = run("[" +
                 claude(R"("uuid":"m","created_at":5)",
                        asks(5) + R"(,{"sender":"assistant","text":")" + long_text + "\"}") +
                 "]");
    // The answer keeps 900 of the 4000 characters read, the last one an ellipsis.
    EXPECT_EQ(only_card(r).last_answer, std::string(899, 'x') + "\u2026");
}

TEST(ShapeErrors, StopTheWholeReading) {
    const std::string ok = claude(R"("uuid":"a","created_at":5)");
    // Each text has one value of the wrong kind for its place: an object as the root, null or a
    // number as a conversation, a number as project, true as author, a string as chat_messages, or
    // text after the array. Unlike an unreadable conversation, which is counted and passed over,
    // these end the reading with an error.
    for (const std::string& json :
         {std::string(R"({"uuid":"a"})"), "[" + ok + ",null]", "[" + ok + ",5]",
          "[" + claude(R"("uuid":"b","project":7)") + "]",
          "[" + claude("", R"({"sender":"human","author":true})") + "]", "[" + ok + "] x",
          "[" + ok + R"(,{"uuid":"c","chat_messages":"hi"}])"}) {
        auto r = run(json);
        EXPECT_TRUE(r.out.error) << json;
    }
    // What was read before the stop is counted; nothing after it.
    auto r = run("[" + ok + ",null," + ok + "]");
    EXPECT_EQ(r.acc.conversations, 1u);
}

// ---- ChatGPT's tree ----

// A node: its id, parent (empty for none) and the member's message text.
std::string node(const std::string& id, const std::string& parent, const std::string& text) {
    // A root node has no parent member at all, instead of an empty one. The text goes in
    // unescaped.
    std::string s = json_string(id) + ":{\"id\":" + json_string(id);
    if (!parent.empty()) s += ",\"parent\":" + json_string(parent);
    return s +
           R"(,"message":{"author":{"role":"user"},"content":{"content_type":"text","parts":[)" +
           json_string(text) + "]}}}";
}

std::string chatgpt(const std::string& current, const std::string& nodes) {
    // An empty current leaves current_node out, which selects the file-order reading. The fixed
    // create_time keeps the conversation from being counted as outside for want of a time.
    return R"({"id":"g","create_time":5,)" +
           (current.empty() ? std::string() : "\"current_node\":" + json_string(current) + ",") +
           R"("mapping":{)" + nodes + "}}";
}

// Six words, the fewest that count as an ask, with the first one telling which node the text came
// from.
std::string six(const std::string& word) { return word + " a b c d e"; }

TEST(ChatGptWalk, FollowsThePathToTheCurrentNode) {
    // root -> a -> b -> c -> d, with an off-path branch x under a.
    const std::string nodes = node("d", "c", six("d")) + "," + node("x", "a", six("x")) + "," +
                              node("a", "root", six("a")) + "," + node("root", "", six("root")) +
                              "," + node("c", "b", six("c")) + "," + node("b", "a", six("b"));
    // The walk climbs from d through its parents to root, and the messages are then used from the
    // root down. Six nodes are listed but five are on the path, so x must appear neither in the
    // asks nor in the count.
    auto r = run("[" + chatgpt("d", nodes) + "]");
    const ChatCard& c = only_card(r);
    EXPECT_EQ(c.first_ask, six("root"));
    EXPECT_EQ(c.later_asks, (std::vector<std::string>{six("a"), six("b"), six("c"), six("d")}));
    EXPECT_EQ(c.member_messages, 5u);
}

TEST(ChatGptWalk, WithoutCurrentNodeEveryNodeInFileOrder) {
    std::string nodes;
    // The ids run backwards so that file order differs from sorted order. Each parent is the
    // absent "zz", which does no harm here because no parent is followed without a current node.
    for (const char* id : {"e", "d", "c", "b", "a"})
        nodes += std::string(nodes.empty() ? "" : ",") + node(id, "zz", six(id));
    const Reading r = run("[" + chatgpt("", nodes) + "]");
    const ChatCard& c = only_card(r);
    EXPECT_EQ(c.first_ask, six("e"));
    EXPECT_EQ(c.later_asks.back(), six("a"));
}

TEST(ChatGptWalk, ALaterNodeOfTheSameIdWins) {
    std::string nodes = node("a", "", six("old")) + "," + node("b", "a", six("b"));
    for (const char* id : {"c", "d", "e"}) nodes += "," + node(id, "", six(id));
    nodes += "," + node("a", "", six("new"));
    // Only the path root a (the later one) -> b is used: two member messages.
    auto r = run("[" + chatgpt("b", nodes) + "]");
    EXPECT_EQ(r.acc.too_short, 1u);
    // Three more nodes make the path h, g, f, b, a, which is five messages and enough for a card.
    // Its first ask shows that the second node a replaced the first, while c, d and e stay off the
    // path.
    std::string five = nodes + "," + node("f", "b", six("f")) + "," + node("g", "f", six("g")) +
                       "," + node("h", "g", six("h"));
    EXPECT_EQ(only_card(run("[" + chatgpt("h", five) + "]")).first_ask, six("new"));
}

TEST(ChatGptWalk, BrokenOrCircularChains) {
    std::string chain;
    for (int i = 0; i < 6; ++i)
        chain +=
            (i ? "," : "") + node("n" + std::to_string(i), i ? "n" + std::to_string(i - 1) : "",
                                  six("m" + std::to_string(i)));
    struct Case {
        const char* name;
        std::string conversation;
        bool unreadable;
    };
    // These are 401 nodes in one line of descent, p0 to p400. Only the first 400 nodes are kept,
    // so p399 is the last that can be found.
    std::string past_400;
    for (int i = 0; i < 401; ++i)
        past_400 += (i ? "," : "") +
                    node("p" + std::to_string(i), i ? "p" + std::to_string(i - 1) : "", six("m"));
    // In the missing parent case the second n0 replaces the first and points to a node that does
    // not exist. The whole conversation then becomes unreadable; it is not cut down to the part of
    // the path that was found. A current node that cannot be found has the same result.
    const Case cases[] = {
        {"whole chain", chatgpt("n5", chain), false},
        {"missing parent", chatgpt("n5", chain + "," + node("n0", "gone", six("m0"))), true},
        {"unknown current node", chatgpt("nowhere", chain), true},
        {"current node past the 400th", chatgpt("p400", past_400), true},
        {"current node the 400th", chatgpt("p399", past_400), false},
    };
    for (const auto& c : cases) {
        auto r = run("[" + c.conversation + "]");
        ASSERT_FALSE(r.out.error) << c.name;
        EXPECT_EQ(r.acc.unreadable, c.unreadable ? 1u : 0u) << c.name;
        EXPECT_EQ(r.acc.cards.size(), c.unreadable ? 0u : 1u) << c.name;
    }
    // A cycle ends the walk after as many steps as there are nodes.
    std::string cycle = node("a", "e", six("a"));
    for (auto [id, parent] : {std::pair{"b", "a"}, {"c", "b"}, {"d", "c"}, {"e", "d"}})
        cycle += "," + node(id, parent, six(id));
    // From e the walk goes to d, c, b and a, whose parent is e again. Five nodes allow five steps,
    // so it ends at a, which becomes the first message. A cycle is thus read, not counted as
    // unreadable.
    const Reading r = run("[" + chatgpt("e", cycle) + "]");
    const ChatCard& c = only_card(r);
    EXPECT_EQ(c.first_ask, six("a"));
    EXPECT_EQ(c.member_messages, 5u);
}

TEST(MessageLimits, OnlyTheFirst400MessagesCount) {
    // The 50 messages past the limit are ignored, and the conversation still gets its card.
    auto r = run("[" + claude(R"("uuid":"l","created_at":5)", asks(450)) + "]");
    EXPECT_EQ(only_card(r).member_messages, 400u);
}

// ---- What the messages leave behind ----

TEST(Turns, MemberMessagesAndAsks) {
    struct Case {
        const char* name;
        std::string messages;
        std::uint32_t member_messages;
        std::optional<std::string> first_ask;
        std::vector<std::string> later_asks;
    };
    // With the markers and the spaces around them removed nothing is left, so this adds no member
    // message and the conversation stays at four, too short for a card.
    const std::string images = R"({"sender":"human","text":" [Image: a.png] [Image b] "})";
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += (i ? "," : "") + ask(6 + i);
    auto words = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += (i ? " w" : "w") + std::to_string(i);
        return t;
    };
    // Messages under six words count as messages but not as asks, so the third case has five
    // messages and takes its first ask from the ten-word one. The nine asks run from 6 to 14
    // words; the first and the next six are kept, so those of 13 and 14 words are left out.
    const Case cases[] = {
        {"four are short", asks(4), 4, {}, {}},
        {"image markers do not count", asks(4) + "," + images, 4, {}, {}},
        {"asks of six words or more",
         ask(3) + "," + ask(10) + "," + ask(8) + "," + ask(2) + "," + ask(1),
         5,
         words(10),
         {words(8)}},
        {"nine asks keep seven",
         nine,
         9,
         words(6),
         {words(7), words(8), words(9), words(10), words(11), words(12)}},
    };
    for (const auto& c : cases) {
        auto r = run("[" + claude(R"("uuid":"x","created_at":5)", c.messages) + "]");
        // Fewer than five member messages give no card, so the counter is checked instead and the
        // expected asks of such a case are not compared.
        if (c.member_messages < 5) {
            EXPECT_EQ(r.acc.too_short, 1u) << c.name;
            continue;
        }
        const ChatCard& card = only_card(r);
        EXPECT_EQ(card.member_messages, c.member_messages) << c.name;
        EXPECT_EQ(card.first_ask, c.first_ask) << c.name;
        EXPECT_EQ(card.later_asks, c.later_asks) << c.name;
    }
}

TEST(Turns, MessageTimesOrderAsksAndAnswers) {
    // Message times put a later-listed ask first; two answers at the same
    // time: the later one in message order wins.
    const std::string messages = ask(6, R"(,"created_at":20)") + "," +
                                 ask(7, R"(,"created_at":10)") + "," + asks(3) +
                                 R"(,{"sender":"assistant","text":"first","created_at":30})"
                                 R"(,{"sender":"assistant","text":"second","created_at":30})"
                                 R"(,{"sender":"assistant","text":"early","created_at":1})";
    // The conversation has no time of its own, so its start comes from the messages. The
    // seven-word ask at 10 precedes the six-word one at 20, and the three asks without a time do
    // not displace it. The answer at 1 is listed last but is older than the two at 30.
    auto r = run("[" + claude(R"("uuid":"x")", messages) + "]");
    const ChatCard& c = only_card(r);
    EXPECT_EQ(c.started_at, 1);  // the earliest message time
    EXPECT_EQ(c.first_ask, "w0 w1 w2 w3 w4 w5 w6");
    EXPECT_EQ(c.last_answer, "second");
}

// ---- The judgement ----

TEST(Judgement, KeepsTheNewestCards) {
    Acc acc = importing();
    acc.keep = 3;
    std::string json = "[";
    int n = 0;
    // The ids c0 to c4 get these times in order. With room for three, c1 and c3 (both 50) and c2
    // (30) remain; the tie keeps file order. The eligible count still covers all five, including
    // the two that lost their place.
    for (int t : {10, 50, 30, 50, 20}) {
        json += std::string(n ? "," : "") + claude(R"("uuid":"c)" + std::to_string(n) +
                                                   R"(","created_at":)" + std::to_string(t));
        ++n;
    }
    auto r = run(json + "]", std::move(acc));
    EXPECT_EQ(r.acc.eligible, 5u);
    ASSERT_EQ(r.acc.cards.size(), 3u);
    EXPECT_EQ(r.acc.cards[0].id, card_id(Vendor::Claude, "c1"));
    EXPECT_EQ(r.acc.cards[1].id, card_id(Vendor::Claude, "c3"));
    EXPECT_EQ(r.acc.cards[2].id, card_id(Vendor::Claude, "c2"));
}

TEST(Judgement, RoomZeroCountsEligibleOnly) {
    Acc acc = importing();
    // With no room the conversation is judged as usual and counted, but no card is stored.
    acc.keep = 0;
    auto r = run("[" + claude(R"("uuid":"a","created_at":5)") + "]", std::move(acc));
    EXPECT_EQ(r.acc.eligible, 1u);
    EXPECT_TRUE(r.acc.cards.empty());
}

TEST(Judgement, WindowProjectsAndKnownCards) {
    struct Case {
        const char* name;
        std::string conversation;
        ScanFilter filter;
        // Must match a key of the map built in the loop below.
        const char* counter;  // which one goes up
    };
    // Setting projects, even to an empty set, turns the project filter on; a filter that leaves it
    // unset does not look at projects.
    auto projects = [](std::set<std::string> ids, bool unfiled) {
        ScanFilter f;
        f.projects = std::move(ids);
        f.include_unfiled = unfiled;
        return f;
    };
    auto window = [](Time from, Time to) {
        ScanFilter f;
        f.from = from;
        f.to = to;
        return f;
    };
    const std::string chatgpt_five =
        chatgpt("", node("a", "", six("a")) + "," + node("b", "", six("b")) + "," +
                        node("c", "", six("c")) + "," + node("d", "", six("d")) + "," +
                        node("e", "", six("e")));
    // Both ends of the window are inclusive. A Claude conversation without a project follows
    // include_unfiled, whereas a ChatGPT one without a project member passes even when unfiled
    // ones are not wanted. An empty choice shuts out a conversation that has a project, whatever
    // include_unfiled says.
    const Case cases[] = {
        {"start equals from", claude(R"("uuid":"a","created_at":10)"), window(10, 20), "eligible"},
        {"start equals to", claude(R"("uuid":"a","created_at":20)"), window(10, 20), "eligible"},
        {"before the window", claude(R"("uuid":"a","created_at":9)"), window(10, 20), "outside"},
        {"no time at all", claude(R"("uuid":"a")"), ScanFilter{}, "outside"},
        {"unfiled claude, unfiled not wanted", claude(R"("uuid":"a","created_at":5)"),
         projects({"p1"}, false), "outside"},
        {"unfiled claude, unfiled wanted", claude(R"("uuid":"a","created_at":5)"),
         projects({"p1"}, true), "eligible"},
        {"chosen project", claude(R"("uuid":"a","created_at":5,"project":{"uuid":"p1"})"),
         projects({"p1"}, false), "eligible"},
        {"other project", claude(R"("uuid":"a","created_at":5,"project_uuid":"p2")"),
         projects({"p1"}, true), "outside"},
        {"empty choice", claude(R"("uuid":"a","created_at":5,"project":"p1")"), projects({}, true),
         "outside"},
        {"chatgpt without project member", chatgpt_five, projects({"p1"}, false), "eligible"},
        {"no vendor", R"({"uuid":"a","created_at":5,"messages":[]})", ScanFilter{}, "unreadable"},
        {"known card", claude(R"("uuid":"known","created_at":5)"), ScanFilter{}, "known"},
    };
    for (const auto& c : cases) {
        Acc acc = importing();
        acc.filter = c.filter;
        acc.is_known = [](const std::string& id) { return id == card_id(Vendor::Claude, "known"); };
        auto r = run("[" + c.conversation + "]", std::move(acc));
        ASSERT_FALSE(r.out.error) << c.name;
        // Each conversation must land in exactly one counter, so the loop checks that the named
        // one is 1 and the other four are 0.
        const std::map<std::string, std::uint64_t> got = {{"eligible", r.acc.eligible},
                                                          {"outside", r.acc.outside},
                                                          {"unreadable", r.acc.unreadable},
                                                          {"known", r.acc.known},
                                                          {"short", r.acc.too_short}};
        for (const auto& [name, value] : got)
            EXPECT_EQ(value, name == c.counter ? 1u : 0u) << c.name << ": " << name;
    }
}

TEST(Judgement, ProjectNameComesFromProjectsJson) {
    Acc acc = importing();
    acc.project_names = {{"p1", "Launch"}, {"p2", ""}};
    // The times 5 and 4 fix the card order, newest first. The empty name of p2 gives no project
    // name, not an empty one.
    auto r = run("[" + claude(R"("uuid":"a","created_at":5,"project":"p1")") + "," +
                     claude(R"("uuid":"b","created_at":4,"project":"p2")") + "]",
                 std::move(acc));
    ASSERT_EQ(r.acc.cards.size(), 2u);
    EXPECT_EQ(r.acc.cards[0].project_name, "Launch");
    EXPECT_EQ(r.acc.cards[1].project_name, std::nullopt);
    EXPECT_TRUE(r.acc.projects_linked);
}

TEST(Judgement, RepairsMakeOnlyTheirOwnConversationUnreadable) {
    // A raw TAB inside a string is repaired; the other conversations import.
    const std::string tab = claude(R"("uuid":"t","created_at":5,"name":"a)"
                                   "\t"
                                   R"(b")");
    // The tab is repaired and the text parses, but the altered conversation is counted as
    // unreadable instead of becoming a card. Its neighbours on both sides stay eligible.
    auto r = run("[" + claude(R"("uuid":"a","created_at":5)") + "," + tab + "," +
                 claude(R"("uuid":"c","created_at":5)") + "]");
    EXPECT_EQ(r.acc.unreadable, 1u);
    EXPECT_EQ(r.acc.eligible, 2u);
    EXPECT_EQ(*r.acc.repairs, 1u);

    // A repair early in conversation N+1, within the same 64 KiB as the
    // end of N, is charged to N+1 only, at every chunk size.
    const std::string damaged = claude(R"("uuid":"d","name":"\uD800x","created_at":5)");
    const std::string json = "[" + claude(R"("uuid":"n","created_at":5)") + "," + damaged + "]";
    // With kChunk both conversations are filtered in one go, before the first has been parsed;
    // with small chunks the repair happens later. The chain is built here because run() fixes the
    // chunk size.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, kChunk}) {
        Acc acc = importing();
        Budget budget(std::make_unique<MemorySource>(json, chunk), std::nullopt, json.size(),
                      std::make_shared<std::uint64_t>(UINT64_MAX), std::make_shared<bool>(false));
        Clip clip(std::move(budget), acc.repairs);
        auto out = parse(clip, acc);
        ASSERT_FALSE(out.error) << chunk;
        ASSERT_EQ(acc.cards.size(), 1u) << chunk;
        EXPECT_EQ(acc.cards[0].id, card_id(Vendor::Claude, "n")) << chunk;
        EXPECT_EQ(acc.unreadable, 1u) << chunk;
    }
}

TEST(Peek, StopsAfter25ConversationsWithoutMessages) {
    std::string json = "[";
    for (int i = 0; i < 30; ++i)
        json += (i ? "," : "") + claude(R"("uuid":"p)" + std::to_string(i) + R"(","created_at":5)",
                                        i == 0 ? R"({"sender":"human","author":5})" : asks(5));
    Acc acc;
    acc.peek = true;
    // Peeking recognises the vendor from the members and counts conversations, but judges none, so
    // the eligible, unreadable and outside counters stay at zero.
    auto r = run(json + "]", std::move(acc));
    EXPECT_TRUE(r.out.peek_stop);
    EXPECT_EQ(r.acc.conversations, 25u);
    EXPECT_EQ(r.acc.vendor, Vendor::Claude);
    // The malformed message of the first conversation was never read.
    EXPECT_EQ(r.acc.eligible + r.acc.unreadable + r.acc.outside, 0u);

    // Exactly 25 conversations reach the end of the array normally. The flag therefore means that
    // the reading was cut short, not merely that 25 were seen.
    Acc exact;
    exact.peek = true;
    std::string json25 = "[";
    for (int i = 0; i < 25; ++i) json25 += (i ? "," : "") + claude(R"("uuid":"q")");
    auto r25 = run(json25 + "]", std::move(exact));
    EXPECT_FALSE(r25.out.error);
    EXPECT_FALSE(r25.out.peek_stop);
}

TEST(Peek, RecordsTheFirstConversationsKeys) {
    Acc acc;
    acc.peek = true;
    const std::string long_key(40, 'k');
    auto r = run(R"([{"id":1,"title":"t","messages":[],")" + long_key +
                     R"(":0,"a":0,"b":0,"c":0,"d":0,"e":0},{"other":1}])",
                 std::move(acc));
    ASSERT_TRUE(r.acc.keys);
    // Keys keep file order, at most eight of them, each cut to 32 characters. The first object has
    // nine, so e is left out, and the second object adds nothing.
    EXPECT_EQ(*r.acc.keys, (std::vector<std::string>{"id", "title", "messages",
                                                     std::string(32, 'k'), "a", "b", "c", "d"}));
}

TEST(Bounded, GathersLinesUnderTheCap) {
    // Lines are trimmed before they are joined, and a blank one adds neither text nor a line feed.
    Bounded b;
    b.add("  one  ");
    b.add("   ");
    b.add("two");
    EXPECT_EQ(b.text(), "one\ntwo");
    // The cap of 4,000 includes line feeds: 3,998 letters, one line feed and "b" fill it, and "c"
    // is dropped.
    Bounded full;
    full.add(std::string(3998, 'a'));
    full.add("bc");  // the line feed and one character fit
    EXPECT_EQ(full.text(), std::string(3998, 'a') + "\nb");
    full.add("more");  // full: not even the line feed
    EXPECT_EQ(full.text().size(), 4000u);
}

}  // namespace
