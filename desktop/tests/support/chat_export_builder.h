#pragma once
// Chat-export archives built at run time, shared by the chat-export suites
// and the benchmark: libzip-written archives, the generated conversation
// texts (ordinary Claude and ChatGPT exports, and the hostile entries of the
// bounded-memory test), a SAX handler that accepts everything, and the peak
// resident memory of this process.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "chat_export/entry_reader.h"

namespace chat_export_builder {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// Writes `files` in order with libzip; `method` is ZIP_CM_STORE or
// ZIP_CM_DEFLATE. False when libzip refused.
inline bool write_zip(const fs::path& where, const Files& files, int method = ZIP_CM_DEFLATE) {
    int err = 0;
    zip_t* za = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (za == nullptr) return false;
    for (const auto& [name, data] : files) {
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            zip_source_free(src);
            zip_discard(za);
            return false;
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), method,
                                 method == ZIP_CM_STORE ? 0 : 6);
    }
    return zip_close(za) == 0;
}

// Hands out its bytes in chunks of a given size.
class MemorySource : public tolm::chat_export::ByteSource {
  public:
    MemorySource(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
    tolm::chat_export::ReadResult read(char* buf, std::size_t n) override {
        std::size_t k = std::min({n, chunk_, bytes_.size() - at_});
        std::memcpy(buf, bytes_.data() + at_, k);
        at_ += k;
        return k;
    }

  private:
    std::string bytes_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

// Accepts every event: the reading itself is what is measured.
struct NoOpSax : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

// The high-water mark of resident memory of this program image, in KiB.
inline long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

inline std::string letters(std::size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::string s(n, 'a');
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

// ---- Hostile conversations.json texts of about `bytes` bytes ----

// One message whose text is a single huge string.
inline std::string one_string(std::size_t bytes) {
    return R"([{"uuid":"s","created_at":5,"chat_messages":[{"sender":"human","text":")" +
           letters(bytes) + "\"}]}]";
}

// One number in a member the readers skip.
inline std::string one_number(std::size_t bytes) {
    return R"([{"uuid":"n","extra":)" + std::string(bytes, '7') + "}]";
}

// Empty objects in a member the readers skip.
inline std::string empty_objects(std::size_t bytes) {
    std::string s = R"([{"uuid":"o","extra":[)";
    while (s.size() < bytes) s += "{},";
    return s + "{}]}]";
}

// ChatGPT conversations of 400 mapping nodes, each with a message text of
// the longest string the reader keeps whole.
inline std::string maximal_nodes(std::size_t bytes) {
    const std::string text = letters(47'000);
    std::string s = "[";
    int conv = 0;
    while (s.size() < bytes) {
        if (conv) s += ",";
        s += R"({"id":"g)" + std::to_string(conv) + R"(","create_time":5,"mapping":{)";
        for (int n = 0; n < 400; ++n) {
            if (n) s += ",";
            const std::string id = "n" + std::to_string(n) + letters(3'000, n);
            s += "\"" + id + R"(":{"parent":"p","message":{"author":{"role":"user"},)" +
                 R"("content":{"content_type":"text","parts":[")" + text + "\"]}}}";
        }
        s += "}}";
        ++conv;
    }
    return s + "]";
}

// ---- Ordinary exports of about `bytes` bytes of conversations.json ----

inline const std::vector<std::string>& words() {
    static const std::vector<std::string> w = {
        "the",   "build",  "fails",    "when", "cache", "is",    "cold",  "we",    "added", "a",
        "retry", "to",     "queue",    "and",  "tests", "pass",  "now",   "could", "you",   "check",
        "logs",  "deploy", "rollback", "user", "data",  "table", "index", "slow"};
    return w;
}

inline std::string sentence(std::mt19937& rng) {
    std::string s;
    const int n = 40 + static_cast<int>(rng() % 200);
    for (int w = 0; w < n; ++w) {
        if (w) s += ' ';
        s += words()[rng() % words().size()];
    }
    return s;
}

// Claude's shape: conversations of 20 messages under chat_messages.
inline std::string claude_text(std::size_t bytes) {
    std::mt19937 rng(42);
    std::string s = "[";
    int conv = 0;
    while (s.size() < bytes) {
        if (conv) s += ",";
        s += "{\"uuid\":\"c" + std::to_string(conv) + "\",\"name\":\"Chat " + std::to_string(conv) +
             "\",\"created_at\":\"2025-01-02T03:04:05Z\",\"chat_messages\":[";
        for (int m = 0; m < 20; ++m) {
            if (m) s += ",";
            s += "{\"uuid\":\"m" + std::to_string(m) + "\",\"sender\":\"" +
                 (m % 2 ? "assistant" : "human") + "\",\"text\":\"" + sentence(rng) + "\"}";
        }
        s += "]}";
        ++conv;
    }
    return s + "]";
}

// ChatGPT's shape: a chain of 20 mapping nodes ending at current_node.
inline std::string chatgpt_text(std::size_t bytes) {
    std::mt19937 rng(43);
    std::string s = "[";
    int conv = 0;
    while (s.size() < bytes) {
        if (conv) s += ",";
        s += "{\"id\":\"g" + std::to_string(conv) + "\",\"title\":\"Chat " + std::to_string(conv) +
             "\",\"create_time\":1735787045.25,\"current_node\":\"n19\",\"mapping\":{";
        for (int m = 0; m < 20; ++m) {
            if (m) s += ",";
            s += "\"n" + std::to_string(m) + "\":{\"id\":\"n" + std::to_string(m) + "\"";
            if (m) s += ",\"parent\":\"n" + std::to_string(m - 1) + "\"";
            s += ",\"message\":{\"author\":{\"role\":\"" +
                 std::string(m % 2 ? "assistant" : "user") +
                 "\"},\"create_time\":" + std::to_string(1735787045 + m) +
                 ",\"content\":{\"content_type\":\"text\",\"parts\":[\"" + sentence(rng) + "\"]}}}";
        }
        s += "}}";
        ++conv;
    }
    return s + "]";
}

}  // namespace chat_export_builder
