/*
 * Streams the JSON list of conversations in a chat export and hands each one, once its object has
 * ended, to Acc::finish() for judgement. Reader has a method per place in the file; each consumes
 * one JSON value, and a false return stops the whole parse, with the reason taken from the input
 * or from `expected_`. Claude messages go into Turns as they are read. ChatGPT nodes form a tree
 * and are held until Conv::settle() can pick the path that ends at the current node.
 */
#include "chat_export/conversations.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "chat_export/json_reader.h"
#include "base/text.h"
#include "work_notes/pr.h"

namespace tolm::chat_export {

namespace {

constexpr std::size_t kProjectChars = 128;
constexpr std::size_t kAuthorChars = 64;
// Limits on the key names kept as a sample of what a conversation in this export looks like.
constexpr std::size_t kRecordedKeys = 8;
constexpr std::size_t kRecordedKeyChars = 32;
// Stored as the expected text to end a peek early; `peek_stop` in the outcome tells this apart
// from a real error.
constexpr const char* kPeekDone = "peek done";

// A number's decimal text: integers as digits, others in the shortest form
// that reads back as the same double, never with an exponent.
std::string number_text(const std::string& json) {
    // Integers avoid the double so that long numeric ids keep every digit. One that does not parse
    // as an integer falls through to the double form below, where 1e3 becomes 1000 and 1.50
    // becomes 1.5.
    if (json.find_first_of(".eE") == std::string::npos) {
        if (json[0] == '-') {
            if (auto v = json_signed(json)) return std::to_string(*v);
        } else if (auto v = json_unsigned(json)) {
            return std::to_string(*v);
        }
    }
    // The largest double has 309 digits before the point and the smallest ones need a few hundred
    // after it, so fixed notation fits.
    char buf[1100];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, json_double(json), std::chars_format::fixed);
    if (ec != std::errc()) return json;
    return std::string(buf, end);
}

// Whole Unix seconds of a positive count; milliseconds past 10^11.
std::optional<Time> seconds_of(double v) {
    if (!std::isfinite(v) || v <= 0) return std::nullopt;
    // 1700000000123 is over the limit and becomes 1700000000.123, then 1700000000 after
    // truncation. Exactly 10^11 is still taken as seconds.
    if (v > 100'000'000'000.0) v /= 1000;
    v = std::trunc(v);
    // As a double this literal is 2^63, one past the largest signed 64-bit value. Converting a
    // number that large to such an integer is undefined, so it is clamped first.
    if (v >= 9223372036854775807.0) return std::numeric_limits<Time>::max();
    return static_cast<Time>(v);
}

// A time given as text: RFC 3339, else a plain decimal number.
std::optional<Time> time_of_text(std::string_view raw) {
    std::string_view s = story_text::trim(raw);
    if (auto t = work_notes::pr::parse_rfc3339(s)) return t->secs;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);  // from_chars takes only '-'
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must fill the whole text: 1700000000.5 gives 1700000000, but trailing words or a
    // value out of a double's range give nothing.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return seconds_of(v);
}

// The readers of one export's conversations, one function per place in the
// file. A value of a shape not allowed where it stands stops the reading
// with a text naming what was expected; elsewhere odd shapes give nothing.
class Reader {
  public:
    Reader(ClipInput& in, Acc& acc) : in_(in), j_(in), acc_(acc) {}

    // On failure `acc_` keeps the counts and cards of the conversations finished before the stop.
    ParseOutcome run() {
        ParseOutcome out;
        if (!top()) {
            out.error = error_text();
            out.peek_stop = peek_stop_;
        }
        return out;
    }

  private:
    using K = JsonPull::Kind;
    ClipInput& in_;
    JsonPull j_;
    Acc& acc_;
    // `key_` and `str_` are scratch space shared by all nesting levels. A nested read overwrites
    // them, so a method must test the key or copy the string before it reads further.
    std::string key_;
    std::string str_;
    std::optional<std::string> expected_;
    bool peek_stop_ = false;

