#include "permissions/permission_commands.hpp"

#include <boost/asio/co_spawn.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "permissions/permissions.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::permissions {

namespace {

constexpr std::string_view kPermissionCommandsLog = "app_lib";

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::ReplyFn;

// A read or request that ended in an exception answers its text: a default status here would tell
// the page that nothing was granted when nothing was read.
void answer_permission_status(const ReplyFn& reply, std::exception_ptr failure, const PermissionStatus& status) {
    if (failure) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        ORVANE_LOG_WARN(kPermissionCommandsLog, "[Permissions] permission status failed: {}", what);
        return reply(std::unexpected(surfaces::Json("permission status failed: " + what)));
    }
    reply(orvane::json::parse_tree(permission_snapshot_text(status)));
}

}  // namespace

void install_permission_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                      std::shared_ptr<platform::PermissionProbe> probe, Runtime& runtime) {
    const std::pair<const char*, Permission> opens[] = {
        {"open_accessibility_settings", Permission::accessibility},
        {"open_microphone_settings", Permission::microphone},
        {"open_screen_recording_settings", Permission::screen_recording},
    };
    for (auto [name, permission] : opens) {
        dispatcher.provide_now(name, [probe, permission](const CommandInvocation&) -> CommandResult {
            auto opened = open_permission_settings(*probe, permission);
            if (!opened) return std::unexpected(surfaces::Json(opened.error().message()));
            return surfaces::Json(nullptr);
        });
    }
    dispatcher.provide_task("get_permission_status", [probe, &runtime](CommandInvocation, ReplyFn reply) {
        asio::co_spawn(runtime.executor(), read_permission_status(*probe, runtime),
                       [reply, probe](std::exception_ptr failure, PermissionStatus status) {
                           answer_permission_status(reply, failure, status);
                       });
    });
    const std::pair<const char*, Permission> requests[] = {
        {"request_accessibility_permission", Permission::accessibility},
        {"request_microphone_permission", Permission::microphone},
        {"request_screen_recording_permission", Permission::screen_recording},
    };
    for (auto [name, permission] : requests) {
        dispatcher.provide_task(name, [probe, permission, &runtime](CommandInvocation, ReplyFn reply) {
            asio::co_spawn(runtime.executor(), run_permission_request(*probe, runtime, permission),
                           [reply, probe](std::exception_ptr failure, PermissionStatus status) {
                               answer_permission_status(reply, failure, status);
                           });
        });
    }
}

}  // namespace orvane::permissions
