#include "work_notes/signals.h"

#include <sys/stat.h>

#include <algorithm>

#include "story/story_text.h"
#include "work_notes/keys.h"

namespace tolm::signals {

namespace fs = std::filesystem;

namespace {
constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxEntries = 49'999;
}  // namespace

void walk_jsonl(const fs::path& folder, int depth, std::size_t& counter,
                std::vector<std::pair<std::int64_t, fs::path>>& out) {
    if (depth > kMaxDepth || counter > kMaxEntries) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        if (++counter > kMaxEntries) return;
        const fs::path& p = it->path();
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            if (p.extension() == ".jsonl") out.emplace_back(st.st_mtim.tv_sec, p);
        } else if (S_ISDIR(st.st_mode)) {
            auto name = p.filename().native();
            if (name == "subagents" || name == "tool-results" || name == "memory") continue;
            walk_jsonl(p, depth + 1, counter, out);
            if (counter > kMaxEntries) return;
        }
    }
}

std::vector<std::pair<std::int64_t, fs::path>> recent_jsonl_timed(const fs::path& root,
                                                                  std::int64_t since,
                                                                  std::size_t limit) {
    std::vector<std::pair<std::int64_t, fs::path>> all;
    std::size_t counter = 0;
    walk_jsonl(root, 0, counter, all);
    std::erase_if(all, [since](const auto& e) { return e.first < since; });
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (all.size() > limit) all.resize(limit);
    return all;
}

JsonlBetween jsonl_between(const fs::path& root, std::int64_t from, std::int64_t to,
                           std::size_t limit) {
    JsonlBetween out;
    std::size_t counter = 0;
    walk_jsonl(root, 0, counter, out.files);
    out.truncated = counter > kMaxEntries;
    std::erase_if(out.files, [&](const auto& e) { return e.first < from || e.first > to; });
    std::stable_sort(out.files.begin(), out.files.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (out.files.size() > limit) {
        out.files.resize(limit);
        out.truncated = true;
    }
    return out;
}

bool automated_session(const nlohmann::json& row) {
    if (!row.is_object()) return false;
    auto type = row.find("type");
    if (type == row.end() || *type != "session_meta") return false;
    auto payload = row.find("payload");
    if (payload == row.end() || !payload->is_object()) return false;
    auto originator = payload->find("originator");
    if (originator != payload->end() && *originator == "codex_exec") return true;
    auto source = payload->find("source");
    if (source == payload->end()) return false;
    if (*source == "exec") return true;
    return source->is_object() && source->contains("subagent");
}

std::optional<std::string> extract_text(const nlohmann::json& content) {
    if (content.is_string()) return content.get<std::string>();
    if (!content.is_array()) return std::nullopt;
    std::string out;
    bool any = false;
    for (const auto& part : content) {
        if (!part.is_object()) continue;
        auto type = part.find("type");
        auto text = part.find("text");
        if (type == part.end() || text == part.end() || !text->is_string()) continue;
        if (*type != "text" && *type != "output_text" && *type != "input_text") continue;
        if (any) out += ' ';
        out += text->get_ref<const std::string&>();
        any = true;
    }
    if (!any) return std::nullopt;
    return out;
}

std::optional<std::string> git_config_email(const fs::path& folder) {
    work_notes::keys::Git git;
    return work_notes::keys::git_config_email(git, folder);
}

}  // namespace tolm::signals
