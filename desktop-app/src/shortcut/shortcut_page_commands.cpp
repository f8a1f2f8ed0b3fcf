/*
 * Connects the page command names to the shortcut service: a handler reads its arguments one by
 * one, returns the first read error as it stands, then calls capture, targets or routing on the
 * service. A failure there goes back to the page as its message in a JSON string. Success is JSON
 * null, except for the launcher action, which reports whether it was accepted. The handlers share
 * ownership of the service, so it lives at least as long as the dispatcher keeps them.
 */
#include "shortcut/shortcut_page_commands.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "shortcut/launcher_actions.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::shortcut {

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::Json;

void install_shortcut_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                    std::shared_ptr<ShortcutService> service,
                                    std::function<std::vector<ShortcutAction>()> configured_actions) {
    dispatcher.provide_now("begin_shortcut_capture", [service](const CommandInvocation& call) -> CommandResult {
        // The window label ties the capture to the page that began it, so that the capture can end
        // when that page goes away.
        auto began = service->capture().begin_shortcut_capture(call.window_label);
        if (!began) return std::unexpected(Json(began.error().message()));
        return Json(nullptr);
    });
    dispatcher.provide_now("end_shortcut_capture", [service](const CommandInvocation&) -> CommandResult {
        service->capture().end_shortcut_capture();
        return Json(nullptr);
    });
    dispatcher.provide_now("set_voice_shortcut_target", [service](const CommandInvocation& call) -> CommandResult {
        auto target_id = surfaces::read_argument<std::string>(call, "targetId");
        if (!target_id) return std::unexpected(target_id.error());
        auto source_window = surfaces::read_argument<std::string>(call, "sourceWindow");
        if (!source_window) return std::unexpected(source_window.error());
        auto priority = surfaces::read_argument<std::int32_t>(call, "priority");
        if (!priority) return std::unexpected(priority.error());
        auto active = surfaces::read_argument<bool>(call, "active");
        if (!active) return std::unexpected(active.error());
        // The owning window is taken from the call itself, while sourceWindow is whatever the page
        // passed as an argument; the two may differ.
        auto registered = service->targets().set_voice_shortcut_target_for_window(call.window_label, *target_id,
                                                                                  *source_window, *priority, *active);
        if (!registered) return std::unexpected(Json(registered.error().message()));
        return Json(nullptr);
    });
    dispatcher.provide_now("remove_voice_shortcut_target", [service](const CommandInvocation& call) -> CommandResult {
        auto target_id = surfaces::read_argument<std::string>(call, "targetId");
        if (!target_id) return std::unexpected(target_id.error());
        service->targets().unregister_voice_shortcut_target(*target_id);
        return Json(nullptr);
    });
    dispatcher.provide_now("activate_launcher_voice_action",
                           [service, configured_actions](const CommandInvocation& call) -> CommandResult {
                               auto which = surfaces::read_argument<LauncherVoiceAction>(call, "action");
                               if (!which) return std::unexpected(which.error());
                               // The saved actions are copied at each translate tap, so a language
                               // changed since the last tap counts at once. Other actions need no
                               // language and skip the copy.
                               const std::string language = *which == LauncherVoiceAction::translate
                                                                ? configured_translate_language(configured_actions())
                                                                : std::string();
                               auto action = launcher_shortcut_action(*which, language);
                               if (!action) return std::unexpected(Json(action.error().message()));
                               // A tap that starts nothing is still a successful call: the page
                               // gets accepted false, not an error.
                               return Json{{"accepted", service->routing().route_action_tap(*action)}};
                           });
}

}  // namespace orvane::shortcut
