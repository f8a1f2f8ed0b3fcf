/*
 * Adds the bridge's hook entries and status line to Claude's settings.json, takes them out again
 * and reports how much of them is present. The Runtime overloads find the home directory and pass
 * the file work to a blocking job; the path overloads do that work. Entries are recognised by
 * their command text, so the functions that build commands and those that recognise them must
 * change together. The user's earlier status line is kept in a backup file, written before the
 * settings change and removed after the uninstall has edited them.
 */
#include "agent_integration/claude_hooks.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "agent_integration/config_file_editor.hpp"
#include "agent_integration/hook_bridge_install.hpp"
#include "agent_integration/hook_command.hpp"
#include "base/error.hpp"
#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace orvane::agent_integration {

namespace fs = std::filesystem;
using ClaudeSettingsJson = nlohmann::json;

namespace {

// Each row gives the key under "hooks", the word after --event and the matcher. The state check
// compares against the size of this table, so with a new row an existing install reads as partial
// until it is installed again.
constexpr std::array<ClaudeHookEvent, 9> kClaudeHookEvents{{
    {"PreToolUse", "pre-tool-use", "AskUserQuestion|ExitPlanMode"},
    {"PostToolUse", "post-tool-use", "*"},
    {"SessionStart", "session-start", "*"},
    {"UserPromptSubmit", "user-prompt-submit", "*"},
    {"Stop", "stop", "*"},
    {"SessionEnd", "session-end", "*"},
    {"SubagentStop", "subagent-stop", "*"},
    {"Notification", "notification", "*"},
    {"PermissionRequest", "permission-request", "*"},
}};

constexpr JsonFileEditTexts kClaudeSettingsTexts{
    .read = "read failed: ", .parse = "parse failed: ", .create_dir = "write failed: ", .write = "write failed: "};

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The pieces are views into `text`, which must outlive them. Quotes have no meaning here: a quoted
// value with a blank inside comes out as two pieces.
std::vector<std::string_view> blank_separated_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_ascii_blank(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && !is_ascii_blank(text[at])) ++at;
        // Blanks at the end leave start equal to the size, and no empty piece is added.
        if (at > start) pieces.push_back(text.substr(start, at - start));
    }
    return pieces;
}

// The command of an entry of the bridge for Claude, or none.
std::optional<ClaudeCommandParts> claude_bridge_command_parts(const ClaudeSettingsJson& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto type = entry.find("type");
    auto command = entry.find("command");
    if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "command") {
        return std::nullopt;
    }
    if (command == entry.end() || !command->is_string()) return std::nullopt;
    auto parts = split_command_program(command->get_ref<const std::string&>());
    // The program is checked before the provider, so another tool's command that happens to carry
    // "--provider claude" is not taken for the bridge's.
    if (!parts || !is_hook_bridge_program(parts->program)) return std::nullopt;
    auto provider = command_provider_value(parts->remainder);
    // An absent provider compares unequal to all three spellings, so a bridge command without one
    // also gives none.
    if (provider != "claude" && provider != "claudecode" && provider != "claude-code") return std::nullopt;
    return parts;
}

// What the backup file says about the user's previous status line.
struct StatusLineBackupRead {
    // `missing` is also what the uninstall keeps when it never looked at the backup, because the
    // status line was not a managed one.
    enum class Kind { missing, restore, remove, unreadable } kind = Kind::missing;
    ClaudeSettingsJson status_line;
    std::string problem;
};

