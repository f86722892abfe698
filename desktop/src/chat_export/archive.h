#pragma once
// Opening a chat export (.zip) from the Claude web app or ChatGPT: the file
// is untrusted, so its size, central directory, entry count and names are
// checked on the raw bytes before the ZIP library builds anything from it,
// and entries are only ever streamed through the budgeted reader.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_export/entry_reader.h"
#include "platform/zip_reader.h"

namespace tolm::chat_export {

namespace fs = std::filesystem;

enum class Vendor { Claude, ChatGpt };
std::string_view to_string(Vendor v);  // "claude", "chatgpt"

struct ExportError {
    enum class Kind {
        NotAnExport,
        CouldNotRead,
        TooBig,
        OverBudget,
        TooManyFiles,
        OutsidePath,
        Encrypted,
        OpenFailed
    };
    Kind kind = Kind::NotAnExport;
    std::string format;            // CouldNotRead
    std::optional<Vendor> vendor;  // CouldNotRead

    std::string message() const;
    bool operator==(const ExportError&) const = default;
};

inline constexpr std::uint64_t kMaxFile = 2ull << 30;
inline constexpr std::uint64_t kTail = 65'557;
inline constexpr std::uint64_t kMaxDirectory = 64ull << 20;
inline constexpr std::uint64_t kMaxEntries = 200'000;
inline constexpr std::uint64_t kArchiveBudget = 4ull << 30;

// A regular file opened read-only without blocking, and its length.
struct OpenedFile {
    int fd = -1;
    std::uint64_t length = 0;
    OpenedFile() = default;
    OpenedFile(OpenedFile&& o) noexcept : fd(std::exchange(o.fd, -1)), length(o.length) {}
    OpenedFile& operator=(OpenedFile&&) = delete;
    ~OpenedFile();
};
std::expected<OpenedFile, ExportError> open_file(const fs::path& path);

// The entries as the raw central directory lists them.
struct Directory {
    std::vector<std::string> names;  // raw bytes, NULs included
};
std::expected<Directory, ExportError> check_directory(int fd, std::uint64_t length);

// Whether entry `name` is the wanted file at the top or inside one folder;
// its folder depth when it is.
std::optional<int> ours(std::string_view name, std::string_view file);

struct ExportProject {
    std::string id;
    std::string name;
    bool operator==(const ExportProject&) const = default;
};

class Archive {
  public:
    std::uint64_t conversations_entry = 0;
    std::optional<std::uint64_t> projects_entry;
    std::optional<Vendor> guess;
    std::shared_ptr<std::uint64_t> unpack_left = std::make_shared<std::uint64_t>(kArchiveBudget);
    // Set when the ZIP reader failed on an entry's bytes (a missing local
    // header, a bad checksum, a size that does not match): whatever the JSON
    // reader made of what came before, the archive is damaged.
    std::shared_ptr<bool> damaged = std::make_shared<bool>(false);

    // A Budget over the entry; `tripped` is set when it goes over budget.
    std::expected<Budget, ExportError> entry(std::uint64_t index, std::shared_ptr<bool> tripped,
                                             std::function<void(Progress)> progress = {});

    std::unique_ptr<platform::zip::Archive> zip;
};

std::expected<Archive, ExportError> open_archive(const OpenedFile& file);

std::expected<std::vector<ExportProject>, ExportError> read_projects(Archive& archive);

std::string format_of(Vendor vendor, bool has_projects);
std::string seen_shape(const std::optional<std::vector<std::string>>& keys);

}  // namespace tolm::chat_export
