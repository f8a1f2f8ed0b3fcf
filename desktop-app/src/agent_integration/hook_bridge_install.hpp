#pragma once

// The hook bridge beside the program: the coding agents' hooks run "quor-hook-bridge" from the
// directory of the running executable. Before the hook daemon starts and when an agent is
// enabled, a newer bridge named by QUOR_HOOK_BRIDGE_PATH, or found on PATH, is copied there.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "platform/file_facts.hpp"

namespace orvane::agent_integration {

inline constexpr std::string_view kHookBridgeFileName = "quor-hook-bridge";

struct BridgeCandidate {
    std::filesystem::path path;
    bool explicit_choice = false;  // from QUOR_HOOK_BRIDGE_PATH; otherwise found on PATH

    friend bool operator==(const BridgeCandidate&, const BridgeCandidate&) = default;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// "quor-hook-bridge" beside `executable`; fails with "current executable has no parent: …".
Result<std::filesystem::path> hook_bridge_beside(const std::filesystem::path& executable);
// The same for the running program; "resolve current executable: …" when its path is unknown.
Result<std::filesystem::path> hook_bridge_beside_current_exe();

// QUOR_HOOK_BRIDGE_PATH (unchecked), then the first regular "quor-hook-bridge" on PATH outside
// "/Applications/cmux.app/".
std::vector<BridgeCandidate> resolve_hook_bridge_executable(const EnvLookup& env = {});

// Both name the same file: equal canonical paths, or equal components when either has none.
bool paths_name_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes sure a current bridge sits at `destination`. A candidate counts only when it is a regular
// file owned by this user or by root and writable by nobody else; the first such one that is not
// the destination itself is copied there (through a temporary file and a rename, mode 0755) when
// the destination is missing, differs in size or is older. Answers the destination. Blocking.
Result<std::filesystem::path> ensure_hook_bridge_at(const std::filesystem::path& destination,
                                                    const std::vector<BridgeCandidate>& candidates,
                                                    const platform::FileFactsReader& facts);

// The same beside the running program, on the blocking pool.
asio::awaitable<Result<std::filesystem::path>> ensure_hook_bridge_installed(Runtime& runtime);

}  // namespace orvane::agent_integration
