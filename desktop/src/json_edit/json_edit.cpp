/*
 * Edits JSON text by splicing bytes, so spacing, order and number formats outside the touched
 * entries stay as written. Each edit first parses the text and requires an object at the root,
 * then uses a small scanner to turn a path into byte offsets and cuts or inserts there. The same
 * change is made to the parsed document, and the new text is returned only if it parses to an
 * equal value. The scanner does no full validation of its own, so the parse has to come first. No
 * state is shared between calls; input is taken as a view and failure comes back as an EditError.
 */
#include "json_edit/json_edit.h"

#include <charconv>

#include "base/text.h"

namespace tolm::json_edit {

namespace {

using Pos = std::size_t;

// Half-open byte range: start is the first byte of the entry, end the byte after its last one.
// Commas and surrounding space are outside it.
struct Span {
    Pos start = 0;
    Pos end = 0;
};

// Offsets point into the text that was scanned, so they are stale once that text is spliced. For
// an array element the key stays empty and key_start equals value_start.
struct Member {
    std::string key;
    Pos key_start = 0;
    Pos value_start = 0;
    Pos value_end = 0;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns t.size() when nothing but white space is left, so the result must be checked before it
// is used as an index.
Pos skip_ws(std::string_view t, Pos p) {
    while (p < t.size() && is_ws(t[p])) ++p;
    return p;
}

// Position just after the closing quote of the string opening at p.
std::optional<Pos> string_end(std::string_view t, Pos p) {
    for (Pos i = p + 1; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    return std::nullopt;
}

// Position just after the value that starts at p, or nothing if the text ends first. Brackets are
// only counted, not matched by kind; the full parse made beforehand is what rules out mismatched
// ones.
std::optional<Pos> value_end(std::string_view t, Pos p) {
    if (p >= t.size()) return std::nullopt;
    char c = t[p];
    if (c == '"') return string_end(t, p);
    if (c == '[' || c == '{') {
        int depth = 0;
        for (Pos i = p; i < t.size(); ++i) {
            char b = t[i];
            // Strings inside a container are jumped over whole, or a bracket in one would upset
            // the depth. The index goes to the closing quote, and the loop's own step then moves
            // past it.
            if (b == '"') {
                auto e = string_end(t, i);
                if (!e) return std::nullopt;
                i = *e - 1;
            } else if (b == '[' || b == '{') {
                ++depth;
            } else if (b == ']' || b == '}') {
                // For "[[1],2]" the bracket at offset 3 takes the depth from 2 to 1, and the one
                // at offset 6 finds depth 1, so the result is 7.
                if (depth == 1) return i + 1;
                --depth;
            }
        }
        return std::nullopt;
    }
    // A number, true, false or null runs up to the next delimiter. An empty run means there is no
    // value here, which is how the trailing comma in "[1,]" is turned down.
    Pos i = p;
    while (i < t.size() && !is_ws(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
    if (i == p) return std::nullopt;
    return i;
}

// The entries of the container at p: members for an object, element spans
// for an array. Keys are decoded only for objects.
template <bool kObject>
std::optional<std::vector<Member>> entries(std::string_view t, Pos p) {
    const char open = kObject ? '{' : '[';
    const char close = kObject ? '}' : ']';
    if (p >= t.size() || t[p] != open) return std::nullopt;
    std::vector<Member> out;
    Pos i = skip_ws(t, p + 1);
    if (i >= t.size()) return std::nullopt;
    // An empty container gives an empty list, which callers tell apart from the missing result
    // that means wrong kind or unreadable text.
    if (t[i] == close) return out;
    for (;;) {
        Member m;
        if constexpr (kObject) {
            if (i >= t.size() || t[i] != '"') return std::nullopt;
            auto ke = string_end(t, i);
            if (!ke) return std::nullopt;
            try {
                auto k = Json::parse(t.substr(i, *ke - i));
                if (!k.is_string()) return std::nullopt;
                m.key = k.get<std::string>();
            } catch (const std::exception&) {
                return std::nullopt;
            }
            m.key_start = i;
            i = skip_ws(t, *ke);
            if (i >= t.size() || t[i] != ':') return std::nullopt;
            i = skip_ws(t, i + 1);
        } else {
            m.key_start = i;
        }
        auto ve = value_end(t, i);
        if (!ve) return std::nullopt;
        m.value_start = i;
        m.value_end = *ve;
        out.push_back(std::move(m));
        i = skip_ws(t, *ve);
        if (i >= t.size()) return std::nullopt;
        if (t[i] == ',') {
            i = skip_ws(t, i + 1);
            continue;
        }
        if (t[i] == close) return out;
        return std::nullopt;
    }
}

// Gives nothing when the value at p is not an object; callers use that as their type check.
std::optional<std::vector<Member>> members(std::string_view t, Pos p) {
    return entries<true>(t, p);
}

// Entry spans of the container at p, whichever kind it is.
std::optional<std::vector<Span>> entry_spans(std::string_view t, Pos p) {
    if (p >= t.size()) return std::nullopt;
    std::optional<std::vector<Member>> found;
    if (t[p] == '{')
        found = entries<true>(t, p);
    else if (t[p] == '[')
        found = entries<false>(t, p);
    if (!found) return std::nullopt;
    std::vector<Span> spans;
    for (const auto& m : *found) spans.push_back({m.key_start, m.value_end});
    return spans;
}

// An array index: unsigned decimal, an optional leading "+".
std::optional<std::size_t> parse_index(std::string_view seg) {
    if (!seg.empty() && seg[0] == '+') seg.remove_prefix(1);
    if (seg.empty()) return std::nullopt;
    for (char c : seg)
        if (c < '0' || c > '9') return std::nullopt;
    std::size_t v = 0;
    // A number too large for size_t comes back as an error and so counts as no index. Leading
    // zeros are accepted: "+07" gives 7.
    auto [ptr, ec] = std::from_chars(seg.data(), seg.data() + seg.size(), v);
    if (ec != std::errc() || ptr != seg.data() + seg.size()) return std::nullopt;
    return v;
}

// Offset of the value reached by the first n segments; n = 0 gives the root. In {"a":[10,20]} the
// path "a", "1" goes from offset 0 to the array at 5 and then to 9. This must resolve paths as
// node_at does on the parsed document, since edits use the two side by side.
std::optional<Pos> find(std::string_view t, const Path& path, std::size_t n) {
    Pos p = skip_ws(t, 0);
    if (p >= t.size()) return std::nullopt;
    for (std::size_t s = 0; s < n; ++s) {
        if (t[p] == '[') {
            auto idx = parse_index(path[s]);
            auto els = entries<false>(t, p);
            if (!idx || !els || *idx >= els->size()) return std::nullopt;
            p = (*els)[*idx].value_start;
        } else {
            auto ms = members(t, p);
            if (!ms || ms->empty()) return std::nullopt;
            bool hit = false;
            for (const auto& m : *ms) {
                // The first of several equal keys is taken. Should the parser accept such text,
                // removing that one leaves a later one behind, the expected document has none, and
                // the final comparison refuses the edit.
                if (m.key == path[s]) {
                    p = m.value_start;
                    hit = true;
                    break;
                }
            }
            if (!hit) return std::nullopt;
        }
    }
    return p;
}

std::optional<Pos> find(std::string_view t, const Path& path) { return find(t, path, path.size()); }

// Null when a segment is missing, an index is out of range or a scalar comes before the path ends;
// n = 0 gives the document itself. The pointer refers into doc, so changing the tree around it can
// invalidate it.
template <class J>
J* node_at(J& doc, const Path& path, std::size_t n) {
    J* cur = &doc;
    for (std::size_t s = 0; s < n; ++s) {
        if (cur->is_array()) {
            auto idx = parse_index(path[s]);
            if (!idx || *idx >= cur->size()) return nullptr;
            cur = &(*cur)[*idx];
        } else if (cur->is_object()) {
            auto it = cur->find(path[s]);
            if (it == cur->end()) return nullptr;
            cur = &*it;
        } else {
            return nullptr;
        }
    }
    return cur;
}

std::optional<std::string> insert_first(std::string_view t, Pos p, std::string_view entry) {
    auto spans = entry_spans(t, p);
    if (!spans) return std::nullopt;
    std::string out;
    if (spans->empty()) {
        out.append(t.substr(0, p + 1)).append(entry).append(t.substr(p + 1));
        return out;
    }
    Pos f = (*spans)[0].start;
    // The space between the opening bracket and the old first entry is repeated after the new
    // comma, so both entries get the same indentation. Inserting "b": 2 into { "a": 1} gives {
    // "b": 2, "a": 1}.
    std::string_view w = t.substr(p + 1, f - (p + 1));
    out.append(t.substr(0, f)).append(entry).append(",").append(w).append(t.substr(f));
    return out;
}

std::optional<std::string> remove_entry(std::string_view t, Pos p, std::size_t n) {
    auto spans = entry_spans(t, p);
    if (!spans || n >= spans->size()) return std::nullopt;
    Pos from, to;
    // An entry with a follower goes together with its comma and the space up to that follower:
    // "[1, 2, 3]" without index 1 is "[1, 3]". The last one takes the comma before it instead, so
    // "[1, 2]" becomes "[1]". A sole entry has no comma to take, and the space around it stays.
    if (n + 1 < spans->size()) {
        from = (*spans)[n].start;
        to = (*spans)[n + 1].start;
    } else if (n > 0) {
        from = (*spans)[n - 1].end;
        to = (*spans)[n].end;
    } else {
        from = (*spans)[n].start;
        to = (*spans)[n].end;
    }
    std::string out(t.substr(0, from));
    out.append(t.substr(to));
    return out;
}

// The text without the elements marked in `cut`, all in one pass, exactly as
// removing them one by one with remove_entry, first to last, would leave it:
// an element followed by another takes its comma and the space up to that
// one; a run of cut elements at the end goes with the comma after the last
// kept element; with none kept, the space inside the brackets stays.
std::string cut_elements(std::string_view t, const std::vector<Member>& els,
                         const std::vector<bool>& cut) {
    const std::size_t n = els.size();
    std::size_t tail = n;  // the first of the cut run that ends the array
    while (tail > 0 && cut[tail - 1]) --tail;
    std::string out;
    out.reserve(t.size());
    Pos from = 0;
    // When tail is above 0 the element at tail - 1 is kept, so a cut element in this loop has a
    // successor and els[k + 1] is in range. For "[1, 2, 3, 4]" with 1, 3 and 4 cut, tail is 2: the
    // loop copies "[" and moves to the 2, the block below copies "2" and skips to the closing
    // bracket, leaving "[2]".
    for (std::size_t k = 0; k < tail; ++k) {
        if (!cut[k]) continue;
        out.append(t.substr(from, els[k].key_start - from));
        from = els[k + 1].key_start;
    }
    if (tail < n) {
        const Pos start = tail > 0 ? els[tail - 1].value_end : els[0].key_start;
        out.append(t.substr(from, start - from));
        from = els[n - 1].value_end;
    }
    out.append(t.substr(from));
    return out;
}

std::optional<std::string> key_text(std::string_view key) {
    return compact(Json(std::string(key)));
}

// The entry that creates path[k..] as nested objects, the last one empty.
std::optional<std::string> nested_entry(const Path& path, std::size_t k) {
    std::string value = "{}";
    // Built from the inside out, and k must be below path.size(). For the path a, b, c with k = 1
    // the value grows from {} to {"c": {}}, and the result is "b": {"c": {}}.
    for (std::size_t j = path.size() - 1; j > k; --j) {
        auto q = key_text(path[j]);
        if (!q) return std::nullopt;
        value = "{" + *q + ": " + value + "}";
    }
    auto q = key_text(path[k]);
    if (!q) return std::nullopt;
    return *q + ": " + value;
}

// Returns the text along with the offset of the object at path, creating what is missing. The
// offset belongs to the returned text, not to the one passed in.
std::expected<std::pair<std::string, Pos>, EditError> ensure_object(std::string text,
                                                                    const Path& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        // Finds the shortest prefix that doesn't exist. One nested entry creates that level and
        // those below it, hence the break after a single insertion.
        if (find(text, path, i)) continue;
        auto parent = find(text, path, i - 1);
        if (!parent) return std::unexpected(EditError::Shape);
        auto entry = nested_entry(path, i - 1);
        if (!entry) return std::unexpected(EditError::Shape);
        auto inserted = insert_first(text, *parent, *entry);
        if (!inserted) return std::unexpected(EditError::Shape);
        text = std::move(*inserted);
        break;
    }
    auto p = find(text, path);
    // An existing value of another kind, such as null, is refused here rather than overwritten. An
    // entry inserted into an array also ends here, because the scanner can't read a key and colon
    // among elements.
    if (!p || text[*p] != '{') return std::unexpected(EditError::Shape);
    return std::pair{std::move(text), *p};
}

std::string prune_empty(std::string text, const Path& path) {
    // Works from the innermost level outwards, since removing a child may empty its parent. For
    // {"a":{"b":{}}} and the path a, b, the first round leaves {"a":{}} and the second {}. The
    // root is never removed, as i stops at 1.
    for (std::size_t i = path.size(); i >= 1; --i) {
        auto p = find(text, path, i);
        if (!p) continue;
        char open = text[*p];
        if (open != '[' && open != '{') return text;
        Pos q = skip_ws(text, *p + 1);
        if (q >= text.size()) return text;
        if (text[q] != (open == '[' ? ']' : '}')) return text;
        Pos parent = find(text, path, i - 1).value_or(0);
        // An empty container held by an array stays, and so do the levels above it. expect_pruned
        // stops at the same point.
        auto ms = members(text, parent);
        if (!ms) return text;
        std::optional<std::size_t> idx;
        for (std::size_t k = 0; k < ms->size(); ++k) {
            if ((*ms)[k].key == path[i - 1]) {
                idx = k;
                break;
            }
        }
        if (!idx) return text;
        auto removed = remove_entry(text, parent, *idx);
        if (!removed) return text;
        text = std::move(*removed);
    }
    return text;
}

// Repeats prune_empty on the parsed document. Both have to stop at the same level; if one is
// changed alone, checked starts refusing valid edits.
void expect_pruned(Json& doc, const Path& path) {
    for (std::size_t i = path.size(); i >= 1; --i) {
        Json* node = node_at(doc, path, i);
        if (!node || !node->is_structured() || !node->empty()) return;
        Json* parent = node_at(doc, path, i - 1);
        if (!parent || !parent->is_object()) return;
        parent->erase(path[i - 1]);
    }
}

// The last gate for each changed text. Comparing parsed values ignores spacing but catches a
// splice that hit the wrong bytes, which becomes a Check error instead of a damaged result.
Edited checked(std::string text, const Json& expected) {
    auto got = parse(text);
    if (!got || *got != expected) return std::unexpected(EditError::Check);
    return text;
}

std::expected<Json, EditError> parse_object(std::string_view text) {
    auto doc = parse(text);
    if (!doc || !doc->is_object()) return std::unexpected(EditError::Shape);
    return std::move(*doc);
}

// Walks `path` in `doc`, creating missing members; the last one as `last`.
std::expected<Json*, EditError> make_path(Json& doc, const Path& path, const Json& last) {
    Json* cur = &doc;
    for (std::size_t k = 0; k < path.size(); ++k) {
        // Only objects are walked here, so an array on the way is a Shape error even where node_at
        // would accept an index.
        if (!cur->is_object()) return std::unexpected(EditError::Shape);
        auto it = cur->find(path[k]);
        // The value in last is used only if the final member is missing. An existing one is
        // returned whatever its type, so callers check the type themselves.
        if (it == cur->end())
            it = cur->emplace(path[k], k + 1 == path.size() ? last : Json::object()).first;
        cur = &*it;
    }
    return cur;
}

}  // namespace

// Both sentences tell the member that nothing changed, so a caller must write nothing after an
// error.
std::string message(EditError error, std::string_view subject) {
    std::string s(subject);
    if (error == EditError::Shape)
        return "Your " + s + " isn't in a shape Tolm can safely change, so it was left as it is.";
    return "Tolm couldn't change your " + s + " safely, so it was left as it is.";
}

std::optional<Json> parse(std::string_view text) {
    // The library would skip a byte-order mark; a settings file holding one is
    // not plain JSON and is left alone.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    return story_text::parse_json(text, kMaxDepth + 1);
}

std::optional<std::string> compact(const Json& value) {
    // dump throws on a string that isn't valid UTF-8; callers get an empty result instead of an
    // exception.
    try {
        return value.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const Json* value_at(const Json& doc, const Path& path) { return node_at(doc, path, path.size()); }

// A path or key that doesn't exist is success with the text unchanged, while a path leading to
// something other than an object is a Shape error.
Edited remove_member(std::string_view text, const Path& path, std::string_view key, bool prune) {
    auto doc = parse_object(text);
    if (!doc) return std::unexpected(doc.error());
    auto p = find(text, path);
    if (!p) return std::string(text);
    auto ms = members(text, *p);
    if (!ms) return std::unexpected(EditError::Shape);
    std::optional<std::size_t> idx;
    for (std::size_t k = 0; k < ms->size(); ++k) {
        if ((*ms)[k].key == key) {
            idx = k;
            break;
        }
    }
    if (!idx) return std::string(text);
    auto removed = remove_entry(text, *p, *idx);
    if (!removed) return std::unexpected(EditError::Shape);
    // The expected document comes from the parse made before the splice, so it is independent of
    // the offsets it is used to check.
    Json expected = std::move(*doc);
    Json* node = node_at(expected, path, path.size());
    if (!node || !node->is_object()) return std::unexpected(EditError::Check);
    node->erase(std::string(key));
    std::string out = std::move(*removed);
    if (prune) {
        // The text and the expected document are pruned as a pair, or the comparison below would
        // fail.
        out = prune_empty(std::move(out), path);
        expect_pruned(expected, path);
    }
    return checked(std::move(out), expected);
}

// Replaces by removing and then inserting at the front, so a changed member moves to first place:
// setting b to 3 in {"a": 1, "b": 2} passes through {"a": 1} and gives {"b": 3, "a": 1}.
Edited upsert_member(std::string_view text, const Path& path, std::string_view key,
                     const Json& value) {
    auto doc = parse_object(text);
    if (!doc) return std::unexpected(doc.error());
    // An equal value already in place returns the text byte for byte, which keeps the member's
    // position and makes repeated calls harmless.
    if (const Json* node = value_at(*doc, path); node && node->is_object()) {
        auto it = node->find(std::string(key));
        if (it != node->end() && *it == value) return std::string(text);
    }
    // No pruning here: the object is about to be filled again, and dropping it would lose its
    // place among its siblings.
    auto without = remove_member(text, path, key, false);
    if (!without) return without;
    // Parsed before the text is moved into ensure_object below. It holds the document without the
    // key, the base for the expected result.
    auto base = parse_object(*without);
    if (!base) return std::unexpected(base.error());
    auto ensured = ensure_object(std::move(*without), path);
    if (!ensured) return std::unexpected(ensured.error());
    auto q = key_text(key);
    auto v = compact(value);
    if (!q || !v) return std::unexpected(EditError::Check);
    auto inserted = insert_first(ensured->first, ensured->second, *q + ": " + *v);
    if (!inserted) return std::unexpected(EditError::Shape);
    Json expected = std::move(*base);
    // Creates the same missing levels in the expected document that ensure_object created in the
    // text.
    auto obj = make_path(expected, path, Json::object());
    if (!obj) return std::unexpected(obj.error());
    if (!(*obj)->is_object()) return std::unexpected(EditError::Shape);
    (**obj)[std::string(key)] = value;
    return checked(std::move(*inserted), expected);
}

Edited remove_array_elements(std::string_view text, const Path& path, const Matcher& matcher) {
    auto doc = parse_object(text);
    if (!doc) return std::unexpected(doc.error());
    if (!find(text, path)) return std::string(text);
    Json* node = node_at(*doc, path, path.size());
    if (!node) return std::string(text);
    if (!node->is_array()) return std::unexpected(EditError::Shape);
    bool any = false;
    // The matcher runs here, on each element's own text and again when the expected array is
    // built, so it must give the same answer for equal elements.
    for (const auto& el : *node) any = any || matcher(el);
    if (!any) return std::string(text);

    auto p = find(text, path);
    if (!p) return std::unexpected(EditError::Shape);
    auto els = entries<false>(text, *p);
    if (!els) return std::unexpected(EditError::Shape);
    // Each element is judged on its own text; one that does not parse stays.
    std::vector<bool> cut(els->size());
    for (std::size_t k = 0; k < els->size(); ++k) {
        const auto& e = (*els)[k];
        auto v = parse(text.substr(e.value_start, e.value_end - e.value_start));
        cut[k] = v && matcher(*v);
    }
    std::string out = cut_elements(text, *els, cut);
    // An array left empty is dropped along with parents that become empty through it, so adding
    // and then removing an element can leave no empty shells behind.
    out = prune_empty(std::move(out), path);

    Json expected = std::move(*doc);
    Json* arr = node_at(expected, path, path.size());
    Json kept = Json::array();
    for (auto& el : *arr)
        if (!matcher(el)) kept.push_back(std::move(el));
    *arr = std::move(kept);
    expect_pruned(expected, path);
    return checked(std::move(out), expected);
}

Edited upsert_array_element(std::string_view text, const Path& path, const Json& element,
                            const Matcher& matcher) {
    // The root must be an object, so an empty path can't name an array; path.back() and end() - 1
    // below also need at least one segment.
    if (path.empty()) return std::unexpected(EditError::Shape);
    auto doc = parse_object(text);
    if (!doc) return std::unexpected(doc.error());
    if (const Json* node = value_at(*doc, path); node && node->is_array() && !node->empty()) {
        std::size_t accepted = 0;
        bool present = false;
        for (const auto& el : *node) {
            if (matcher(el)) ++accepted;
            if (el == element) present = true;
        }
        // Two accepted elements don't pass this test even if one equals the new element: both are
        // removed below and a single one is inserted.
        if (accepted == 1 && present) return std::string(text);
    }
    // With a matcher that accepts 1, putting 3 into {"h": [1, 2]} first gives {"h": [2]} and then
    // {"h": [3,2]}. The removal may prune the array and its parents, so the steps below create
    // them again where needed.
    auto without = remove_array_elements(text, path, matcher);
    if (!without) return without;
    auto base = parse_object(*without);
    if (!base) return std::unexpected(base.error());
    Path parent(path.begin(), path.end() - 1);
    auto ensured = ensure_object(std::move(*without), parent);
    if (!ensured) return std::unexpected(ensured.error());
    std::string out = std::move(ensured->first);
    if (!find(out, path)) {
        auto q = key_text(path.back());
        if (!q) return std::unexpected(EditError::Shape);
        auto inserted = insert_first(out, ensured->second, *q + ": []");
        if (!inserted) return std::unexpected(EditError::Shape);
        out = std::move(*inserted);
    }
    // Looked up again because the insertion above shifts offsets.
    auto p = find(out, path);
    if (!p || out[*p] != '[') return std::unexpected(EditError::Shape);
    auto v = compact(element);
    if (!v) return std::unexpected(EditError::Check);
    auto inserted = insert_first(out, *p, *v);
    if (!inserted) return std::unexpected(EditError::Shape);

    Json expected = std::move(*base);
    // Mirrors the steps on the text: missing parents become objects, a missing last member becomes
    // an empty array, and the element goes in first. Array order counts in the comparison, so both
    // sides must insert at the front.
    auto arr = make_path(expected, path, Json::array());
    if (!arr) return std::unexpected(arr.error());
    if (!(*arr)->is_array()) return std::unexpected(EditError::Shape);
    (*arr)->insert((*arr)->begin(), element);
    return checked(std::move(*inserted), expected);
}

}  // namespace tolm::json_edit
