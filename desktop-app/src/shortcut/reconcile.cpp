#include "shortcut/reconcile.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace orvane::shortcut {
namespace {

constexpr std::string_view kReconcileLog = "shortcut::registry";

void warn(const std::string& message) { log::write(log::Level::warn, kReconcileLog, message); }

log::Level attempt_level(RegistrationLog how) {
    return how == RegistrationLog::announce ? log::Level::info : log::Level::debug;
}

std::string label_of(const PlannedAction& action, std::size_t position) {
    if (!utf8::trim_white_space(action.id).empty()) return "id=" + action.id + " shortcut=" + action.shortcut;
    return "#" + std::to_string(position) + " shortcut=" + action.shortcut;
}

template <class Record>
bool same(const Record& record, const ShortcutRegistrationEntry& entry) {
    return record.id == entry.id && record.accelerator == entry.accelerator && record.signature == entry.signature &&
           record.layer == entry.layer;
}

template <class Record>
bool planned(const ShortcutRegistrationPlan& plan, const Record& record) {
    auto it = plan.entries.find(record.accelerator);
    return it != plan.entries.end() && same(record, it->second);
}

}  // namespace

PlannedAction planned_shortcut_action(const ShortcutAction& saved) {
    auto action = std::make_shared<const ShortcutAction>(normalize_shortcut_action_config(saved));
    std::optional<std::string> invalid;
    if (auto valid = validate_shortcut_action(*action, TriggerKind::accelerator, shortcut_grammar()); !valid) {
        invalid = valid.error().message();
    }
    return {action->id, action->shortcut, std::move(invalid),
            [action](const std::string& accelerator) {
                ShortcutAction planned = *action;
                planned.shortcut = accelerator;
                return shortcut_action_to_text(planned);
            },
            action};
}

std::vector<PlannedAction> planned_shortcut_actions(const std::vector<ShortcutAction>& saved) {
    std::vector<PlannedAction> planned;
    planned.reserve(saved.size());
    for (const ShortcutAction& action : saved) planned.push_back(planned_shortcut_action(action));
    return planned;
}

std::vector<ShortcutAction> filter_actions_conflicting_with_software_remap(const SoftwareRemapRules& remap,
                                                                           std::vector<ShortcutAction> actions) {
    std::erase_if(actions, [&](const ShortcutAction& action) {
        if (!remap.owns_source_key(utf8::trim_white_space(action.shortcut))) return false;
        warn("[SoftwareRemap] skipping conflicting shortcut action id=" + action.id + " shortcut=" + action.shortcut);
        return true;
    });
    return actions;
}

Result<void> register_shortcut_action(ShortcutFacility& facility, const ShortcutRegistrationEntry& entry,
                                      RegistrationLog how) {
    auto hotkey = parse_global_hotkey(entry.accelerator);
    if (!hotkey) return std::unexpected(hotkey.error());
    std::string line = "[Dorvik] Registering shortcut action id=" + entry.id + " shortcut=" + entry.accelerator;
    if (entry.action) {
        line += " target=" + render(shortcut_action_delivery_target(*entry.action)) +
                " activation_mode=" + std::string(log_name(entry.action->activation_mode));
    }
    log::write(attempt_level(how), kReconcileLog, line);
    if (auto registered = facility.register_entry(entry, *hotkey); !registered) {
        return fail("Failed to register shortcut action " + entry.id + ": " + registered.error().message());
    }
    return {};
}

Result<void> register_temporary_shortcut_layer(ShortcutFacility& facility, const ShortcutRegistrationEntry& entry,
                                               TemporaryShortcutLayer layer, const std::string& shortcut,
                                               TemporaryShortcutKey key, RegistrationLog how) {
    auto hotkey = parse_global_hotkey(shortcut);
    if (!hotkey) return std::unexpected(hotkey.error());
    const std::string where = "layer=" + std::string(layer_name(layer)) + " shortcut=" + shortcut;
    log::write(attempt_level(how), kReconcileLog,
               "[Shortcut] Registering temporary shortcut " + where + " kind=" + render(key));
    if (auto registered = facility.register_entry(entry, *hotkey); !registered) {
        return fail("Failed to register temporary shortcut " + where + ": " + registered.error().message());
    }
    return {};
}

