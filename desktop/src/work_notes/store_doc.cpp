#include "work_notes/store_doc.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace tolm::work_notes::store {

namespace {

// ---------------------------------------------------------------------------
// Reading. nlohmann's DOM folds repeated keys into one, but a record that
// names one of its keys twice must make the document unreadable while a map
// keeps its last value; so the SAX events build a small tree that keeps every
// member in order, and the record readers below judge it.

struct Node {
    enum class T : std::uint8_t { Null, Bool, Int, UInt, Float, Str, Arr, Obj };
    T t = T::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    // The tree lives only until its records are read, so readers move the
    // texts out of it rather than copy them.
    mutable std::string s;
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> members;
};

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
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        Node n;
        n.t = Node::T::Obj;
        return open(std::move(n));
    }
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
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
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
    std::vector<Node*> stack_;
    std::string key_;
};

std::optional<Node> parse_tree(std::string_view bytes) {
    TreeBuilder b;
    try {
        if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &b)) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return std::move(b.root);
}

using T = Node::T;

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
bool read(const Node& n, std::uint64_t& out) {
    if (n.t != T::UInt) return false;
    out = n.u;
    return true;
}
bool read(const Node& n, std::uint32_t& out) {
    if (n.t != T::UInt || n.u > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n.u);
    return true;
}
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
        out.insert_or_assign(std::move(const_cast<std::string&>(k)), std::move(v));
    }
    return true;
}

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

// Walks a record's members: unknown keys are skipped, a known key seen twice
// fails, and every required key must be there. `field` reads member number
// `index` of `names` and returns false on a bad value.
template <std::size_t N, class F>
bool read_record(const Node& n, const char* const (&names)[N], std::uint64_t required, F&& field) {
    static_assert(N <= 64);
    if (n.t != T::Obj) return false;
    std::uint64_t seen = 0;
    for (const auto& [k, v] : n.members) {
        std::size_t idx = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (k == names[i]) {
                idx = i;
                break;
            }
        }
        if (idx == N) continue;
        const std::uint64_t bit = std::uint64_t{1} << idx;
        if (seen & bit) return false;
        seen |= bit;
        if (!field(idx, v)) return false;
    }
    return (seen & required) == required;
}

constexpr std::uint64_t bits(std::initializer_list<int> idx) {
    std::uint64_t m = 0;
    for (int i : idx) m |= std::uint64_t{1} << i;
    return m;
}

bool read(const Node& n, Span& out) {
    static const char* const names[] = {"start", "end"};
    return read_record(n, names, bits({0, 1}), [&](std::size_t i, const Node& v) {
        return i == 0 ? read(v, out.start) : read(v, out.end);
    });
}

bool read(const Node& n, Merged& out) {
    static const char* const names[] = {"into", "at"};
    return read_record(n, names, bits({0, 1}), [&](std::size_t i, const Node& v) {
        return i == 0 ? read(v, out.into) : read(v, out.at);
    });
}

bool read(const Node& n, NoteSections& out) {
    static const char* const names[] = {"what", "why", "decision", "reuse"};
    std::optional<std::string>* fields[] = {&out.what, &out.why, &out.decision, &out.reuse};
    return read_record(n, names, 0,
                       [&](std::size_t i, const Node& v) { return read(v, *fields[i]); });
}

bool read(const Node& n, Cursor& out) {
    static const char* const names[] = {"from", "to"};
    return read_record(n, names, 0, [&](std::size_t i, const Node& v) {
        return i == 0 ? read(v, out.from) : read(v, out.to);
    });
}

bool read(const Node& n, ImportCursors& out) {
    static const char* const names[] = {"sessions", "prs", "prs_all"};
    Cursor* fields[] = {&out.sessions, &out.prs, &out.prs_all};
    return read_record(n, names, bits({0, 1, 2}),
                       [&](std::size_t i, const Node& v) { return read(v, *fields[i]); });
}

bool read(const Node& n, WorkNote& out) {
    static const char* const names[] = {
        "id",           "source",       "title",           "text",       "summary",
        "eye",          "ticked",       "ticked_at",       "created_at", "occurred_at",
        "seed_file",    "previewed_at", "previewed_hash",  "merged",     "skipped_at",
        "keys",         "project",      "source_label",    "reference",  "imported",
        "other_repo",   "work_keys",    "written_by",      "sections",   "skip_reason",
        "session_keys", "tool",         "written_by_agent"};
    static constexpr std::uint64_t required = bits({0, 1, 2, 3, 4, 5, 6, 8, 9});
    return read_record(n, names, required, [&](std::size_t i, const Node& v) -> bool {
        switch (i) {
            case 0:
                return read(v, out.id);
            case 1:
                return read(v, out.source);
            case 2:
                return read(v, out.title);
            case 3:
                return read(v, out.text);
            case 4:
                return read(v, out.summary);
            case 5:
                return read(v, out.eye);
            case 6:
                return read(v, out.ticked);
            case 7:
                return read(v, out.ticked_at);
            case 8:
                return read(v, out.created_at);
            case 9:
                return read(v, out.occurred_at);
            case 10:
                return read(v, out.seed_file);
            case 11:
                return read(v, out.previewed_at);
            case 12:
                return read(v, out.previewed_hash);
            case 13:
                return read(v, out.merged);
            case 14:
                return read(v, out.skipped_at);
            case 15:
                return read(v, out.keys);
            case 16:
                return read(v, out.project);
            case 17:
                return read(v, out.source_label);
            case 18:
                return read(v, out.reference);
            case 19:
                return read(v, out.imported);
            case 20:
                return read(v, out.other_repo);
            case 21:
                return read(v, out.work_keys);
            case 22:
                return read(v, out.written_by);
            case 23:
                return read(v, out.sections);
            case 24:
                return read(v, out.skip_reason);
            case 25:
                return read(v, out.session_keys);
            case 26:
                return read(v, out.tool);
            case 27:
                return read(v, out.written_by_agent);
        }
        return false;
    });
}

