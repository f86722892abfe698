#pragma once
// The conversations of a chat export, read in one streaming pass: the Claude
// web app keeps a conversation's messages as a list (`chat_messages`),
// ChatGPT as a tree of nodes (`mapping`) walked back from `current_node`.
// Each conversation is reduced while it is read: its messages go one by one
// into its `Turns`, and only what a card needs is held. When its object
// closes it is settled and handed to the accumulator, which judges it and
// may make a card of it.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chat_export/archive.h"
#include "chat_export/entry_reader.h"

namespace tolm::chat_export {

// Unix seconds.
using Time = std::int64_t;

inline constexpr std::size_t kTextChars = 4000;
inline constexpr std::size_t kNodeTextChars = 900;
inline constexpr std::size_t kMessagesPerConversation = 400;
inline constexpr std::uint64_t kPeekConversations = 25;
inline constexpr std::size_t kMaxKeep = 150;
inline constexpr std::uint32_t kMinMemberMessages = 5;

// The first `n` characters (Unicode scalar values) of valid UTF-8 text.
std::string bounded(std::string_view text, std::size_t n);

// Pieces of a message's text gathered under a cap of 4000 characters, one
// line each.
class Bounded {
  public:
    void add(std::string_view piece);
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

  private:
    std::string text_;
    std::size_t chars_ = 0;
};

struct Message {
    enum class Role { User, Assistant, Other };
    Role role = Role::Other;
    std::string text;
    std::optional<Time> time;
    bool visible = true;
};

// A text with the place of its message: (ordering time, sequence number).
struct Stamped {
    Time time = 0;
    std::uint64_t seq = 0;
    std::string text;
};

// What a conversation's messages leave behind.
struct Turns {
    std::optional<Time> last_time;
    std::optional<Time> first_time;
    std::vector<Stamped> asks;  // at most 7, in (time, seq) order
    std::optional<Stamped> first_ask;
    std::optional<Stamped> answer;  // trimmed, not yet clipped
    std::uint32_t messages = 0;     // read, at most 400
    std::uint64_t sequence = 0;
    std::uint32_t member_messages = 0;

    void add(const Message& message);
};

// One node of a ChatGPT mapping, kept until its conversation ends.
struct Node {
    std::string id;
    std::optional<std::string> parent;
    std::optional<Message> message;
};

struct Conv {
    std::optional<Time> time;
    Turns turns;
    std::vector<Node> nodes;
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> project;
    std::optional<std::string> current_node;
    bool outside = false;
    bool broken = false;
    std::optional<Vendor> vendor;

    // Puts a ChatGPT conversation's messages in order along the path that
    // ends at `current_node` and hands them to the turns.
    void settle();
};

// The member's choice for one import; both ends of the window belong to it.
struct ScanFilter {
    Time from = std::numeric_limits<Time>::min();
    Time to = std::numeric_limits<Time>::max();
    std::optional<std::set<std::string>> projects;
    bool include_unfiled = false;
};

struct ChatCard {
    std::string id;
    Vendor vendor = Vendor::Claude;
    std::optional<std::string> title;
    std::optional<std::string> project_name;
    Time started_at = 0;
    std::optional<std::string> first_ask;
    std::vector<std::string> later_asks;
    std::optional<std::string> last_answer;
    std::uint32_t member_messages = 0;
};

// How the conversations read were judged: each one adds to `conversations`
// and, outside the quick look, to exactly one of the other five.
struct ScanCounts {
    std::uint64_t eligible = 0;
    std::uint64_t conversations = 0;
    std::uint64_t too_short = 0;
    std::uint64_t outside = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t known = 0;
};

// The scan's accumulator: judges each conversation, counts it and keeps the
// newest cards.
struct Acc : ScanCounts {
    bool peek = false;  // the quick look: count only, skip every message
    ScanFilter filter;
    std::map<std::string, std::string> project_names;
    std::function<bool(const std::string& card_id)> is_known;
    std::shared_ptr<std::uint64_t> repairs = std::make_shared<std::uint64_t>(0);
    std::size_t keep = 0;

    std::vector<ChatCard> cards;                   // newest first
    std::optional<std::vector<std::string>> keys;  // of the first conversation
    bool projects_linked = false;
    std::optional<Vendor> vendor;

    // Whether a conversation's project member puts it outside the choice.
    bool project_outside(const std::optional<std::string>& project) const;
    // One settled conversation; `repairs_at_start` is the repair count when
    // its object opened.
    void finish(Conv conv, std::uint64_t repairs_at_start);
};

struct ParseOutcome {
    std::optional<std::string> error;  // why the reading stopped, if it did
    bool peek_stop = false;            // it stopped at the quick look's limit
    bool too_deep = false;
};

// Reads the conversations of `clip` (whose repair counter must be
// `acc.repairs`) into `acc`.
ParseOutcome parse(Clip& clip, Acc& acc);

// "chat-{vendor}-{16 hex digits of SHA-256("{vendor}:{id}")}".
std::string card_id(Vendor vendor, std::string_view conversation_id);

}  // namespace tolm::chat_export
