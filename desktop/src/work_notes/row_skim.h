#pragma once
// A transcript row read as it streams by, keeping only what its reader
// names: no tree of the whole row is built, so a hostile line costs no more
// than the reader's chunk and the texts it keeps. The work-note transcript
// reader and the session-signal reader each keep their own part of a row.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "chat_export/json_reader.h"

namespace tolm::work_notes::row_skim {

struct Keeps {
    // Keys of the row kept as strings or booleans (any other value as null).
    std::vector<std::string_view> row;
    // The same of the row's "message" or "payload" object.
    std::vector<std::string_view> message;
    // The message's "source", only as whether it names a subagent.
    bool source = false;
    enum class Parts {
        // Of a list of content parts, the first that holds the member's words.
        FirstMemberText,
        // Every text part while their texts fit in `text_bytes`, and the
        // first tool call with the file it names.
        TextsAndFirstTool,
    };
    Parts parts = Parts::FirstMemberText;
    std::size_t text_bytes = 0;
};

// The row as an object of what `keeps` names; null when the value is no
// object; none when the reading failed or more than one value stands.
std::optional<nlohmann::json> skim(chat_export::JsonPull& j, const Keeps& keeps);

}  // namespace tolm::work_notes::row_skim
