#pragma once

// The start-up services: the parts of the program that finish starting in the background (the
// companion surface, polish templates, voice data, the hook daemon, the voice engine). Each status
// change is kept, per service, in the registry, logged, and sent to the pages as
// "startup-service-changed" with the service's record.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/state_registry.hpp"

namespace orvane::app {

// Milliseconds since 1970 in the record's own width.
__extension__ typedef unsigned __int128 StartupMillis;

enum class StartupServiceStatus : std::uint8_t { pending, ready, deferred, failed };

// "Pending", "Ready", "Deferred", "Failed".
std::string_view startup_service_status_log_name(StartupServiceStatus status);

struct StartupServiceRecord {
    std::string id;
    std::string label;
    StartupServiceStatus status = StartupServiceStatus::pending;
    std::optional<std::string> message;
    StartupMillis updated_at_ms = 0;  // 0 when the clock reads before 1970
};

using StartupServiceEntries = std::map<std::string, StartupServiceRecord, std::less<>>;

// The record of `id` stamped `now` (0 before 1970), put into `entries` in place of an older one
// of the same id; returns the record. The caller holds the registry's lock.
StartupServiceRecord insert_startup_service_entry(StartupServiceEntries& entries, std::string_view id,
                                                  std::string_view label, StartupServiceStatus status,
                                                  std::optional<std::string> message,
                                                  std::chrono::system_clock::time_point now);

// The event payload: a value tree, so its keys come in byte order; "message" is null when absent.
nlohmann::json startup_service_snapshot(const StartupServiceRecord& record);

inline constexpr std::string_view kStartupServiceChangedEvent = "startup-service-changed";

class StartupServiceRegistry {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit StartupServiceRegistry(Clock clock = {}) : clock_(std::move(clock)) {}

    // Builds the record stamped now, keeps it under its id (replacing an older one) and returns a
    // copy.
    StartupServiceRecord record(std::string_view id, std::string_view label, StartupServiceStatus status,
                                std::optional<std::string> message);
    std::optional<StartupServiceRecord> find(std::string_view id) const;

private:
    Clock clock_;
    mutable std::mutex mutex_;
    StartupServiceEntries records_;
};

// Records the status of one service, logs "[StartupService] id=… status=… message=…" ("-" for no
// message) and sends the event through `commands::emit_app_event`. Without a registry it logs a warning and does
// nothing else.
void set_startup_service_status(const StateRegistry& registry, std::string_view id, std::string_view label,
                                StartupServiceStatus status, std::optional<std::string_view> message);
void update_startup_service_status(const StateRegistry& registry, std::string_view id, std::string_view label,
                                   StartupServiceStatus status, std::optional<std::string> message);

}  // namespace orvane::app
