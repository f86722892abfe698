// Whether this test binary runs under a sanitizer. Instrumented code runs
// many times slower and keeps freed memory in quarantine, so checks of
// wall-clock time and peak resident memory measure the instrumentation,
// not the code: time limits stretch and memory bounds are not checked.
#pragma once

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kInstrumented = true;
#else
inline constexpr bool kInstrumented = false;
#endif
#else
inline constexpr bool kInstrumented = false;
#endif

// A time limit for work that is fast in a normal build.
inline constexpr double time_limit(double seconds) {
    return kInstrumented ? seconds * 20 : seconds;
}

}  // namespace test_support
