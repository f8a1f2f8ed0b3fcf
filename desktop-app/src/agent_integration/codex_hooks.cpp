#include "agent_integration/codex_hooks.hpp"

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent_integration/config_file_editor.hpp"
#include "agent_integration/hook_command.hpp"
#include "base/error.hpp"
#include "platform/files.hpp"
#include "quor_pallo_core/hook_channel.hpp"

namespace orvane::agent_integration {

namespace fs = std::filesystem;
using CodexHooksJson = nlohmann::json;

namespace {

constexpr std::array<CodexHookEvent, 7> kCodexHookEvents{{
    {"PreToolUse", "pre-tool-use", std::nullopt},
    {"PostToolUse", "post-tool-use", 1},
    {"SessionStart", "session-start", 1},
    {"UserPromptSubmit", "user-prompt-submit", 1},
    {"Stop", "stop", 1},
    {"SubagentStop", "subagent-stop", 1},
    {"PermissionRequest", "permission-request", std::nullopt},
}};

constexpr JsonFileEditTexts kCodexHooksTexts{
    .read = "read failed: ", .parse = "parse failed: ", .create_dir = "mkdir failed: ", .write = "write failed: "};

// The group without its managed entries; none when nothing of the user's is left in it.
std::optional<CodexHooksJson> codex_group_without_managed(const CodexHooksJson& group) {
    if (!is_managed_codex_hook_group(group)) return group;
    CodexHooksJson kept = group;
    CodexHooksJson& entries = kept["hooks"];
    CodexHooksJson users = CodexHooksJson::array();
    for (const CodexHooksJson& entry : entries) {
        if (!is_managed_codex_hook_entry(entry)) users.push_back(entry);
    }
    if (users.empty()) return std::nullopt;
    entries = std::move(users);
    return kept;
}

// Removes the managed entries of every group of `groups`; answers whether anything went.
bool strip_managed_codex_groups(CodexHooksJson& groups) {
    CodexHooksJson kept = CodexHooksJson::array();
    bool changed = false;
    for (const CodexHooksJson& group : groups) {
        auto rest = codex_group_without_managed(group);
        if (!rest || *rest != group) changed = true;
        if (rest) kept.push_back(std::move(*rest));
    }
    groups = std::move(kept);
    return changed;
}

}  // namespace

std::span<const CodexHookEvent> codex_hook_events() { return kCodexHookEvents; }

Result<fs::path> codex_home_dir(const EnvLookup& env) {
    const EnvLookup lookup = env ? env : quor::core::process_env();
    if (auto own = lookup("CODEX_HOME"); own && !own->empty()) return fs::path(*own);
    if (auto home = lookup("HOME"); home && !home->empty()) return fs::path(*home) / ".codex";
    return fail("no home dir");
}

fs::path codex_hooks_json_path(const fs::path& codex_home) { return codex_home / "hooks.json"; }
fs::path codex_legacy_hooks_dir(const fs::path& codex_home) { return codex_home / "hooks"; }

CodexHooksJson codex_hook_entry(std::string_view command, std::optional<std::uint32_t> timeout) {
    CodexHooksJson entry = CodexHooksJson::object();
    entry["type"] = "command";
    entry["command"] = std::string(command);
    entry["description"] = std::string(kCodexHookMarker);
    if (timeout) entry["timeout"] = *timeout;
    return entry;
}

bool is_managed_codex_hook_entry(const CodexHooksJson& entry) {
    if (!entry.is_object()) return false;
    if (auto it = entry.find("description");
        it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == kCodexHookMarker) {
        return true;
    }
    auto command = entry.find("command");
    return command != entry.end() && command->is_string() &&
           is_hook_bridge_command(command->get_ref<const std::string&>(), "codex");
}

bool is_managed_codex_hook_group(const CodexHooksJson& group) {
    if (!group.is_object()) return false;
    auto hooks = group.find("hooks");
    if (hooks == group.end() || !hooks->is_array()) return false;
    for (const CodexHooksJson& entry : *hooks) {
        if (is_managed_codex_hook_entry(entry)) return true;
    }
    return false;
}

Result<bool> codex_hooks_install_edit(CodexHooksJson& document, const std::optional<fs::path>& bridge) {
    if (!document.is_object()) return fail("hooks.json root is not an object");
    const CodexHooksJson before = document;
    CodexHooksJson& hooks = document["hooks"];
    if (!hooks.is_object()) hooks = CodexHooksJson::object();
    for (const CodexHookEvent& event : kCodexHookEvents) {
        CodexHooksJson group = CodexHooksJson::object();
        group["matcher"] = "*";
        group["hooks"] = CodexHooksJson::array(
            {codex_hook_entry(hook_bridge_command(bridge, "codex", event.bridge_arg), event.timeout)});
        CodexHooksJson& groups = hooks[std::string(event.name)];
        if (groups.is_array()) {
            strip_managed_codex_groups(groups);
            groups.push_back(std::move(group));
        } else {
            groups = CodexHooksJson::array({std::move(group)});
        }
    }
    return document != before;
}

Result<bool> codex_hooks_uninstall_edit(CodexHooksJson& document) {
    if (!document.is_object()) return false;
    auto hooks = document.find("hooks");
    if (hooks == document.end() || !hooks->is_object()) return false;
    bool changed = false;
    for (auto& [name, groups] : hooks->items()) {
        if (groups.is_array()) changed = strip_managed_codex_groups(groups) || changed;
    }
    return changed;
}

namespace {

bool has_codex_member(const std::optional<CodexHooksJson>& object, std::string_view name) {
    return object && object->is_object() && object->contains(std::string(name));
}

// Takes out the event lists and the "hooks" object that held only the program's groups and that
// the user's own file did not have: what the install created goes with it.
void remove_created_codex_members(CodexHooksJson& document, const CodexHooksJson& hooks_before,
                                  const std::optional<CodexHooksJson>& users_file) {
    auto hooks = document.find("hooks");
    if (hooks == document.end() || !hooks->is_object()) return;
    std::optional<CodexHooksJson> users_hooks;
    if (has_codex_member(users_file, "hooks")) users_hooks = users_file->at("hooks");
    for (auto it = hooks->begin(); it != hooks->end();) {
        auto was = hooks_before.find(it.key());
        const bool emptied =
            it->is_array() && it->empty() && was != hooks_before.end() && was->is_array() && !was->empty();
        if (emptied && !has_codex_member(users_hooks, it.key())) {
            it = hooks->erase(it);
        } else {
            ++it;
        }
    }
    if (hooks->empty() && !hooks_before.empty() && !has_codex_member(users_file, "hooks")) document.erase(hooks);
}

}  // namespace

void remove_legacy_codex_hook_files(const fs::path& legacy_dir) {
    std::error_code ec;
    fs::directory_iterator it(legacy_dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path file = it->path();
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(kCodexHookMarker) != std::string::npos) fs::remove(file, ec);
    }
}