    // Returns false so that callers can return it directly. The first text recorded wins.
    bool expect(const char* what) {
        if (!expected_) expected_ = what;
        return false;
    }
    std::string error_text() const {
        // An input error comes first, because input that breaks off can also look like bad JSON.
        if (in_.error) return *in_.error;
        if (expected_) return "expected " + *expected_;
        return "JSON syntax error";
    }

    bool top() {
        if (j_.peek() != K::Array) return expect("a list of conversations");
        if (!j_.begin_array()) return false;
        while (j_.next_element()) {
            // Tested only once another element is known to follow, so a list of exactly
            // kPeekConversations entries ends normally and not as a peek stop.
            if (acc_.peek && acc_.conversations >= kPeekConversations) {
                peek_stop_ = true;
                expected_ = kPeekDone;
                return false;
            }
            if (!conversation()) return false;
        }
        // The loop ends the same way at the closing bracket and on an error; only failed() tells
        // them apart. The other loops over arrays and objects repeat this check for the same
        // reason.
        if (j_.failed()) return false;
        return j_.at_end() || expect("nothing after the list of conversations");
    }

    // ---- Scalars ----

    // A string's first `limit` characters or a number's text; else nothing.
    bool text(std::optional<std::string>& out, std::size_t limit = kTextChars) {
        // The return value says only that the value was consumed. `out` stays empty for null,
        // booleans, arrays and objects, so callers must test it separately.
        out.reset();
        switch (j_.peek()) {
            case K::String:
                if (!j_.string(str_)) return false;
                out = bounded(str_, limit);
                return true;
            case K::Number:
                if (!j_.number(str_)) return false;
                out = number_text(str_);
                return true;
            default:
                return j_.skip();
        }
    }

    bool time(std::optional<Time>& out) {
        out.reset();
        switch (j_.peek()) {
            case K::String:
                if (!j_.string(str_)) return false;
                out = time_of_text(str_);
                return true;
            case K::Number:
                if (!j_.number(str_)) return false;
                out = seconds_of(json_double(str_));
                return true;
            default:
                return j_.skip();
        }
    }

    bool flag(bool& out) {
        // The kind is noted before skip() consumes the value; anything but a literal true counts
        // as false.
        out = j_.peek() == K::True;
        return j_.skip();
    }

    // ---- A conversation ----

    bool conversation() {
        if (j_.peek() != K::Object) return expect("a conversation");
        if (!j_.begin_object()) return false;
        // Settled here before the repair count is read, and again before finish() compares it, so
        // that the difference belongs to this conversation alone.
        in_.settle();
        const std::uint64_t repairs_at_start = *acc_.repairs;
        // Keys are stored only when a conversation has been read to its end, and later ones leave
        // them as they are.
        const bool recording = !acc_.keys;
        std::vector<std::string> keys;
        Conv c;
        while (j_.next_key(key_)) {
            if (recording && keys.size() < kRecordedKeys)
                keys.push_back(bounded(key_, kRecordedKeyChars));
            if (!member(c)) return false;
        }
        if (j_.failed()) return false;
        if (recording) acc_.keys = std::move(keys);
        // Has to wait for the last member, since `current_node` may stand before or after the
        // mapping, and has to precede finish(), which reads the turns and `broken`.
        c.settle();
        in_.settle();
        acc_.finish(std::move(c), repairs_at_start);
        return true;
    }

    bool member(Conv& c) {
        // A reference to `key_`, so it changes as soon as a nested object is read; each branch
        // finishes comparing it before that.
        const std::string& k = key_;
        if (k == "id" || k == "uuid" || k == "conversation_id") {
            std::optional<std::string> id;
            if (!text(id)) return false;
            // The first usable id wins. A null leaves the field empty for a later id key to fill.
            if (!c.id) c.id = std::move(id);
            return true;
        }
        if (k == "name" || k == "title") return text(c.title);
        if (k == "created_at" || k == "create_time") {
            if (!time(c.time)) return false;
            // Once set, `outside` is not cleared again. When the time precedes the messages, this
            // lets them be skipped unread; otherwise finish() makes the same test.
            if (c.time && (*c.time < acc_.filter.from || *c.time > acc_.filter.to))
                c.outside = true;
            return true;
        }
        if (k == "project" || k == "project_uuid") {
            std::optional<std::string> id;
            if (!(k == "project" ? project(id) : text(id))) return false;
            // Set even for a null project, as the key alone shows that this export links
            // conversations to projects.
            acc_.projects_linked = true;
            if (acc_.project_outside(id)) c.outside = true;
            c.project = std::move(id);
            return true;
        }
        if (k == "current_node") return text(c.current_node);
        if (k == "chat_messages" || k == "mapping") {
            // The vendor is told by the key that holds the messages. It is set before the skip
            // because finish() counts a conversation without a vendor as unreadable.
            c.vendor = k == "chat_messages" ? Vendor::Claude : Vendor::ChatGpt;
            if (c.outside || acc_.peek) return j_.skip();
            return messages(c);
        }
        return j_.skip();
    }

