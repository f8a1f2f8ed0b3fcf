#include "commands/shell_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <filesystem>
#include <algorithm>

#include "shortcut/grammar.hpp"
#include <sys/stat.h>

#include "base/json/text.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "app_core/app_events.hpp"
#include "app_core/event_bus.hpp"
#include "commands/rpc_call.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::commands {

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::invalid_args_text;
using surfaces::Json;
using surfaces::PageCommandDispatcher;
using surfaces::read_argument;
using surfaces::read_optional_argument;
using surfaces::ReplyFn;

namespace {

constexpr std::string_view kShellCommandsLog = "commands";

Json error_json(std::string text) { return Json(std::move(text)); }

// The accelerator of the first action whose target is voice input without a template.
std::string plain_voice_input_shortcut(const std::vector<shortcut::ShortcutAction>& actions) {
    for (const auto& action : actions) {
        const auto* voice = std::get_if<shortcut::VoiceInput>(&action.target.value);
        if (voice && !voice->template_id) return action.shortcut;
    }
    return {};
}

// The refusals among `refused` (action id, reason) of combinations the save brings: a
// combination the previous list had already (refused then as well, most likely) does not stop a
// save of other changes. "" when there are none.
std::string newly_refused_shortcuts(const std::vector<shortcut::ShortcutAction>& actions,
                                    const std::vector<shortcut::ShortcutAction>& previous,
                                    const std::vector<std::pair<std::string, std::string>>& refused) {
    auto hotkey_of = [](const shortcut::ShortcutAction& action) -> std::optional<shortcut::GlobalHotkey> {
        auto accelerator = shortcut::shortcut_grammar().parse_shortcut_accelerator(action.shortcut);
        if (!accelerator) return std::nullopt;
        auto hotkey = shortcut::parse_global_hotkey(*accelerator);
        if (!hotkey) return std::nullopt;
        return *hotkey;
    };
    std::string text;
    for (const auto& [id, reason] : refused) {
        auto action = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.id == id; });
        if (action == actions.end()) continue;
        const auto hotkey = hotkey_of(*action);
        const bool held_before = std::any_of(previous.begin(), previous.end(),
                                             [&](const auto& p) { return hotkey && hotkey_of(p) == hotkey; });
        if (held_before) continue;
        if (!text.empty()) text += "; ";
        text += "The shortcut " + std::string(utf8::trim_white_space(action->shortcut)) + " cannot be used: " + reason;
    }
    return text;
}

// True when the saved list holds an action of the same id that differs from `action` at most in
// what the page edits: its key combination and its trigger.
bool is_saved_action_apart_from_its_keys(const shortcut::ShortcutAction& action,
                                         const std::vector<shortcut::ShortcutAction>& saved) {
    return std::any_of(saved.begin(), saved.end(), [&](const shortcut::ShortcutAction& stored) {
        shortcut::ShortcutAction as_stored = shortcut::normalize_shortcut_action_config(stored);
        as_stored.shortcut = action.shortcut;
        as_stored.activation_mode = action.activation_mode;
        return as_stored == action;
    });
}

}  // namespace