ShortcutRegistrationPlan build_shortcut_registration_plan(const std::vector<PlannedAction>& actions) {
    ShortcutRegistrationPlan plan;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const PlannedAction& action = actions[i];
        const std::string label = label_of(action, i);
        if (action.invalid) {
            plan.skipped.push_back({label, *action.invalid});
            continue;
        }
        auto accelerator = parse_shortcut_accelerator(action.shortcut);
        if (!accelerator) {
            plan.skipped.push_back({label, accelerator.error().message()});
            continue;
        }
        if (plan.entries.contains(*accelerator)) {
            plan.skipped.push_back({label, "Duplicate shortcut in desired registration set: " + *accelerator});
            continue;
        }
        std::string signature = action.signature ? action.signature(*accelerator) : std::string();
        std::shared_ptr<const ShortcutAction> planned_action;
        if (action.action) {
            auto copy = std::make_shared<ShortcutAction>(*action.action);
            copy->shortcut = *accelerator;
            planned_action = std::move(copy);
        }
        plan.entries.emplace(*accelerator, ShortcutRegistrationEntry{action.id, *accelerator, std::move(signature),
                                                                     TemporaryShortcutLayer::Persistent,
                                                                     ActionSource{i}, std::move(planned_action)});
    }
    return plan;
}

void insert_registration_entry(ShortcutRegistrationPlan& plan, ShortcutRegistrationEntry entry) {
    auto it = plan.entries.find(entry.accelerator);
    if (it == plan.entries.end()) {
        plan.entries.emplace(entry.accelerator, std::move(entry));
    } else if (layer_priority(entry.layer) >= layer_priority(it->second.layer)) {
        it->second = std::move(entry);
    }
}

void add_temporary_layer_entries(ShortcutRegistrationPlan& plan,
                                 const std::map<TemporaryShortcutLayer, LayerKeys>& layers) {
    for (const auto& [layer, keys] : layers) {
        for (const auto& [key, accelerator] : keys) {
            insert_registration_entry(
                plan, {std::string(layer_name(layer)) + "-" + std::string(key_name(key)), accelerator,
                       "temporary:" + std::string(layer_name(layer)) + ":" + std::string(key_name(key)), layer, key});
        }
    }
}

void record_registration_outcome(ShortcutRegistry& registry, const std::string& accelerator,
                                 const ShortcutRegistrationEntry& entry, const Result<void>& outcome,
                                 RegistrationLog how) {
    auto before = registry.failed().find(accelerator);
    const bool failed_before = before != registry.failed().end();
    if (outcome) {
        if (how == RegistrationLog::quiet && failed_before) {
            log::write(log::Level::info, kReconcileLog,
                       "[Dorvik] Shortcut registered on retry id=" + entry.id + " shortcut=" + accelerator);
        }
        registry.failed().erase(accelerator);
        registry.registered()[accelerator] = {entry.id, entry.accelerator, entry.signature, entry.layer};
        return;
    }
    const bool same_failure = failed_before && before->second.error == outcome.error().message();
    const std::string failure = "[Dorvik] Shortcut action registration failed id=" + entry.id +
                                " shortcut=" + accelerator + ": " + outcome.error().message();
    if ((how == RegistrationLog::quiet && same_failure) || how == RegistrationLog::unavailable) {
        log::write(log::Level::debug, kReconcileLog, failure);
    } else {
        warn(failure);
    }
    registry.failed()[accelerator] = {entry.id, entry.accelerator, entry.signature, entry.layer,
                                      outcome.error().message()};
}

