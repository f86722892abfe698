/*
 * Resolves folders from environment variables that pass one filter: unset, empty and relative
 * values count as absent. The base lookups prefer the XDG variable and fall back to a path under
 * the home folder.
 */
#include "base/folders.h"

#include <cstdlib>

namespace tolm::folders {

namespace {

struct Place {
    const char* variable;
    const char* under_home;
};
// Indexed by the numeric value of `Kind` with no bounds check, so the rows must stay in the enum's
// order: Data, Config, State, Cache.
constexpr Place kPlaces[] = {
    {"XDG_DATA_HOME", ".local/share"},
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_STATE_HOME", ".local/state"},
    {"XDG_CACHE_HOME", ".cache"},
};

const Place& place_of(Kind kind) { return kPlaces[static_cast<int>(kind)]; }

std::optional<fs::path> absolute(const EnvLookup& env, const char* name) {
    auto v = env(name);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> home(const EnvLookup& env) { return absolute(env, "HOME"); }

fs::path base_in(Kind kind, const fs::path& home, const EnvLookup& env) {
    const Place& place = place_of(kind);
    if (auto xdg = absolute(env, place.variable)) return *xdg;
    return home / place.under_home;
}

std::optional<fs::path> base(Kind kind, const EnvLookup& env) {
    if (auto xdg = absolute(env, place_of(kind).variable)) return *xdg;
    auto h = home(env);
    if (!h) return std::nullopt;
    return base_in(kind, *h, env);
}

fs::path app_data_in(const fs::path& home, const EnvLookup& env) {
    return base_in(Kind::Data, home, env) / TOLM_APP_ID;
}

// Needs a home folder even when the XDG variable alone would do: with XDG_DATA_HOME=/d and HOME
// unset, `base` gives /d but this gives nothing.
std::optional<fs::path> app_data(const EnvLookup& env) {
    auto h = home(env);
    if (!h) return std::nullopt;
    return app_data_in(*h, env);
}

}  // namespace tolm::folders