    bool project(std::optional<std::string>& out) {
        out.reset();
        // A project may be a bare id or an object holding one. Null and arrays mean unfiled, while
        // a number or boolean stops the reading.
        switch (j_.peek()) {
            case K::String:
                if (!j_.string(str_)) return false;
                out = bounded(str_, kProjectChars);
                return true;
            case K::Object: {
                if (!j_.begin_object()) return false;
                while (j_.next_key(key_)) {
                    if (key_ == "id" || key_ == "uuid") {
                        if (!text(out)) return false;
                    } else if (!j_.skip()) {
                        return false;
                    }
                }
                return !j_.failed();
            }
            case K::Null:
            case K::Array:
                return j_.skip();
            default:
                return expect("a project");
        }
    }

    // ---- Messages ----

    bool messages(Conv& c) {
        switch (j_.peek()) {
            case K::Null:
                return j_.skip();
            case K::Array:
                if (!j_.begin_array()) return false;
                while (j_.next_element()) {
                    // Entries past the limit are still consumed, so the parser stays in step and
                    // can go on to the next conversation. Null entries count towards the limit
                    // too.
                    if (c.turns.messages >= kMessagesPerConversation) {
                        if (!j_.skip()) return false;
                        continue;
                    }
                    ++c.turns.messages;
                    std::optional<Message> m;
                    if (!message(m)) return false;
                    if (m) c.turns.add(*m);
                }
                return !j_.failed();
            case K::Object: {
                if (!j_.begin_object()) return false;
                std::string id;
                while (j_.next_key(id)) {
                    if (c.turns.messages >= kMessagesPerConversation) {
                        if (!j_.skip()) return false;
                        continue;
                    }
                    ++c.turns.messages;
                    // Cut to the same length as text() cuts `parent` and `current_node`, so that
                    // overlong ids still match each other in Conv::settle().
                    if (!node(c, bounded(id, kTextChars))) return false;
                }
                return !j_.failed();
            }
            default:
                return expect("a list of messages");
        }
    }

    bool node(Conv& c, std::string id) {
        Node n;
        n.id = std::move(id);
        switch (j_.peek()) {
            case K::Object:
                if (!j_.begin_object()) return false;
                while (j_.next_key(key_)) {
                    if (key_ == "parent") {
                        if (!text(n.parent)) return false;
                    } else if (key_ == "message") {
                        if (!message(n.message)) return false;
                        // Every node is held until the conversation ends, side branches included,
                        // so their texts get a limit of their own.
                        if (n.message) n.message->text = bounded(n.message->text, kNodeTextChars);
                    } else if (!j_.skip()) {  // `id` too: the key names the node
                        return false;
                    }
                }
                if (j_.failed()) return false;
                break;
            // A node without content is still kept under its id, so that a child naming it as
            // parent finds it and the conversation is not marked broken.
            case K::Null:
            case K::Array:
                if (!j_.skip()) return false;
                break;
            default:
                return expect("a conversation node");
        }
        c.nodes.push_back(std::move(n));
        return true;
    }

    enum class ContentType { Unset, Text, Other };

