/*
 * Converts the notes store and its records between C++ structs and JSON text. A table, each_field,
 * names a record's keys and drives both directions, so the two cannot drift apart. Reading goes
 * from bytes through TreeBuilder to a Node tree, which the read overloads then check and move into
 * a fresh record; a failure at any depth gives nullopt for the whole document. Writing runs the
 * put overloads over one string held by Out, whose flag remembers a bad text until the end, so a
 * caller gets either complete output or an error. No state outlives a call.
 */
#include "work_notes/store_doc.h"

#include <charconv>
#include <concepts>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tolm::work_notes::store {

namespace {

// ---------------------------------------------------------------------------
// The records' field tables: key, member and rule, in the order the writer
// puts them. The reader takes the same table in any order, skips unknown
// keys and refuses a known key given twice.

enum class Rule {
    Required,   // a record without it is unreadable
    Optional,   // may be missing; written always (null when it holds none)
    OmitEmpty,  // may be missing; written only when it holds a value
};

// Lets one table serve the reader, which passes a mutable record, and the writer, which passes a
// const one. It also keeps the each_field templates apart, as they otherwise share one signature.
template <class R, class Record>
concept record_of = std::same_as<std::remove_const_t<R>, Record>;

// A table calls f once per key with the key, the member itself and its rule. The call order is
// both the output order and the bit position that read_fields gives each key, so a table must make
// the same calls in the same order on every run.
template <record_of<Span> R, class F>
void each_field(R& s, F&& f) {
    f("start", s.start, Rule::Required);
    f("end", s.end, Rule::Required);
}

template <record_of<Merged> R, class F>
void each_field(R& m, F&& f) {
    f("into", m.into, Rule::Required);
    f("at", m.at, Rule::Required);
}

// With no Required key, an empty object reads as a valid record.
template <record_of<NoteSections> R, class F>
void each_field(R& s, F&& f) {
    f("what", s.what, Rule::OmitEmpty);
    f("why", s.why, Rule::OmitEmpty);
    f("decision", s.decision, Rule::OmitEmpty);
    f("reuse", s.reuse, Rule::OmitEmpty);
}

template <record_of<Cursor> R, class F>
void each_field(R& c, F&& f) {
    f("from", c.from, Rule::Optional);
    f("to", c.to, Rule::Optional);
}

template <record_of<ImportCursors> R, class F>
void each_field(R& c, F&& f) {
    f("sessions", c.sessions, Rule::Required);
    f("prs", c.prs, Rule::Required);
    f("prs_all", c.prs_all, Rule::Required);
}

// A key added here as Required would make notes written without it unreadable, so a new key needs
// Optional or OmitEmpty. A missing key of those kinds leaves the member at the value it has in a
// default-built note.
template <record_of<WorkNote> R, class F>
void each_field(R& n, F&& f) {
    f("id", n.id, Rule::Required);
    f("source", n.source, Rule::Required);
    f("title", n.title, Rule::Required);
    f("text", n.text, Rule::Required);
    f("summary", n.summary, Rule::Required);
    f("eye", n.eye, Rule::Required);
    f("ticked", n.ticked, Rule::Required);
    f("ticked_at", n.ticked_at, Rule::Optional);
    f("created_at", n.created_at, Rule::Required);
    f("occurred_at", n.occurred_at, Rule::Required);
    f("seed_file", n.seed_file, Rule::Optional);
    f("previewed_at", n.previewed_at, Rule::Optional);
    f("previewed_hash", n.previewed_hash, Rule::Optional);
    f("merged", n.merged, Rule::Optional);
    f("skipped_at", n.skipped_at, Rule::Optional);
    f("keys", n.keys, Rule::Optional);
    f("project", n.project, Rule::Optional);
    f("source_label", n.source_label, Rule::Optional);
    f("reference", n.reference, Rule::Optional);
    f("imported", n.imported, Rule::Optional);
    f("other_repo", n.other_repo, Rule::Optional);
    f("work_keys", n.work_keys, Rule::Optional);
    f("written_by", n.written_by, Rule::Optional);
    f("sections", n.sections, Rule::Optional);
    f("skip_reason", n.skip_reason, Rule::OmitEmpty);
    f("session_keys", n.session_keys, Rule::OmitEmpty);
    f("tool", n.tool, Rule::OmitEmpty);
    f("written_by_agent", n.written_by_agent, Rule::OmitEmpty);
}

template <record_of<PendingWork> R, class F>
void each_field(R& p, F&& f) {
    f("key", p.key, Rule::Required);
    f("cwd", p.cwd, Rule::Required);
    f("branch", p.branch, Rule::Required);
    f("tool", p.tool, Rule::Required);
    f("first_ts", p.first_ts, Rule::Optional);
    f("last_ts", p.last_ts, Rule::Optional);
    f("session_prompts", p.session_prompts, Rule::Required);
    f("asks", p.asks, Rule::Required);
    f("commits", p.commits, Rule::Required);
    f("last_seen_at", p.last_seen_at, Rule::Required);
    f("next_check_at", p.next_check_at, Rule::Required);
    f("origin", p.origin, Rule::Optional);
    f("branch_key", p.branch_key, Rule::Optional);
}

// Reading is all or nothing: one note or pending entry that fails its own table fails the whole
// store, not just that entry.
template <record_of<StoreFile> R, class F>
void each_field(R& file, F&& f) {
    f("notes", file.notes, Rule::Required);
    f("seen", file.seen, Rule::Required);
    f("prompted", file.prompted, Rule::Required);
    f("pending", file.pending, Rule::Optional);
    f("skipped", file.skipped, Rule::Optional);
    f("skipped_keys", file.skipped_keys, Rule::Optional);
    f("journal_seq", file.journal_seq, Rule::Optional);
    f("import", file.import, Rule::Optional);
    f("setup_text_swept", file.setup_text_swept, Rule::Optional);
}

// The answers below are only written.

template <record_of<TickOutcome> R, class F>
void each_field(R& t, F&& f) {
    f("ticked", t.ticked, Rule::Required);
    f("hits", t.hits, Rule::Required);
    f("needs_eye", t.needs_eye, Rule::Required);
    f("clipped", t.clipped, Rule::Required);
}

template <record_of<Refusal> R, class F>
void each_field(R& r, F&& f) {
    f("id", r.id, Rule::Required);
    f("reason", r.reason, Rule::Required);
    f("hits", r.hits, Rule::Required);
}

template <record_of<ConfirmOutcome> R, class F>
void each_field(R& c, F&& f) {
    f("confirmed", c.confirmed, Rule::Required);
    f("refused", c.refused, Rule::Required);
}

// written_by and sections are OmitEmpty here but Optional in the WorkNote table, so the same lack
// of a value drops the key from an upload and writes null in a note.
template <record_of<UploadItem> R, class F>
void each_field(R& u, F&& f) {
    f("hash", u.hash, Rule::Required);
    f("source", u.source, Rule::Required);
    f("title", u.title, Rule::Required);
    f("body", u.body, Rule::Required);
    f("occurred_at", u.occurred_at, Rule::Required);
    f("redaction_summary", u.redaction_summary, Rule::Required);
    f("previewed_at", u.previewed_at, Rule::Required);
    f("written_by", u.written_by, Rule::OmitEmpty);
    f("sections", u.sections, Rule::OmitEmpty);
}

template <record_of<UploadPayload> R, class F>
void each_field(R& p, F&& f) {
    f("notes", p.notes, Rule::Required);
    f("refused", p.refused, Rule::Required);
}

// ---------------------------------------------------------------------------
// Reading. nlohmann's DOM folds repeated keys into one, but a record that
// names one of its keys twice must make the document unreadable while a map
// keeps its last value; so the SAX events build a small tree that keeps every
// member in order, and the record readers below judge it.

struct Node {
    // The tag says which of the fields below holds the value. Int and UInt stay apart because the
    // parser reports negative and non-negative whole numbers through different events.
    enum class T : std::uint8_t { Null, Bool, Int, UInt, Float, Str, Arr, Obj };
    T t = T::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    // The tree lives only until its records are read, so readers move the
    // texts out of it rather than copy them.
    mutable std::string s;
    std::vector<Node> items;
    // A list of pairs rather than a map, so that a repeated key is still there for read_fields to
    // refuse.
    std::vector<std::pair<std::string, Node>> members;
};

// Implements the SAX interface that nlohmann::json::sax_parse calls; each event returns true to go
// on and false to stop the parse. Containers are placed in their parent when they open, and their
// children are then added in place.
class TreeBuilder {
  public:
    using json = nlohmann::json;
    Node root;

