#pragma once

// The steps of a voice result's delivery into a coding agent's desktop conversation, as the
// target delivery runs them one after another (on its blocking job): the generation of the
// delivery, the wait for the agent's composer, the release of the program's own Enter and Escape
// fallbacks (then a pause, so no key of ours is held when Enter goes), and the final check of the
// composer with Enter pressed on the main thread. Each step acts only while the delivery still
// owns its generation.
//
// Also here: the provider names the agent desktop route accepts and the error texts of opening an
// exact agent session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent_conversation/generation.hpp"
#include "delivery/target_route_choice.hpp"

namespace orvane::agent_conversation {

inline constexpr std::chrono::milliseconds kEnterAfterFallbackRelease{120};
inline constexpr std::string_view kFallbackReleaseMissing = "voice-result keyboard fallback release is missing";

// "codex" is Codex; "claude" and "claude-code" are Claude Code (surrounding white space ignored,
// letter case not); anything else is refused with the text as given.
std::expected<std::string, std::string> normalize_agent_desktop_conversation_provider(std::string provider);

// What activating an exact agent session reports.
struct ExactAgentSessionError {
    struct IntegrationRequired {
        std::string name;
    };
    struct Unavailable {};
    struct UnverifiedTarget {};
    struct Other {
        std::string text;
    };
    std::variant<IntegrationRequired, Unavailable, UnverifiedTarget, Other> value;
    std::string display_text() const;
};

class AgentDesktopConversation final : public delivery::AgentConversationSteps {
public:
    struct Parts {
        std::shared_ptr<AgentDeliveryGeneration> generations;
        // Removes the voice-result fallbacks while the registry is still at the revision.
        std::function<delivery::LayerRelease(std::optional<std::uint64_t> expected)> release_layer;
        // The looks at the agent's composer: the wait for it after the conversation opened.
        std::shared_ptr<shortcut::ProviderComposerProbe> composer;
        // The final composer check and Enter on the main thread, under the delivery's record.
        std::function<Result<void>(const shortcut::AgentComposerEnter&)> enter_on_main_thread;
        std::function<void(std::chrono::milliseconds)> pause;
    };
    explicit AgentDesktopConversation(Parts parts) : parts_(std::move(parts)) {}

    std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> begin_agent_delivery_generation(
        std::optional<std::uint64_t> expected_layer) override;
    bool is_agent_delivery_generation_active(std::uint64_t generation) override;
    bool begin_finalizing_agent_delivery_generation(std::uint64_t generation) override;
    void end_agent_delivery_generation(std::uint64_t generation) override;
    ComposerWait wait_for_provider_composer(const Context& context, const delivery::ProviderDesktopApp& app,
                                            const std::string& text, std::string& reason) override;
    Result<std::uint64_t> release_voice_result_fallback(const Context& context) override;
    Result<void> verify_agent_composer_and_send(const Context& context, const delivery::ProviderDesktopApp& app,
                                                const std::string& text) override;
    std::uint64_t current_revision(const Context& context) override;
    Result<void> open_conversation_link(std::uint64_t generation, const std::function<Result<void>()>& open) override;

private:
    void set_override(std::uint64_t generation, std::uint64_t revision);
    std::optional<std::uint64_t> override_of(std::uint64_t generation) const;

    Parts parts_;
    mutable std::mutex override_mutex_;
    // The fallback revision the release left, for the delivery of that generation.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> override_;
};

}  // namespace orvane::agent_conversation
