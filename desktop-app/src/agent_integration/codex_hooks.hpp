#pragma once

// Codex's hooks file ("hooks.json" in Codex's home, `$CODEX_HOME` or "~/.codex") as far as this
// program writes it: one managed matcher group per hook event that starts the hook bridge, marked
// "quor-hooks managed" so a reinstall replaces it and an uninstall removes it. The user's own
// groups, entries and other members stay as they are. Every change goes through the locked JSON
// editor (backup, temporary file and rename, a link edited at its target); a file that cannot be
// read or parsed is never replaced. This is the one writer of that file.
//
// Codex runs an installed hook only once the user has trusted it in Codex itself, and asks again
// when an entry changes; nothing here marks a hook trusted.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent_integration/hook_bridge_install.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"

namespace orvane::agent_integration {

inline constexpr std::string_view kCodexHookMarker = "quor-hooks managed";

struct CodexHookEvent {
    std::string_view name;        // the key under "hooks"
    std::string_view bridge_arg;  // after "--event"
    std::optional<std::uint32_t> timeout;
};
// The seven events, in the order they are written.
std::span<const CodexHookEvent> codex_hook_events();

// `$CODEX_HOME` when set and not empty, else "<home>/.codex"; "no home dir" without either.
Result<std::filesystem::path> codex_home_dir(const EnvLookup& env = {});
std::filesystem::path codex_hooks_json_path(const std::filesystem::path& codex_home);
std::filesystem::path codex_legacy_hooks_dir(const std::filesystem::path& codex_home);

// {"command", "description", "type", ["timeout"]}.
nlohmann::json codex_hook_entry(std::string_view command, std::optional<std::uint32_t> timeout);
// An entry this program wrote: the marker as its description, or a command that starts the
// bridge for Codex.
bool is_managed_codex_hook_entry(const nlohmann::json& entry);
// A group with at least one managed entry.
bool is_managed_codex_hook_group(const nlohmann::json& group);

// The edits on the parsed file; each answers whether it changed the value. Install fails with
// "hooks.json root is not an object" on any other root.
Result<bool> codex_hooks_install_edit(nlohmann::json& document, const std::optional<std::filesystem::path>& bridge);
Result<bool> codex_hooks_uninstall_edit(nlohmann::json& document);

// Blocking. Errors: "mkdir failed: …", "read failed: …", "parse failed: …", "write failed: …" and
// the root error above; the file is left byte for byte as it was on each of them. Both also delete
// the marked files that earlier versions left in the legacy "hooks" folder. The install takes a
// file of white space alone for an empty start, as it takes a missing one, and the uninstall finds
// nothing to remove in it.
Result<void> codex_install_hooks(const std::filesystem::path& codex_home,
                                 const std::optional<std::filesystem::path>& bridge);
Result<void> codex_uninstall_hooks(const std::filesystem::path& codex_home);
void remove_legacy_codex_hook_files(const std::filesystem::path& legacy_dir);

// The same for the user's Codex home, on the blocking pool; the install first makes sure the
// bridge sits beside the program and writes its path.
asio::awaitable<Result<void>> install_codex_hooks(Runtime& runtime);
asio::awaitable<Result<void>> uninstall_codex_hooks(Runtime& runtime);

}  // namespace orvane::agent_integration