    bool null() { return put(Node{}); }
    bool boolean(bool v) {
        Node n;
        n.t = Node::T::Bool;
        n.b = v;
        return put(std::move(n));
    }
    bool number_integer(json::number_integer_t v) {
        Node n;
        n.t = Node::T::Int;
        n.i = v;
        return put(std::move(n));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Node n;
        n.t = Node::T::UInt;
        n.u = v;
        return put(std::move(n));
    }
    // The value is dropped because no record reader takes a float. The node still matters: 1.0
    // under an integer key must fail, while under an unknown key it is simply skipped. Whole
    // numbers too large for 64 bits arrive here as well, so they fail rather than wrap.
    bool number_float(json::number_float_t, const json::string_t&) {
        Node n;
        n.t = Node::T::Float;
        return put(std::move(n));
    }
    bool string(json::string_t& v) {
        Node n;
        n.t = Node::T::Str;
        n.s = std::move(v);
        return put(std::move(n));
    }
    // JSON text has no binary values; this exists because the SAX interface asks for it.
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        Node n;
        n.t = Node::T::Obj;
        return open(std::move(n));
    }
    // Held until the value's event arrives. A nested object uses it up in start_object, before its
    // own first key overwrites it.
    bool key(json::string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        Node n;
        n.t = Node::T::Arr;
        return open(std::move(n));
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    // Returning false makes sax_parse return false, so malformed text ends as nullopt in
    // parse_tree without an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    // Puts a finished or just opened node where it belongs: as the root when nothing is open, else
    // at the end of the innermost array or object. The pointer returned is for open; it goes stale
    // once a later sibling makes the parent's vector grow.
    Node* place(Node&& n) {
        if (stack_.empty()) {
            root = std::move(n);
            return &root;
        }
        Node* top = stack_.back();
        if (top->t == Node::T::Arr) {
            top->items.push_back(std::move(n));
            return &top->items.back();
        }
        top->members.emplace_back(std::move(key_), std::move(n));
        return &top->members.back().second;
    }
    bool put(Node&& n) {
        place(std::move(n));
        return true;
    }
    bool open(Node&& n) {
        stack_.push_back(place(std::move(n)));
        return true;
    }
    // The open containers, outermost first. These pointers into the parents' vectors stay valid
    // because a parent gets no new element while its child is open, and the child is popped before
    // the next sibling is added.
    std::vector<Node*> stack_;
    std::string key_;
};

std::optional<Node> parse_tree(std::string_view bytes) {
    TreeBuilder b;
    try {
        // sax_parse is strict by default, so anything but whitespace after the first value fails
        // the parse.
        if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &b)) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    // The move is needed since root is a member, which a plain return would copy along with the
    // whole tree.
    return std::move(b.root);
}

