/*
 * Pulls one JSON row through a streaming reader and builds a small object from the keys the
 * caller's Keeps names. Each step consumes its whole value from the shared reader, kept or not, so
 * the step above finds the next key in place. Parts are gathered first and judged afterwards,
 * because a part's type may come after its text. Nested steps do not report a failed read; row()
 * asks for it after each key and once more at the end.
 */
#include "work_notes/row_skim.h"

#include <algorithm>
#include <string>

#include "story/member_prompts.h"

namespace tolm::work_notes::row_skim {

namespace {

using nlohmann::json;
using Kind = chat_export::JsonPull::Kind;

// Each text part kept is charged this beside its text, so a list of
// countless tiny parts costs no more than the budget.
constexpr std::size_t kPartCharge = 32;

bool named(std::vector<std::string_view> keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Serves a single row, as the text allowance is not refilled. It holds the reader and the Keeps by
// reference, so both must outlive it.
class Skim {
  public:
    Skim(chat_export::JsonPull& j, const Keeps& keeps)
        : j_(j), keeps_(keeps), text_left_(keeps.text_bytes) {}

    std::optional<json> row() {
        if (j_.peek() != Kind::Object) {
            // Read through even though it is not kept, so that a broken value or a second one
            // behind it gives none instead of null.
            j_.skip();
            if (j_.failed() || !j_.at_end()) return std::nullopt;
            return json(nullptr);
        }
        j_.begin_object();
        json out = json::object();
        std::string key;
        while (j_.next_key(key)) {
            // The caller's keys are tried first, so "content" or "message" listed there would be
            // kept as a scalar. A repeated key replaces its earlier value.
            if (named(keeps_.row, key))
                out[key] = scalar();
            else if (key == "message" || key == "payload")
                out[key] = message();
            else if (key == "content")
                out[key] = content();
            else
                j_.skip();
            if (j_.failed()) return std::nullopt;
        }
        // The loop also ends on a failed read, and a row cut short must not pass for a complete
        // one.
        if (j_.failed() || !j_.at_end()) return std::nullopt;
        return out;
    }

  private:
    // Strings and booleans as they are; anything else only shows it is there.
    json scalar() {
        switch (j_.peek()) {
            case Kind::String: {
                std::string s;
                j_.string(s);
                return s;
            }
            case Kind::True:
                j_.literal();
                return true;
            case Kind::False:
                j_.literal();
                return false;
            // Numbers, null, arrays and objects end up here: the key stays in the result with
            // null, and the value is skipped without being stored.
            default:
                j_.skip();
                return nullptr;
        }
    }

    json message() {
        // A message that is a plain string is kept as that string.
        if (j_.peek() != Kind::Object) return scalar();
        j_.begin_object();
        json out = json::object();
        std::string key;
        while (j_.next_key(key)) {
            if (named(keeps_.message, key))
                out[key] = scalar();
            else if (key == "content")
                out[key] = content();
            else if (key == "source" && keeps_.source)
                out[key] = source();
            else
                j_.skip();
        }
        return out;
    }

    // Of an object only whether it names a subagent.
    json source() {
        if (j_.peek() != Kind::Object) return scalar();
        j_.begin_object();
        json out = json::object();
        std::string key;
        while (j_.next_key(key)) {
            // Sets the key alone; the skip that follows passes over its value like that of other
            // keys.
            if (key == "subagent") out[key] = nullptr;
            j_.skip();
        }
        return out;
    }

    json content() {
        // Content may be one plain string, which is kept whole and not charged to text_left_.
        if (j_.peek() != Kind::Array) return scalar();
        j_.begin_array();
        json out = json::array();
        bool tool_kept = false;
        while (j_.next_element()) {
            if (j_.peek() != Kind::Object) {
                j_.skip();
                continue;
            }
            json part = content_part();
            if (keeps_.parts == Keeps::Parts::FirstMemberText) {
                // member_text takes a content list, so the part is wrapped in one. After the first
                // hit the loop goes on, since the reader must still reach the end of the array.
                if (out.empty() && member_prompts::member_text(json::array({part})))
                    out.push_back(std::move(part));
                continue;
            }
            const auto type = part.find("type");
            if (type == part.end() || !type->is_string()) continue;
            if ((*type == "text" || *type == "input_text" || *type == "output_text") &&
                part.contains("text") && part["text"].is_string()) {
                const std::size_t cost =
                    part["text"].get_ref<const std::string&>().size() + kPartCharge;
                // Passes over this part but goes on, as a shorter one may still fit. With 100
                // bytes left, a 60-byte text costs 92 and leaves 8, too little for even an empty
                // text at 32.
                if (cost > text_left_) continue;
                text_left_ -= cost;
                // content_part collects text and input whatever the type is, so the one that does
                // not belong is removed here and in the tool branch.
                part.erase("input");
                out.push_back(std::move(part));
            } else if (*type == "tool_use" && !tool_kept && part.contains("input") &&
                       !part["input"].empty()) {
                // Set only for a call that named a file; one whose input came out empty leaves the
                // place to a later call.
                tool_kept = true;
                part.erase("text");
                out.push_back(std::move(part));
            }
        }
        return out;
    }

    // A part's type and text, and, when tool calls are kept, of its input
    // object the file it names.
    json content_part() {
        j_.begin_object();
        json out = json::object();
        std::string key;
        while (j_.next_key(key)) {
            if (key == "type" || key == "text") {
                out[key] = scalar();
            } else if (key == "input" && keeps_.parts == Keeps::Parts::TextsAndFirstTool) {
                // A repeated "input" replaces the earlier one, even when the new value is no
                // object and leaves the part without input.
                out.erase("input");
                if (j_.peek() != Kind::Object) {
                    j_.skip();
                    continue;
                }
                j_.begin_object();
                json input = json::object();
                std::string name;
                while (j_.next_key(name)) {
                    if (name == "file_path" || name == "path" || name == "notebook_path") {
                        // The last value of a repeated name counts: a string replaces the earlier
                        // one, anything else removes it.
                        auto v = scalar();
                        if (v.is_string())
                            input[name] = std::move(v);
                        else
                            input.erase(name);
                    } else {
                        j_.skip();
                    }
                }
                out["input"] = std::move(input);
            } else {
                j_.skip();
            }
        }
        return out;
    }

    chat_export::JsonPull& j_;
    const Keeps& keeps_;
    // Bytes still free for text parts, shared by the content lists of the row and of its message.
    std::size_t text_left_;
};

}  // namespace

std::optional<json> skim(chat_export::JsonPull& j, const Keeps& keeps) {
    return Skim(j, keeps).row();
}

}  // namespace tolm::work_notes::row_skim
