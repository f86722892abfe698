// The chat-export scan against the bare baseline (libzip inflating the same
// entry into nlohmann's SAX parser with a handler that does nothing), and
// the quick look, on deflated Claude and ChatGPT exports whose
// conversations.json unpacks to about 50 MB and 500 MB. Each measurement
// runs in a fresh child so its peak resident memory is its own.
// Usage: chat_export_bench [size in MB ...]   (default: 50 500)
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "chat_export/scan.h"
#include "chat_export_builder.h"

using namespace tolm::chat_export;
namespace fs = std::filesystem;
namespace build = chat_export_builder;

namespace {

using Text = std::string (*)(std::size_t);

void make_archive(const fs::path& where, std::size_t bytes, Text text, const char* sign) {
    build::write_zip(where, {{"conversations.json", text(bytes)}, {sign, "[]"}});
}

bool scan_all(const fs::path& file) {
    auto r = scan(file, ScanFilter{}, 150, [](const std::string&) { return false; });
    if (!r) std::printf("  scan: %s\n", r.error().message().c_str());
    return r.has_value() && r->conversations > 0;
}

bool look(const fs::path& file) { return inspect(file).has_value(); }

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
    build::NoOpSax sax;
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
        std::printf("%-28s %4zu MB  %8.3f s  peak %6ld KiB  %s\n", name, mb, s, build::peak_kib(),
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
    struct Shape {
        const char* name;
        Text text;
        const char* sign;
    };
    const Shape shapes[] = {{"claude", build::claude_text, "users.json"},
                            {"chatgpt", build::chatgpt_text, "chat.html"}};
    for (const auto& shape : shapes) {
        for (std::size_t mb : sizes) {
            fs::path file = dir / ("export-" + std::to_string(mb) + ".zip");
            pid_t pid = ::fork();  // the text is built in a child, so the parent stays small
            if (pid == 0) {
                make_archive(file, mb * 1'000'000, shape.text, shape.sign);
                std::_Exit(0);
            }
            ::waitpid(pid, nullptr, 0);
            std::printf("%s archive %zu MB unpacked, %.1f MB packed\n", shape.name, mb,
                        fs::file_size(file) / 1e6);
            measure("scan", mb, [&] { return scan_all(file); });
            measure("libzip + nlohmann sax", mb, [&] { return baseline(file); });
            measure("inspect", mb, [&] { return look(file); });
            fs::remove(file);
        }
    }
    fs::remove_all(dir);
}
