#include "program/app_domains_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app_core/active_models.hpp"
#include "app_core/app_events.hpp"
#include "app_domains/activity_domain.hpp"
#include "app_domains/memory_profile_domain.hpp"
#include "app_domains/models_domain.hpp"
#include "pet_floating/pet_domain.hpp"
#include "app_domains/polish_domain.hpp"
#include "config/config.hpp"
#include "database/app_db.hpp"
#include "llm/llm_config.hpp"
#include "surfaces/procedures.hpp"
#include "platform/main_thread.hpp"
#include "polish/polish_store.hpp"
#include "program/pet_setup.hpp"
#include "program/voice_data_setup.hpp"
#include "surfaces/procedure_forms.hpp"

namespace orvane::app {

namespace {

// The shortcut actions as polishing prunes them: the managed list in its stored (wire) form, its
// settings entry, and the registration of the global shortcuts.
class ProgramPolishShortcuts final : public polish::ShortcutActionsPort {
public:
    ProgramPolishShortcuts(std::shared_ptr<config::ShortcutActionsState> state,
                           std::shared_ptr<settings_store::SettingsStore> settings, std::function<void()> reconcile)
        : state_(std::move(state)), settings_(std::move(settings)), reconcile_(std::move(reconcile)) {}

    std::optional<std::vector<nlohmann::json>> prune(
        const std::function<void(std::vector<nlohmann::json>&)>& prune) override {
        const auto& records = config::shortcut_action_records();
        return state_->update([&](config::StoredShortcutActions& stored) -> std::optional<std::vector<nlohmann::json>> {
            std::vector<nlohmann::json> wire;
            for (const auto& action : stored.actions) {
                nlohmann::json out;
                // An action that cannot be written is never pruned for it: the list stays whole.
                if (!records.shortcut_action_to_wire(action, out)) return std::nullopt;
                wire.push_back(std::move(out));
            }
            const std::vector<nlohmann::json> before = wire;
            prune(wire);
            if (wire.size() == before.size()) return std::nullopt;
            // The pruning keeps the order of what stays, so the removed ones are found in one walk.
            std::vector<bool> removed;
            removed.reserve(before.size());
            std::size_t next = 0;
            for (const auto& entry : before) {
                const bool stays = next < wire.size() && wire[next] == entry;
                if (stays) ++next;
                removed.push_back(!stays);
            }
            std::vector<config::ShortcutAction> kept;
            for (const auto& entry : wire) {
                auto action = records.shortcut_action_from_wire(entry);
                if (!action) return std::nullopt;
                kept.push_back(std::move(*action));
            }
            stored.actions = std::move(kept);
            // Elements that could not be read keep their places among the actions that remain.
            stored.unreadable = config::unreadable_after_removing_actions(stored.unreadable, removed);
            return wire;
        });
    }

    Result<void> save(const std::vector<nlohmann::json>& list) override {
        const auto& records = config::shortcut_action_records();
        std::vector<config::ShortcutAction> actions;
        for (const auto& entry : list) actions.push_back(ORVANE_TRY(records.shortcut_action_from_wire(entry)));
        return config::save_shortcut_actions(*settings_, records, actions, state_->get().unreadable);
    }

    void reconcile_global_shortcuts() override {
        if (reconcile_) reconcile_();
    }

private:
    std::shared_ptr<config::ShortcutActionsState> state_;
    std::shared_ptr<settings_store::SettingsStore> settings_;
    std::function<void()> reconcile_;
};

}  // namespace

void install_app_domains(surfaces::ProcedureRouter& router, StateRegistry& registry, Runtime& runtime,
                         AppDomainNeighbours neighbours) {
    // The registry and the runtime outlive the server's requests: the runtime stops first.
    surfaces::PoolOpener open_pool = [&registry, &runtime] { return database::open_app_db_pool(registry, runtime); };
    router.provide("memoryProfile", app_domains::memory_profile_procedures(runtime, open_pool));
    router.provide("activity",
                   app_domains::activity_recording_procedures(
                       runtime, open_pool, neighbours.voice_data->activity, [&registry](const std::string& window) {
                           // The recording stands whether or not a page hears of it.
                           (void)commands::emit_app_event(registry, commands::event::DashboardStatsChanged{window});
                       }));

    // Polishing's store reads the pool from a blocking thread: the open runs on the runtime and
    // the blocking thread waits for it there, never for another blocking thread.
    polish::PoolSource blocking_pool = [&registry, &runtime]() -> Result<std::shared_ptr<database::DbPool>> {
        auto opening =
            asio::co_spawn(runtime.executor(), database::open_app_db_pool(registry, runtime), asio::use_future);
        return opening.get();
    };
    auto polish_store = std::make_shared<polish::PolishStore>(
        registry.get<polish::PolishConfigState>(), registry.get<polish::PolishTemplateHydration>(), neighbours.settings,
        std::move(blocking_pool),
        std::make_shared<ProgramPolishShortcuts>(registry.get<config::ShortcutActionsState>(), neighbours.settings,
                                                 std::move(neighbours.reconcile_shortcuts)));
    router.provide("polish", app_domains::polish_domain(runtime, std::move(polish_store)));

    router.provide("models", app_domains::models_procedures(registry.get<config::ActiveModelsState>(),
                                                            [] { return llm::llm_provider_catalog(); }));
    router.provide("pet",
                   pet_floating::pet_procedures(
                       runtime, {.companion = neighbours.pet->companion,
                                 .post_main = [main_thread = neighbours.main_thread](std::function<void()> task) {
                                     main_thread->post(std::move(task));
                                 }}));
}

}  // namespace orvane::app
