#pragma once

// Reconciliation of global shortcuts: the desired registrations (shortcut actions and temporary
// layer keys) are compared with those in force, stale ones are unregistered and missing ones
// registered, and every outcome is recorded in the registry. Main thread only, like the registry.
// Running it again without a change makes no facility call.

#include <cstddef>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "shortcut/grammar.hpp"
#include "shortcut/registry.hpp"
#include "shortcut/types.hpp"

namespace orvane::shortcut {

// A shortcut action as the plan sees it: already normalized, validated for global use by the
// action model (which owns the action form); `signature` gives the action's JSON form with its
// shortcut replaced by the planned accelerator.
struct PlannedAction {
    std::string id;
    std::string shortcut;
    std::optional<std::string> invalid;  // the validation error, when there is one
    std::function<std::string(const std::string& accelerator)> signature;
    // The whole action, kept by the registration's handler; none in tests that only plan.
    std::shared_ptr<const ShortcutAction> action = nullptr;
};

// The saved action as the plan takes it: normalized, validated for global use, its signature the
// action's JSON text with the planned accelerator as its shortcut.
PlannedAction planned_shortcut_action(const ShortcutAction& saved);
std::vector<PlannedAction> planned_shortcut_actions(const std::vector<ShortcutAction>& saved);

// The rules of the software key remap that own a key: an action on such a key is not grabbed, and
// a new list of actions that holds one is refused.
class SoftwareRemapRules {
public:
    virtual ~SoftwareRemapRules() = default;
    // Whether an enabled rule of the remap owns the key of `shortcut` (its first key that is not a
    // modifier: Ctrl+Shift+A holds A).
    virtual bool owns_source_key(std::string_view shortcut) const = 0;
    // The first of `actions` on a key the remap owns, as the refusal's text.
    virtual Result<void> check_shortcut_actions(const std::vector<ShortcutAction>& actions) const = 0;
};

// `actions` in order, less those whose shortcut a remap rule owns (each logged).
std::vector<ShortcutAction> filter_actions_conflicting_with_software_remap(const SoftwareRemapRules& remap,
                                                                           std::vector<ShortcutAction> actions);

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
    // The planned action (with the accelerator as its shortcut) for an action entry.
    std::shared_ptr<const ShortcutAction> action = nullptr;
    // The action is named by the signature, so equal entries are those equal in everything else.
    bool operator==(const ShortcutRegistrationEntry& other) const {
        return id == other.id && accelerator == other.accelerator && signature == other.signature &&
               layer == other.layer && source == other.source;
    }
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
// How an attempt is logged. The periodic retry is quiet: the same failure again stays at debug
// (a desktop without the facility would otherwise log it every interval); a failure that changes
// is a warning once, and a retry that succeeds says so. With a facility that takes no shortcut at
// all (no display: said once as it started) every attempt and refusal is a debug line.
enum class RegistrationLog { announce, quiet, unavailable };

void record_registration_outcome(ShortcutRegistry& registry, const std::string& accelerator,
                                 const ShortcutRegistrationEntry& entry, const Result<void>& outcome,
                                 RegistrationLog how = RegistrationLog::announce);

// The global-shortcut facility as reconciliation uses it; the registering calls install the
// handler that hands the entry's presses on.
class ShortcutFacility {
public:
    virtual ~ShortcutFacility() = default;
    virtual Result<void> register_entry(const ShortcutRegistrationEntry& entry, const GlobalHotkey& hotkey) = 0;
    virtual Result<void> unregister(const GlobalHotkey& hotkey) = 0;
    // Unregisters each of `hotkeys` as `unregister` does, in order, and answers for each; a
    // facility whose every release waits for the desktop waits once for them all.
    virtual std::vector<Result<void>> unregister_each(std::span<const GlobalHotkey> hotkeys) {
        std::vector<Result<void>> outcomes;
        outcomes.reserve(hotkeys.size());
        for (const GlobalHotkey& hotkey : hotkeys) outcomes.push_back(unregister(hotkey));
        return outcomes;
    }
    virtual bool is_registered(const GlobalHotkey& hotkey) = 0;
    // Releases every registration the facility holds.
    virtual Result<void> unregister_all() = 0;
    // Gives the keyboard back to the focused application while a shortcut is still held (see
    // platform::GlobalHotkeys::let_go_of_keyboard).
    virtual void let_go_of_keyboard() {}
    // Whether it can take any shortcut at all; when it cannot, that was said once as it started,
    // and each registration it refuses is only a debug line.
    virtual bool available() const { return true; }
};

struct ReconcileOptions {
    // Also try again the entries whose registration failed before (the periodic retry); nothing
    // else is touched by it.
    bool retry_failed = false;
};

// Grab one action's accelerator (its handler keeps the whole action), and one key of a temporary
// layer. The errors name the action or the layer; a malformed accelerator gives the parser's text.
Result<void> register_shortcut_action(ShortcutFacility& facility, const ShortcutRegistrationEntry& entry,
                                      RegistrationLog how = RegistrationLog::announce);
Result<void> register_temporary_shortcut_layer(ShortcutFacility& facility, const ShortcutRegistrationEntry& entry,
                                               TemporaryShortcutLayer layer, const std::string& shortcut,
                                               TemporaryShortcutKey key,
                                               RegistrationLog how = RegistrationLog::announce);

void reconcile_global_shortcuts(ShortcutRegistry& registry, ShortcutFacility& facility,
                                const std::vector<PlannedAction>& actions, ReconcileOptions options = {});

// Releases the pet message box's Escape when the revisions own it, reconciling; false when they
// did not own it.
Result<bool> release_escape_registration(ShortcutRegistry& registry, ShortcutFacility& facility,
                                         const std::vector<PlannedAction>& actions, std::uint64_t session_revision,
                                         std::uint64_t presentation_revision);

}  // namespace orvane::shortcut