    // One message, or nothing for null and for a message without a role.
    bool message(std::optional<Message>& out) {
        out.reset();
        if (j_.peek() == K::Null) return j_.skip();
        if (j_.peek() != K::Object) return expect("a message");
        if (!j_.begin_object()) return false;
        std::optional<std::string> role;
        // Kept apart because a message may carry both: `text` is used if it has anything, whatever
        // the order of the keys, and the two are never joined.
        Bounded text_buf, content_buf;
        ContentType type = ContentType::Unset;
        bool hidden = false;
        std::optional<Time> at;
        while (j_.next_key(key_)) {
            bool ok = true;
            if (key_ == "role" || key_ == "sender") {
                ok = text(role);
            } else if (key_ == "author") {
                ok = author(role);
            } else if (key_ == "text") {
                std::optional<std::string> t;
                ok = text(t);
                if (t) text_buf.add(*t);
            } else if (key_ == "content") {
                ok = content(content_buf, &type);
            } else if (key_ == "metadata") {
                ok = metadata(hidden);
            } else if (key_ == "created_at" || key_ == "create_time") {
                ok = time(at);
            } else {
                ok = j_.skip();
            }
            if (!ok) return false;
        }
        if (j_.failed()) return false;
        // Still a success: the caller sees an empty `out` and moves on to the next message.
        if (!role) return true;
        Message m;
        // Other roles are kept as Other; Turns::add() uses only their place and time.
        m.role = *role == "user" || *role == "human" ? Message::Role::User
                 : *role == "assistant"              ? Message::Role::Assistant
                                                     : Message::Role::Other;
        m.text = !text_buf.empty() ? text_buf.text() : content_buf.text();
        m.time = at;
        // An unset type counts as visible, since content given as a plain string or list names no
        // type.
        m.visible = !hidden && type != ContentType::Other;
        out = std::move(m);
        return true;
    }

    bool author(std::optional<std::string>& role) {
        role.reset();
        // The author is either the role itself or an object with a `role` member.
        switch (j_.peek()) {
            case K::String:
                if (!j_.string(str_)) return false;
                role = bounded(str_, kAuthorChars);
                return true;
            case K::Object:
                if (!j_.begin_object()) return false;
                while (j_.next_key(key_)) {
                    if (!(key_ == "role" ? text(role) : j_.skip())) return false;
                }
                return !j_.failed();
            case K::Null:
            case K::Array:
                return j_.skip();
            default:
                return expect("an author");
        }
    }

    // A message's content; `type` is null inside `parts`, whose own
    // content type does not speak for the message.
    bool content(Bounded& buf, ContentType* type) {
        switch (j_.peek()) {
            case K::String:
                if (!j_.string(str_)) return false;
                buf.add(bounded(str_, kTextChars));
                return true;
            case K::Array:
                if (!j_.begin_array()) return false;
                // Strings and typed objects may be mixed in one list. Each piece goes through
                // Bounded::add(), which puts it on a line of its own; numbers, nulls and nested
                // lists are skipped.
                while (j_.next_element()) {
                    bool ok = true;
                    switch (j_.peek()) {
                        case K::String:
                            ok = j_.string(str_);
                            if (ok) buf.add(bounded(str_, kTextChars));
                            break;
                        case K::Object:
                            ok = part(buf);
                            break;
                        default:
                            ok = j_.skip();
                    }
                    if (!ok) return false;
                }
                return !j_.failed();
            case K::Object:
                if (!j_.begin_object()) return false;
                while (j_.next_key(key_)) {
                    bool ok = true;
                    if (key_ == "content_type") {
                        std::optional<std::string> t;
                        ok = text(t);
                        // Only recorded here, as `parts` may already have been read. Their text is
                        // gathered either way, and message() hides the message afterwards if the
                        // type is Other.
                        if (type)
                            *type = !t                                        ? ContentType::Unset
                                    : *t == "text" || *t == "multimodal_text" ? ContentType::Text
                                                                              : ContentType::Other;
                    } else if (key_ == "parts") {
                        ok = content(buf, nullptr);
                    } else {
                        ok = j_.skip();
                    }
                    if (!ok) return false;
                }
                return !j_.failed();
            default:
                return j_.skip();
        }
    }

