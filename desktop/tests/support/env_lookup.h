#pragma once
// An environment for the folder and session lookups, made of a fixed set of
// variables instead of the process's own.
#include <map>
#include <optional>
#include <string>

#include "base/folders.h"

namespace tolm::testing {

inline folders::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace tolm::testing