// Trouble is returned as `unreadable` with its text in `problem`, not as an error, so that the
// uninstall can still finish its edit and report the backup afterwards.
StatusLineBackupRead read_status_line_backup(const fs::path& backup) {
    StatusLineBackupRead out;
    auto bytes = platform::read_whole_file(backup);
    if (!bytes) {
        // No backup file is an ordinary case and leaves the kind at `missing`; other read errors
        // count as unreadable.
        if (bytes.error().not_found) return out;
        out.kind = StatusLineBackupRead::Kind::unreadable;
        out.problem = bytes.error().message;
        return out;
    }
    ClaudeSettingsJson value;
    try {
        value = orvane::json::parse_tree(*bytes);
    } catch (const nlohmann::json::exception& e) {
        out.kind = StatusLineBackupRead::Kind::unreadable;
        out.problem = e.what();
        return out;
    }
    auto had = value.is_object() ? value.find("hadStatusLine") : value.end();
    // The object test has to come first: for another JSON type `had` is only a placeholder and
    // must not be dereferenced.
    if (!value.is_object() || had == value.end() || !had->is_boolean()) {
        out.kind = StatusLineBackupRead::Kind::unreadable;
        out.problem = "\"hadStatusLine\" is not a boolean";
        return out;
    }
    if (!had->get<bool>()) {
        out.kind = StatusLineBackupRead::Kind::remove;
        return out;
    }
    auto previous = value.find("statusLine");
    // A backup that claims a status line but holds none has nothing to restore, so it is treated
    // like hadStatusLine false.
    if (previous == value.end()) {
        out.kind = StatusLineBackupRead::Kind::remove;
        return out;
    }
    out.kind = StatusLineBackupRead::Kind::restore;
    out.status_line = *previous;
    return out;
}

// A null pointer means that the user had no status line and writes only {"hadStatusLine": false}.
// A status line whose value is JSON null is a different case: it is saved with hadStatusLine true
// and restored as null.
Result<void> write_status_line_backup(const fs::path& backup, const ClaudeSettingsJson* previous) {
    ClaudeSettingsJson document = ClaudeSettingsJson::object();
    document["hadStatusLine"] = previous != nullptr;
    if (previous) document["statusLine"] = *previous;
    std::error_code ec;
    // The backup is written before the settings, so on a first install the .claude directory may
    // not exist yet.
    fs::create_directories(backup.parent_path(), ec);
    if (ec) return fail("statusLine backup failed: " + ec.message());
    if (auto written = platform::replace_file_atomically(backup, json::value_to_pretty_text(document),
                                                         ".quor-pallo-statusline-backup.");
        !written) {
        return fail("statusLine backup failed: " + written.error().message());
    }
    return {};
}

// An empty HOME counts as unset; otherwise the settings path would become relative,
// ".claude/settings.json" under the working directory.
std::optional<fs::path> user_home() {
    auto home = platform::env_var("HOME");
    if (!home || home->empty()) return std::nullopt;
    return fs::path(*home);
}

}  // namespace

// The span refers to a constant with static storage, so callers may keep it.
std::span<const ClaudeHookEvent> claude_hook_events() { return kClaudeHookEvents; }

fs::path claude_settings_file(const fs::path& home) { return home / ".claude" / "settings.json"; }
fs::path claude_status_line_backup_file(const fs::path& home) {
    return home / ".claude" / std::string(kClaudeStatusLineBackupName);
}

// Without a known path the command is the bare file name, which a shell looks up on its search
// path. A known path is quoted here, so callers append arguments to the result as it is.
std::string claude_hook_bridge_command(const std::optional<fs::path>& bridge) {
    return bridge ? shell_quote_hook_bridge_path(bridge->string()) : std::string(kHookBridgeFileName);
}

// For "stop" the command ends in "--provider claude --event stop". The provider part is what later
// marks the entry as managed; without it an uninstall would leave the entry behind.
// `bridge_command` must already be quoted for the shell.
ClaudeSettingsJson claude_hook_entry(std::string_view bridge_command, std::string_view event) {
    ClaudeSettingsJson entry = ClaudeSettingsJson::object();
    entry["type"] = "command";
    entry["command"] = std::string(bridge_command) + " --provider claude --event " + std::string(event);
    return entry;
}

// The --status-line flag tells this command from a hook's, and is_managed_claude_status_line looks
// for it.
ClaudeSettingsJson claude_status_line_entry(std::string_view bridge_command) {
    ClaudeSettingsJson entry = ClaudeSettingsJson::object();
    entry["type"] = "command";
    entry["command"] = std::string(bridge_command) + " --provider claude --status-line";
    entry["refreshInterval"] = 60;
    return entry;
}

