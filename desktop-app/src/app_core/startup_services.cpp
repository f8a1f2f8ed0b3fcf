#include "app_core/startup_services.hpp"

#include "app_core/app_events.hpp"

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/logging.hpp"

namespace orvane::app {

BOOST_DESCRIBE_ENUM(StartupServiceStatus, pending, ready, deferred, failed)
inline json::EnumSpec json_spec(const StartupServiceStatus*) { return json::EnumSpec("StartupServiceStatus"); }

// The engine spells the 128-bit field through its own alias.
struct StartupServiceSnapshot {
    std::string id;
    std::string label;
    StartupServiceStatus status = StartupServiceStatus::pending;
    std::optional<std::string> message;
    json::uint128 updated_at_ms = 0;
};
BOOST_DESCRIBE_STRUCT(StartupServiceSnapshot, (), (id, label, status, message, updated_at_ms))
inline json::RecordSpec json_spec(const StartupServiceSnapshot*) {
    return json::RecordSpec("StartupServiceSnapshot").camel_case();
}

namespace {
constexpr std::string_view kStartupServicesLog = "app_lib::startup_service";

StartupMillis millis_since_epoch(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<StartupMillis>(ms);
}
}  // namespace

std::string_view startup_service_status_log_name(StartupServiceStatus status) {
    switch (status) {
        case StartupServiceStatus::pending: return "Pending";
        case StartupServiceStatus::ready: return "Ready";
        case StartupServiceStatus::deferred: return "Deferred";
        case StartupServiceStatus::failed: return "Failed";
    }
    return "Pending";
}

nlohmann::json startup_service_snapshot(const StartupServiceRecord& record) {
    return json::to_value(
        StartupServiceSnapshot{record.id, record.label, record.status, record.message, record.updated_at_ms});
}

StartupServiceRecord insert_startup_service_entry(StartupServiceEntries& entries, std::string_view id,
                                                  std::string_view label, StartupServiceStatus status,
                                                  std::optional<std::string> message,
                                                  std::chrono::system_clock::time_point now) {
    StartupServiceRecord made{std::string(id), std::string(label), status, std::move(message), millis_since_epoch(now)};
    entries.insert_or_assign(std::string(id), made);
    return made;
}

StartupServiceRecord StartupServiceRegistry::record(std::string_view id, std::string_view label,
                                                    StartupServiceStatus status, std::optional<std::string> message) {
    const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
    std::lock_guard lock(mutex_);
    return insert_startup_service_entry(records_, id, label, status, std::move(message), now);
}

std::optional<StartupServiceRecord> StartupServiceRegistry::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(id);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

void update_startup_service_status(const StateRegistry& registry, std::string_view id, std::string_view label,
                                   StartupServiceStatus status, std::optional<std::string> message) {
    auto services = registry.try_get<StartupServiceRegistry>();
    if (!services) {
        ORVANE_LOG_WARN(kStartupServicesLog, "[StartupService] Registry is not managed; skip status update for {}", id);
        return;
    }
    const StartupServiceRecord made = services->record(id, label, status, std::move(message));
    ORVANE_LOG_INFO(kStartupServicesLog, "[StartupService] id={} status={} message={}", made.id,
                    startup_service_status_log_name(made.status), made.message.value_or("-"));
    // No page may be there yet (or ever, headless): the change is kept either way.
    (void)commands::emit_app_event(registry, commands::event::StartupServiceChanged{made});
}

void set_startup_service_status(const StateRegistry& registry, std::string_view id, std::string_view label,
                                StartupServiceStatus status, std::optional<std::string_view> message) {
    update_startup_service_status(registry, id, label, status,
                                  message ? std::optional<std::string>(std::string(*message)) : std::nullopt);
}

}  // namespace orvane::app