using T = Node::T;

// Empties the node's text, so a string node can be read only once.
bool read(const Node& n, std::string& out) {
    if (n.t != T::Str) return false;
    out = std::move(n.s);
    return true;
}
bool read(const Node& n, bool& out) {
    if (n.t != T::Bool) return false;
    out = n.b;
    return true;
}
// Non-negative numbers arrive as UInt and need the range check before the cast:
// 9223372036854775807 is accepted and 9223372036854775808 is refused.
bool read(const Node& n, std::int64_t& out) {
    if (n.t == T::Int) {
        out = n.i;
        return true;
    }
    if (n.t == T::UInt &&
        n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(n.u);
        return true;
    }
    return false;
}
// A negative number arrives as Int and is refused here, not wrapped.
bool read(const Node& n, std::uint64_t& out) {
    if (n.t != T::UInt) return false;
    out = n.u;
    return true;
}
// 4294967295 is the largest value accepted; 4294967296 fails instead of being cut to 0.
bool read(const Node& n, std::uint32_t& out) {
    if (n.t != T::UInt || n.u > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n.u);
    return true;
}
// A name that note_source_from does not know fails the read, and with it the enclosing document.
// The two enum readers below behave the same way.
bool read(const Node& n, NoteSource& out) {
    if (n.t != T::Str) return false;
    auto v = note_source_from(n.s);
    if (!v) return false;
    out = *v;
    return true;
}
bool read(const Node& n, WrittenBy& out) {
    if (n.t != T::Str) return false;
    auto v = story_seeds::written_by_from(n.s);
    if (!v) return false;
    out = *v;
    return true;
}
bool read(const Node& n, SeedAgent& out) {
    if (n.t != T::Str) return false;
    auto v = story_seeds::seed_agent_from(n.s);
    if (!v) return false;
    out = *v;
    return true;
}
bool read(const Node& n, Span& out);
bool read(const Node& n, Merged& out);
bool read(const Node& n, NoteSections& out);
bool read(const Node& n, WorkNote& out);
bool read(const Node& n, PendingWork& out);
bool read(const Node& n, Cursor& out);
bool read(const Node& n, ImportCursors& out);

