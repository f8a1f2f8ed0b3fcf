#include "surfaces/page_commands.hpp"

#include <algorithm>
#include <cstdint>

#include "base/error.hpp"

namespace orvane::surfaces {

namespace {
// The one member of an answer written in order: a key no record member can have.
constexpr std::string_view kWrittenInOrderKey{"\0written-in-order", 17};
}  // namespace

Json written_in_order(std::string json_text) {
    Json answer = Json::object();
    answer[std::string(kWrittenInOrderKey)] = std::move(json_text);
    return answer;
}

std::optional<std::string_view> text_written_in_order(const Json& answer) {
    if (!answer.is_object() || answer.size() != 1) return std::nullopt;
    const auto it = answer.find(std::string(kWrittenInOrderKey));
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

namespace {

constexpr RunMode now = RunMode::now;
constexpr RunMode task = RunMode::task;
constexpr ArgType text = ArgType::text;
constexpr ArgType record = ArgType::record;
constexpr Presence optional = Presence::optional;

const std::vector<CommandRow>& table() {
    static const std::vector<CommandRow> rows = {
        {"activate_launcher_voice_action", now, {{"action", record}}},
        {"activate_session_location", task, {{"provider", text}, {"sessionId", text}}},
        {"apply_orvane_backlight_settings", task, {{"deviceId", text}, {"settings", record}}},
        {"apply_orvane_runtime_lighting",
         task,
         {{"deviceId", text}, {"config", record}, {"petState", record}, {"lightingPhase", record, optional}}},
        {"arm_completion_continuation", now, {{"request", record}}},
        {"begin_pet_message_box_escape_session", now, {}},
        {"begin_shortcut_capture", now, {}},
        {"cancel_active_voice_floater_lifecycle", task, {{"expectedSurfaceGeneration", text, optional}}},
        {"cancel_orvane_wechat_qr_login", now, {}},
        {"cancel_pending_floater_result", now, {{"expectedSurfaceGeneration", text, optional}}},
        {"cancel_screenshot_quick_ask", task, {}},
        {"cancel_voice_input", task, {{"expectedSurfaceGeneration", text, optional}}},
        {"clear_completion_continuation", now, {{"completionKey", text}, {"surfaceGeneration", text}}},
        {"clear_local_data", task, {}},
        {"configure_dev_transcription_audio_capture", now, {{"outputDirectory", text, optional}}},
        {"confirm_pending_floater_result", task, {{"expectedSurfaceGeneration", text, optional}}},
        {"confirm_screenshot_quick_ask_selection", task, {{"request", record}}},
        {"copy_pending_floater_result", now, {{"expectedSurfaceGeneration", text, optional}}},
        {"create_orvane_wechat_qr_login", task, {}},
        {"disable_input_device_profile_linkage", now, {}},
        {"discover_orvane_devices", task, {}},
        {"dismiss_voice_floater_lifecycle",
         now,
         {{"expectedSurfaceGeneration", text, optional}, {"reason", record, optional}}},
        {"end_shortcut_capture", now, {}},
        {"ensure_orvane_auth_callback_url", task, {}},
        {"exchange_legacy_orvane_auth_code", task, {{"request", record}}},
        {"export_keyboard_edition_legacy_migration", now, {{"migration", record}}},
        {"fetch_orvane_account_usage", task, {}},
        {"finish_active_voice_floater_lifecycle", now, {{"expectedSurfaceGeneration", text, optional}}},
        {"frontend_log", now, {{"level", text}, {"message", text}, {"context", ArgType::json, optional}}},
        {"get_damage_notices", task, {}},
        {"get_input_device_profile_linkage", now, {}},
        {"get_keyboard_edition_profile", now, {}},
        {"get_keyboard_profile_runtime_config", now, {}},
        {"get_llm_config", now, {}},
        {"get_orvane_account_external_urls", now, {}},
        {"get_orvane_account_state", now, {}},
        {"get_orvane_device_config", now, {}},
        {"get_orvane_discovery_activity", now, {}},
        {"get_permission_status", task, {}},
        {"get_pet_floating_presentation", now, {}},
        {"get_rx83154_firmware_update_info", task, {}},
        {"get_screenshot_quick_ask_active_capture_id", task, {}},
        {"get_screenshot_quick_ask_image", task, {{"request", record}}},
        {"get_screenshot_quick_ask_session", task, {}},
        {"get_shortcut_actions", now, {}},
        {"get_software_remap_config", now, {}},
        {"get_voice_engine_status", task, {}},
        {"init_voice_engine", task, {}},
        {"list_audio_input_devices", task, {}},
        {"list_keyboard_voice_activation_options", task, {}},
        {"list_keyflow_desktop_apps", task, {}},
        {"list_keyflow_input_methods", now, {}},
        {"list_pet_floating_monitors", now, {}},
        {"list_supported_shortcut_apps", now, {}},
        {"list_user_spritesheet_pet_packs", now, {}},
        {"llm_chat", task, {{"request", record}}},
        {"migrate_legacy_orvane_account", task, {{"request", record, optional}}},
        {"move_pet_floating_window", now, {{"x", ArgType::i32}, {"y", ArgType::i32}}},
        {"open_accessibility_settings", now, {}},
        {"open_dev_lab", now, {}},
        {"open_main_application_integrations", now, {}},
        {"open_microphone_settings", now, {}},
        {"open_screen_recording_settings", now, {}},
        {"poll_orvane_wechat_qr_login", task, {{"attemptId", text}}},
        {"read_orvane_keymap", task, {{"deviceId", text}}},
        {"read_rx83154_lighting_mode", task, {{"deviceId", text}}},
        {"refresh_keyboard_profile_runtime_shortcuts", task, {}},
        {"register_ipc_client", now, {{"sourceWindow", text, optional}}},
        {"register_orvane_account", task, {{"request", record}}},
        {"remove_voice_shortcut_target", now, {{"targetId", text}}},
        {"request_accessibility_permission", task, {}},
        {"request_microphone_permission", task, {}},
        {"request_screen_recording_permission", task, {}},
        {"resend_orvane_registration_otp", task, {{"request", record}}},
        {"resolve_keyflow_desktop_app_icon", task, {{"iconCacheKey", text}}},
        {"resolve_session_location_target", task, {{"provider", text}, {"sessionId", text}}},
        {"rpc_call", task, {{"method", text}, {"params", ArgType::json}}},
        {"send_agent_session_reply", task, {{"request", record}}},
        {"set_input_device_profile_linkage", now, {{"config", record}}},
        {"set_keyboard_edition_profile", task, {{"profile", record}}},
        {"set_keyboard_profile_runtime_config", task, {{"config", record}}},
        {"set_llm_config", now, {{"config", record}}},
        {"set_orvane_device_config", now, {{"config", record}}},
        {"set_pet_floating_presentation_mode", now, {{"mode", text}}},
        {"set_pet_message_box_escape_dismissible",
         now,
         {{"expectedSessionRevision", ArgType::u64},
          {"expectedPresentationRevision", ArgType::u64},
          {"dismissible", ArgType::boolean}}},
        {"set_rx83154_lighting_mode", task, {{"deviceId", text}, {"effect", ArgType::u8}}},
        {"set_shortcut_actions", now, {{"actions", record}}},
        {"set_software_remap_config", now, {{"config", record}}},
        {"set_voice_shortcut_target",
         now,
         {{"targetId", text}, {"sourceWindow", text}, {"priority", ArgType::i32}, {"active", ArgType::boolean}}},
        {"sign_in_orvane_account", task, {{"request", record}}},
        {"sign_out_orvane_account", task, {}},
        {"snap_pet_floating_anchor", now, {{"x", ArgType::i32}, {"y", ArgType::i32}}},
        {"stop_voice_input",
         task,
         {{"shouldType", ArgType::boolean, optional}, {"expectedSurfaceGeneration", text, optional}}},
        {"submit_screenshot_quick_ask", task, {{"request", record}}},
        {"sync_pet_floating_content_size", task, {{"request", record}}},
        {"touch_ipc_client", now, {{"clientId", text}}},
        {"unregister_ipc_client", now, {{"clientId", text}}},
        {"update_orvane_account_name", task, {{"request", record}}},
        {"upgrade_rx83154_firmware_from_config", task, {{"expectedSha256", text}}},
        {"verify_orvane_registration_otp", task, {{"request", record}}},
        {"write_keyboard_profile_keymap_bindings", task, {{"request", record}}},
        {"write_orvane_keymap", task, {{"deviceId", text}, {"keymap", record}}},
    };
    return rows;
}

// The conversion error of the record engine for a value of the argument's type, or none.
std::optional<std::string> conversion_error(ArgType type, const Json& value) {
    auto error_of = [](const auto& result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error().message();
    };
    switch (type) {
        case ArgType::text: return error_of(json::from_value<std::string>(value));
        case ArgType::boolean: return error_of(json::from_value<bool>(value));
        case ArgType::u8: return error_of(json::from_value<std::uint8_t>(value));
        case ArgType::i32: return error_of(json::from_value<std::int32_t>(value));
        case ArgType::u64: return error_of(json::from_value<std::uint64_t>(value));
        case ArgType::json:
        case ArgType::record: return std::nullopt;  // a record is converted by its body
    }
    return std::nullopt;
}

CommandInvocation invocation_of(const PageCall& call) {
    return CommandInvocation{call.command, call.window_label,
                             call.args && call.args->is_object() ? *call.args : Json::object()};
}

}  // namespace

std::span<const CommandRow> page_command_table() { return table(); }

const CommandRow* find_page_command(std::string_view name) {
    const auto& rows = table();
    auto it = std::lower_bound(rows.begin(), rows.end(), name,
                               [](const CommandRow& row, std::string_view n) { return row.name < n; });
    if (it == rows.end() || it->name != name) return nullptr;
    return &*it;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

std::string not_available_text(std::string_view command) { return std::string(command) + " is not available yet"; }

std::optional<Json> check_arguments(const CommandRow& row, const CommandInvocation& call) {
    for (const ArgSpec& arg : row.args) {
        auto it = call.args.find(std::string(arg.key));
        const bool absent = it == call.args.end();
        if (absent || it->is_null()) {
            if (arg.presence == Presence::optional) continue;
            if (absent) {
                return Json(
                    invalid_args_text(arg.key, call.command,
                                      "command " + call.command + " missing required key " + std::string(arg.key)));
            }
            if (arg.type == ArgType::json) continue;  // null is a JSON value like any other
        }
        if (auto error = conversion_error(arg.type, *it)) return Json(invalid_args_text(arg.key, call.command, *error));
    }
    return std::nullopt;
}

PageCommandDispatcher::PageCommandDispatcher(Spawn spawn) : spawn_(std::move(spawn)) {}

namespace {
const CommandRow& row_for_body(std::string_view name, RunMode mode, bool already) {
    const CommandRow* row = find_page_command(name);
    if (!row) fatal("page command " + std::string(name) + " is not in the command table");
    if (row->run != mode) fatal("page command " + std::string(name) + " is provided in the wrong run mode");
    if (already) fatal("page command " + std::string(name) + " is provided twice");
    return *row;
}
}  // namespace

void PageCommandDispatcher::provide_now(std::string_view name, NowBody body) {
    row_for_body(name, RunMode::now, provided(name));
    now_.emplace(std::string(name), std::move(body));
}

void PageCommandDispatcher::provide_task(std::string_view name, TaskBody body) {
    row_for_body(name, RunMode::task, provided(name));
    task_.emplace(std::string(name), std::move(body));
}

std::vector<std::string> PageCommandDispatcher::provided_names() const {
    std::vector<std::string> names;
    for (const auto& [name, body] : now_) names.push_back(name);
    for (const auto& [name, body] : task_) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

bool PageCommandDispatcher::provided(std::string_view name) const {
    return now_.contains(name) || task_.contains(name);
}

CommandResult PageCommandDispatcher::run_now(const PageCall& call) const {
    const CommandRow* row = find_page_command(call.command);
    if (!row || row->run != RunMode::now) return std::unexpected(Json("Command " + call.command + " not found"));
    const CommandInvocation invocation = invocation_of(call);
    if (auto error = check_arguments(*row, invocation)) return std::unexpected(std::move(*error));
    auto body = now_.find(call.command);
    if (body == now_.end()) return std::unexpected(Json(not_available_text(call.command)));
    return body->second(invocation);
}

void PageCommandDispatcher::run_task(const PageCall& call, ReplyFn reply) const {
    const CommandRow* row = find_page_command(call.command);
    if (!row || row->run != RunMode::task) {
        reply(std::unexpected(Json("Command " + call.command + " not found")));
        return;
    }
    auto body = task_.find(call.command);
    TaskBody run = body == task_.end() ? TaskBody{} : body->second;
    // The arguments are read in the task, like the body's own work.
    spawn_([row, invocation = invocation_of(call), run = std::move(run), reply = std::move(reply)]() mutable {
        if (auto error = check_arguments(*row, invocation)) {
            reply(std::unexpected(std::move(*error)));
            return;
        }
        if (!run) {
            reply(std::unexpected(Json(not_available_text(invocation.command))));
            return;
        }
        run(std::move(invocation), std::move(reply));
    });
}

void PageCommandDispatcher::install(CommandHost& bridge) const {
    for (const CommandRow& row : table()) {
        const std::string name(row.name);
        if (row.run == RunMode::now) {
            bridge.add_program_command(name, [this](const PageCall& call) { return run_now(call); });
        } else {
            bridge.add_task_command(name,
                                    [this](const PageCall& call, ReplyFn reply) { run_task(call, std::move(reply)); });
        }
    }
}

}  // namespace orvane::surfaces
