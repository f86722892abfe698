#pragma once
// The two readings of a picked chat export: the quick look (`inspect`),
// which names the app, the format and the Projects from the start of the
// file, and the scan, which reads every conversation into cards.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chat_export/archive.h"
#include "chat_export/conversations.h"
#include "platform/app.h"

namespace tolm::chat_export {

struct ExportScan : ScanCounts {
    std::string format;
    std::vector<ChatCard> cards;  // newest first
    Vendor vendor = Vendor::Claude;
};

// Reads the export at `path` into at most min(room, 150) cards, newest
// first, asking `is_known` about each card id and handing `progress` a
// report after every 4 MiB of conversations.json.
std::expected<ExportScan, ExportError> scan(const fs::path& path, const ScanFilter& filter,
                                            std::size_t room,
                                            std::function<bool(const std::string&)> is_known,
                                            std::function<void(Progress)> progress = {});

// What the quick look found.
struct ExportInfo {
    Vendor vendor = Vendor::Claude;
    std::string format;
    std::vector<ExportProject> projects;
    bool projects_linked = false;

    platform::Json to_json() const;
    bool operator==(const ExportInfo&) const = default;
};

// Opens the export at `path`, checks it, reads projects.json and peeks at
// the first 25 conversations without their messages.
std::expected<ExportInfo, ExportError> inspect(const fs::path& path);
// The same on a file already open.
std::expected<ExportInfo, ExportError> inspect_reader(const OpenedFile& file);

}  // namespace tolm::chat_export
