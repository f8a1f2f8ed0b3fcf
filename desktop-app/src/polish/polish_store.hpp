#pragma once

// The polish configuration held by the program and its two places on disk: the scalar fields
// under "polish_config" in the settings file, the user's own templates in the table
// `polish_templates` of the application database (with `polish_template_meta`). Built-in
// templates are never stored.
//
// Every call here blocks (SQLite, the settings file): run it on the blocking pool.
//
// A save runs the delete, the inserts and the meta row in one SQLite transaction and writes the
// settings file while that transaction is open: a failed write rolls the tables back. Custom
// templates with one id twice are refused before anything is written. The templates are loaded
// from the table once per process (hydration); a failed hydration is not kept, so the next call
// tries again.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_settings/blocking_value.hpp"
#include "base/error.hpp"
#include "base/state_registry.hpp"
#include "database/pool.hpp"
#include "polish/polish_config.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::polish {

inline constexpr std::string_view kPolishDomain = "polish";

// The managed configuration, behind a blocking mutex.
class PolishConfigState final : public app_settings::BlockingValue<PolishConfig> {
public:
    PolishConfigState() : BlockingValue(default_polish_config()) {}
};

// Whether the stored templates have been loaded into the managed configuration. Callers that
// arrive while one hydrates wait for it.
class PolishTemplateHydration {
public:
    std::mutex running;
    bool done = false;  // guarded by `running`
    // The active template id as the settings file holds it, kept until the stored templates are
    // loaded: before that only the built-in templates exist, and resolving the id against them
    // alone would replace a custom active template by the first built-in one at every start.
    std::optional<std::string> stored_active_template_id;  // guarded by `running`
};

// The shortcut actions as the polish store needs them: the managed list (stored JSON form), its
// settings entry and the registration of the global shortcuts.
class ShortcutActionsPort {
public:
    virtual ~ShortcutActionsPort() = default;
    // Runs `prune` on the managed list under its lock and returns a copy when it changed the count.
    virtual std::optional<std::vector<nlohmann::json>> prune(
        const std::function<void(std::vector<nlohmann::json>&)>& prune) = 0;
    virtual Result<void> save(const std::vector<nlohmann::json>& actions) = 0;
    virtual void reconcile_global_shortcuts() = 0;
};

using PoolSource = std::function<Result<std::shared_ptr<database::DbPool>>()>;

// The four schema steps, each with its own error text.
Result<void> ensure_polish_template_schema(database::Connection& db);
// One row of the template query (id, name, icon, prompt) as a custom template; a NULL id, name or
// prompt fails with "read polish template <column>: unexpected NULL", the first such column named.
Result<PolishTemplate> read_polish_template_row(const database::Statement& row);
// The stored custom templates in table order; the first row that cannot be read fails the whole
// read with its error.
Result<std::vector<PolishTemplate>> load_polish_template_rows(database::Connection& db);

// Loads the stored custom templates into the managed configuration once. Callers that arrive
// while one fills wait for it; a failed or abandoned fill leaves it empty, so the next call tries
// again. Blocking.
Result<void> hydrate_polish_templates(PolishConfigState& state, PolishTemplateHydration& hydration,
                                      const PoolSource& pool);

// Reads the settings entry into the managed configuration (normalised) when it reads. Given the
// hydration, the stored active template id is resolved again once the stored templates are loaded.
void load_polish_config_setting(const settings_store::SettingsStore& settings, PolishConfigState& state,
                                PolishTemplateHydration* hydration = nullptr);

class PolishStore {
public:
    PolishStore(std::shared_ptr<PolishConfigState> state, std::shared_ptr<PolishTemplateHydration> hydration,
                std::shared_ptr<settings_store::SettingsStore> settings, PoolSource pool,
                std::shared_ptr<ShortcutActionsPort> shortcuts);

    Result<void> ensure_polish_templates_hydrated();
    // The managed configuration after the hydration (a failed one is logged), normalised.
    PolishConfig load_polish_config();
    // "polish.setConfig".
    Result<PolishConfigDto> set_polish_config(const PolishConfigDto& input);

private:
    std::shared_ptr<PolishConfigState> state_;
    std::shared_ptr<PolishTemplateHydration> hydration_;
    std::shared_ptr<settings_store::SettingsStore> settings_;
    PoolSource pool_;
    std::shared_ptr<ShortcutActionsPort> shortcuts_;
    // Held from a save's database and file write to its memory update, so two saves cannot
    // leave the memory holding one caller's configuration and the stores the other's.
    std::mutex save_mutex_;
};

}  // namespace orvane::polish
