#include "polish/saved_shortcut_actions.hpp"

#include <nlohmann/json.hpp>

#include "config/config.hpp"

namespace orvane::polish {

namespace {

// The shortcut actions as polishing prunes them: the managed list in its stored (wire) form, its
// settings entry, and the registration of the global shortcuts.
class ProgramPolishShortcuts final : public ShortcutActionsPort {
public:
    ProgramPolishShortcuts(std::shared_ptr<config::ShortcutActionsState> state,
                           std::shared_ptr<settings_store::SettingsStore> settings, std::function<void()> reconcile)
        : state_(std::move(state)), settings_(std::move(settings)), reconcile_(std::move(reconcile)) {}

    std::optional<std::vector<nlohmann::json>> prune(
        const std::function<void(std::vector<nlohmann::json>&)>& prune) override {
        const auto& records = config::shortcut_action_records();
        // Like every change of the list: a keyboard profile refresh meanwhile cannot put back what
        // this prunes.
        auto changing = state_->lock_for_change();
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

std::shared_ptr<ShortcutActionsPort> make_saved_shortcut_actions_port(
    std::shared_ptr<config::ShortcutActionsState> state, std::shared_ptr<settings_store::SettingsStore> settings,
    std::function<void()> reconcile_shortcuts) {
    return std::make_shared<ProgramPolishShortcuts>(std::move(state), std::move(settings),
                                                    std::move(reconcile_shortcuts));
}

}  // namespace orvane::polish