CommandResult set_shortcut_actions(const CommandInvocation& call, config::ShortcutActionsState& state,
                                   ShortcutActionsPort& port, AppEventSink* events) {
    auto it = call.args.find("actions");
    if (it == call.args.end()) {
        return std::unexpected(error_json(
            invalid_args_text("actions", call.command, "command " + call.command + " missing required key actions")));
    }
    if (!it->is_array()) {
        return std::unexpected(error_json(invalid_args_text(
            "actions", call.command, "invalid type: " + std::string(it->type_name()) + ", expected a sequence")));
    }
    std::vector<shortcut::ShortcutAction> actions;
    for (const Json& element : *it) {
        auto action = shortcut::shortcut_action_from_wire(element);
        if (!action)
            return std::unexpected(error_json(invalid_args_text("actions", call.command, action.error().message())));
        actions.push_back(shortcut::normalize_shortcut_action_config(std::move(*action)));
    }
    // From the read of the list to its write-back, no other change of the list interleaves.
    auto changing = state.lock_for_change();
    const config::StoredShortcutActions previous = state.get();
    // Two spellings of one key combination are one shortcut.
    std::vector<shortcut::GlobalHotkey> seen;
    std::vector<std::string> kept_invalid;
    for (const auto& action : actions) {
        if (auto valid = shortcut::validate_shortcut_action(action, shortcut::TriggerKind::accelerator,
                                                            shortcut::shortcut_grammar());
            !valid) {
            // The page edits only combinations and triggers: a saved action that is invalid in the
            // rest comes back as it was and stays in its place (unregistered, its error shown in the
            // listing), so it does not block the page's other changes.
            if (!is_saved_action_apart_from_its_keys(action, previous.actions))
                return std::unexpected(error_json(valid.error().message()));
            kept_invalid.push_back(action.id);
            auto accelerator = shortcut::shortcut_grammar().parse_shortcut_accelerator(action.shortcut);
            std::optional<shortcut::GlobalHotkey> hotkey;
            if (accelerator)
                if (auto parsed = shortcut::parse_global_hotkey(*accelerator)) hotkey = *parsed;
            if (hotkey && std::find(seen.begin(), seen.end(), *hotkey) != seen.end())
                return std::unexpected(error_json("Duplicate shortcut: " + *accelerator));
            if (hotkey) seen.push_back(*hotkey);
            continue;
        }
        auto accelerator = shortcut::shortcut_grammar().parse_shortcut_accelerator(action.shortcut);
        if (!accelerator) return std::unexpected(error_json(accelerator.error().message()));
        auto hotkey = shortcut::parse_global_hotkey(*accelerator);
        if (!hotkey) return std::unexpected(error_json(hotkey.error().message()));
        if (std::find(seen.begin(), seen.end(), *hotkey) != seen.end()) {
            return std::unexpected(error_json("Duplicate shortcut: " + *accelerator));
        }
        seen.push_back(*hotkey);
    }
    if (auto clash = port.check_software_remap_conflicts(actions); !clash) {
        return std::unexpected(error_json(clash.error().message()));
    }

    // Elements of the saved list that could not be read stay where they were.
    config::StoredShortcutActions next{actions, previous.unreadable};
    state.set(next);
    auto refused = port.register_global_shortcuts_now();
    // An invalid action kept in place is never registered; that is not this save's refusal.
    std::erase_if(refused, [&](const auto& entry) {
        return std::find(kept_invalid.begin(), kept_invalid.end(), entry.first) != kept_invalid.end();
    });
    if (std::string taken = newly_refused_shortcuts(actions, previous.actions, refused); !taken.empty()) {
        state.set(previous);
        (void)port.register_global_shortcuts_now();
        return std::unexpected(error_json(std::move(taken)));
    }
    if (auto saved = port.save_shortcut_actions(next); !saved) {
        // The file keeps the old list, so the program goes back to it as well.
        state.set(previous);
        port.reconcile_global_shortcuts();
        return std::unexpected(error_json(saved.error().message()));
    }
    if (events) (void)emit_app_event(*events, event::ShortcutChanged{plain_voice_input_shortcut(actions)});
    ORVANE_LOG_INFO(kShellCommandsLog, "[Dorvik] Shortcut actions changed count={}", actions.size());
    return Json(nullptr);
}

CommandResult get_shortcut_actions(const config::ShortcutActionsState& state, const KeyLabel& key_label) {
    Json out = Json::array();
    // Written in each record's own key order.
    std::string text = "[";
    bool first = true;
    for (auto action : state.get().actions) {
        if (!first) text += ",";
        first = false;
        action = shortcut::normalize_shortcut_action_config(std::move(action));
        std::string record = shortcut::shortcut_action_to_text(action);
        // An action that will not register carries its reason, for the Shortcuts section to show.
        if (auto valid = shortcut::validate_shortcut_action(action, shortcut::TriggerKind::accelerator,
                                                            shortcut::shortcut_grammar());
            !valid && record.ends_with('}')) {
            record.pop_back();
            record += ",\"error\":";
            orvane::json::append_json_string(record, valid.error().message());
            record += '}';
        }
        // The combination's key (its last part) as the layout prints it, where it prints another.
        if (key_label && record.ends_with('}')) {
            const std::string_view combination = action.shortcut;
            const auto plus = combination.rfind('+');
            const std::string key(
                utf8::trim_white_space(plus == std::string_view::npos ? combination : combination.substr(plus + 1)));
            if (auto label = key.empty() ? std::nullopt : key_label(key)) {
                record.pop_back();
                record += ",\"keyLabel\":";
                orvane::json::append_json_string(record, *label);
                record += '}';
            }
        }
        text += record;
    }
    text += "]";
    return orvane::json::parse_tree_or_discarded(text);
}

