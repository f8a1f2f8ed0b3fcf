#include "permissions/permissions.hpp"

#include <chrono>

#include "base/json/record.hpp"
#include "base/logging.hpp"

namespace orvane::platform {
BOOST_DESCRIBE_ENUM(PermissionState, granted, not_required, not_determined, denied, restricted, unsupported)
inline json::EnumSpec json_spec(const PermissionState*) { return json::EnumSpec("PlatformPermissionStatus"); }
BOOST_DESCRIBE_STRUCT(PermissionStatus, (), (accessibility, microphone, screen_recording))
inline json::RecordSpec json_spec(const PermissionStatus*) { return json::RecordSpec("PlatformPermissionSnapshot"); }
}  // namespace orvane::platform

namespace orvane::permissions {

namespace {

constexpr std::string_view kPermissionsLog = "app_lib::permissions";

const PermissionStatus kUnknown{PermissionState::unsupported, PermissionState::unsupported,
                                PermissionState::unsupported};

std::string status_fields(const PermissionStatus& status, std::chrono::steady_clock::time_point started) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return std::string("accessibility=") + std::string(permission_state_log_name(status.accessibility)) +
           " microphone=" + std::string(permission_state_log_name(status.microphone)) +
           " screen_recording=" + std::string(permission_state_log_name(status.screen_recording)) +
           " elapsed_ms=" + std::to_string(elapsed.count());
}

std::string_view request_name(Permission permission) {
    switch (permission) {
        case Permission::accessibility: return "accessibility";
        case Permission::microphone: return "microphone";
        case Permission::screen_recording: return "screen recording";
    }
    return "accessibility";
}

}  // namespace

std::string_view permission_state_log_name(PermissionState state) {
    switch (state) {
        case PermissionState::granted: return "Granted";
        case PermissionState::not_required: return "NotRequired";
        case PermissionState::not_determined: return "NotDetermined";
        case PermissionState::denied: return "Denied";
        case PermissionState::restricted: return "Restricted";
        case PermissionState::unsupported: return "Unsupported";
    }
    return "Unsupported";
}

std::string permission_snapshot_text(const PermissionStatus& status) { return json::to_text(status); }

asio::awaitable<PermissionStatus> read_permission_status(PermissionProbe& probe, Runtime& runtime) {
    const auto started = std::chrono::steady_clock::now();
    auto job = [&probe] { return probe.read_status(); };
    auto read = co_await runtime.spawn_blocking(std::move(job));
    if (!read) {
        ORVANE_LOG_WARN(kPermissionsLog, "[Permissions] background status check failed: {}", read.error().message());
    }
    const PermissionStatus status = read.value_or(kUnknown);
    ORVANE_LOG_INFO(kPermissionsLog, "[Permissions] status refreshed {}", status_fields(status, started));
    co_return status;
}

asio::awaitable<PermissionStatus> run_permission_request(PermissionProbe& probe, Runtime& runtime,
                                                         Permission permission) {
    const auto started = std::chrono::steady_clock::now();
    const std::string_view name = request_name(permission);
    ORVANE_LOG_INFO(kPermissionsLog, "[Permissions] {} permission request started", name);
    auto job = [&probe, permission]() -> Result<PermissionStatus> {
        if (auto asked = probe.request(permission); !asked) return std::unexpected(asked.error());
        return probe.read_status();
    };
    auto read = co_await runtime.spawn_blocking(std::move(job));
    if (!read) {
        ORVANE_LOG_WARN(kPermissionsLog, "[Permissions] background permission request failed: {}",
                        read.error().message());
    }
    const PermissionStatus status = read.value_or(kUnknown);
    ORVANE_LOG_INFO(kPermissionsLog, "[Permissions] {} permission request completed {}", name,
                    status_fields(status, started));
    co_return status;
}

Result<void> open_permission_settings(PermissionProbe& probe, Permission permission) {
    switch (permission) {
        case Permission::accessibility:
            ORVANE_LOG_INFO(kPermissionsLog, "[Permissions] opening Accessibility settings");
            return {};
        case Permission::screen_recording:
            ORVANE_LOG_INFO(kPermissionsLog, "[Permissions] opening Screen Recording settings");
            return {};
        case Permission::microphone:
            ORVANE_LOG_INFO(kPermissionsLog, "[Permissions] opening Microphone settings");
            return probe.open_microphone_settings();
    }
    return {};
}

}  // namespace orvane::permissions
