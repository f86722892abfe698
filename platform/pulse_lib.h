#pragma once
// The sound server's client library, opened the first time the program needs
// the sound server (a device list, a capture) instead of at start: linked,
// it would bring libpulsecommon and the codec libraries behind it into every
// launch, about a megabyte the window itself never touches. Its types and
// constants still come from its headers; only its functions come through
// here.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

// The functions the audio layer calls, without their `pa_` prefix.
#define TOLM_PULSE_FUNCTIONS(X)                                                                   \
    X(threaded_mainloop_new)                                                                      \
    X(threaded_mainloop_free)                                                                     \
    X(threaded_mainloop_start) X(threaded_mainloop_stop) X(threaded_mainloop_lock)                \
        X(threaded_mainloop_unlock) X(threaded_mainloop_wait) X(threaded_mainloop_signal)         \
            X(threaded_mainloop_get_api) X(context_new_with_proplist) X(context_unref)            \
                X(context_connect) X(context_disconnect) X(context_set_state_callback)            \
                    X(context_get_state) X(context_errno) X(context_rttime_new)                   \
                        X(context_get_server_info) X(context_get_source_info_by_name)             \
                            X(context_get_source_info_list) X(proplist_new) X(proplist_free)      \
                                X(proplist_sets) X(proplist_gets) X(operation_get_state) X(       \
                                    operation_cancel) X(operation_unref) X(stream_new)            \
                                    X(stream_unref) X(stream_connect_record) X(stream_disconnect) \
                                        X(stream_set_read_callback) X(stream_set_state_callback)  \
                                            X(stream_get_state) X(stream_get_context)             \
                                                X(stream_get_sample_spec) X(stream_cork)          \
                                                    X(stream_readable_size) X(stream_peek)        \
                                                        X(stream_drop) X(sample_spec_valid)       \
                                                            X(sample_size) X(usec_to_bytes)       \
                                                                X(rtclock_now) X(strerror)

namespace tolm::platform::pulse {

struct Api {
#define TOLM_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr;
    TOLM_PULSE_FUNCTIONS(TOLM_PULSE_MEMBER)
#undef TOLM_PULSE_MEMBER
};

// A client library opened at most once, by whichever thread asks first;
// every later question gets the same answer. Once opened it stays mapped
// for the life of the process: the library's own threads may outlive any
// one owner.
class Library {
  public:
    explicit Library(std::string soname) : soname_(std::move(soname)) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Every function resolved, or why not ("libpulse.so.0 could not be
    // loaded: ...", "libpulse.so.0 lacks pa_stream_peek").
    const std::expected<Api, std::string>& get();
    // How many times an open was attempted: one at most.
    int opens() const { return opens_.load(); }

  private:
    std::string soname_;
    std::once_flag once_;
    std::optional<std::expected<Api, std::string>> result_;
    std::atomic<int> opens_{0};
};

// The program's own: "libpulse.so.0".
const std::expected<Api, std::string>& api();

}  // namespace tolm::platform::pulse