// One unreadable item fails the whole list; none is skipped.
template <class V>
bool read(const Node& n, std::vector<V>& out) {
    if (n.t != T::Arr) return false;
    out.clear();
    out.reserve(n.items.size());
    for (const auto& item : n.items) {
        V v{};
        if (!read(item, v)) return false;
        out.push_back(std::move(v));
    }
    return true;
}

// Maps: any order, the last of a repeated key wins.
template <class V>
bool read(const Node& n, std::map<std::string, V>& out) {
    if (n.t != T::Obj) return false;
    out.clear();
    for (const auto& [k, item] : n.members) {
        V v{};
        if (!read(item, v)) return false;
        // The const_cast lets the key be moved out. It is valid because the tree is a non-const
        // object in parse_record and is not used after the read. Given {"a":1,"a":2} the map ends
        // with 2, though the first value must still be readable.
        out.insert_or_assign(std::move(const_cast<std::string&>(k)), std::move(v));
    }
    return true;
}

// Only members of this type accept null. For another type null is a failed read even when its key
// may be missing, because the rule is about the key's presence, not its value.
template <class V>
bool read(const Node& n, std::optional<V>& out) {
    if (n.t == T::Null) {
        out.reset();
        return true;
    }
    V v{};
    if (!read(n, v)) return false;
    out = std::move(v);
    return true;
}

// Reads a record through its field table: unknown keys are skipped, a known
// key seen twice fails, and every required key must be there.
template <class R>
bool read_fields(const Node& n, R& out) {
    if (n.t != T::Obj) return false;
    // One bit per table entry, which limits a table to 64 keys; a longer one would shift past the
    // width of the mask.
    std::uint64_t seen = 0;
    for (const auto& [k, v] : n.members) {
        std::size_t i = 0;
        // each_field cannot be left early, so the verdict carries the outcome out of the lambda
        // and stops comparisons after the first match. Unknown is not a failure.
        enum { Unknown, Bad, Read } verdict = Unknown;
        each_field(out, [&](std::string_view name, auto& member, Rule) {
            if (verdict == Unknown && name == k) {
                const std::uint64_t bit = std::uint64_t{1} << i;
                // The bit is tested before the read, so a repeated key never overwrites the
                // member. With "start" given twice in a Span, the first sets bit 0 and the second
                // finds it set and yields Bad.
                verdict = (seen & bit) == 0 && read(v, member) ? Read : Bad;
                seen |= bit;
            }
            // Counts every entry, matched or not, to keep i in step with the table and with the
            // second pass below.
            ++i;
        });
        if (verdict == Bad) return false;
    }
    std::size_t i = 0;
    bool complete = true;
    // A Span read from {"start":3} leaves seen at binary 01; the bit for "end" is 10 and unset, so
    // the record is incomplete. A Required key whose value was null counts as present if its
    // member could take null.
    each_field(out, [&](std::string_view, auto&, Rule rule) {
        if (rule == Rule::Required && (seen & (std::uint64_t{1} << i)) == 0) complete = false;
        ++i;
    });
    return complete;
}

