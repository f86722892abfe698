#pragma once
// Things planted where the program expects one of its own files: a fifo, a
// link to a fifo, a folder. Each must answer like an unreadable file, and
// at once: opening a fifo that no one writes to blocks for good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

namespace tolm::testing {

enum class Planted { Fifo, LinkToFifo, Folder };

inline constexpr Planted kPlanted[] = {Planted::Fifo, Planted::LinkToFifo, Planted::Folder};

inline const char* planted_name(Planted p) {
    switch (p) {
        case Planted::Fifo:
            return "a fifo";
        case Planted::LinkToFifo:
            return "a link to a fifo";
        case Planted::Folder:
            return "a folder";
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
    }
    return {};
}

// Runs `body` and answers its result, failing the test when it has not
// answered within a second. A body stuck in the open of `fifo` is then freed
// by opening the fifo's other end, so the suite goes on.
template <class Body>
auto answers_within_a_second(Body body, const std::filesystem::path& fifo,
                             const std::string& what) {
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
