/*
 * Turns four page commands into shortcut decisions, session cancels and Escape registrations. The
 * handlers at the end parse a page call and pass it to one shared FloaterKeys, which has no state
 * beyond the parts it was given. Enter and Escape are decided by the voice process runtime and
 * then carried out by the shortcut routing; where a generation is named, the surface is let go
 * between the two. The pet message box commands work on the shortcut registry instead, under one
 * process-wide lock and through on_shortcut_thread.
 */
#include "shortcut_flows/voice_floater_commands.hpp"

#include <boost/asio/co_spawn.hpp>

#include "base/error.hpp"
#include "delivery/confirmation.hpp"
#include "delivery/helpers.hpp"
#include "shortcut/grammar.hpp"
#include "shortcut/reconcile.hpp"
#include "voice_input/session.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::shortcut_flows {

namespace asio = boost::asio;

namespace {

using shortcut::GestureDecision;
using shortcut::KeyboardFallbackKey;
using shortcut::VoiceProcessOutcome;
using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::Json;

constexpr std::string_view kDismissalNeedsGeneration = "Voice Floater dismissal requires expectedSurfaceGeneration";

CommandResult command_error(std::string text) { return std::unexpected(Json(std::move(text))); }

// Enter counts when it stopped the running voice process or confirmed its ready result.
bool confirms(GestureDecision decision) {
    return decision == GestureDecision::Stop || decision == GestureDecision::ConfirmReadyResult;
}

delivery::VoiceGestureDecision as_delivery_decision(GestureDecision decision) {
    // The cast goes by number, so both enums must give the same decision the same value; a
    // decision inserted in one alone would change the meaning of others on the delivery side.
    return static_cast<delivery::VoiceGestureDecision>(static_cast<std::uint8_t>(decision));
}

class FloaterKeys {
public:
    explicit FloaterKeys(VoiceFloaterCommandParts parts) : parts_(std::move(parts)) {}

    void carry_out(const VoiceProcessOutcome& outcome) const {
        parts_.shortcuts->routing().dispatch_shortcut_gesture_decision(outcome.decision, outcome.surface_generation,
                                                                       outcome.gate_token());
    }

    // Enter for the voice process as it stands.
    bool enter() const {
        const VoiceProcessOutcome outcome =
            parts_.process->handle_voice_process_keyboard_key(KeyboardFallbackKey::Enter);
        carry_out(outcome);
        return confirms(outcome.decision.decision);
    }

    // Enter for the lifecycle of surface generation `generation`, only while it is current. The
    // decision is taken with the surface held and carried out after: carrying it out may start a
    // task in place that reads the surface again.
    bool enter_if_surface_current(std::uint64_t generation) const {
        // Stays empty when the callback does not run, which is how a surface that is no longer
        // current becomes a plain false.
        std::optional<VoiceProcessOutcome> decided;
        (void)parts_.surface->take_voice_process_if_surface_current(generation, [&]() -> std::optional<bool> {
            decided = parts_.process->handle_voice_lifecycle_keyboard_fallback(KeyboardFallbackKey::Enter, generation);
            return true;
        });
        if (!decided) return false;
        carry_out(*decided);
        return confirms(decided->decision.decision);
    }

    // The shortcut side of cancelling the floater of a generation (Escape).
    bool escape(std::optional<std::uint64_t> generation) const {
        delivery::FloaterCancelSeams seams;
        seams.dismiss_terminal_voice_surface = [this](std::uint64_t surface) -> Result<bool> {
            if (!parts_.flows) return false;
            return parts_.flows->dismiss_terminal_voice_surface(surface, shortcut_flows::SurfaceDismissReason::Escape);
        };
        seams.keyboard_fallback_if_surface_current = [this](std::uint64_t surface,
                                                            std::uint64_t) -> std::optional<bool> {
            std::optional<VoiceProcessOutcome> decided;
            const auto answered =
                parts_.surface->take_voice_process_if_surface_current(surface, [&]() -> std::optional<bool> {
                    auto& agent = parts_.shortcuts->routing().agent_delivery();
                    // An agent delivery is offered the Escape first, with the process held so that
                    // it cannot change surface meanwhile. No process for this surface and a settle
                    // that answers false both lead on to the keyboard decision.
                    const auto settled = parts_.process->take_voice_process_for_surface(
                        surface, [&] { return agent.settle_agent_delivery_generation(); });
                    // Settled here means cancelled with no decision to carry out: `decided` stays
                    // empty and this true is the answer.
                    if (settled.value_or(false)) return true;
                    decided =
                        parts_.process->handle_voice_lifecycle_keyboard_fallback(KeyboardFallbackKey::Escape, surface);
                    // Not the final answer: with `decided` set, the result is worked out below
                    // from the decision.
                    return false;
                });
            // Carried out with the surface let go, as above.
            if (!decided) return answered;
            carry_out(*decided);
            return delivery::is_cancellation_decision(as_delivery_decision(decided->decision.decision));
        };
        seams.settle_agent_delivery_generation = [this] {
            return parts_.shortcuts->routing().agent_delivery().settle_agent_delivery_generation();
        };
        seams.escape_voice_process = [this] {
            const VoiceProcessOutcome outcome =
                parts_.process->handle_voice_process_keyboard_key(KeyboardFallbackKey::Escape);
            carry_out(outcome);
            return as_delivery_decision(outcome.decision.decision);
        };
        return delivery::cancel_voice_floater_shortcut_state(seams, generation);
    }

