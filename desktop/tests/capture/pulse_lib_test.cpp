// The sound server's client library, opened on first use rather than linked.
#include "platform/pulse_lib.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using tolm::platform::pulse::Api;
using tolm::platform::pulse::Library;

// Each library is asked twice, and the second answer has to repeat the first one's text while
// opens() stays at 1, so a failed attempt is remembered as well. The two rows fail at different
// stages: one file is not found, the other loads but lacks a needed function.
TEST(PulseLibrary, AnUnusableLibraryIsAClearErrorAndIsNotRetried) {
    struct Case {
        const char* soname;
        const char* error_starts;
    };
    const Case cases[] = {
        {"libtolm-no-such-sound-client.so.0",
         "libtolm-no-such-sound-client.so.0 could not be loaded: "},
        // A real library, but not the sound server's client.
        {"libm.so.6", "libm.so.6 lacks pa_threaded_mainloop_new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        Library library(c.soname);
        const auto& first = library.get();
        ASSERT_FALSE(first);
        EXPECT_TRUE(first.error().starts_with(c.error_starts)) << first.error();
        const auto& again = library.get();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), first.error());
        EXPECT_EQ(library.opens(), 1);
    }
}

TEST(PulseLibrary, ThreadsAskingAtOnceOpenItOnce) {
    Library library("libpulse.so.0");
    constexpr int kThreads = 8;
    // The latch lets nobody through until all eight threads have arrived. Without it the first
    // thread could finish the opening before the last one is even created.
    std::latch start(kThreads);
    std::array<const std::expected<Api, std::string>*, kThreads> seen{};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes its own
        // slot of seen, so the array needs no lock, and join makes the writes visible to the
        // checks.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = &library.get();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(library.opens(), 1);
    // Equal addresses show one stored result handed to all callers, not a copy for each.
    for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
    const auto& api = *seen[0];
    ASSERT_TRUE(api) << api.error();
    // The table holds the library's own functions, not merely something.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    EXPECT_NE(api->sample_spec_valid(&spec), 0);
    EXPECT_EQ(api->sample_size(&spec), 4u);
    // One second is 48000 frames of 2 channels with 4-byte samples, 384000 bytes.
    EXPECT_EQ(api->usec_to_bytes(1'000'000, &spec), 48000u * 2 * 4);
}

// The program starts without the sound server's client (and the codec
// libraries behind it) in its link; it comes in when first used.
TEST(PulseLibrary, TheProgramDoesNotLinkIt) {
    const std::filesystem::path program =
        std::filesystem::path(TOLM_BINARY_DIR) / "desktop" / "tolm-desktop";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << "the program is not built";
    const std::string command = "ldd '" + program.string() + "'";
    // pclose as the deleter ends the child on a failed assertion too.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string listing;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get()))
        listing.append(buf.data(), n);
    // An empty or failed listing would make the absence checks below pass without meaning.
    ASSERT_NE(listing.find("libc.so.6"), std::string::npos) << listing;
    for (const char* lib :
         {"libpulse", "libsndfile", "libFLAC", "libvorbis", "libopus", "libmpg123", "libmp3lame"})
        EXPECT_EQ(listing.find(lib), std::string::npos) << lib << " is linked:\n" << listing;
}
