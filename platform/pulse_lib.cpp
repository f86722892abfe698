/*
 * Loads the client library on first use and fills a table of its functions, all or nothing.
 * Success or failure is kept for the life of the `Library`, so a failed load is not retried.
 */
#include "platform/pulse_lib.h"

#include <dlfcn.h>

#include <cstdio>

namespace tolm::platform::pulse {

namespace {

std::expected<Api, std::string> open_library(const std::string& soname) {
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* e = dlerror();
        return std::unexpected(soname + " could not be loaded: " + (e ? e : "unknown error"));
    }
    Api api;
    const char* missing = nullptr;
// Expands once per listed function: `stream_peek` is looked up as "pa_stream_peek". After the
// first miss the rest are skipped, so the error names that one.
#define TOLM_PULSE_RESOLVE(name)                                                     \
    if (missing == nullptr) {                                                        \
        api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, "pa_" #name)); \
        if (api.name == nullptr) missing = "pa_" #name;                              \
    }
    TOLM_PULSE_FUNCTIONS(TOLM_PULSE_RESOLVE)
#undef TOLM_PULSE_RESOLVE
    if (missing != nullptr) {
        dlclose(handle);
        return std::unexpected(soname + " lacks " + missing);
    }
    return api;
}

}  // namespace

const std::expected<Api, std::string>& Library::get() {
    // Threads arriving during the load wait here; `result_` is not written afterwards, so the
    // returned reference can be read without a lock.
    std::call_once(once_, [this] {
        opens_.fetch_add(1);
        result_ = open_library(soname_);
        if (!*result_)
            std::fprintf(stderr, "[audio] no sound server client: %s\n", result_->error().c_str());
    });
    return *result_;
}

const std::expected<Api, std::string>& api() {
    static Library library("libpulse.so.0");
    return library.get();
}

}  // namespace tolm::platform::pulse
