#pragma once

// The desktop pet in the program: its configuration, the companion window (filled by the window
// shell; empty in `--headless`), the companion with its floater, the Voice surface's generations
// over it, the activity tracker with the pet's hook targets, its page commands and setup steps.

#include <functional>
#include <memory>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/rpc.hpp"
#include "pet_activity/activity_tracker.hpp"
#include "pet_activity/pet_hook_targets.hpp"
#include "pet_floating/companion.hpp"
#include "pet_floating/companion_window_slot.hpp"
#include "pet_floating/surface_generations.hpp"
#include "platform/main_thread.hpp"
#include "program/setup_hook.hpp"
#include "settings_store/settings_store.hpp"
#include "shell/shell_hooks.hpp"

namespace orvane::shell {
class CommandBridge;
}

namespace orvane::app {

struct PetParts {
    std::shared_ptr<pet_floating::PetFloatingConfigState> config;
    std::shared_ptr<pet_floating::CompanionWindowSlot> window;
    std::shared_ptr<pet_floating::PetCompanion> companion;
    std::shared_ptr<pet_activity::PetActivityTracker> tracker;
    // The pet's members of the hook forwarder's targets, for the program's one forwarding object.
    std::shared_ptr<pet_activity::PetHookForwardTargets> hook_targets;
    // Set by the window once its bridge exists: listens for an event the pages emit.
    std::function<void(std::string event, std::function<void()> heard)> listen_page_event;
};

// Builds and registers the pet's objects (PetFloatingConfigState, PetCompanion,
// PetActivityTracker); before the voice road, whose Voice surface shows through the companion.
std::shared_ptr<PetParts> register_pet(StateRegistry& registry, std::shared_ptr<platform::MainThreadPoster> main_thread,
                                       std::shared_ptr<settings_store::SettingsStore> settings);

// The Voice surface's generations, their events to the pages through `emit_window_event`, their
// floater shown and hidden in the companion on the main thread, each hide only once
// `release_voice_shortcut_ownership` gave back the generation's temporary Voice shortcuts.
// Registered as itself.
std::shared_ptr<pet_floating::VoiceSurfaceGenerations> create_voice_surface_generations(
    StateRegistry& registry, std::shared_ptr<platform::MainThreadPoster> main_thread,
    std::function<void(std::string_view name, const std::string& payload_json)> emit_window_event,
    std::function<Result<bool>(std::uint64_t surface_generation)> release_voice_shortcut_ownership);

// The show of the floater for a generation, for the flows' voice road.
std::function<void(std::uint64_t)> pet_floater_show(const StateRegistry& registry);

// "pet.active_sessions": the coding agents' sessions running now, newest first, at most eight;
// what cannot be gathered is left out, never an error.
void provide_pet_active_sessions(surfaces::RpcDispatcher& rpc, const StateRegistry& registry);

// Steps 3, 10 and 11 of the setup hook (the window program's): the display watcher, the
// "floater-ready" listener (which marks "floater" ready and registers the shortcuts again through
// `reconcile`), and the stored configuration applied to the window.
void install_pet_setup_steps(SetupOwners& owners, const StateRegistry& registry, Runtime& runtime,
                             std::shared_ptr<PetParts> pet, std::function<void()> reconcile);

// The user let go of the companion window after dragging it to (`x`, `y`), physical pixels: it
// snaps to the nearest screen edge and that place is stored, as the page's snap command does.
void snap_dragged_pet(PetParts& pet, std::int32_t x, std::int32_t y);

// A sprite-sheet image the companion page draws, by its pack's key: the pack must pass every check
// of a listing (a path of the user's data directory; the shell serves it under the page origin).
Result<shell::UserPageFile> pet_pack_page_file(std::string_view pack_key);

// The companion page's word that the user works in the feed's answer field ({"focused": true})
// or no longer does ({"focused": false}).
inline constexpr std::string_view kAnswerFocusEvent = "pet-answer-focus";

// The window program's bridge and companion window reach the pet; the companion page's coming
// and going decides whether the agents' approvals are shown there.
void bind_pet_to_bridge(PetParts& pet, shell::CommandBridge& bridge, const StateRegistry& registry, Runtime& runtime);

}  // namespace orvane::app
