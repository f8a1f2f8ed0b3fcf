#include "delivery/revision.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace orvane::delivery {

namespace {

constexpr std::string_view kRevisionTarget = "app_lib::shortcut::polish_confirmation::revision";

}  // namespace

ReplaceOutcome ResultRevision::replace_pending_result_if_current(const DeliveryState::Lock& held,
                                                                 PendingVoiceResult revised,
                                                                 std::uint64_t expected_revision) {
    const DeliveryServices& services = state_.services();
    ReplaceOutcome outcome = ReplaceOutcome::NotCurrent;
    services.surface.with_current_generation(revised.surface_generation, [&] {
        const std::uint64_t revision = revised.revision;
        const auto voice_process = revised.voice_process_generation;
        if (!state_.replace_pending_result_if_awaiting(held, expected_revision, std::move(revised))) {
            outcome = ReplaceOutcome::Changed;
            return;
        }
        const std::uint64_t layer = services.layers.register_voice_result_layer();
        const bool marked =
            voice_process && services.voice_process.mark_voice_process_result_ready(*voice_process, true);
        if (!state_.settle_revised_pending_result(held, revision, layer, marked ? voice_process : std::nullopt)) {
            (void)services.layers.update_voice_result_keyboard_layer(layer);
            outcome = ReplaceOutcome::Changed;
            return;
        }
        if (!marked)
            log::write(log::Level::warn, kRevisionTarget,
                       "[Shortcut] Revised pending result staged without active shortcut session; registering "
                       "voice-result keyboard layer");
        outcome = ReplaceOutcome::Staged;
    });
    return outcome;
}

bool ResultRevision::stage_revised_pending_result(const PendingVoiceResult& pending, std::string revised_text) {
    auto held = state_.lock_delivery();
    PendingVoiceResult revised = pending;
    revised.text = std::move(revised_text);
    revised.revision = state_.next_pending_revision();
    revised.status = PendingResultStatus::AwaitingConfirmation;
    revised.voice_result_layer_revision.reset();
    const PendingVoiceResult shown = revised;
    if (replace_pending_result_if_current(held, std::move(revised), pending.revision) != ReplaceOutcome::Staged)
        return false;
    // The revision holds Enter and Escape anew, until the user goes on with something else.
    state_.services().activity.arm();
    DeliverySurface& surface = state_.services().surface;
    surface.emit_if_current(shown.surface_generation,
                            voice_input_done_event(shown.surface_generation, shown.text, shown.source_window, false));
    surface.emit_if_current(
        shown.surface_generation,
        manual_delivery_ready_event(shown.surface_generation, shown.text, shown.source_window, false, shown.template_id,
                                    PendingResultStatus::AwaitingConfirmation,
                                    state_.pending_result_holds_keys(shown.revision)));
    return true;
}

boost::asio::awaitable<std::expected<void, std::string>> ResultRevision::apply_instruction(std::string instruction) {
    const auto copy = state_.pending_result();
    if (!copy) co_return std::expected<void, std::string>();
    if (copy->status != PendingResultStatus::AwaitingConfirmation) {
        if (log::enabled(log::Level::info))
            log::write(log::Level::info, kRevisionTarget,
                       "[VoiceDelivery] Ignored revision for terminal delivery result state=" +
                           std::string(pending_status_name(copy->status)));
        co_return std::expected<void, std::string>();
    }
    RevisionRequest request;
    if (copy->locked_target) {
        request.target_display_name = copy->locked_target->display_name;
        request.target_platform_identity = copy->locked_target->platform_identity;
    }
    request.instruction = std::move(instruction);
    request.text = copy->text;
    request.surface_generation = copy->surface_generation;
    ORVANE_CO_TRY(auto answer, co_await services_.run_revision(std::move(request)));
    if (answer.staged_action) co_return std::unexpected(std::string(kRevisionCannotStageMutations));

    const std::string revised(utf8::trim_white_space(answer.output));
    // An answer of nothing never takes the place of the waiting text.
    if (revised.empty()) co_return std::unexpected(std::string(kRevisionEmptyAnswer));
    std::string presentation;
    bool re_present = false;
    if (revised == copy->text) {
        if (state_.is_pending_result_revision_awaiting(copy->revision)) {
            presentation = std::string(kRevisionUnchangedMessage);
            re_present = true;
        } else {
            presentation = std::string(kRevisionChangedMessage);
        }
    } else {
        presentation = stage_revised_pending_result(*copy, revised) ? revised : std::string(kRevisionChangedMessage);
    }
    auto finished = co_await services_.finish_assistant_turn(std::move(presentation));
    if (!finished) co_return finished;
    if (re_present) state_.restore_pending_result_presentation();
    co_return std::expected<void, std::string>();
}

boost::asio::awaitable<void> ResultRevision::stop_result_editing(std::optional<std::uint64_t> expected) {
    const std::optional<std::uint64_t> generation = co_await services_.active_voice_session_generation();
    if (!generation) {
        state_.restore_pending_result_presentation();
        co_return;
    }
    if (expected && *expected != *generation) {
        if (log::enabled(log::Level::info))
            log::write(log::Level::info, kRevisionTarget, "[VoicePolish] Ignoring stale result-editing stop command");
        co_return;
    }
    services_.emit_voice_input_processing(*generation);
    const EditingStopOutcome stop = co_await services_.stop_voice_session(*generation);
    if (std::holds_alternative<editing_stop::Cancelled>(stop)) {
        if (log::enabled(log::Level::info))
            log::write(log::Level::info, kRevisionTarget,
                       "[Shortcut] Voice result-editing stop completed after cancellation");
        state_.restore_pending_result_presentation();
        co_return;
    }
    if (const auto* failed = std::get_if<editing_stop::Failed>(&stop)) {
        log::write(log::Level::error, kRevisionTarget,
                   "[Shortcut] Failed to stop voice editing capture: " + failed->error);
        give_back_after_failed_revision(failed->error);
        co_return;
    }
    const auto& stopped = std::get<editing_stop::Stopped>(stop);
    if (stopped.gate.surface_generation != *generation) {
        if (stopped.gate.voice_process_generation)
            state_.services().layers.release_temporary_voice_shortcuts_for_gate(*stopped.gate.voice_process_generation);
        state_.release_active_target_lease(stopped.gate.lease_revision);
        co_return;
    }
    const std::string_view further = utf8::trim_white_space(stopped.further_text);
    const std::string instruction(further.empty() ? utf8::trim_white_space(stopped.final_text) : further);
    if (instruction.empty()) {
        state_.restore_pending_result_presentation();
        co_return;
    }
    auto applied = co_await apply_instruction(instruction);
    if (!applied) {
        log::write(log::Level::error, kRevisionTarget,
                   "[Shortcut] Failed to apply voice editing instruction: " + applied.error());
        give_back_after_failed_revision(applied.error());
    }
}

void ResultRevision::give_back_after_failed_revision(const std::string& reason) {
    const auto edited = state_.pending_result();
    if (edited && state_.give_back_after_failed_revision(edited->surface_generation, reason)) return;
    state_.restore_pending_result_presentation();
}

}  // namespace orvane::delivery