void reconcile_global_shortcuts(ShortcutRegistry& registry, ShortcutFacility& facility,
                                const std::vector<PlannedAction>& actions, ReconcileOptions options) {
    ShortcutRegistrationPlan plan = build_shortcut_registration_plan(actions);
    add_temporary_layer_entries(plan, registry.layers());
    std::erase_if(registry.failed(), [&](const auto& item) { return !planned(plan, item.second); });
    // The periodic retry plans the same saved actions again: what it skips was said when they
    // were last planned, so it stays at debug there.
    const log::Level skip_level = options.retry_failed ? log::Level::debug : log::Level::warn;
    for (const ShortcutRegistrationSkip& skip : plan.skipped) {
        log::write(skip_level, kReconcileLog,
                   "[Dorvik] Skipping invalid shortcut action " + skip.label + ": " + skip.reason);
    }
    if (registry.capture_active()) {
        log::write(log::Level::debug, kReconcileLog,
                   "[Dorvik] Global shortcut reconcile skipped while capture is active");
        return;
    }
    std::vector<RegisteredShortcut> stale;
    for (const auto& [accelerator, record] : registry.registered()) {
        if (!planned(plan, record)) stale.push_back(record);
    }
    std::map<std::string, ShortcutRegistrationEntry> to_register;
    for (const auto& [accelerator, entry] : plan.entries) {
        auto reg = registry.registered().find(accelerator);
        if (reg != registry.registered().end() && same(reg->second, entry)) continue;
        auto failed = registry.failed().find(accelerator);
        if (!options.retry_failed && failed != registry.failed().end() && same(failed->second, entry)) continue;
        to_register.emplace(accelerator, entry);
    }
    if (options.retry_failed) {
        // The periodic retry touches the failed entries only.
        std::erase_if(to_register, [&](const auto& item) { return !registry.failed().contains(item.first); });
        stale.clear();
    }

    const RegistrationLog how = !facility.available()  ? RegistrationLog::unavailable
                                : options.retry_failed ? RegistrationLog::quiet
                                                       : RegistrationLog::announce;
    auto register_one = [&](const ShortcutRegistrationEntry& entry) {
        const auto* key = std::get_if<TemporaryShortcutKey>(&entry.source);
        const Result<void> outcome =
            key ? register_temporary_shortcut_layer(facility, entry, entry.layer, entry.accelerator, *key, how)
                : register_shortcut_action(facility, entry, how);
        record_registration_outcome(registry, entry.accelerator, entry, outcome, how);
    };

    // What follows a stale shortcut's release, in order: it leaves the registry, or stays there
    // for a retry when it could not be released, and what takes its accelerator is registered.
    auto after_release = [&](const RegisteredShortcut& record, const Result<void>& removed) {
        if (!removed) {
            to_register.erase(record.accelerator);
            warn("[Dorvik] Failed to unregister stale shortcut action shortcut=" + record.accelerator +
                 "; retaining registry ownership for retry: " + removed.error().message());
            return;
        }
        if (auto it = registry.registered().find(record.accelerator);
            it != registry.registered().end() && it->second == record) {
            registry.registered().erase(it);
        }
        registry.failed().erase(record.accelerator);
        if (auto node = to_register.extract(record.accelerator)) register_one(node.mapped());
    };
    // A run of stale shortcuts that nothing takes the place of goes to the facility together (the
    // stop of a recording gives up its Enter and Escape so, with one wait for the desktop instead
    // of two). Every other one is released on its own, in its place, so each key is free before
    // it is taken again and the calls keep their order.
    std::vector<GlobalHotkey> run;
    std::vector<const RegisteredShortcut*> run_records;
    auto release_run = [&] {
        if (run.empty()) return;
        const std::vector<Result<void>> removed = facility.unregister_each(run);
        for (std::size_t k = 0; k < run_records.size(); ++k) after_release(*run_records[k], removed[k]);
        run.clear();
        run_records.clear();
    };
    for (const RegisteredShortcut& record : stale) {
        auto hotkey = parse_global_hotkey(record.accelerator);
        if (hotkey && !to_register.contains(record.accelerator)) {
            run.push_back(*hotkey);
            run_records.push_back(&record);
            continue;
        }
        release_run();
        after_release(record, hotkey ? facility.unregister(*hotkey) : Result<void>(std::unexpected(hotkey.error())));
    }
    release_run();
    for (const auto& [accelerator, entry] : to_register) register_one(entry);
}

Result<bool> release_escape_registration(ShortcutRegistry& registry, ShortcutFacility& facility,
                                         const std::vector<PlannedAction>& actions, std::uint64_t session_revision,
                                         std::uint64_t presentation_revision) {
    const auto owner = registry.pet_escape_owner();
    if (!owner || owner->session_revision != session_revision ||
        owner->presentation_revision != presentation_revision) {
        return false;
    }
    registry.clear_pet_escape_owner();
    reconcile_global_shortcuts(registry, facility, actions);
    for (const auto& [accelerator, record] : registry.registered()) {
        if (record.layer == TemporaryShortcutLayer::PetMessageBox) {
            registry.restore_pet_escape_owner(*owner);
            return fail("Pet message-box Escape remains registered after release");
        }
    }
    return true;
}

}  // namespace orvane::shortcut