    bool part(Bounded& buf) {
        if (!j_.begin_object()) return false;
        std::optional<std::string> type;
        // Held back until the object ends because the type may follow the text: a part with text
        // first and a type of image after it adds nothing.
        Bounded own;
        while (j_.next_key(key_)) {
            bool ok = true;
            if (key_ == "type" || key_ == "content_type") {
                ok = text(type);
            } else if (key_ == "text") {
                std::optional<std::string> t;
                ok = text(t);
                if (t) own.add(*t);
            } else {
                ok = j_.skip();
            }
            if (!ok) return false;
        }
        if (j_.failed()) return false;
        if (!type || *type == "text" || *type == "multimodal_text") buf.add(own.text());
        return true;
    }

    bool metadata(bool& hidden) {
        hidden = false;
        // Metadata of another shape is no error and leaves the message visible.
        if (j_.peek() != K::Object) return j_.skip();
        if (!j_.begin_object()) return false;
        while (j_.next_key(key_)) {
            if (!(key_ == "is_visually_hidden_from_conversation" ? flag(hidden) : j_.skip()))
                return false;
        }
        return !j_.failed();
    }
};

}  // namespace

std::string bounded(std::string_view text, std::size_t n) {
    if (text.size() <= n) return std::string(text);  // no more characters than bytes
    return story_text::clip_chars(text, n);
}

// Keeps `chars_` equal to the characters in `text_`, line feeds included, and at most kTextChars.
void Bounded::add(std::string_view piece) {
    piece = story_text::trim(piece);
    if (piece.empty()) return;
    const bool line_feed = !text_.empty();
    // A line feed is added only if a character can follow it. If the limit were 10, a piece
    // arriving at 9 would be dropped, while at 8 it would get a line feed and one character.
    if (line_feed && chars_ + 1 >= kTextChars) return;
    if (line_feed) {
        text_ += '\n';
        ++chars_;
    }
    std::string part = story_text::clip_chars(piece, kTextChars - chars_);
    chars_ += story_text::char_count(part);
    text_ += part;
}

void Conv::settle() {
    if (vendor != Vendor::ChatGpt) return;
    std::vector<std::size_t> path;
    // With no current node there is no path to follow, so the nodes are taken in file order,
    // branches included.
    if (!current_node) {
        for (std::size_t i = 0; i < nodes.size(); ++i) path.push_back(i);
    } else {
        // The keys are views into the node ids, so `nodes` must not change while the map is in
        // use. Of two nodes with one id, the later is found.
        std::unordered_map<std::string_view, std::size_t> lookup;
        for (std::size_t i = 0; i < nodes.size(); ++i) lookup[nodes[i].id] = i;
        auto at = lookup.find(*current_node);
        if (at == lookup.end()) {
            // finish() counts a broken conversation as unreadable, so a path with a gap does not
            // become a card.
            broken = true;
            nodes.clear();
            return;
        }
        path.push_back(at->second);
        // Bounded by the number of nodes, so a cycle ends the walk.
        while (path.size() < nodes.size()) {
            const Node& n = nodes[path.back()];
            if (!n.parent) break;
            auto up = lookup.find(*n.parent);
            if (up == lookup.end()) {
                broken = true;
                nodes.clear();
                return;
            }
            path.push_back(up->second);
        }
        // The walk goes from the current node up to the root, but Turns::add() needs reading
        // order: it numbers messages as they come and lends times forward.
        std::reverse(path.begin(), path.end());
    }
    // A cycle can put a node on the path twice. With three nodes where A and B are each other's
    // parent and B is current, the path is B, A, B, and the second B is passed over.
    std::vector<bool> used(nodes.size(), false);
    for (std::size_t i : path) {
        if (used[i] || !nodes[i].message) continue;
        used[i] = true;
        turns.add(*nodes[i].message);
    }
    nodes.clear();
}

ParseOutcome parse(Clip& clip, Acc& acc) {
    ClipInput input(clip);
    ParseOutcome out = Reader(input, acc).run();
    // Settled before `too_deep` is read from the clip, so that the flag reflects the whole input.
    input.settle();
    out.too_deep = *clip.too_deep();
    return out;
}

}  // namespace tolm::chat_export