    // A member coroutine keeps a bare `this`, so the caller must keep the object alive until it
    // ends.
    asio::awaitable<std::expected<bool, std::string>> cancel(std::uint64_t generation) const {
        if (escape(generation)) co_return true;
        // The voice core's session of this generation, while it records.
        std::optional<std::pair<std::optional<std::string>, std::string>> identity;
        {
            // The block ends the manager's lock before anything is cancelled; what the cancel
            // needs is copied into `identity` first.
            auto locked = co_await voice_input::lock_manager(*parts_.app);
            const auto& manager = *locked;
            if (manager && manager->active && manager->active->surface_generation == generation) {
                identity.emplace(manager->active->client_id, manager->active->source_window);
            }
        }
        if (identity) {
            auto cancelling =
                voice_input::cancel_voice_session(*parts_.app, identity->second, identity->first, std::nullopt);
            ORVANE_CO_TRY_VOID(co_await std::move(cancelling));
            parts_.surface->hide_floater_for_generation(generation);
            co_return true;
        }
        auto dismissed = parts_.delivery->lifecycle().finish_voice_floater_dismissal(
            generation, delivery::CompanionSurfaceDismissReason::Lifecycle);
        if (!dismissed) co_return std::unexpected(dismissed.error().message());
        co_return *dismissed;
    }

    Result<std::uint64_t> begin_pet_escape_session() const {
        std::lock_guard escape_lock(pet_message_box_escape_lock());
        // Starts as a failure, so a thread hop that returns without running the work is reported
        // to the page as an error. The work writes to this local by reference, so
        // on_shortcut_thread must not return while the work can still run.
        Result<std::uint64_t> answer = fail("the shortcut service did not answer");
        parts_.on_shortcut_thread([&](shortcut::ShortcutService& service) {
            shortcut::ShortcutRegistry& registry = service.registry();
            if (const auto owner = registry.pet_escape_owner()) {
                // The old owner is released under its own two revisions before the new session
                // begins. If that fails, no new revision is opened and the page gets the release's
                // error.
                auto released =
                    shortcut::release_escape_registration(registry, service.facility(), service.runtime().actions(),
                                                          owner->session_revision, owner->presentation_revision);
                if (!released) {
                    answer = std::unexpected(released.error());
                    return;
                }
            }
            answer = registry.begin_pet_escape_session();
        });
        return answer;
    }

    // True when Escape now dismisses the message box of `owner` (or, when letting go, what the
    // release reports); false for a stale session or presentation.
    Result<bool> set_pet_escape_dismissible(shortcut::PetEscapeOwner owner, bool dismissible) const {
        std::lock_guard escape_lock(pet_message_box_escape_lock());
        Result<bool> answer = fail("the shortcut service did not answer");
        parts_.on_shortcut_thread([&](shortcut::ShortcutService& service) {
            answer = set_pet_escape_dismissible_on(service, owner, dismissible);
        });
        return answer;
    }

private:
    Result<bool> set_pet_escape_dismissible_on(shortcut::ShortcutService& service, shortcut::PetEscapeOwner owner,
                                               bool dismissible) const {
        shortcut::ShortcutRegistry& registry = service.registry();
        // With session 5 open, a page still holding 4 gets false here and the registry is not
        // changed.
        if (registry.pet_escape_session_revision() != owner.session_revision) return false;
        const auto& actions = service.runtime().actions();
        // Letting go needs no look at the pet: its presentation may have moved on already, and the
        // registration still has to be released.
        if (!dismissible) {
            return shortcut::release_escape_registration(registry, service.facility(), actions, owner.session_revision,
                                                         owner.presentation_revision);
        }
        // Mode and revision must both match what the page saw: with the pet at "agent" 8, a
        // request for 7 answers false. Without a reader there is no presentation, and the answer
        // is false too.
        const auto presentation = parts_.read_pet_presentation ? parts_.read_pet_presentation() : std::nullopt;
        if (!presentation || presentation->first != "agent" || presentation->second != owner.presentation_revision)
            return false;
        // The owner goes in before the reconcile, whose outcome is then read back from the
        // registry's failed and registered records.
        registry.set_pet_escape_owner(owner);
        shortcut::reconcile_global_shortcuts(registry, service.facility(), actions);

        // Doubles as a marker: while the text is unchanged, no failure with a message was found
        // for this layer.
        std::string reason = "native registration did not commit";
        bool committed = false;
        for (const auto& [accelerator, failed] : registry.failed()) {
            if (failed.layer == shortcut::TemporaryShortcutLayer::PetMessageBox && !failed.error.empty()) {
                reason = failed.error;
                break;
            }
        }
        for (const auto& [accelerator, record] : registry.registered()) {
            if (record.layer != shortcut::TemporaryShortcutLayer::PetMessageBox) continue;
            auto hotkey = shortcut::parse_global_hotkey(accelerator);
            // A registry record is not enough: its accelerator must parse and the facility itself
            // must report the hotkey as registered.
            committed = hotkey && service.facility().is_registered(*hotkey);
        }
        // A recorded failure outweighs a live registration, so both tests must pass. The literal
        // has to stay equal to the initial text above, or a success would be answered as a
        // failure.
        if (committed && reason == "native registration did not commit") return true;
        // Nothing half-registered stays behind a failure.
        if (registry.pet_escape_owner() == owner) {
            // Cleared only while the owner is still the one set above; the second reconcile then
            // works from a registry without it.
            registry.clear_pet_escape_owner();
            shortcut::reconcile_global_shortcuts(registry, service.facility(), actions);
        }
        return fail("Pet message-box Escape registration failed: " + reason);
    }