bool is_program_on_path(std::string_view name) { return is_program_on_path(name, platform::env_var("PATH")); }

bool is_program_on_path(std::string_view name, const std::optional<std::string>& path_variable) {
    const std::string_view trimmed = utf8::trim_white_space(name);
    if (trimmed.empty() || !path_variable) return false;
    if (std::filesystem::path(trimmed).filename() != std::filesystem::path(trimmed)) return false;
    std::string_view rest = *path_variable;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(std::filesystem::path(dir) / trimmed, ec)) return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

Json supported_shortcut_app_entry(const SupportedShortcutAppRow& row) {
    Json app = Json::object();
    app["macosBundleId"] = row.bundle_id;
    app["macosAppName"] = row.app_name;
    app["windowsExe"] = row.windows_exe;
    app["displayName"] = row.display_name;
    return app;
}

Json list_supported_shortcut_apps(const ExecutableProbe& probe) {
    static constexpr SupportedShortcutAppRow rows[] = {
        {"cursor", "Cursor", "Cursor", "com.todesktop.230313mzl4w4u92", "Cursor", "Cursor.exe", "cursor"},
        {"codex", "Codex Desktop", "Codex Desktop", "com.openai.codex", "Codex", "ChatGPT.exe", nullptr},
        {"claude", "Claude Desktop", "Claude Desktop", "com.anthropic.claudefordesktop", "Claude", "Claude.exe",
         nullptr},
        {"wechat", "\u5fae\u4fe1", "WeChat", "com.tencent.xinWeChat", "WeChat", "WeChat.exe", "wechat"},
        {"feishu", "\u98de\u4e66", "Feishu", "com.bytedance.lark", "Feishu", "Feishu.exe", "feishu"},
        {"lark", "Lark", "Lark", "com.larksuite.lark", "Lark", "Lark.exe", "lark"},
        {"chrome", "Chrome", "Google Chrome", "com.google.Chrome", "Google Chrome", "chrome.exe", "google-chrome"},
        {"safari", "Safari", "Safari", "com.apple.Safari", "Safari", "", nullptr},
    };
    Json out = Json::array();
    for (const SupportedShortcutAppRow& row : rows) {
        Json record = Json::object();
        record["id"] = row.id;
        record["label"] = row.label;
        record["app"] = supported_shortcut_app_entry(row);
        record["available"] = row.linux_exe != nullptr && probe(row.linux_exe);
        out.push_back(std::move(record));
    }
    return out;
}

std::string frontend_log_line(std::string_view window_label, std::string_view message, const Json* context) {
    std::string line = "[Frontend:";
    line += window_label;
    line += "] ";
    line += message;
    line += " context=";
    line += context && !context->is_null() ? orvane::json::dump_tree_replacing_invalid(*context) : "None";
    std::string safe;
    safe.reserve(line.size());
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            safe += "\\n";
        else if (c == '\r')
            safe += "\\r";
        else if (c == '\t')
            safe += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char hex[] = "0123456789abcdef";
            safe += "\\x";
            safe += hex[byte >> 4];
            safe += hex[byte & 0xF];
        } else {
            safe += c;
        }
        if (safe.size() >= kFrontendLogLineCap) break;
    }
    if (safe.size() > kFrontendLogLineCap) safe.resize(kFrontendLogLineCap);
    // Never end in the middle of a character.
    std::size_t end = safe.size();
    std::size_t back = end;
    while (back > 0 && (static_cast<unsigned char>(safe[back - 1]) & 0xC0) == 0x80) --back;
    if (back > 0) {
        const auto lead = static_cast<unsigned char>(safe[back - 1]);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (end - (back - 1) < need) safe.resize(back - 1);
    }
    return safe;
}

