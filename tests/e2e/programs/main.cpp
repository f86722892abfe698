// The program as the whole-program update tests run it: the same code, but
// the update feed, its authority and the signing key come from the
// environment. Only the test build makes this program, so no copy a member
// runs trusts a test key or another feed.
#include <cstdlib>
#include <string>
#include <utility>

#include "app.h"
#include "updater/updater.h"

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
}  // namespace

int main(int argc, char** argv) {
    tolm::app::RunOptions options;
    options.update_source =
        tolm::updater::Source{env("TOLM_TEST_UPDATE_FEED"), env("TOLM_TEST_UPDATE_PUBKEY"),
                              env("TOLM_TEST_UPDATE_SERVICE"), env("TOLM_TEST_UPDATE_CA")};
    tolm::app::run(argc, argv, std::move(options));
}