    VoiceFloaterCommandParts parts_;
};

// The optional "expectedSurfaceGeneration" of `call`, parsed; none when absent or null.
std::expected<std::optional<std::uint64_t>, Json> expected_generation(const CommandInvocation& call) {
    // The generation travels as text. The outer level of the result reports a bad argument, the
    // inner one a missing generation, so callers test both.
    auto text = surfaces::read_optional_argument<std::string>(call, "expectedSurfaceGeneration");
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::uint64_t>();
    auto parsed = delivery::parse_surface_generation(**text);
    if (!parsed) return std::unexpected(Json(parsed.error().message()));
    return std::optional<std::uint64_t>(*parsed);
}

}  // namespace

std::mutex& pet_message_box_escape_lock() {
    // Made on first use, which C++ guards against concurrent callers, and shared by the whole
    // process.
    static std::mutex lock;
    return lock;
}

void install_voice_floater_page_commands(surfaces::PageCommandDispatcher& dispatcher, VoiceFloaterCommandParts parts) {
    if (!parts.on_shortcut_thread) {
        parts.on_shortcut_thread = [service = parts.shortcuts](
                                       const std::function<void(shortcut::ShortcutService&)>& work) { work(*service); };
    }
    // Copied before `parts` is moved into the shared object; afterwards the member would be moved
    // from.
    auto executor = parts.executor;
    auto keys = std::make_shared<const FloaterKeys>(std::move(parts));

    dispatcher.provide_now("finish_active_voice_floater_lifecycle", [keys](const CommandInvocation& call) {
        auto generation = expected_generation(call);
        if (!generation) return CommandResult(std::unexpected(generation.error()));
        const bool confirmed = *generation ? keys->enter_if_surface_current(**generation) : keys->enter();
        return CommandResult(Json(confirmed));
    });
    dispatcher.provide_task(
        "cancel_active_voice_floater_lifecycle", [keys, executor](CommandInvocation call, surfaces::ReplyFn reply) {
            auto generation = expected_generation(call);
            if (!generation) return reply(std::unexpected(generation.error()));
            if (!*generation) return reply(command_error(std::string(kDismissalNeedsGeneration)));
            // The completion handler makes no use of `keys` itself; it holds the object the
            // coroutine runs on. Each path of this command, early errors included, replies once.
            asio::co_spawn(executor, keys->cancel(**generation),
                           [reply, keys](std::exception_ptr failure, std::expected<bool, std::string> cancelled) {
                               if (failure) return reply(command_error("cancel failed"));
                               if (!cancelled) return reply(command_error(cancelled.error()));
                               reply(CommandResult(Json(*cancelled)));
                           });
        });
    dispatcher.provide_now("begin_pet_message_box_escape_session", [keys](const CommandInvocation&) {
        auto revision = keys->begin_pet_escape_session();
        if (!revision) return command_error(revision.error().message());
        return CommandResult(Json(*revision));
    });
    dispatcher.provide_now("set_pet_message_box_escape_dismissible", [keys](const CommandInvocation& call) {
        auto session = surfaces::read_argument<std::uint64_t>(call, "expectedSessionRevision");
        if (!session) return CommandResult(std::unexpected(session.error()));
        auto presentation = surfaces::read_argument<std::uint64_t>(call, "expectedPresentationRevision");
        if (!presentation) return CommandResult(std::unexpected(presentation.error()));
        auto dismissible = surfaces::read_argument<bool>(call, "dismissible");
        if (!dismissible) return CommandResult(std::unexpected(dismissible.error()));
        // The braces fill the owner by position, and both revisions are integers, so swapping them
        // would still compile.
        auto answer = keys->set_pet_escape_dismissible({*session, *presentation}, *dismissible);
        if (!answer) return command_error(answer.error().message());
        return CommandResult(Json(*answer));
    });
}

}  // namespace orvane::shortcut_flows