bool read(const Node& n, PendingWork& out) {
    static const char* const names[] = {"key",       "cwd",          "branch",          "tool",
                                        "first_ts",  "last_ts",      "session_prompts", "asks",
                                        "commits",   "last_seen_at", "next_check_at",   "origin",
                                        "branch_key"};
    static constexpr std::uint64_t required = bits({0, 1, 2, 3, 6, 7, 8, 9, 10});
    return read_record(n, names, required, [&](std::size_t i, const Node& v) -> bool {
        switch (i) {
            case 0:
                return read(v, out.key);
            case 1:
                return read(v, out.cwd);
            case 2:
                return read(v, out.branch);
            case 3:
                return read(v, out.tool);
            case 4:
                return read(v, out.first_ts);
            case 5:
                return read(v, out.last_ts);
            case 6:
                return read(v, out.session_prompts);
            case 7:
                return read(v, out.asks);
            case 8:
                return read(v, out.commits);
            case 9:
                return read(v, out.last_seen_at);
            case 10:
                return read(v, out.next_check_at);
            case 11:
                return read(v, out.origin);
            case 12:
                return read(v, out.branch_key);
        }
        return false;
    });
}

bool read(const Node& n, StoreFile& out) {
    static const char* const names[] = {"notes",       "seen",    "prompted",
                                        "pending",     "skipped", "skipped_keys",
                                        "journal_seq", "import",  "setup_text_swept"};
    return read_record(n, names, bits({0, 1, 2}), [&](std::size_t i, const Node& v) -> bool {
        switch (i) {
            case 0:
                return read(v, out.notes);
            case 1:
                return read(v, out.seen);
            case 2:
                return read(v, out.prompted);
            case 3:
                return read(v, out.pending);
            case 4:
                return read(v, out.skipped);
            case 5:
                return read(v, out.skipped_keys);
            case 6:
                return read(v, out.journal_seq);
            case 7:
                return read(v, out.import);
            case 8:
                return read(v, out.setup_text_swept);
        }
        return false;
    });
}