CommandResult frontend_log(const CommandInvocation& call) {
    auto level = read_argument<std::string>(call, "level");
    if (!level) return std::unexpected(level.error());
    auto message = read_argument<std::string>(call, "message");
    if (!message) return std::unexpected(message.error());
    auto it = call.args.find("context");
    const Json* context = it == call.args.end() ? nullptr : &*it;
    const std::string line = frontend_log_line(call.window_label, *message, context);
    if (*level == "error")
        ORVANE_LOG_ERROR(kShellCommandsLog, "{}", line);
    else if (*level == "warn")
        ORVANE_LOG_WARN(kShellCommandsLog, "{}", line);
    else if (*level == "debug")
        ORVANE_LOG_DEBUG(kShellCommandsLog, "{}", line);
    else
        ORVANE_LOG_INFO(kShellCommandsLog, "{}", line);
    return Json(nullptr);
}

void install_command_surface_page_commands(PageCommandDispatcher& dispatcher, ShellCommandsDeps deps) {
    auto shared = std::make_shared<ShellCommandsDeps>(std::move(deps));
    dispatcher.provide_now("frontend_log", [](const CommandInvocation& call) { return frontend_log(call); });
    dispatcher.provide_now("get_shortcut_actions", [shared](const CommandInvocation&) {
        return get_shortcut_actions(*shared->shortcut_actions, shared->key_label);
    });
    dispatcher.provide_now("set_shortcut_actions", [shared](const CommandInvocation& call) {
        return set_shortcut_actions(call, *shared->shortcut_actions, *shared->shortcut_port, shared->events.get());
    });
    dispatcher.provide_now("list_supported_shortcut_apps", [shared](const CommandInvocation&) -> CommandResult {
        return list_supported_shortcut_apps(shared->executable_probe);
    });
    dispatcher.provide_now("open_dev_lab", [](const CommandInvocation&) -> CommandResult {
        return std::unexpected(Json(std::string(kDevLabUnavailable)));
    });
    dispatcher.provide_now("open_main_application_integrations", [shared](const CommandInvocation&) -> CommandResult {
        shared->navigator->open_main_window();
        Json payload = orvane::json::parse_tree(R"({"page":"settings","tab":"applications"})");
        if (auto sent = shared->navigator->emit_to_main("main-navigation-requested", payload); !sent) {
            return std::unexpected(Json("Failed to navigate to application integrations: " + sent.error().message()));
        }
        return Json(nullptr);
    });
    dispatcher.provide_now("register_ipc_client", [shared](const CommandInvocation& call) -> CommandResult {
        auto source = read_optional_argument<std::string>(call, "sourceWindow");
        if (!source) return std::unexpected(source.error());
        return orvane::json::parse_tree(ipc_client_text(shared->bus->register_client(call.window_label, *source)));
    });
    dispatcher.provide_now("touch_ipc_client", [shared](const CommandInvocation& call) -> CommandResult {
        auto id = read_argument<std::string>(call, "clientId");
        if (!id) return std::unexpected(id.error());
        return Json(shared->bus->touch_client(*id));
    });
    dispatcher.provide_now("unregister_ipc_client", [shared](const CommandInvocation& call) -> CommandResult {
        auto id = read_argument<std::string>(call, "clientId");
        if (!id) return std::unexpected(id.error());
        return Json(shared->bus->unregister_client(*id));
    });
    dispatcher.provide_task("rpc_call", [shared](CommandInvocation call, ReplyFn reply) {
        std::string method = call.args.at("method").get<std::string>();
        Json params = call.args.at("params");
        asio::co_spawn(
            shared->executor,
            rpc_call(*shared->rpc, *shared->bus, std::move(call.window_label), std::move(method), std::move(params)),
            [reply](std::exception_ptr failure, std::expected<Json, Json> answer) {
                if (failure) {
                    reply(std::unexpected(Json("rpc_call failed")));
                    return;
                }
                reply(std::move(answer));
            });
    });
}

}  // namespace orvane::commands
