#pragma once
// Where the updater looks for releases and whose signature it trusts.
#include <optional>
#include <string>

#include "platform/app.h"
#include "updater/updater.h"

namespace tolm::updater {

struct Source {
    std::string feed_url;
    std::string public_key;    // empty: this copy never updates itself
    std::string service_base;  // its host names the service in messages
    std::string ca_file;       // empty: the system's authorities
};

// The program's built-in source, set at start-up.
void configure(Source source);
// A source that the built-in one does not replace. Only the test variant
// of the program calls it.
void use_test_source(Source source);
std::optional<Source> current_source();

// One check to its end on the calling thread.
bool run_check(platform::App& app, CheckMode mode);
// update_status: emits the current state, not manual, no error.
void emit_current(platform::App& app);

}  // namespace tolm::updater
