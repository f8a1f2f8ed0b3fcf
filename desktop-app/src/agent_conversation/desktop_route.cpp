/*
 * Carries out the steps of one delivery into an agent's desktop conversation, each tied to a
 * generation number that the shared generation object checks. Opening the link and releasing the
 * keyboard layer run inside that object's guard, so the delivery cannot be settled halfway through
 * them. The release must come before the final Enter: it stores the revision it left as an
 * override, and the Enter step refuses to run without one for its generation. When the layer turns
 * out to have changed hands, the generation is ended on the spot.
 */
#include "agent_conversation/desktop_route.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace orvane::agent_conversation {

namespace {

constexpr std::string_view kDesktopRouteLog = "agent_conversation_delivery";

}  // namespace

// Stricter than the continuation store's reading: only the ends are trimmed, so "Claude" and
// "claude code" are refused here. The error quotes the untrimmed input.
std::expected<std::string, std::string> normalize_agent_desktop_conversation_provider(std::string provider) {
    const std::string trimmed = utf8::trimmed(provider);
    if (trimmed == "codex") return std::string("codex");
    if (trimmed == "claude" || trimmed == "claude-code") return std::string("claude-code");
    return std::unexpected("Unsupported Agent Desktop conversation provider: " + provider);
}

std::string ExactAgentSessionError::display_text() const {
    // One overload for each alternative of the variant, so an alternative added without its text
    // does not compile.
    struct Text {
        std::string operator()(const IntegrationRequired& e) const {
            return "Exact Agent session requires the " + e.name + " integration";
        }
        std::string operator()(const Unavailable&) const { return "Exact Agent session is unavailable"; }
        std::string operator()(const UnverifiedTarget&) const {
            return "Exact Agent session opened without a verified delivery target";
        }
        std::string operator()(const Other& e) const { return e.text; }
    };
    return std::visit(Text{}, value);
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string>
AgentDesktopConversation::begin_agent_delivery_generation(std::optional<std::uint64_t> expected_layer) {
    auto begun = parts_.generations->begin_agent_delivery_generation(expected_layer);
    if (!begun) log::write(log::Level::info, kDesktopRouteLog, "[AgentComposer] delivery not begun: " + begun.error());
    return begun;
}

bool AgentDesktopConversation::is_agent_delivery_generation_active(std::uint64_t generation) {
    return parts_.generations->is_agent_delivery_generation_active(generation);
}

bool AgentDesktopConversation::begin_finalizing_agent_delivery_generation(std::uint64_t generation) {
    return parts_.generations->begin_finalizing_agent_delivery_generation(generation);
}

void AgentDesktopConversation::end_agent_delivery_generation(std::uint64_t generation) {
    parts_.generations->end_agent_delivery_generation(generation);
}

// The link is opened under the record's lock, so a gesture that would settle the delivery waits
// until open returns. An inactive generation fails without calling open.
Result<void> AgentDesktopConversation::open_conversation_link(std::uint64_t generation,
                                                              const std::function<Result<void>()>& open) {
    std::string failure;
    auto guarded = parts_.generations->with_active_agent_delivery_generation(generation,
                                                                             [&]() -> std::expected<void, std::string> {
                                                                                 auto opened = open();
                                                                                 if (!opened) {
                                                                                     failure = opened.error().message();
                                                                                     return std::unexpected(failure);
                                                                                 }
                                                                                 return {};
                                                                             });
    if (guarded) return {};
    return fail(guarded.error());
}

delivery::AgentConversationSteps::ComposerWait AgentDesktopConversation::wait_for_provider_composer(
    const Context& context, const delivery::ProviderDesktopApp& app, const std::string& text, std::string& reason) {
    // Checked before the probe is touched, so a delivery already ended or replaced reports
    // Cancelled rather than asking for a manual send.
    if (!is_agent_delivery_generation_active(context.generation)) return ComposerWait::Cancelled;
    if (!parts_.composer) {
        reason = "no composer probe";
        return ComposerWait::ManualSendRequired;
    }
    // The probe is handed a way to ask whether the delivery is still active, so that the wait can
    // end when a gesture settles it.
    auto ready = parts_.composer->wait_for_provider_composer_ready(
        app.client_id, text,
        [this, generation = context.generation] { return is_agent_delivery_generation_active(generation); });
    switch (ready.kind) {
        case shortcut::ComposerReadiness::Kind::Ready: return ComposerWait::Ready;
        case shortcut::ComposerReadiness::Kind::Cancelled: return ComposerWait::Cancelled;
        case shortcut::ComposerReadiness::Kind::ManualSendRequired: break;
    }
    // Reached only for ManualSendRequired; the other two outcomes return above and leave reason
    // untouched.
    reason = std::move(ready.reason);
    return ComposerWait::ManualSendRequired;
}

// Gives back the keyboard layer registered at the context's revision and answers the revision left
// afterwards. That revision is kept as the override for this generation, where current_revision
// and the Enter step find it.
Result<std::uint64_t> AgentDesktopConversation::release_voice_result_fallback(const Context& context) {
    std::uint64_t released = 0;
    std::string failure;
    auto guarded = parts_.generations->with_active_agent_delivery_generation(
        context.generation, [&]() -> std::expected<void, std::string> {
            // Runs under the record's lock, so the layer is released only while this delivery is
            // active.
            const delivery::LayerRelease release = parts_.release_layer(context.revision);
            switch (release.kind) {
                case delivery::LayerRelease::Kind::Released: released = release.revision; return {};
                case delivery::LayerRelease::Kind::NotReleased:
                    return std::unexpected(std::string(kFallbackOwnershipChanged) + " before release");
                case delivery::LayerRelease::Kind::Failed:
                    // Keys remain registered: the registry moved to a new revision all the same.
                    set_override(context.generation, release.revision);
                    return std::unexpected(release.error);
            }
            return {};
        });
    if (!guarded) {
        // Another owner has the layer, so this delivery cannot go on and its generation ends. It
        // is ended out here because ending it goes through the record's lock, which the guarded
        // call held. Other failures leave the generation to the caller.
        if (guarded.error().find(kFallbackOwnershipChanged) != std::string::npos)
            parts_.generations->end_agent_delivery_generation(context.generation);
        return fail(guarded.error());
    }
    // Enter goes no sooner than this after the program's own Enter was given back.
    if (parts_.pause) parts_.pause(kEnterAfterFallbackRelease);
    set_override(context.generation, released);
    return released;
}

Result<void> AgentDesktopConversation::verify_agent_composer_and_send(const Context& context,
                                                                      const delivery::ProviderDesktopApp& app,
                                                                      const std::string& text) {
    // No override means that no release left a revision for this generation, so the layer may
    // still hold Enter and nothing is pressed.
    const auto revision = override_of(context.generation);
    if (!revision) return fail(std::string(kFallbackReleaseMissing));
    // The request carries all that the check on the main thread compares: the delivery's number,
    // the revision expected after the release, the composer's application and the text that should
    // stand in it.
    shortcut::AgentComposerEnter enter;
    enter.generation = context.generation;
    enter.voice_result_revision = *revision;
    enter.composer_client = app.client_id;
    enter.expected_text = text;
    // Without a main-thread function the step fails with a message instead of calling an empty
    // std::function, which would throw.
    auto sent = parts_.enter_on_main_thread ? parts_.enter_on_main_thread(enter)
                                            : Result<void>(fail("no main thread to press Enter on"));
    // Matched by text, since the error carries only a message: the wording of
    // kFallbackOwnershipChanged must therefore survive in errors passed up from the Enter step.
    if (!sent && sent.error().message().find(kFallbackOwnershipChanged) != std::string::npos)
        parts_.generations->end_agent_delivery_generation(context.generation);
    if (sent)
        log::write(log::Level::info, kDesktopRouteLog,
                   "[AgentComposer] Enter sent generation=" + std::to_string(context.generation) +
                       " text_chars=" + std::to_string(utf8::trimmed(text).size()));
    return sent;
}

// The revision later steps should expect: with 7 in the context and 8 left by the release, this
// answers 7 before the release and 8 after it.
std::uint64_t AgentDesktopConversation::current_revision(const Context& context) {
    return override_of(context.generation).value_or(context.revision);
}

// One slot is enough, as only one delivery is active at a time; a newer generation overwrites the
// older pair.
void AgentDesktopConversation::set_override(std::uint64_t generation, std::uint64_t revision) {
    std::lock_guard lock(override_mutex_);
    override_ = std::pair{generation, revision};
}

// A pair left by another generation reads as none, so an earlier delivery's revision is not taken
// for this one's.
std::optional<std::uint64_t> AgentDesktopConversation::override_of(std::uint64_t generation) const {
    std::lock_guard lock(override_mutex_);
    if (!override_ || override_->first != generation) return std::nullopt;
    return override_->second;
}

}  // namespace orvane::agent_conversation
