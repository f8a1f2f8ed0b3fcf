/*
 * Chooses how a confirmed text reaches its target and runs that route to an outcome. An agent
 * conversation comes first, then a session route, then the input locked when the turn began. The
 * last two mostly end in focused_route, which raises the locked window, probes and verifies the
 * focus, and only then runs a delivery plan or pastes. The layer revision read at the start is
 * passed by reference through those steps, while agent_route works with a generation and gives up
 * once it is superseded. Outcomes are returned as values, other failures as error text.
 */
#include "delivery/target_route_choice.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/logging.hpp"
#include "delivery/target_text.hpp"

namespace orvane::delivery {
namespace {

constexpr std::string_view kTargetRouteChoiceLog = "app_lib::shortcut::polish_confirmation::target_delivery";

using namespace target_outcome;

// The cancelled flag wins over the message, which is dropped in that case.
TargetDeliveryOutcome from_failure(const FocusedDeliveryFailure& failure) {
    if (failure.cancelled) return Cancelled{};
    return StepFailed{failure.message, failure.revision};
}

// focused_route refuses a missing lock before it calls this, so there the process and window ids
// come from a real target.
PasteTarget paste_target_of(const std::optional<FocusedAppIdentity>& locked) {
    if (!locked) return PasteTarget{};
    return PasteTarget{locked->process_id, locked->window_id};
}

}  // namespace

// A missing lock is an error and does not count as a match with whatever is focused.
Result<void> ProbeFocusedTargetChecks::verify_locked_focused_target(const std::optional<FocusedAppIdentity>& locked,
                                                                    const std::optional<FocusedTarget>& current) {
    if (!locked) return fail(std::string(kNoLockedInput));
    return delivery::verify_locked_focused_target(*locked, current);
}

std::optional<DeliveryPlanSelection> ProbeFocusedTargetChecks::select_delivery_plan(
    const std::optional<ResolvedDeliveryProfile>& profile, const FocusedAppIdentity& locked, const std::string& text) {
    return delivery::select_delivery_plan(probe_, user_profiles_, profile, locked, text);
}

// The desktop layer brings an application back by its executable's file name.
std::optional<ReactivationTarget> ProbeFocusedTargetChecks::focused_app_activation_target(
    const std::optional<FocusedAppIdentity>& target) {
    if (!target) return std::nullopt;
    ReactivationTarget out{target->platform_identity, target->executable_path, std::nullopt};
    std::optional<std::string> exe;
    if (target->executable_path && !target->executable_path->empty()) {
        // Both separators are searched, so "C:\Tools\app.exe" gives "app.exe" and "/usr/bin/app"
        // gives "app". Without a separator the whole path is the name.
        const auto slash = target->executable_path->find_last_of("/\\");
        exe = target->executable_path->substr(slash == std::string::npos ? 0 : slash + 1);
    } else if (target->platform_identity && !target->platform_identity->empty()) {
        // The platform identity is used whole, and only when there is no executable path.
        exe = target->platform_identity;
    }
    // A path that ends in a separator leaves an empty name. The target is then returned without an
    // activation, and the reactivation step logs that and does nothing.
    if (exe && !exe->empty()) {
        desktop::DesktopAppIdentity identity;
        identity.windowsExes = {*exe};
        identity.displayName = target->display_name;
        out.activation = std::move(identity);
    }
    return out;
}

boost::asio::awaitable<TargetDeliveryResult> TargetDeliveryBackend::deliver_to_target(
    const TargetDeliveryRequest& request) {
    // Without a runtime the delivery runs on the calling thread and blocks it, including the waits
    // inside the steps.
    if (!runtime_) co_return deliver(request);
    // The job keeps its own copy: a dropped delivery must not leave it reading a freed request.
    auto job = [this, copy = request] { return deliver(copy); };
    // The job holds this object by pointer, so the backend and its parts must outlive a job that
    // is still running after its awaiting coroutine was dropped.
    co_return co_await runtime_->spawn_blocking(std::move(job));
}

TargetDeliveryResult TargetDeliveryBackend::deliver(const TargetDeliveryRequest& request) {
    // The agent route comes before the layer query because it makes its own check of the expected
    // layer when it begins a generation.
    if (request.agent_conversation_target) return agent_route(request);
    // Asked before anything is raised, typed or pasted, so a stale delivery leaves the desktop
    // untouched. The revision is not const: later steps write the new value into it when they
    // release the layer.
    auto [matches, revision] = parts_.layer_query->voice_result_layer_matches(request.expected_voice_result_layer);
    if (!matches) {
        ORVANE_LOG_INFO(kTargetRouteChoiceLog,
                        "[VoiceDelivery] stale focused delivery cancelled before side effects: {}",
                        kLayerOwnershipChanged);
        return Cancelled{};
    }
    if (request.session_route) {
        auto exit = parts_.routes->take_session_route(*request.session_route);
        if (!exit) return std::unexpected(std::move(exit.error()));
        if (auto* direct = std::get_if<route_exit::DirectTarget>(&*exit)) {
            auto injected = parts_.routes->inject_text_into_terminal_target(direct->target, request.text);
            if (!injected) return std::unexpected("Session delivery injection failed: " + injected.error().message());
            // Direct injection does not go through the confirmation key or the layer, so there is
            // no revision to report.
            return Delivered{std::nullopt};
        }
        if (auto* terminal = std::get_if<route_exit::TerminalInputReady>(&*exit)) {
            // A stability passed on here makes focused_route skip delivery plans and reactivation
            // and go straight to the paste.
            return focused_route(
                request, terminal->identity, terminal->stability,
                [this] { return parts_.checks->probe_focused_text_input(); }, false, revision);
        }
        // The two alternatives above are ruled out. Another alternative added to the variant needs
        // its own branch, or std::get throws here.
        auto& provider = std::get<route_exit::ProviderAppReady>(*exit);
        // There is no stability for a provider application; force_direct_paste is what skips plans
        // and reactivation. The probe accepts the frontmost application, where the terminal route
        // asks for a focused text input.
        return focused_route(
            request, provider.identity, std::nullopt, [this] { return parts_.checks->frontmost_focused_target(); },
            true, revision);
    }
    const bool frontmost = request.allow_frontmost;
    return focused_route(
        request, request.locked_target, std::nullopt,
        [this, frontmost] {
            return frontmost ? parts_.checks->frontmost_focused_target() : parts_.checks->probe_focused_text_input();
        },
        false, revision);
}

// The order matters: raise, probe, verify, then send. A probe before the raise would look at
// whichever window happened to be in front, and anything sent before the check could land in the
// wrong application.
TargetDeliveryResult TargetDeliveryBackend::focused_route(const TargetDeliveryRequest& request,
                                                          const std::optional<FocusedAppIdentity>& locked,
                                                          std::optional<FocusedTargetStability> stability,
                                                          const FocusProbeFn& probe, bool force_direct_paste,
                                                          std::uint64_t& revision) {
    if (!locked) {
        ORVANE_LOG_WARN(
            kTargetRouteChoiceLog,
            "[VoiceDelivery] delivery blocked: no locked focused input target source_window={} text_chars={}",
            request.source_window, text_chars(request.text));
        return std::unexpected(std::string(kNoLockedInput));
    }
    // The text goes to the window the turn began in: when another window came to the front since,
    // that window is brought back by its id; when it cannot be, nothing is sent.
    if (locked->window_id) {
        if (auto raised = parts_.focused->raise_locked_window(*locked->window_id); !raised)
            return std::unexpected(raised.error().message());
    }
    const std::optional<FocusedTarget> current = probe();
    // The probe may have found nothing; the empty value is passed on and the check decides.
    if (auto verified = parts_.checks->verify_locked_focused_target(locked, current); !verified) {
        return std::unexpected(verified.error().message());
    }
    ORVANE_LOG_INFO(kTargetRouteChoiceLog,
                    "[VoiceDelivery] delivery attempt source_window={} text_chars={} lease_focused_app={} "
                    "current_focused_app={} current_focus_source={} lease_profile={} allow_frontmost={}",
                    request.source_window, text_chars(request.text), describe_focused_target(locked),
                    describe_focused_target(current ? std::optional<FocusedAppIdentity>(current->app) : std::nullopt),
                    current ? target_lease_mode_name(current->source) : std::string_view("-"),
                    request.lease_profile ? request.lease_profile->id : std::string("-"),
                    request.allow_frontmost ? "true" : "false");
    auto& focused = *parts_.focused;
    // Only the plain locked route passes this test. A plan, if one is found, replaces the paste
    // completely.
    if (!force_direct_paste && !stability) {
        if (auto selection = parts_.checks->select_delivery_plan(request.lease_profile, *locked, request.text)) {
            return run_plan(request, *selection, revision);
        }
        // A window verified in front needs no activation; one by executable could pick its sibling.
        if (!locked->window_id)
            focused.reactivate_focused_delivery_target(parts_.checks->focused_app_activation_target(locked));
    }
    // The revision may change in this call when Enter is wanted and the layer has to be released
    // first.
    auto pasted =
        focused.paste_text_into_focused_app(request.text, paste_target_of(locked), revision, request.press_enter);
    if (!pasted) return from_failure(pasted.error());
    // The inner optional is empty when no confirmation key was sent.
    return Delivered{*pasted};
}

Result<void> TargetDeliveryBackend::type_text(const std::string& text) {
    // A missing factory is turned into a failed result, so both cases take the same error path.
    // The input object lives for this one call.
    auto input = parts_.make_input ? parts_.make_input() : fail("no input synthesis");
    if (!input) return fail("input simulation unavailable: " + input.error().message());
    if (auto typed = (*input)->type(text); !typed)
        return fail("type text via input simulation: " + typed.error().message());
    return {};
}

TargetDeliveryResult TargetDeliveryBackend::run_plan(const TargetDeliveryRequest& request,
                                                     const DeliveryPlanSelection& selection, std::uint64_t& revision) {
    auto& focused = *parts_.focused;
    // A plan kind other than Plain brings the selection's own target forward, which is passed
    // separately from the locked one. A known window id is exact and its failure ends the
    // delivery; activation by executable is a best effort and the steps run even if it fails.
    if (selection.profile.plan_kind != DeliveryProfilePlanKind::Plain) {
        if (selection.target && selection.target->window_id) {
            if (auto raised = focused.raise_locked_window(*selection.target->window_id); !raised)
                return std::unexpected(raised.error().message());
        } else {
            focused.reactivate_focused_delivery_target(parts_.checks->focused_app_activation_target(selection.target));
        }
    }
    bool confirmation_sent = false;
    bool plan_presses_enter = false;
    // Returns an outcome only on failure; nullopt means the key went out and the plan goes on. The
    // flag set here decides whether the final outcome reports a revision.
    auto press_enter = [&]() -> std::optional<TargetDeliveryOutcome> {
        auto key = focused.send_focused_input_confirmation("enter", revision);
        if (!key) return from_failure(key.error());
        confirmation_sent = true;
        return std::nullopt;
    };
    // Steps run in order and the first failure ends the plan. Text typed by earlier steps stays
    // where it is.
    for (const auto& step : selection.plan.steps) {
        if (const auto* insert = std::get_if<InsertTextStep>(&step)) {
            if (auto typed = type_text(insert->text); !typed) return StepFailed{typed.error().message(), std::nullopt};
        } else if (const auto* insert_enter = std::get_if<InsertTextAndEnterStep>(&step)) {
            plan_presses_enter = true;
            if (auto typed = type_text(insert_enter->text); !typed)
                return StepFailed{typed.error().message(), std::nullopt};
            if (auto failed = press_enter()) return *failed;
        } else if (std::holds_alternative<PressEnterStep>(step)) {
            plan_presses_enter = true;
            if (auto failed = press_enter()) return *failed;
        } else {
            // Reached by step kinds that are neither text nor Enter; they end the plan with a
            // fixed message.
            return StepFailed{std::string(kAppleNotesUnavailable), std::nullopt};
        }
    }
    // Avoids a second Enter: a plan of InsertTextStep and PressEnterStep with request.press_enter
    // set sends one, while a plan of InsertTextStep alone gets one added here.
    if (request.press_enter && !plan_presses_enter) {
        if (auto failed = press_enter()) return *failed;
    }
    return Delivered{confirmation_sent ? std::optional<std::uint64_t>(revision) : std::nullopt};
}

TargetDeliveryResult TargetDeliveryBackend::agent_route(const TargetDeliveryRequest& request) {
    auto& agent = *parts_.agent;
    auto begun = agent.begin_agent_delivery_generation(request.expected_voice_result_layer);
    // No generation was granted, so there is none to finalize or end.
    if (!begun) return Cancelled{};
    const auto [generation, revision] = *begun;

    // Runs before the link is opened, so a refused navigation leaves the agent's application
    // untouched.
    auto validated = validate_agent_desktop_navigation(*request.agent_conversation_target, request.text);
    if (!validated) {
        // Finalizing has to succeed before a result is reported. If it does not, the failure
        // belongs to a superseded delivery and is reported as cancelled.
        if (!agent.begin_finalizing_agent_delivery_generation(generation)) return Cancelled{};
        return AgentFailed{generation, revision, std::string(kPrefillFailed) + ": " + validated.error()};
    }
    const AgentConversationSteps::Context context{generation, revision};
    enum class Ending { Sent, Manual, Failed, Superseded };
    // The starting value is the answer for each return below that sets nothing, so a step that
    // finds its generation inactive can simply leave.
    Ending ending = Ending::Superseded;
    std::string text;
    // The lambda lets a step leave early while ending or finalizing the generation stays in one
    // place below. The generation is checked again after the steps because a newer delivery may
    // take over while one of them waits.
    [&] {
        if (!agent.is_agent_delivery_generation_active(generation)) return;
        // Opening the link is the prefill: failures up to here are failures before prefill.
        if (auto opened = agent.open_conversation_link(generation,
                                                       [&] {
                                                           return open_client_link(*parts_.launcher,
                                                                                   validated->navigation.client_id,
                                                                                   validated->navigation.deep_link);
                                                       });
            !opened) {
            // An error from a superseded generation is not shown as a failure; it ends as
            // cancelled. The later error branches do the same.
            if (!agent.is_agent_delivery_generation_active(generation)) return;
            ending = Ending::Failed;
            text = std::string(kPrefillFailed) + ": platform URL opener failed: " + opened.error().message();
            return;
        }
        if (!agent.is_agent_delivery_generation_active(generation)) return;
        std::string reason;
        // From here on the link has been opened, so problems end as a manual send and not as a
        // failure: the text may already be in the composer, and the user can finish by hand.
        switch (agent.wait_for_provider_composer(context, validated->provider_app, validated->text, reason)) {
            case AgentConversationSteps::ComposerWait::Ready: break;
            case AgentConversationSteps::ComposerWait::ManualSendRequired:
                if (!agent.is_agent_delivery_generation_active(generation)) return;
                ending = Ending::Manual;
                text = std::move(reason);
                return;
            case AgentConversationSteps::ComposerWait::Cancelled: return;
        }
        if (!agent.is_agent_delivery_generation_active(generation)) return;
        // The layer must be gone before Enter is sent, as it could catch the key. If it cannot be
        // released, no key is sent.
        if (auto released = agent.release_voice_result_fallback(context); !released) {
            if (!agent.is_agent_delivery_generation_active(generation)) return;
            ending = Ending::Manual;
            text = "release voice-result keyboard fallback failed: " + released.error().message();
            return;
        }
        if (!agent.is_agent_delivery_generation_active(generation)) return;
        // The composer was ready earlier, but it is verified against the text once more because
        // the release came in between.
        if (auto sent = agent.verify_agent_composer_and_send(context, validated->provider_app, validated->text);
            !sent) {
            if (!agent.is_agent_delivery_generation_active(generation)) return;
            ending = Ending::Manual;
            text = "final composer verification or Enter dispatch failed: " + sent.error().message();
            return;
        }
        // The generation is not checked again here, since Enter has already gone out. Finalizing
        // below can still turn the answer into Cancelled.
        ending = Ending::Sent;
    }();
    if (ending == Ending::Superseded) {
        // A superseded run ends its generation without finalizing it, and no agent answer is
        // given.
        agent.end_agent_delivery_generation(generation);
        return Cancelled{};
    }
    if (!agent.begin_finalizing_agent_delivery_generation(generation)) return Cancelled{};
    // Read again because releasing the layer may have moved the revision on since the generation
    // began.
    const std::uint64_t current = agent.current_revision(context);
    switch (ending) {
        case Ending::Sent: return AgentSent{generation, current};
        case Ending::Manual: return AgentManualSendRequired{generation, current, std::move(text)};
        // Only Failed gets here, as Superseded has returned above.
        default: return AgentFailed{generation, current, std::move(text)};
    }
}

}  // namespace orvane::delivery