bool read(const Node& n, Span& out) { return read_fields(n, out); }
bool read(const Node& n, Merged& out) { return read_fields(n, out); }
bool read(const Node& n, NoteSections& out) { return read_fields(n, out); }
bool read(const Node& n, Cursor& out) { return read_fields(n, out); }
bool read(const Node& n, ImportCursors& out) { return read_fields(n, out); }
bool read(const Node& n, WorkNote& out) { return read_fields(n, out); }
bool read(const Node& n, PendingWork& out) { return read_fields(n, out); }
bool read(const Node& n, StoreFile& out) { return read_fields(n, out); }

template <class R>
std::optional<R> parse_record(std::string_view bytes) {
    auto tree = parse_tree(bytes);
    if (!tree) return std::nullopt;
    R out{};
    // A failed read may leave the record half filled, so it is dropped here and not handed on.
    if (!read(*tree, out)) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------
// Writing: one pass into a string, keys in table order.

struct Out {
    std::string& o;
    // Goes false on the first bad text and stays so. The put functions carry on writing
    // regardless, so the string means nothing until this has been checked.
    bool ok = true;
};

// A run of key-value pairs; `Fields` writes the commas, not the braces.
class Fields {
  public:
    explicit Fields(Out& w) : w_(w) {}
    template <class V>
    void field(std::string_view k, const V& v);

  private:
    Out& w_;
    // Cleared by the first field really written, so leaving out a field leaves no stray comma.
    bool first_ = true;
};

void put(Out& w, std::string_view s) {
    if (!write_json_string(w.o, s)) w.ok = false;
}
void put(Out& w, const std::string& s) { put(w, std::string_view(s)); }
// A string literal passed to put would land here, because pointer to bool outranks the conversion
// to string_view. Pass text as a string or string_view.
void put(Out& w, bool b) { w.o.append(b ? "true" : "false"); }
template <class I>
requires std::is_integral_v<I>
void put_int(Out& w, I v) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    w.o.append(buf, r.ptr);
}
void put(Out& w, std::int64_t v) { put_int(w, v); }
void put(Out& w, std::uint64_t v) { put_int(w, v); }
void put(Out& w, std::uint32_t v) { put_int(w, v); }
void put(Out& w, NoteSource v) { put(w, to_text(v)); }
void put(Out& w, WrittenBy v) { put(w, story_seeds::to_string(v)); }
void put(Out& w, SeedAgent v) { put(w, story_seeds::to_string(v)); }
void put(Out& w, const Span& s);
void put(Out& w, const Merged& m);
void put(Out& w, const NoteSections& s);
void put(Out& w, const Cursor& c);
void put(Out& w, const ImportCursors& c);
void put(Out& w, const WorkNote& n);
void put(Out& w, const PendingWork& p);
void put(Out& w, const Refusal& r);
void put(Out& w, const UploadItem& u);

// The null written here is read back as an empty optional.
template <class V>
void put(Out& w, const std::optional<V>& v) {
    if (v)
        put(w, *v);
    else
        w.o.append("null");
}

template <class V>
void put(Out& w, const std::vector<V>& list) {
    w.o.push_back('[');
    bool first = true;
    for (const auto& item : list) {
        if (!first) w.o.push_back(',');
        first = false;
        put(w, item);
    }
    w.o.push_back(']');
}

// Maps come out in ascending byte order of their keys, as std::map keeps them.
template <class V>
void put(Out& w, const std::map<std::string, V>& map) {
    w.o.push_back('{');
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) w.o.push_back(',');
        first = false;
        put(w, k);
        w.o.push_back(':');
        put(w, v);
    }
    w.o.push_back('}');
}

