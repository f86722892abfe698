// What a conversation's messages leave behind, and the judgement of each
// conversation into a card or a count.
#include <openssl/evp.h>

#include <algorithm>
#include <tuple>

#include "chat_export/conversations.h"
#include "base/hex.h"
#include "base/text.h"
#include "work_notes/scan.h"

namespace tolm::chat_export {

namespace {

// The earliest becomes the card's first ask and the rest its later asks, so a card has at most six
// of those.
constexpr std::size_t kAsks = 7;
constexpr std::size_t kAskChars = 600;
constexpr std::size_t kAnswerChars = 900;

bool before(Time t, std::uint64_t seq, const Stamped& s) {
    return std::tie(t, seq) < std::tie(s.time, s.seq);
}

}  // namespace

// A message without a time borrows that of the last timed message read before it, or sorts to the
// front when there was none. Times 10, none, 5 are placed at 10, 10, 5, and the sequence number
// keeps the first two in reading order. Hidden messages still take a number and lend their time,
// because the visibility test comes after.
void Turns::add(const Message& m) {
    const std::uint64_t seq = sequence++;
    Time at = std::numeric_limits<Time>::min();
    if (m.time) {
        at = *m.time;
        last_time = at;
        if (!first_time || at < *first_time) first_time = at;
    } else if (last_time) {
        at = *last_time;
    }
    if (!m.visible) return;
    if (m.role == Message::Role::User) {
        const std::string clean = work_notes::scan::without_screenshots(m.text);
        if (clean.empty()) return;
        ++member_messages;
        // Clipped only when kept: most messages of a long chat are neither.
        std::optional<std::string> clipped;
        auto kept = [&] {
            if (!clipped) clipped = work_notes::scan::clip(clean, kAskChars);
            return *clipped;
        };
        // Any non-empty user message qualifies; finish() falls back on this one when none passed
        // is_ask().
        if (!first_ask || before(at, seq, *first_ask)) first_ask = Stamped{at, seq, kept()};
        if (work_notes::scan::is_ask(clean)) {
            // Asks with the same or an earlier place stay in front.
            auto pos = std::partition_point(asks.begin(), asks.end(),
                                            [&](const Stamped& s) { return !before(at, seq, s); });
            // With seven asks held, a new one whose place is index 7 is dropped, while one at
            // index 2 goes in and the last falls off.
            if (static_cast<std::size_t>(pos - asks.begin()) >= kAsks) return;
            asks.insert(pos, Stamped{at, seq, kept()});
            if (asks.size() > kAsks) asks.pop_back();
        }
    } else if (m.role == Message::Role::Assistant) {
        const auto text = story_text::trim(m.text);
        if (text.empty()) return;
        // Kept trimmed and clipped once, when a card is made of it.
        if (!answer || !before(at, seq, *answer)) answer = Stamped{at, seq, std::string(text)};
    }
}

bool Acc::project_outside(const std::optional<std::string>& project) const {
    if (!filter.projects) return false;
    if (project) return filter.projects->count(*project) == 0;
    return !filter.include_unfiled;
}

// Past the peek return, a conversation adds to exactly one count, decided by the order of these
// tests: one that is both unreadable and out of range counts as unreadable. `cards` stays newest
// first, with at most `keep` entries.
void Acc::finish(Conv c, std::uint64_t repairs_at_start) {
    ++conversations;
    if (!vendor && c.vendor) vendor = c.vendor;
    if (peek) return;
    // A repaired character means the conversation was not read as written.
    if (!c.vendor || *repairs > repairs_at_start || c.broken) {
        ++unreadable;
        return;
    }
    const std::optional<Time> started = c.time ? c.time : c.turns.first_time;
    if (!started || c.outside || *started < filter.from || *started > filter.to) {
        ++outside;
        return;
    }
    // The reader consults project_outside() only when it meets a project key, so a Claude
    // conversation without one is caught here.
    if (*c.vendor == Vendor::Claude && filter.projects &&
        (c.project ? filter.projects->count(*c.project) == 0 : !filter.include_unfiled)) {
        ++outside;
        return;
    }
    if (c.turns.member_messages < kMinMemberMessages) {
        ++too_short;
        return;
    }
    const Turns& t = c.turns;
    // Without an id, the start time and first user message stand in for it, as in
    // 1700000000:Hello.
    const std::string conversation =
        c.id ? *c.id
             : std::to_string(*started) + ":" + (t.first_ask ? t.first_ask->text : std::string());
    std::string id = card_id(*c.vendor, conversation);
    if (is_known && is_known(id)) {
        ++known;
        return;
    }
    // Counted before the limit applies, so this can exceed the number of cards.
    ++eligible;
    if (keep == 0) return;
    // Newest first; among equal times the one read earlier stays in front.
    auto pos = std::partition_point(cards.begin(), cards.end(),
                                    [&](const ChatCard& k) { return k.started_at >= *started; });
    if (static_cast<std::size_t>(pos - cards.begin()) >= keep) return;
    ChatCard card;
    card.id = std::move(id);
    card.vendor = *c.vendor;
    card.title = std::move(c.title);
    if (c.project) {
        auto name = project_names.find(*c.project);
        if (name != project_names.end() && !name->second.empty()) card.project_name = name->second;
    }
    card.started_at = *started;
    if (!t.asks.empty()) {
        card.first_ask = t.asks.front().text;
        for (std::size_t i = 1; i < t.asks.size(); ++i) card.later_asks.push_back(t.asks[i].text);
    } else if (t.first_ask) {
        card.first_ask = t.first_ask->text;
    }
    if (t.answer) card.last_answer = work_notes::scan::clip(t.answer->text, kAnswerChars);
    card.member_messages = t.member_messages;
    cards.insert(pos, std::move(card));
    if (cards.size() > keep) cards.pop_back();
}

// Takes the first 8 bytes of the SHA-256 of vendor, colon and conversation id, written as hex.
// Nothing else goes in, so the same conversation gets the same card id on a later read and
// is_known can recognise it.
std::string card_id(Vendor vendor, std::string_view conversation_id) {
    const std::string name(to_string(vendor));
    const std::string input = name + ":" + std::string(conversation_id);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
    return "chat-" + name + "-" + hex_encode(std::string_view(reinterpret_cast<char*>(digest), 8));
}

}  // namespace tolm::chat_export
