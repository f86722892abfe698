#pragma once
// Where the member's folders are: the home folder and the XDG base folders
// (data, config, state, cache), read from the environment in one place so
// that every part of both programs agrees, and a test can hand in its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tolm::folders {

namespace fs = std::filesystem;

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment as an EnvLookup.
std::optional<std::string> process_env(const char* name);

enum class Kind { Data, Config, State, Cache };

// `HOME` when set to an absolute path; nothing otherwise.
std::optional<fs::path> home(const EnvLookup& env = process_env);

// The base folder of `kind` for the home folder `home`: `XDG_DATA_HOME`,
// `XDG_CONFIG_HOME`, `XDG_STATE_HOME` or `XDG_CACHE_HOME` when absolute, else
// home/.local/share, home/.config, home/.local/state or home/.cache.
fs::path base_in(Kind kind, const fs::path& home, const EnvLookup& env = process_env);

// The same when the home folder is read from the environment too: an
// absolute XDG variable serves without a home folder; nothing when neither
// gives one.
std::optional<fs::path> base(Kind kind, const EnvLookup& env = process_env);

// This program's data folder under the home folder `home`: the data base
// folder followed by the application identifier.
fs::path app_data_in(const fs::path& home, const EnvLookup& env = process_env);

// This program's data folder; nothing without a home folder. Creates nothing.
std::optional<fs::path> app_data(const EnvLookup& env = process_env);

}  // namespace tolm::folders