template <class R>
std::optional<R> parse_record(std::string_view bytes) {
    auto tree = parse_tree(bytes);
    if (!tree) return std::nullopt;
    R out{};
    if (!read(*tree, out)) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------
// Writing: one pass into a string, keys in table order.

struct Out {
    std::string& o;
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
    bool first_ = true;
};

void put(Out& w, std::string_view s) {
    if (!write_json_string(w.o, s)) w.ok = false;
}
void put(Out& w, const std::string& s) { put(w, std::string_view(s)); }
void put(Out& w, bool b) { w.o.append(b ? "true" : "false"); }
template <class I>
requires std::is_integral_v<I>
void put_int(Out& w, I v) {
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
    w_.o.append(k);
    w_.o.append("\":");
    put(w_, v);
}

void put(Out& w, const Span& s) {
    w.o.push_back('{');
    Fields f(w);
    f.field("start", s.start);
    f.field("end", s.end);
    w.o.push_back('}');
}

void put(Out& w, const Merged& m) {
    w.o.push_back('{');
    Fields f(w);
    f.field("into", m.into);
    f.field("at", m.at);
    w.o.push_back('}');
}

void put(Out& w, const NoteSections& s) {
    w.o.push_back('{');
    Fields f(w);
    if (s.what) f.field("what", *s.what);
    if (s.why) f.field("why", *s.why);
    if (s.decision) f.field("decision", *s.decision);
    if (s.reuse) f.field("reuse", *s.reuse);
    w.o.push_back('}');
}

void put(Out& w, const Cursor& c) {
    w.o.push_back('{');
    Fields f(w);
    f.field("from", c.from);
    f.field("to", c.to);
    w.o.push_back('}');
}

void put(Out& w, const ImportCursors& c) {
    w.o.push_back('{');
    Fields f(w);
    f.field("sessions", c.sessions);
    f.field("prs", c.prs);
    f.field("prs_all", c.prs_all);
    w.o.push_back('}');
}

void put_note_fields(Out& w, const WorkNote& n) {
    Fields f(w);
    f.field("id", n.id);
    f.field("source", n.source);
    f.field("title", n.title);
    f.field("text", n.text);
    f.field("summary", n.summary);
    f.field("eye", n.eye);
    f.field("ticked", n.ticked);
    f.field("ticked_at", n.ticked_at);
    f.field("created_at", n.created_at);
    f.field("occurred_at", n.occurred_at);
    f.field("seed_file", n.seed_file);
    f.field("previewed_at", n.previewed_at);
    f.field("previewed_hash", n.previewed_hash);
    f.field("merged", n.merged);
    f.field("skipped_at", n.skipped_at);
    f.field("keys", n.keys);
    f.field("project", n.project);
    f.field("source_label", n.source_label);
    f.field("reference", n.reference);
    f.field("imported", n.imported);
    f.field("other_repo", n.other_repo);
    f.field("work_keys", n.work_keys);
    f.field("written_by", n.written_by);
    f.field("sections", n.sections);
    if (n.skip_reason) f.field("skip_reason", *n.skip_reason);
    if (!n.session_keys.empty()) f.field("session_keys", n.session_keys);
    if (n.tool) f.field("tool", *n.tool);
    if (n.written_by_agent) f.field("written_by_agent", *n.written_by_agent);
}

void put(Out& w, const WorkNote& n) {
    w.o.push_back('{');
    put_note_fields(w, n);
    w.o.push_back('}');
}

void put(Out& w, const PendingWork& p) {
    w.o.push_back('{');
    Fields f(w);
    f.field("key", p.key);
    f.field("cwd", p.cwd);
    f.field("branch", p.branch);
    f.field("tool", p.tool);
    f.field("first_ts", p.first_ts);
    f.field("last_ts", p.last_ts);
    f.field("session_prompts", p.session_prompts);
    f.field("asks", p.asks);
    f.field("commits", p.commits);
    f.field("last_seen_at", p.last_seen_at);
    f.field("next_check_at", p.next_check_at);
    f.field("origin", p.origin);
    f.field("branch_key", p.branch_key);
    w.o.push_back('}');
}

void put(Out& w, const StoreFile& file) {
    w.o.push_back('{');
    Fields f(w);
    f.field("notes", file.notes);
    f.field("seen", file.seen);
    f.field("prompted", file.prompted);
    f.field("pending", file.pending);
    f.field("skipped", file.skipped);
    f.field("skipped_keys", file.skipped_keys);
    f.field("journal_seq", file.journal_seq);
    f.field("import", file.import);
    f.field("setup_text_swept", file.setup_text_swept);
    w.o.push_back('}');
}

void put(Out& w, const TickOutcome& t) {
    w.o.push_back('{');
    Fields f(w);
    f.field("ticked", t.ticked);
    f.field("hits", t.hits);
    f.field("needs_eye", t.needs_eye);
    f.field("clipped", t.clipped);
    w.o.push_back('}');
}

void put(Out& w, const Refusal& r) {
    w.o.push_back('{');
    Fields f(w);
    f.field("id", r.id);
    f.field("reason", r.reason);
    f.field("hits", r.hits);
    w.o.push_back('}');
}

void put(Out& w, const ConfirmOutcome& c) {
    w.o.push_back('{');
    Fields f(w);
    f.field("confirmed", c.confirmed);
    f.field("refused", c.refused);
    w.o.push_back('}');
}

void put(Out& w, const UploadItem& u) {
    w.o.push_back('{');
    Fields f(w);
    f.field("hash", u.hash);
    f.field("source", u.source);
    f.field("title", u.title);
    f.field("body", u.body);
    f.field("occurred_at", u.occurred_at);
    f.field("redaction_summary", u.redaction_summary);
    f.field("previewed_at", u.previewed_at);
    if (u.written_by) f.field("written_by", *u.written_by);
    if (u.sections) f.field("sections", *u.sections);
    w.o.push_back('}');
}

void put(Out& w, const UploadPayload& p) {
    w.o.push_back('{');
    Fields f(w);
    f.field("notes", p.notes);
    f.field("refused", p.refused);
    w.o.push_back('}');
}

const char kBadUtf8[] = "a text in the notes is not valid UTF-8";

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
    if (!w.ok) return std::unexpected(std::string(kBadUtf8));
    return s;
}

}  // namespace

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

std::expected<void, std::string> write_note_pairs(std::string& out, const WorkNote& note) {
    std::string s;
    s.reserve(size_hint(note));
    Out w{s};
    put_note_fields(w, note);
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
    out.push_back('"');
    std::size_t run = 0;  // start of the pending run of bytes copied as they are
    std::size_t i = 0;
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
                    char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    out.append(esc, 6);
                }
            }
            run = ++i;
            continue;
        }
        // Multi-byte sequence: well-formed per the Unicode table of UTF-8.
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return std::unexpected(std::string(kBadUtf8));
        }
        if (i + len > n) return std::unexpected(std::string(kBadUtf8));
        if (p[i + 1] < lo || p[i + 1] > hi) return std::unexpected(std::string(kBadUtf8));
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return std::unexpected(std::string(kBadUtf8));
        i += len;
    }
    flush(n);
    out.push_back('"');
    return {};
}

}  // namespace tolm::work_notes::store