template <class V>
void Fields::field(std::string_view k, const V& v) {
    if (!first_) w_.o.push_back(',');
    first_ = false;
    w_.o.push_back('"');
    // Keys from the tables are copied without escaping, so a table key must not hold a quote, a
    // backslash, a control character or malformed UTF-8. Map keys are data and go through put
    // instead.
    w_.o.append(k);
    w_.o.append("\":");
    put(w_, v);
}

template <class V>
bool absent(const std::optional<V>& v) {
    return !v;
}
template <class V>
bool absent(const std::vector<V>& v) {
    return v.empty();
}
// The fallback for types with no notion of holding nothing. An OmitEmpty member of plain
// std::string would therefore be written even when empty.
template <class V>
bool absent(const V&) {
    return false;
}

// Writes a record's fields through its table, without the braces.
template <class R>
void put_fields(Out& w, const R& r) {
    Fields f(w);
    each_field(r, [&](std::string_view name, const auto& member, Rule rule) {
        if (rule == Rule::OmitEmpty && absent(member)) return;
        f.field(name, member);
    });
}

template <class R>
void put_record(Out& w, const R& r) {
    w.o.push_back('{');
    put_fields(w, r);
    w.o.push_back('}');
}

void put(Out& w, const Span& s) { put_record(w, s); }
void put(Out& w, const Merged& m) { put_record(w, m); }
void put(Out& w, const NoteSections& s) { put_record(w, s); }
void put(Out& w, const Cursor& c) { put_record(w, c); }
void put(Out& w, const ImportCursors& c) { put_record(w, c); }
void put(Out& w, const WorkNote& n) { put_record(w, n); }
void put(Out& w, const PendingWork& p) { put_record(w, p); }
void put(Out& w, const StoreFile& file) { put_record(w, file); }
void put(Out& w, const TickOutcome& t) { put_record(w, t); }
void put(Out& w, const Refusal& r) { put_record(w, r); }
void put(Out& w, const ConfirmOutcome& c) { put_record(w, c); }
void put(Out& w, const UploadItem& u) { put_record(w, u); }
void put(Out& w, const UploadPayload& p) { put_record(w, p); }

const char kBadUtf8[] = "a text in the notes is not valid UTF-8";

// The size_hint functions only choose how much to reserve; a low guess costs a reallocation, never
// a wrong result. A note with a 20-byte title, 1000 bytes of text, 3 keys in all and 2 eye entries
// gives 640 + 1020 + 120 + 64 = 1844.
std::size_t size_hint(const WorkNote& n) {
    return 640 + n.title.size() + n.text.size() + 40 * (n.keys.size() + n.work_keys.size()) +
           32 * n.eye.size();
}

std::size_t size_hint(const StoreFile& f) {
    std::size_t n = 512 + 40 * (f.seen.size() + f.skipped_keys.size());
    for (const auto& note : f.notes) n += size_hint(note);
    for (const auto& note : f.skipped) n += size_hint(note);
    n += 1024 * f.pending.size();
    return n;
}

std::size_t size_hint(const PendingWork&) { return 1024; }
std::size_t size_hint(const TickOutcome&) { return 256; }
std::size_t size_hint(const ConfirmOutcome& c) {
    return 64 + 96 * (c.confirmed.size() + c.refused.size());
}
std::size_t size_hint(const UploadPayload& p) {
    std::size_t n = 64 + 64 * p.refused.size();
    for (const auto& u : p.notes) n += 512 + u.title.size() + u.body.size();
    return n;
}

template <class R>
std::expected<std::string, std::string> write_record(const R& r) {
    std::string s;
    s.reserve(size_hint(r));
    Out w{s};
    put(w, r);
    // The one place where a bad text becomes an error for whole records; the partial string is
    // discarded with it.
    if (!w.ok) return std::unexpected(std::string(kBadUtf8));
    return s;
}

}  // namespace