// Gives none for an empty command or one whose first word cannot be split off. A leading blank
// gives an empty program with the whole command as remainder, and the empty program then fails the
// bridge name test.
std::optional<ClaudeCommandParts> split_command_program(std::string_view command) {
    if (command.empty()) return std::nullopt;
    // A command that begins with a blank was not written here.
    if (is_ascii_blank(command.front())) return ClaudeCommandParts{std::string(), std::string(command)};
    auto split = split_first_shell_word(command);
    if (!split) return std::nullopt;
    return ClaudeCommandParts{std::move(split->program), std::string(split->remainder)};
}

// The first --provider decides, in either form; later ones are not looked at.
std::optional<std::string> command_provider_value(std::string_view remainder) {
    const auto pieces = blank_separated_pieces(remainder);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The prefix is 11 characters long, so "--provider=claude" gives "claude". A bare
        // "--provider=" gives an empty string, not none.
        if (pieces[i].starts_with("--provider=")) return std::string(pieces[i].substr(11));
        if (pieces[i] == "--provider") {
            // With the flag as the last piece there is no value to take, and the search ends with
            // none.
            if (i + 1 < pieces.size()) return std::string(pieces[i + 1]);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Only the part after the last slash or backslash is compared, without regard to ASCII case and
// with or without ".exe". The directory plays no part, so entries from an earlier bridge location
// are still recognised.
bool is_hook_bridge_program(std::string_view program) {
    const std::size_t slash = program.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    return utf8::ascii_case_equal(name, kHookBridgeFileName) ||
           utf8::ascii_case_equal(name, std::string(kHookBridgeFileName) + ".exe");
}

// Either sign is enough: the marker as description, or a bridge command for Claude. Entries built
// by claude_hook_entry carry no description and are recognised by their command alone.
bool is_managed_claude_hook_entry(const ClaudeSettingsJson& entry) {
    if (entry.is_object()) {
        auto description = entry.find("description");
        if (description != entry.end() && description->is_string() &&
            description->get_ref<const std::string&>() == kClaudeHookMarker) {
            return true;
        }
    }
    return claude_bridge_command_parts(entry).has_value();
}

bool is_managed_claude_status_line(const ClaudeSettingsJson& status_line) {
    auto parts = claude_bridge_command_parts(status_line);
    if (!parts) return false;
    // The pieces point into parts->remainder, so `parts` must stay alive during the loop. A hook's
    // "--provider claude --event stop" has neither flag and is not taken for a status line.
    for (std::string_view piece : blank_separated_pieces(parts->remainder)) {
        if (piece == "--status-line" || piece == "--statusline") return true;
    }
    return false;
}

// Edits `hooks` in place and returns whether an entry was removed. A group shared with the user's
// entries keeps its matcher and those entries. An event whose groups all go is left as an empty
// list; the uninstall decides separately whether that list goes too.
bool remove_managed_claude_hooks(ClaudeSettingsJson& hooks) {
    if (!hooks.is_object()) return false;
    bool changed = false;
    for (auto& [event, groups] : hooks.items()) {
        if (!groups.is_array()) continue;
        ClaudeSettingsJson kept = ClaudeSettingsJson::array();
        for (ClaudeSettingsJson& group : groups) {
            auto entries = group.is_object() ? group.find("hooks") : group.end();
            // Groups of an unexpected shape, or with no entries at all, hold nothing managed and
            // are kept unchanged.
            if (!group.is_object() || entries == group.end() || !entries->is_array() || entries->empty()) {
                kept.push_back(std::move(group));
                continue;
            }
            ClaudeSettingsJson users = ClaudeSettingsJson::array();
            for (ClaudeSettingsJson& entry : *entries) {
                if (is_managed_claude_hook_entry(entry)) {
                    changed = true;
                } else {
                    users.push_back(std::move(entry));
                }
            }
            if (users.empty()) continue;  // only managed entries: the group goes
            *entries = std::move(users);
            kept.push_back(std::move(group));
        }
        // Needed even when nothing was removed: the groups were moved out of the old list, which
        // now holds only emptied values.
        groups = std::move(kept);
    }
    return changed;
}

namespace {

// A backup holding the program's own hooks or status line was taken of the program's work (a file
// the program had created), not of the user's file.
bool holds_managed_claude_members(const ClaudeSettingsJson& document) {
    if (!document.is_object()) return false;
    if (auto status = document.find("statusLine"); status != document.end() && is_managed_claude_status_line(*status))
        return true;
    auto hooks = document.find("hooks");
    if (hooks == document.end() || !hooks->is_object()) return false;
    // The removal edits its argument, so it runs on a copy; only its answer, whether something
    // managed was there, is wanted.
    ClaudeSettingsJson copy = *hooks;
    return remove_managed_claude_hooks(copy);
}

bool has_member(const std::optional<ClaudeSettingsJson>& object, std::string_view name) {
    return object && object->is_object() && object->contains(std::string(name));
}

// Takes out the event lists and the "hooks" object that held only the program's entries and that
// the user's own file did not have: what the install created goes with it.
void remove_created_claude_members(ClaudeSettingsJson& document, const ClaudeSettingsJson& hooks_before,
                                   const std::optional<ClaudeSettingsJson>& users_file) {
    auto hooks = document.find("hooks");
    if (hooks == document.end() || !hooks->is_object() || !hooks_before.is_object()) return;
    std::optional<ClaudeSettingsJson> users_hooks;
    // If the user's "hooks" was not an object, the lookups below find no member in it.
    if (has_member(users_file, "hooks")) users_hooks = users_file->at("hooks");
    for (auto it = hooks->begin(); it != hooks->end();) {
        auto was = hooks_before.find(it.key());
        // Only a list that had groups before the removal and has none now counts as emptied. If
        // the user's file had "Stop": [], the install added a group and the removal emptied it
        // again, but the test below finds "Stop" in that file and keeps the empty list.
        const bool emptied =
            it->is_array() && it->empty() && was != hooks_before.end() && was->is_array() && !was->empty();
        if (emptied && !has_member(users_hooks, it.key())) {
            it = hooks->erase(it);
        } else {
            ++it;
        }
    }
    // A "hooks" object that was already empty before the removal stays, as does one that the
    // user's file had.
    if (hooks->empty() && !hooks_before.empty() && !has_member(users_file, "hooks")) document.erase(hooks);
}

}  // namespace

Result<void> claude_install_hooks(const fs::path& home, const std::optional<fs::path>& bridge) {
    const fs::path settings = claude_settings_file(home);
    const fs::path backup = claude_status_line_backup_file(home);
    const std::string command = claude_hook_bridge_command(bridge);
    // The edit may run again on a newer file; a backup this install wrote is then written anew
    // from what the file holds now, a backup from an earlier install is never touched.
    bool backup_written_here = false;
    auto edit = [&](ClaudeSettingsJson& document) -> Result<bool> {
        if (!document.is_object()) return fail("Claude settings root is not an object");
        // Compared at the end, so that installing again over identical settings reports no change.
        const ClaudeSettingsJson before = document;
        ClaudeSettingsJson& hooks = document["hooks"];
        if (!hooks.is_object()) hooks = ClaudeSettingsJson::object();
        // Old entries go before new ones are added, so a repeated install leaves one managed group
        // per event, with the current bridge path. Without this step each install would add
        // another set.
        remove_managed_claude_hooks(hooks);
        for (const ClaudeHookEvent& event : kClaudeHookEvents) {
            ClaudeSettingsJson group = ClaudeSettingsJson::object();
            group["matcher"] = std::string(event.matcher);
            group["hooks"] = ClaudeSettingsJson::array({claude_hook_entry(command, event.bridge_arg)});
            ClaudeSettingsJson& groups = hooks[std::string(event.name)];
            // The user's groups for the event stay in front and the program's group is appended
            // after them.
            if (groups.is_array()) {
                groups.push_back(std::move(group));
            } else {
                groups = ClaudeSettingsJson::array({std::move(group)});
            }
        }
        auto current = document.find("statusLine");
        // Must be decided before the status line is replaced below. When it is already managed no
        // backup is written, since that would record the program's own line as the user's.
        const bool managed = current != document.end() && is_managed_claude_status_line(*current);
        if (!managed) {
            // A backup written for settings that cannot be written would outlive this install and
            // stand, as the first backup, for a status line the user may change meanwhile.
            if (auto writable = require_writable_or_missing(settings, kClaudeSettingsTexts.write); !writable) {
                return std::unexpected(writable.error());
            }
            std::error_code ec;
            // symlink_status looks at the link itself, so a backup that is a link to nothing still
            // counts as present and is left alone.
            if (backup_written_here || !fs::exists(fs::symlink_status(backup, ec))) {
                if (auto saved = write_status_line_backup(backup, current != document.end() ? &*current : nullptr);
                    !saved) {
                    return std::unexpected(saved.error());
                }
                backup_written_here = true;
            }
        }
        // Comes after the backup: `current` points at the user's value in this same document, and
        // a failed backup returns before that value is overwritten.
        document["statusLine"] = claude_status_line_entry(command);
        return document != before;
    };
    // Lets the editor tell the user's own content from content that already holds the program's
    // entries, which is no picture of the file before the install.
    auto users_own = [](const ClaudeSettingsJson& found) { return !holds_managed_claude_members(found); };
    auto edited = edit_json_file(settings, edit, kClaudeSettingsTexts, BlankJsonFile::empty_object,
                                 EditBackup::first_edit, users_own);
    if (!edited) return std::unexpected(edited.error());
    return {};
}

Result<void> claude_uninstall_hooks(const fs::path& home) {
    const fs::path settings = claude_settings_file(home);
    const fs::path backup = claude_status_line_backup_file(home);
    std::error_code ec;
    // Settings that are gone, or white space alone (which the install reads as none), hold no
    // managed status line: the backup of an earlier install no longer stands for anything, and
    // kept it would stand, as the first backup, for a status line the user sets afterwards. A
    // link to nothing keeps it: its file may come back, holding the managed status line.
    const bool nothing_there = !fs::exists(fs::symlink_status(settings, ec));
    auto bytes = nothing_there ? std::nullopt : std::optional(platform::read_whole_file(edit_target(settings)));
    // Three conditions in turn: a read was tried, it succeeded, and the text is blank. A failed
    // read is not blank, so the backup stays.
    const bool blank = bytes && *bytes && is_blank_json_text(**bytes);
    if (nothing_there || blank) fs::remove(backup, ec);
    // This existence test follows links, unlike the one above. A link to nothing therefore ends
    // here with its backup kept, while a missing or blank file ends here with the backup already
    // removed.
    if (blank || !fs::exists(settings, ec)) return fail(std::string(kClaudeNoSettingsFile));
    // The user's file from before the first install, the measure of what the install created.
    std::optional<ClaudeSettingsJson> users_file = read_json_backup(settings);
    // A backup with managed entries cannot show what the user had. Without it, the lists and the
    // "hooks" object emptied by the removal are taken to be the install's and go.
    if (users_file && holds_managed_claude_members(*users_file)) users_file.reset();
    StatusLineBackupRead found;
    auto edit = [&](ClaudeSettingsJson& document) -> Result<bool> {
        // The edit may run again on a newer file; a result left from the earlier run would then
        // decide what happens to the backup.
        found = StatusLineBackupRead{};
        if (!document.is_object()) return true;  // written back as it is
        if (auto hooks = document.find("hooks"); hooks != document.end() && hooks->is_object()) {
            // The copy has to be taken before the removal, as it is what shows which lists were
            // emptied by it.
            const ClaudeSettingsJson hooks_before = *hooks;
            remove_managed_claude_hooks(*hooks);
            remove_created_claude_members(document, hooks_before, users_file);
        }
        auto current = document.find("statusLine");
        // A status line the user has set since the install is not managed: it stays, and the
        // backup is not read.
        if (current != document.end() && is_managed_claude_status_line(*current)) {
            found = read_status_line_backup(backup);
            if (found.kind == StatusLineBackupRead::Kind::restore) {
                *current = found.status_line;
            } else {
                // Reached for `missing`, `remove` and `unreadable`: with nothing to put back, the
                // managed line is taken out.
                document.erase(current);
            }
        }
        // Written even when nothing changed: the file always ends in the sorted form.
        return true;
    };
    auto edited = edit_json_file(settings, edit, kClaudeSettingsTexts, BlankJsonFile::parse_error, EditBackup::never);
    if (!edited) return std::unexpected(edited.error());
    // The settings no longer hold the managed status line: only now may the backup go.
    if (found.kind == StatusLineBackupRead::Kind::unreadable) {
        // The edit has already gone through here, so the hooks and the managed status line are
        // out; the error tells the user where the earlier status line can still be found.
        return fail("statusLine backup could not be read; it was kept at " + backup.string() + ": " + found.problem);
    }
    fs::remove(backup, ec);
    return finish_json_give_back(settings, users_file);
}

// Reads without changing anything. A missing or blank file, or a root that is not an object, is
// not_installed; a failed read or parse is an error, not a state.
Result<ClaudeHooksState> claude_hooks_state(const fs::path& home) {
    auto bytes = platform::read_whole_file(edit_target(claude_settings_file(home)));
    if (!bytes) {
        if (bytes.error().not_found) return ClaudeHooksState::not_installed;
        return fail("read failed: " + bytes.error().message);
    }
    if (utf8::is_blank(*bytes)) return ClaudeHooksState::not_installed;
    ClaudeSettingsJson document;
    try {
        document = orvane::json::parse_tree(*bytes);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("parse failed: ") + e.what());
    }
    if (!document.is_object()) return ClaudeHooksState::not_installed;
    std::size_t events_with_entry = 0;
    if (auto hooks = document.find("hooks"); hooks != document.end() && hooks->is_object()) {
        for (const ClaudeHookEvent& event : kClaudeHookEvents) {
            auto groups = hooks->find(std::string(event.name));
            if (groups == hooks->end() || !groups->is_array()) continue;
            bool found = false;
            for (const ClaudeSettingsJson& group : *groups) {
                auto entries = group.is_object() ? group.find("hooks") : group.end();
                if (!group.is_object() || entries == group.end() || !entries->is_array()) continue;
                // Many managed entries under one event still count once, because the total below
                // is compared with the number of events.
                for (const ClaudeSettingsJson& entry : *entries) found = found || is_managed_claude_hook_entry(entry);
            }
            if (found) ++events_with_entry;
        }
    }
    auto status = document.find("statusLine");
    const bool status_managed = status != document.end() && is_managed_claude_status_line(*status);
    // Installed needs all nine events and the status line. Eight events with the status line, or
    // nine without it, give partial, and so does a managed status line alone.
    if (events_with_entry == kClaudeHookEvents.size() && status_managed) return ClaudeHooksState::installed;
    if (events_with_entry == 0 && !status_managed) return ClaudeHooksState::not_installed;
    return ClaudeHooksState::partial;
}

asio::awaitable<Result<void>> install_claude_hooks(Runtime& runtime) {
    auto home = user_home();
    if (!home) co_return fail("no home dir");
    // The bridge comes before the settings, because its path becomes part of each command written
    // there.
    ORVANE_CO_TRY(auto bridge, co_await ensure_hook_bridge_installed(runtime));
    // The job holds its own copies of the path values, so it does not depend on this coroutine's
    // locals while it runs on another thread.
    auto job = [home = *home, bridge] { return claude_install_hooks(home, bridge); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

// Needs no bridge: managed entries are found by the bridge's file name, so the uninstall works
// even when the program itself is gone.
asio::awaitable<Result<void>> uninstall_claude_hooks(Runtime& runtime) {
    auto home = user_home();
    if (!home) co_return fail("no home dir");
    auto job = [home = *home] { return claude_uninstall_hooks(home); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

asio::awaitable<Result<ClaudeHooksState>> claude_hooks_state(Runtime& runtime) {
    auto home = user_home();
    if (!home) co_return fail("no home dir");
    // Passing a path selects the blocking overload above, not this coroutine again.
    auto job = [home = *home] { return claude_hooks_state(home); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

}  // namespace orvane::agent_integration
