/*
 * Ends what a voice surface generation still holds by two routes: a cancel of the pending result
 * alone, and a full dismissal that tries the terminal surface first, then that cancel, then a
 * cleanup of leftovers. The shared DeliveryState supplies the lock, the pending record and the
 * target lease; its services reach the surface, the keyboard layers and the agent delivery.
 * Generations and revisions are checked along the way, so a late call leaves a newer surface or
 * result alone.
 */
#include "delivery/lifecycle.hpp"

#include "base/log.hpp"

namespace orvane::delivery {

namespace {

constexpr std::string_view kLifecycleTarget = "app_lib::shortcut::polish_confirmation::lifecycle";

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

// The pointer is an unnamed overload tag and is never read, so null will do.
json::EnumSpec json_spec(const CompanionSurfaceDismissReason*) {
    return json::EnumSpec("CompanionSurfaceDismissReason")
        .rename("Escape", "escape")
        .rename("CloseButton", "close_button")
        .rename("Timeout", "timeout")
        .rename("Replaced", "replaced")
        .rename("Lifecycle", "lifecycle");
}

FloaterLifecycle::FloaterLifecycle(DeliveryState& state, DeliverySignals& signals,
                                   TerminalSurfaceDismissal dismiss_terminal)
    : state_(state), signals_(signals), dismiss_terminal_(std::move(dismiss_terminal)) {}

Result<bool> FloaterLifecycle::dismiss_voice_floater_lifecycle_state(std::optional<std::uint64_t> expected) {
    const DeliveryServices& services = state_.services();
    bool settled = false;
    if (expected) {
        // The settling runs inside the surface's generation check; a stale generation skips it and
        // leaves settled false.
        services.surface.with_current_generation(
            *expected, [&] { settled = services.agent_generations.settle_agent_delivery_generation(); });
    } else {
        settled = services.agent_generations.settle_agent_delivery_generation();
    }
    // An agent delivery that takes the dismissal over ends the call here, with the pending record
    // untouched.
    if (settled) {
        if (expected) signals_.post_keyboard_status_light_update(*expected);
        return true;
    }

    // Held until return: the record is read, checked and taken under this one lock.
    auto held = state_.lock_delivery();
    std::optional<PendingVoiceResult> record = state_.pending_result();
    if (!record) return false;
    if (expected) {
        if (record->surface_generation != *expected) return false;
        if (!services.surface.is_current_generation(*expected)) return false;
    }
    // Removal is skipped when the record has no layer revision or its layer is already gone at
    // that revision.
    if (record->voice_result_layer_revision &&
        !services.layers.voice_result_layer_absent_at_revision(*record->voice_result_layer_revision)) {
        const LayerRelease release =
            services.layers.update_voice_result_keyboard_layer(record->voice_result_layer_revision);
        // Both early returns come before the record is taken, so the result stays pending.
        if (release.kind == LayerRelease::Kind::Failed) return fail(release.error);
        if (release.kind == LayerRelease::Kind::NotReleased) return false;
    }
    // Only an error stops the cancel; a false answer, meaning no active process of that
    // generation, does not.
    auto ownership = services.layers.release_voice_shortcut_ownership(record->surface_generation);
    if (!ownership) return std::unexpected(ownership.error());
    // Taking by the revision read above means a different record is not removed in its place;
    // lease and floater are let go only after this succeeds.
    auto taken = state_.take_pending_result_of_revision(held, record->revision);
    if (!taken) return false;
    state_.release_active_target_lease(taken->lease_revision);
    services.surface.hide_floater_for_generation(taken->surface_generation);
    signals_.post_keyboard_status_light_update(taken->surface_generation);
    return true;
}

Result<bool> FloaterLifecycle::finish_voice_floater_dismissal(std::uint64_t surface_generation,
                                                              CompanionSurfaceDismissReason reason) {
    const DeliveryServices& services = state_.services();
    if (!services.surface.is_current_generation(surface_generation)) return false;
    // An empty callback counts as no terminal surface, not as a failure.
    auto dismissed_terminal = dismiss_terminal_ ? dismiss_terminal_(surface_generation, reason) : Result<bool>(false);
    if (!dismissed_terminal) return std::unexpected(dismissed_terminal.error());
    auto cancelled = dismiss_voice_floater_lifecycle_state(surface_generation);
    if (!cancelled) return std::unexpected(cancelled.error());
    bool released_residual = false;
    // Reached only when neither step found anything; a cancelled result has already released its
    // ownership, lease and floater.
    if (!*dismissed_terminal && !*cancelled) {
        auto released = services.layers.release_voice_shortcut_ownership(surface_generation);
        if (!released) return std::unexpected(released.error());
        released_residual = *released;
        state_.release_target_lease_of_generation(surface_generation);
        services.surface.hide_floater_for_generation(surface_generation);
        if (released_residual && log::enabled(log::Level::info))
            log::write(log::Level::info, kLifecycleTarget,
                       "[Shortcut] Released residual Voice shortcut ownership for dismissed surface_generation=" +
                           std::to_string(surface_generation));
    }
    if (log::enabled(log::Level::info))
        log::write(log::Level::info, kLifecycleTarget,
                   "[Shortcut] Voice floater lifecycle dismissed cancelled_pending_result=" +
                       std::string(bool_text(*cancelled)) +
                       " dismissed_terminal=" + std::string(bool_text(*dismissed_terminal)) +
                       " released_residual_ownership=" + std::string(bool_text(released_residual)));
    // True even if nothing was left to release: it says the generation was current on entry and no
    // step failed.
    return true;
}

}  // namespace orvane::delivery
