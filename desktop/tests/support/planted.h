#pragma once
// Things planted where the program expects one of its own files: a fifo, a
// link to a fifo, a folder, a 2 GB sparse file (no disk used). Each must
// answer like an unreadable file, and at once: opening a fifo that no one
// writes to blocks for good, and reading the sparse file whole takes its
// size in memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

namespace tolm::testing {

enum class Planted { Fifo, LinkToFifo, Folder, HugeSparse };

inline constexpr Planted kPlanted[] = {Planted::Fifo, Planted::LinkToFifo, Planted::Folder};

// The same with the huge file, for the files the program reads with a cap.
inline constexpr Planted kPlantedOrHuge[] = {Planted::Fifo, Planted::LinkToFifo, Planted::Folder,
                                             Planted::HugeSparse};

inline constexpr off_t kHugeSize = off_t{2} << 30;

inline const char* planted_name(Planted p) {
    switch (p) {
        case Planted::Fifo:
            return "a fifo";
        case Planted::LinkToFifo:
            return "a link to a fifo";
        case Planted::Folder:
            return "a folder";
        case Planted::HugeSparse:
            return "a 2 GB sparse file";
    }
    return "?";
}

// Plants `p` at `at` (its folder must exist). The fifo of a link sits beside
// it, named with ".target". Answers the fifo's path, empty for a folder.
inline std::filesystem::path plant(Planted p, const std::filesystem::path& at) {
    std::filesystem::remove(at);
    switch (p) {
        case Planted::Fifo:
            EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
            return at;
        case Planted::LinkToFifo: {
            std::filesystem::path target = at.string() + ".target";
            std::filesystem::remove(target);
            EXPECT_EQ(::mkfifo(target.c_str(), 0600), 0) << target;
            std::filesystem::create_symlink(target, at);
            return target;
        }
        case Planted::Folder:
            std::filesystem::create_directory(at);
            return {};
        case Planted::HugeSparse: {
            int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0) << at;
            if (fd >= 0) {
                EXPECT_EQ(::ftruncate(fd, kHugeSize), 0) << at;
                ::close(fd);
            }
            return {};
        }
    }
    return {};
}

// The process's peak resident size so far, in KiB.
inline long peak_kib() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Runs `body` and answers its result, failing the test when it has not
// answered within a second or has raised the peak memory by a huge file's
// worth. A body stuck in the open of `fifo` is then freed by opening the
// fifo's other end, so the suite goes on.
template <class Body>
auto answers_within_a_second(Body body, const std::filesystem::path& fifo,
                             const std::string& what) {
    const long peak_before = peak_kib();
    struct PeakCheck {
        long before;
        const std::string& what;
        ~PeakCheck() {
            EXPECT_LT(peak_kib() - before, 256 * 1024) << what << ": read into memory whole";
        }
    } peak_check{peak_before, what};
    auto answer = std::async(std::launch::async, std::move(body));
    if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        ADD_FAILURE() << what << ": no answer within a second";
        while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (fifo.empty()) continue;
            int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    return answer.get();
}

}  // namespace tolm::testing
