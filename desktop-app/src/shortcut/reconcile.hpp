#pragma once

// Reconciliation of global shortcuts: the desired registrations (shortcut actions and temporary
// layer keys) are compared with those in force, stale ones are unregistered and missing ones
// registered, and every outcome is recorded in the registry. Main thread only, like the registry.
// Running it again without a change makes no facility call.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "shortcut/grammar.hpp"
#include "shortcut/registry.hpp"

namespace orvane::shortcut {

// A shortcut action as the plan sees it: already normalized, validated for global use by the
// action model (which owns the action form); `signature` gives the action's JSON form with its
// shortcut replaced by the planned accelerator.
struct PlannedAction {
    std::string id;
    std::string shortcut;
    std::optional<std::string> invalid;  // the validation error, when there is one
    std::function<std::string(const std::string& accelerator)> signature;
};

struct ActionSource {
    std::size_t index = 0;  // position in the action list given to the plan
    bool operator==(const ActionSource&) const = default;
};

struct ShortcutRegistrationEntry {
    std::string id;
    std::string accelerator;
    std::string signature;
    TemporaryShortcutLayer layer = TemporaryShortcutLayer::Persistent;
    std::variant<ActionSource, TemporaryShortcutKey> source;
    bool operator==(const ShortcutRegistrationEntry&) const = default;
};

struct ShortcutRegistrationSkip {
    std::string label;
    std::string reason;
    bool operator==(const ShortcutRegistrationSkip&) const = default;
};

struct ShortcutRegistrationPlan {
    std::vector<ShortcutRegistrationSkip> skipped;
    std::map<std::string, ShortcutRegistrationEntry> entries;
};

ShortcutRegistrationPlan build_shortcut_registration_plan(const std::vector<PlannedAction>& actions);
void insert_registration_entry(ShortcutRegistrationPlan& plan, ShortcutRegistrationEntry entry);
void add_temporary_layer_entries(ShortcutRegistrationPlan& plan,
                                 const std::map<TemporaryShortcutLayer, LayerKeys>& layers);
void record_registration_outcome(ShortcutRegistry& registry, const std::string& accelerator,
                                 const ShortcutRegistrationEntry& entry, const Result<void>& outcome);

// The global-shortcut facility as reconciliation uses it; the registering calls install the
// handler that hands the entry's presses on.
class ShortcutFacility {
public:
    virtual ~ShortcutFacility() = default;
    virtual Result<void> register_entry(const ShortcutRegistrationEntry& entry, const GlobalHotkey& hotkey) = 0;
    virtual Result<void> unregister(const GlobalHotkey& hotkey) = 0;
    virtual bool is_registered(const GlobalHotkey& hotkey) = 0;
};

struct ReconcileOptions {
    // Also try again the entries whose registration failed before (the periodic retry); nothing
    // else is touched by it.
    bool retry_failed = false;
};

void reconcile_global_shortcuts(ShortcutRegistry& registry, ShortcutFacility& facility,
                                const std::vector<PlannedAction>& actions, ReconcileOptions options = {});

// Releases the pet message box's Escape when the revisions own it, reconciling; false when they
// did not own it.
Result<bool> release_escape_registration(ShortcutRegistry& registry, ShortcutFacility& facility,
                                         const std::vector<PlannedAction>& actions, std::uint64_t session_revision,
                                         std::uint64_t presentation_revision);

}  // namespace orvane::shortcut
