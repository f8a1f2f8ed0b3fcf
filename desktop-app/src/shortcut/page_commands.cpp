#include "shortcut/page_commands.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace orvane::shortcut {
namespace {

using shell::CommandResult;
using shell::Json;
using shell::PageCall;
using shell::ReplyFn;

std::unexpected<Json> invalid_argument(std::string_view command, std::string_view key, std::string_view why) {
    return std::unexpected(Json("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                                "`: " + std::string(why)));
}

// The argument `key` of `call`, checked with `is_kind`; the framework's refusal when missing or of
// another kind.
std::expected<const Json*, Json> argument(const PageCall& call, std::string_view key, bool (Json::*is_kind)() const,
                                          std::string_view kind) {
    const auto it = call.args->find(key);
    if (it == call.args->end()) return invalid_argument(call.command, key, "missing required key " + std::string(key));
    if (!((*it).*is_kind)()) return invalid_argument(call.command, key, "expected " + std::string(kind));
    return &*it;
}

CommandResult set_voice_shortcut_target(ShortcutService& service, const PageCall& call) {
    auto target_id = argument(call, "targetId", &Json::is_string, "a string");
    if (!target_id) return std::unexpected(target_id.error());
    auto source_window = argument(call, "sourceWindow", &Json::is_string, "a string");
    if (!source_window) return std::unexpected(source_window.error());
    auto priority = argument(call, "priority", &Json::is_number_integer, "an integer");
    if (!priority) return std::unexpected(priority.error());
    auto active = argument(call, "active", &Json::is_boolean, "a boolean");
    if (!active) return std::unexpected(active.error());
    const Json& value = **priority;
    const bool in_range =
        value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
            : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                  value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!in_range) return invalid_argument(call.command, "priority", "out of range for a 32-bit integer");
    auto registered = service.targets().set_voice_shortcut_target_for_window(
        call.window_label, (*target_id)->get<std::string>(), (*source_window)->get<std::string>(),
        static_cast<std::int32_t>(value.get<std::int64_t>()), (*active)->get<bool>());
    if (!registered) return std::unexpected(Json(registered.error().message()));
    return Json(nullptr);
}

}  // namespace

void install_shortcut_page_commands(shell::CommandBridge& bridge, std::shared_ptr<ShortcutService> service) {
    // Capture runs where the registry lives; the answer comes from there.
    bridge.add_task_command("begin_shortcut_capture", [service](const PageCall& call, ReplyFn reply) {
        service->on_main_thread([window = call.window_label, reply](ShortcutService& self) {
            auto began = self.capture().begin_shortcut_capture(window);
            reply(began ? CommandResult(Json(nullptr)) : CommandResult(std::unexpected(Json(began.error().message()))));
        });
    });
    bridge.add_task_command("end_shortcut_capture", [service](const PageCall&, ReplyFn reply) {
        service->on_main_thread([reply](ShortcutService& self) {
            self.capture().end_shortcut_capture();
            reply(Json(nullptr));
        });
    });
    bridge.add_program_command("set_voice_shortcut_target",
                               [service](const PageCall& call) { return set_voice_shortcut_target(*service, call); });
    bridge.add_program_command("remove_voice_shortcut_target", [service](const PageCall& call) -> CommandResult {
        auto target_id = argument(call, "targetId", &Json::is_string, "a string");
        if (!target_id) return std::unexpected(target_id.error());
        service->targets().unregister_voice_shortcut_target((*target_id)->get<std::string>());
        return Json(nullptr);
    });
}

}  // namespace orvane::shortcut
