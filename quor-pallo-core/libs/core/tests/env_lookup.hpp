#pragma once

// An environment the tests spell out: the lookup the hook code reads its variables through.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quor_pallo_core/hook_channel.hpp"

namespace quor::core::testing {

// Looks names up in `vars` only; every other name is unset.
inline EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace quor::core::testing
