// How a delivering pending result leaves that state: projected as failed (text kept on the
// clipboard) or waiting for a manual send, or finished when its text is no longer wanted.

#include "base/log.hpp"
#include "delivery/delivery_state.hpp"
#include "platform/clipboard.hpp"

namespace orvane::delivery {

namespace {

constexpr std::string_view kProjectionTarget = "app_lib::shortcut::polish_confirmation::projection";

}  // namespace

bool DeliveryState::copy_pending_delivery_text_to_clipboard(const std::string& text) {
    auto copied = services_.clipboard.set_text(platform::Selection::Clipboard, text);
    if (copied) return true;
    log::write(log::Level::warn, kProjectionTarget,
               "[VoiceInput] Failed to copy pending delivery text to clipboard: " + copied.error().message());
    return false;
}

bool DeliveryState::project_pending_delivery(const Lock&, std::uint64_t revision, PendingResultStatus status,
                                             const std::optional<std::string>& reason) {
    std::optional<PendingVoiceResult> copy;
    {
        std::lock_guard slot(pending_mutex_);
        if (!pending_ || pending_->revision != revision || pending_->status != PendingResultStatus::Delivering)
            return false;
        copy = pending_;
    }
    if (status != PendingResultStatus::DeliveryFailed && status != PendingResultStatus::ManualSendRequired)
        return false;
    if (status == PendingResultStatus::ManualSendRequired)
        log::write(
            log::Level::info, kProjectionTarget,
            "[AgentComposer] composer prefilled; waiting for manual send: " + reason.value_or("manual send required"));
    else
        log::write(log::Level::warn, kProjectionTarget,
                   "[VoiceDelivery] delivery failed; result kept for copy: " +
                       delivery_failure_user_message(reason.value_or("delivery failed")));

    bool copied = false;
    bool applied = false;
    services_.surface.with_current_generation(copy->surface_generation, [&] {
        if (status == PendingResultStatus::DeliveryFailed) copied = copy_pending_delivery_text_to_clipboard(copy->text);
        std::lock_guard slot(pending_mutex_);
        if (pending_ && pending_->revision == revision && pending_->status == PendingResultStatus::Delivering) {
            pending_->status = status;
            pending_->voice_result_layer_revision.reset();
            pending_->maybe_typed =
                status == PendingResultStatus::DeliveryFailed && reason && failure_may_have_typed(*reason);
            pending_->may_land_late =
                status == PendingResultStatus::DeliveryFailed && reason && failure_may_land_late(*reason);
            applied = true;
        }
    });
    if (!applied) return false;
    copy->status = status;
    copy->maybe_typed = status == PendingResultStatus::DeliveryFailed && reason && failure_may_have_typed(*reason);
    copy->may_land_late = status == PendingResultStatus::DeliveryFailed && reason && failure_may_land_late(*reason);
    emit_manual_delivery_ready(*copy, copied);
    return true;
}

bool DeliveryState::fail_pending_delivery(std::uint64_t revision, const std::string& reason,
                                          std::optional<std::uint64_t> expected_layer) {
    auto held = lock_delivery();
    std::optional<std::uint64_t> owned_layer, voice_process_generation, lease_revision;
    {
        std::lock_guard slot(pending_mutex_);
        if (!pending_ || pending_->revision != revision || pending_->status != PendingResultStatus::Delivering)
            return false;
        owned_layer = pending_->voice_result_layer_revision;
        voice_process_generation = pending_->voice_process_generation;
        lease_revision = pending_->lease_revision;
    }
    const bool fallbacks_gone = expected_layer ? services_.layers.voice_result_layer_absent_at_revision(*expected_layer)
                                               : release_owned_voice_result_fallbacks(owned_layer);
    if (!fallbacks_gone) {
        // The text is still the user's: keep it for copy even though the keyboard layer could not
        // be taken down (that failure is logged on its own).
        log::write(log::Level::error, kProjectionTarget,
                   "[VoiceDelivery] voice-result keyboard fallbacks are still registered after a failed delivery; "
                   "keeping the result for copy");
    }
    if (!project_pending_delivery(held, revision, PendingResultStatus::DeliveryFailed, reason)) return false;
    release_gate_parts(voice_process_generation, lease_revision);
    return true;
}

std::optional<PendingVoiceResult> DeliveryState::take_pending_delivery_projection(const Lock&, std::uint64_t revision) {
    std::lock_guard slot(pending_mutex_);
    if (!pending_ || pending_->revision != revision || pending_->status != PendingResultStatus::Delivering)
        return std::nullopt;
    std::optional<PendingVoiceResult> taken = std::move(pending_);
    pending_.reset();
    return taken;
}

bool DeliveryState::finish_pending_delivery_projection(const Lock& held, std::uint64_t revision,
                                                       std::optional<std::uint64_t> override_layer) {
    auto record = take_pending_delivery_projection(held, revision);
    if (!record) return false;
    release_owned_voice_result_fallbacks(override_layer ? override_layer : record->voice_result_layer_revision);
    if (!services_.agent_generations.agent_delivery_generation_held())
        services_.surface.hide_floater_for_generation(record->surface_generation);
    release_gate_parts(record->voice_process_generation, record->lease_revision);
    return true;
}

void DeliveryState::complete_pending_delivery_projection(const Lock&, std::uint64_t surface_generation,
                                                         std::optional<std::uint64_t> revision,
                                                         std::optional<std::uint64_t> voice_process_generation,
                                                         std::optional<std::uint64_t> lease_revision) {
    std::optional<PendingVoiceResult> record;
    if (revision) {
        std::lock_guard slot(pending_mutex_);
        if (pending_ && pending_->revision == *revision) {
            record = std::move(pending_);
            pending_.reset();
        }
    }
    if (record) {
        release_owned_voice_result_fallbacks(record->voice_result_layer_revision);
        release_gate_parts(record->voice_process_generation, record->lease_revision);
    } else {
        release_gate_parts(voice_process_generation, lease_revision);
    }
    services_.surface.hide_floater_for_generation(surface_generation);
}

}  // namespace orvane::delivery