// Every value but McpSeed is written as "desktop_note". A new enumerator needs a branch here and
// in note_source_from, or it would come back from a file as DesktopNote.
std::string_view to_text(NoteSource v) {
    return v == NoteSource::McpSeed ? "mcp_seed" : "desktop_note";
}

std::optional<NoteSource> note_source_from(std::string_view s) {
    if (s == "desktop_note") return NoteSource::DesktopNote;
    if (s == "mcp_seed") return NoteSource::McpSeed;
    return std::nullopt;
}

std::optional<StoreFile> parse_store_file(std::string_view bytes) {
    return parse_record<StoreFile>(bytes);
}
std::optional<WorkNote> parse_work_note(std::string_view bytes) {
    return parse_record<WorkNote>(bytes);
}
std::optional<PendingWork> parse_pending_work(std::string_view bytes) {
    return parse_record<PendingWork>(bytes);
}

std::expected<std::string, std::string> write_store_file(const StoreFile& file) {
    return write_record(file);
}
std::expected<std::string, std::string> write_work_note(const WorkNote& note) {
    return write_record(note);
}
std::expected<std::string, std::string> write_pending_work(const PendingWork& work) {
    return write_record(work);
}

std::expected<std::string, std::string> write_tick_outcome(const TickOutcome& outcome) {
    return write_record(outcome);
}
std::expected<std::string, std::string> write_confirm_outcome(const ConfirmOutcome& outcome) {
    return write_record(outcome);
}
std::expected<std::string, std::string> write_upload_payload(const UploadPayload& payload) {
    return write_record(payload);
}

// Appends the note's pairs without braces, for a caller that builds the surrounding object and
// supplies any comma next to them. They are built in a separate string first, so out is unchanged
// on failure.
std::expected<void, std::string> write_note_pairs(std::string& out, const WorkNote& note) {
    std::string s;
    s.reserve(size_hint(note));
    Out w{s};
    put_fields(w, note);
    if (!w.ok) return std::unexpected(std::string(kBadUtf8));
    out += s;
    return {};
}

// Escapes what JSON requires and nothing more: quote, backslash, the five
// short escapes, \u00xx (lowercase) for the other controls; everything else,
// DEL, the solidus and non-ASCII included, goes out as its UTF-8 bytes. A
// text that is not well-formed UTF-8 is refused rather than written into a
// file no reader would accept.
std::expected<void, std::string> write_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    // s must not view into out, since appending can reallocate the buffer under it. On failure out
    // keeps this quote and whatever was flushed, so callers have to discard or roll back the
    // output.
    out.push_back('"');
    std::size_t run = 0;  // start of the pending run of bytes copied as they are
    std::size_t i = 0;
    // Plain bytes are copied in runs, not one by one. For a"b the quote at index 1 flushes a, its
    // escape is appended and run becomes 2; the final flush then adds b.
    auto flush = [&](std::size_t upto) { out.append(s.data() + run, upto - run); };
    while (i < n) {
        unsigned char c = p[i];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c < 0x80) {
            flush(i);
            switch (c) {
                case '"':
                    out.append("\\\"");
                    break;
                case '\\':
                    out.append("\\\\");
                    break;
                case '\b':
                    out.append("\\b");
                    break;
                case '\f':
                    out.append("\\f");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                default: {
                    // The high and low halves of the byte pick the two hex digits: 0x1f gives
                    // hex[1] and hex[15], written as 1f. Only controls below 0x20 get here, so the
                    // first two digits are always 00.
                    char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    out.append(esc, 6);
                }
            }
            run = ++i;
            continue;
        }
        // A multi-byte sequence goes out as it is when it is well-formed.
        char32_t scalar;
        const std::size_t len = story_text::decode_utf8(s, i, scalar);
        if (len == 0) return std::unexpected(std::string(kBadUtf8));
        // Steps over the whole sequence without a flush, so valid non-ASCII text stays part of the
        // pending run.
        i += len;
    }
    flush(n);
    out.push_back('"');
    return {};
}

}  // namespace tolm::work_notes::store
