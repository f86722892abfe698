#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "hook.h"
#include "story/member_prompts.h"

namespace tolm::mcp {

namespace {

constexpr std::size_t kBufferBytes = 65536;
constexpr std::size_t kReadLimit = 16777216;
constexpr std::size_t kHeadBytes = 1024;
constexpr std::size_t kMaxLineBytes = 4194304;
constexpr int kEnough = 3;

bool value_follows(std::string_view head, std::size_t at) {
    if (at < head.size() && head[at] == ' ') ++at;
    std::string_view rest = head.substr(std::min(at, head.size()));
    return rest.starts_with("\"user\"") || rest.starts_with("\"human\"");
}

}  // namespace

bool row_may_be_member(std::string_view bytes) {
    std::string_view head = bytes.substr(0, std::min(bytes.size(), kHeadBytes));
    for (std::string_view key : {std::string_view("\"type\":"), std::string_view("\"role\":")}) {
        for (std::size_t pos = head.find(key); pos != std::string_view::npos;
             pos = head.find(key, pos + 1))
            if (value_follows(head, pos + key.size())) return true;
    }
    return false;
}

std::optional<int> count_member_prompts(const std::filesystem::path& transcript) {
    int fd = ::open(transcript.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string buf(kBufferBytes, '\0');
    std::size_t total = 0;  // bytes taken from the file so far
    std::size_t avail = 0, pos = 0;
    bool eof = false;
    bool failed = false;
    // Fills the buffer when it is used up; false at the end of the readable part.
    auto fill = [&]() {
        if (pos < avail) return true;
        if (eof) return false;
        std::size_t want = std::min(kBufferBytes, kReadLimit - total);
        if (want == 0) {
            eof = true;
            return false;
        }
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = true;
                eof = true;
                return false;
            }
            if (n == 0) {
                eof = true;
                return false;
            }
            avail = static_cast<std::size_t>(n);
            pos = 0;
            total += avail;
            return true;
        }
    };
    int count = 0;
    std::string line;
    for (;;) {
        line.clear();
        bool ended = false;  // the line's line feed was seen
        // Collect up to the head's size or the line feed.
        while (line.size() < kHeadBytes && fill()) {
            std::size_t take = std::min(avail - pos, kHeadBytes - line.size());
            std::string_view chunk(buf.data() + pos, take);
            std::size_t nl = chunk.find('\n');
            if (nl != std::string_view::npos) {
                line.append(chunk.substr(0, nl));
                pos += nl + 1;
                ended = true;
                break;
            }
            line.append(chunk);
            pos += take;
        }
        if (failed) break;
        // The head is full but the line feed may be the very next byte.
        if (!ended && line.size() == kHeadBytes && fill() && buf[pos] == '\n') {
            ++pos;
            ended = true;
        }
        if (failed) break;
        if (!ended && (eof && pos >= avail)) break;  // a last line without a line feed never counts
        bool may = row_may_be_member(line);
        bool skip = !may;
        if (!ended) {
            // Read on to the line feed, keeping the bytes only when the line is worth parsing.
            bool too_long = false;
            while (!ended && fill()) {
                std::string_view chunk(buf.data() + pos, avail - pos);
                std::size_t nl = chunk.find('\n');
                std::string_view part = chunk.substr(0, nl);
                if (!skip && !too_long) {
                    if (line.size() + part.size() > kMaxLineBytes) {
                        too_long = true;
                        line.clear();
                    } else {
                        line.append(part);
                    }
                }
                if (nl != std::string_view::npos) {
                    pos += nl + 1;
                    ended = true;
                } else {
                    pos = avail;
                }
            }
            if (failed) break;
            if (!ended) break;  // cut by the end or by the read limit
            if (too_long) skip = true;
        }
        if (skip) continue;
        auto row = nlohmann::json::parse(line, nullptr, false);
        if (row.is_discarded()) continue;
        if (member_prompts::member_prompt_row(row)) {
            if (++count >= kEnough) break;
        }
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return count;
}

}  // namespace tolm::mcp