Result<void> codex_install_hooks(const fs::path& codex_home, const std::optional<fs::path>& bridge) {
    // An empty or blank file holds no hooks of anyone's: the install starts from an empty object.
    auto users_own = [](const CodexHooksJson& found) {
        CodexHooksJson copy = found;
        return !codex_hooks_uninstall_edit(copy).value_or(false);
    };
    auto edited = edit_json_file(
        codex_hooks_json_path(codex_home),
        [&bridge](CodexHooksJson& value) { return codex_hooks_install_edit(value, bridge); }, kCodexHooksTexts,
        BlankJsonFile::empty_object, EditBackup::first_edit, users_own);
    if (!edited) return std::unexpected(edited.error());
    remove_legacy_codex_hook_files(codex_legacy_hooks_dir(codex_home));
    return {};
}

Result<void> codex_uninstall_hooks(const fs::path& codex_home) {
    const fs::path file = codex_hooks_json_path(codex_home);
    std::error_code ec;
    // A file of white space alone holds nothing to remove, as a missing one; it stays as it is.
    auto bytes = platform::read_whole_file(edit_target(file));
    const bool blank = bytes && is_blank_json_text(*bytes);
    if (fs::exists(fs::symlink_status(file, ec)) && !blank) {
        // The user's file from before the first install; a backup of the program's own hooks is
        // none (the program had created the file).
        std::optional<CodexHooksJson> users_file = read_json_backup(file);
        if (users_file) {
            CodexHooksJson copy = *users_file;
            if (codex_hooks_uninstall_edit(copy).value_or(false)) users_file.reset();
        }
        auto edit = [&users_file](CodexHooksJson& document) -> Result<bool> {
            auto hooks = document.is_object() ? document.find("hooks") : document.end();
            if (hooks == document.end() || !hooks->is_object()) return false;
            const CodexHooksJson hooks_before = *hooks;
            auto changed = codex_hooks_uninstall_edit(document);
            if (!changed || !*changed) return changed;
            remove_created_codex_members(document, hooks_before, users_file);
            return true;
        };
        auto edited = edit_json_file(file, edit, kCodexHooksTexts, BlankJsonFile::parse_error, EditBackup::never);
        if (!edited) return std::unexpected(edited.error());
        if (auto given_back = finish_json_give_back(file, users_file); !given_back) return given_back;
    }
    remove_legacy_codex_hook_files(codex_legacy_hooks_dir(codex_home));
    return {};
}

asio::awaitable<Result<void>> install_codex_hooks(Runtime& runtime) {
    ORVANE_CO_TRY(auto home, codex_home_dir());
    std::optional<fs::path> bridge;
    if (auto installed = co_await ensure_hook_bridge_installed(runtime)) {
        std::error_code ec;
        if (fs::exists(*installed, ec)) bridge = *installed;
    }
    // A named job: GCC 12 destroys a temporary inside a co_await twice.
    auto job = [home, bridge] { return codex_install_hooks(home, bridge); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

asio::awaitable<Result<void>> uninstall_codex_hooks(Runtime& runtime) {
    ORVANE_CO_TRY(auto home, codex_home_dir());
    auto job = [home] { return codex_uninstall_hooks(home); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

}  // namespace orvane::agent_integration
