// The chat-export reading road (budget, clip and our streaming JSON reader)
// against the bare baseline (libzip inflating the same entry into nlohmann's
// SAX parser with a handler that does nothing), on deflated Claude-style
// exports whose conversations.json unpacks to about 50 MB and 500 MB. Each
// measurement runs in a fresh child so its peak resident memory is its own.
// Usage: chat_export_bench [size in MB ...]   (default: 50 500)
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "chat_export/archive.h"
#include "chat_export/json_reader.h"

using namespace tolm::chat_export;
namespace fs = std::filesystem;

namespace {

struct NoOp : nlohmann::json_sax<nlohmann::json> {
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

std::string export_text(std::size_t bytes) {
    static const char* words[] = {"the",    "build",    "fails", "when",  "cache", "is",    "cold",
                                  "we",     "added",    "a",     "retry", "to",    "queue", "and",
                                  "tests",  "pass",     "now",   "could", "you",   "check", "logs",
                                  "deploy", "rollback", "user",  "data",  "table", "index", "slow"};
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
                 (m % 2 ? "assistant" : "human") + "\",\"text\":\"";
            int n = 40 + static_cast<int>(rng() % 200);
            for (int w = 0; w < n; ++w) {
                if (w) s += ' ';
                s += words[rng() % (sizeof words / sizeof *words)];
            }
            s += "\"}";
        }
        s += "]}";
        ++conv;
    }
    return s + "]";
}

void make_archive(const fs::path& where, std::size_t bytes) {
    std::string text = export_text(bytes);
    int err = 0;
    zip_t* za = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_source_t* src = zip_source_buffer(za, text.data(), text.size(), 0);
    zip_int64_t i = zip_file_add(za, "conversations.json", src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 6);
    zip_source_t* users = zip_source_buffer(za, "[]", 2, 0);
    zip_file_add(za, "users.json", users, ZIP_FL_ENC_UTF_8);
    zip_close(za);
}

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

bool reader_path(const fs::path& file) {
    auto f = open_file(file);
    auto a = open_archive(*f);
    if (!a) return false;
    auto budget = a->entry(a->conversations_entry, std::make_shared<bool>(false));
    if (!budget) return false;
    Clip clip(std::move(*budget), std::make_shared<std::uint64_t>(0));
    ClipInput input(clip);
    NoOp sax;
    return JsonReader(input, sax).run();
}

bool open_only(const fs::path& file) {
    auto f = open_file(file);
    auto a = open_archive(*f);
    return a && read_projects(*a).has_value();
}

// libzip straight into nlohmann's SAX parser.
struct ZipBytes {
    zip_file_t* file;
    std::string buf = std::string(64 * 1024, '\0');
    std::size_t at = 0, len = 0;
    int next() {
        if (at == len) {
            zip_int64_t n = zip_fread(file, buf.data(), buf.size());
            if (n <= 0) return -1;
            len = static_cast<std::size_t>(n);
            at = 0;
        }
        return static_cast<unsigned char>(buf[at++]);
    }
};

struct ZipIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    ZipBytes* src = nullptr;
    char c = 0;
    ZipIterator() = default;
    explicit ZipIterator(ZipBytes* s) : src(s) { step(); }
    void step() {
        int v = src->next();
        if (v < 0)
            src = nullptr;
        else
            c = static_cast<char>(v);
    }
    const char& operator*() const { return c; }
    ZipIterator& operator++() {
        step();
        return *this;
    }
    bool operator==(const ZipIterator& o) const { return src == o.src; }
    bool operator!=(const ZipIterator& o) const { return src != o.src; }
};

bool baseline(const fs::path& file) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
    zip_int64_t i = zip_name_locate(za, "conversations.json", 0);
    ZipBytes bytes{zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)};
    NoOp sax;
    bool ok = nlohmann::json::sax_parse(ZipIterator(&bytes), ZipIterator(), &sax,
                                        nlohmann::json::input_format_t::json, true, false);
    zip_fclose(bytes.file);
    zip_discard(za);
    return ok;
}

// Runs `job` in a fresh child; prints its time and peak memory.
void measure(const char* name, std::size_t mb, const std::function<bool()>& job) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = job();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-28s %4zu MB  %8.3f s  peak %6ld KiB  %s\n", name, mb, s, peak_kib(),
                    ok ? "ok" : "FAILED");
        std::fflush(stdout);
        std::_Exit(0);
    }
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {50, 500};
    fs::path dir = fs::temp_directory_path() / ("tolm-chat-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (std::size_t mb : sizes) {
        fs::path file = dir / ("export-" + std::to_string(mb) + ".zip");
        pid_t pid = ::fork();  // the text is built in a child, so the parent stays small
        if (pid == 0) {
            make_archive(file, mb * 1'000'000);
            std::_Exit(0);
        }
        ::waitpid(pid, nullptr, 0);
        std::printf("archive %zu MB unpacked, %.1f MB packed\n", mb, fs::file_size(file) / 1e6);
        measure("reader (budget+clip+json)", mb, [&] { return reader_path(file); });
        measure("libzip + nlohmann sax", mb, [&] { return baseline(file); });
        measure("open + projects (quick)", mb, [&] { return open_only(file); });
        fs::remove(file);
    }
    fs::remove_all(dir);
}
