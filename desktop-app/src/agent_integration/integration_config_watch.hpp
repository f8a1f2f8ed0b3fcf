#pragma once

// The integration switches as last read from one settings store, answered without any file system
// call for as long as the kernel reports no change to the settings file. The pages poll the
// session lists many times a second; each answer needs the switches, and a trip to the blocking
// pool for them cost more than the rest of the answer.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent_integration/integration_forms.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::agent_integration {

// Whether `provider` (any accepted spelling) is switched on in `config`, as
// `is_agent_provider_enabled` answers it from the stored record.
bool is_agent_provider_enabled_in(const AgentProviderIntegrationConfig& config, std::string_view provider);

class IntegrationConfigWatch {
public:
    explicit IntegrationConfigWatch(std::shared_ptr<const settings_store::SettingsStore> settings);
    ~IntegrationConfigWatch();
    IntegrationConfigWatch(const IntegrationConfigWatch&) = delete;
    IntegrationConfigWatch& operator=(const IntegrationConfigWatch&) = delete;

    // Never touches the file system (safe on an async worker): the record `load` last read, when
    // no process can have changed the settings file since; otherwise none, and `load` must be asked.
    std::shared_ptr<const AgentProviderIntegrationConfig> current();
    // Reads the record as `load_agent_provider_integration_config` does (on the blocking pool) and
    // keeps it for `current`, unless the file changed while it was read.
    std::shared_ptr<const AgentProviderIntegrationConfig> load();

private:
    void arm();
    void disarm();
    // Takes every queued notice; true when one may concern the settings file.
    bool drain_changes();
    bool the_file_has_one_name() const;

    std::shared_ptr<const settings_store::SettingsStore> settings_;
    std::mutex mutex_;
    int notify_fd_ = -1;
    bool unwatchable_ = false;
    std::string file_name_;
    std::shared_ptr<const AgentProviderIntegrationConfig> kept_;
};

}  // namespace orvane::agent_integration
