// Staging: a finished result becomes the pending result of its Voice surface generation, when the
// turn that produced it still owns the surface, its voice process and its target lease.

#include "base/log.hpp"
#include "delivery/delivery_state.hpp"

namespace orvane::delivery {

namespace {

constexpr std::string_view kStageTarget = "app_lib::shortcut::polish_confirmation::pending_stage";

}  // namespace

StagingOutcome DeliveryState::stage_pending_voice_result(StagedResult result, VoiceInputDone voice_input_done,
                                                         ClipboardCopy copy, PendingResultStatus status,
                                                         const DeliveryGate& gate, const Lock* held) {
    std::optional<Lock> own_lock;
    if (!held) own_lock.emplace(delivery_mutex_);

    if (!gate.surface_generation) {
        log::write(log::Level::error, kStageTarget,
                   "[VoiceDelivery] delivery result is missing Voice surface ownership");
        release_gate_parts(gate.voice_process_generation, gate.lease_revision);
        return StagingOutcome::NotStaged;
    }
    const std::uint64_t surface_generation = *gate.surface_generation;

    std::optional<PendingVoiceResult> stored;
    std::optional<PendingVoiceResult> replaced;
    bool copied = false;
    services_.surface.with_current_generation(surface_generation, [&] {
        services_.voice_process.with_voice_process_ownership(gate.voice_process_generation, [&] {
            std::lock_guard lease(lease_mutex_);
            if (gate.lease_revision && *gate.lease_revision != lease_slot_.revision) return;
            std::optional<std::uint64_t> layer;
            if (status == PendingResultStatus::AwaitingConfirmation)
                layer = services_.layers.register_voice_result_layer();
            if (copy == ClipboardCopy::Copy) copied = copy_pending_delivery_text_to_clipboard(result.text);
            PendingVoiceResult record;
            record.voice_result_layer_revision = layer;
            record.voice_process_generation = gate.voice_process_generation;
            record.lease_revision = gate.lease_revision;
            record.original_text = std::move(result.original_text);
            record.text = std::move(result.text);
            record.template_id = std::move(result.template_id);
            record.source_window = std::move(result.source_window);
            record.lease_profile = std::move(result.lease_profile);
            record.locked_target = std::move(result.locked_target);
            record.allow_frontmost = result.allow_frontmost;
            record.agent_conversation_target = std::move(result.agent_conversation_target);
            record.session_route = std::move(result.session_route);
            record.press_enter = result.press_enter;
            record.editable_by_voice = result.editable_by_voice;
            record.maybe_typed = result.maybe_typed;
            record.may_land_late = result.may_land_late;
            record.revision = next_pending_revision();
            record.surface_generation = surface_generation;
            record.status = status;
            std::lock_guard slot(pending_mutex_);
            replaced = std::move(pending_);
            pending_ = record;
            stored = std::move(record);
        });
    });

    if (!stored) {
        log::write(log::Level::info, kStageTarget, "[VoiceDelivery] stale Voice surface result was not staged");
        release_gate_parts(gate.voice_process_generation, gate.lease_revision);
        return StagingOutcome::NotStaged;
    }

    // The replaced result's keyboard layer would otherwise stay registered with nothing to confirm.
    // Its voice process and lease belong to a turn that has ended or to this one, so they stay.
    if (replaced && replaced->voice_result_layer_revision &&
        replaced->voice_result_layer_revision != stored->voice_result_layer_revision)
        release_owned_voice_result_fallbacks(replaced->voice_result_layer_revision);

    if (status != PendingResultStatus::AwaitingConfirmation) {
        if (!stored->agent_conversation_target) release_delivery_gate(gate);
    } else {
        // Enter and Escape are the result's only until the user goes on with something else.
        if (stored->voice_result_layer_revision) services_.activity.arm();
        const bool marked =
            gate.voice_process_generation && services_.voice_process.mark_voice_process_result_ready(
                                                 *gate.voice_process_generation, stored->editable_by_voice);
        {
            std::lock_guard slot(pending_mutex_);
            if (pending_ && pending_->revision == stored->revision &&
                pending_->status == PendingResultStatus::AwaitingConfirmation) {
                if (marked)
                    pending_->voice_process_generation = gate.voice_process_generation;
                else
                    pending_->voice_process_generation.reset();
            }
        }
        if (!marked)
            log::write(log::Level::warn, kStageTarget,
                       "[Shortcut] Pending voice result staged without active shortcut session; registered "
                       "voice-result keyboard layer");
    }
    if (status == PendingResultStatus::DeliveryFailed)
        log::write(log::Level::info, kStageTarget,
                   "[VoiceDelivery] delivery failed result staged; clearing shortcut result layer");
    if (status == PendingResultStatus::ManualSendRequired)
        log::write(log::Level::info, kStageTarget,
                   "[AgentComposer] manual-send result staged; clearing shortcut result layer");

    if (voice_input_done == VoiceInputDone::Emit)
        services_.surface.emit_if_current(
            surface_generation, voice_input_done_event(surface_generation, stored->text, stored->source_window, false));
    if (status != PendingResultStatus::Delivering) emit_manual_delivery_ready(*stored, copied);
    return status == PendingResultStatus::ManualSendRequired ? StagingOutcome::StagedManualSend
                                                             : StagingOutcome::Staged;
}

bool DeliveryState::copy_pending_result_to_clipboard(std::optional<std::uint64_t> expected_surface_generation) {
    // Under the delivery lock the copy's event says whether the keys are held as they are when it
    // goes out: a giving back of the keys cannot come between.
    auto held = lock_delivery();
    const auto record = pending_result();
    if (!record || record->status == PendingResultStatus::Delivering) return false;
    bool copied = false;
    if (expected_surface_generation) {
        if (*expected_surface_generation != record->surface_generation) return false;
        services_.surface.with_current_generation(
            *expected_surface_generation, [&] { copied = copy_pending_delivery_text_to_clipboard(record->text); });
    } else {
        copied = copy_pending_delivery_text_to_clipboard(record->text);
    }
    emit_manual_delivery_ready(*record, copied);
    return copied;
}

bool DeliveryState::is_pending_result_revision_awaiting(std::uint64_t revision) const {
    std::lock_guard slot(pending_mutex_);
    return pending_ && pending_->revision == revision && pending_->status == PendingResultStatus::AwaitingConfirmation;
}

}  // namespace orvane::delivery
