#include "program/agent_conversation_setup.hpp"

#include <map>
#include <thread>

#include "agent_conversation/projection.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "shortcut/system_input.hpp"

namespace orvane::app {

namespace {

// The agents' desktop applications have no Linux builds: their composer cannot be found.
class UnsupportedComposerProbe final : public shortcut::ProviderComposerProbe {
public:
    Result<void> final_provider_composer_probe(const std::string&, std::string_view) override {
        return fail("unsupported");
    }
};

bool vibe_coding_shortcut_exists(const std::vector<shortcut::ShortcutAction>& actions) {
    for (const auto& action : actions) {
        if (utf8::is_blank(action.shortcut)) continue;
        if (action.activation_mode != shortcut::VoiceShortcutActivationMode::short_press) continue;
        const auto target = shortcut::shortcut_action_delivery_target(action);
        const auto* system = std::get_if<shortcut::SystemVoiceAction>(&target.value);
        if (system && system->scenario == shortcut::SystemVoiceActionScenario::vibe_coding) return true;
    }
    return false;
}

// The flows' view of the store: a claim hands out the continuation's texts and keeps them until
// the flow gives the claim back or finishes it, by its completion key.
class StoreContinuations final : public shortcut_flows::CompletionContinuations {
public:
    explicit StoreContinuations(std::shared_ptr<agent_conversation::CompletionContinuationStore> store)
        : store_(std::move(store)) {}
    std::optional<shortcut_flows::ReadyContinuation> claim_ready_continuation() override {
        auto claimed = store_->claim();
        if (!claimed) return std::nullopt;
        shortcut_flows::ReadyContinuation ready{claimed->completion_key, claimed->surface_generation, claimed->provider,
                                                claimed->session_id};
        std::lock_guard lock(mutex_);
        claims_[claimed->completion_key] = std::move(*claimed);
        return ready;
    }
    bool release_continuation_claim(const std::string& completion_key) override {
        auto claimed = take(completion_key);
        return claimed && store_->release_claim(*claimed);
    }
    void consume_continuation(const std::string& completion_key) override {
        if (auto claimed = take(completion_key)) (void)store_->finish(*claimed);
    }

private:
    std::optional<agent_conversation::ClaimedContinuation> take(const std::string& completion_key) {
        std::lock_guard lock(mutex_);
        auto it = claims_.find(completion_key);
        if (it == claims_.end()) return std::nullopt;
        auto claimed = std::move(it->second);
        claims_.erase(it);
        return claimed;
    }
    std::shared_ptr<agent_conversation::CompletionContinuationStore> store_;
    std::mutex mutex_;
    std::map<std::string, agent_conversation::ClaimedContinuation> claims_;
};

}  // namespace

AgentConversationAssembly create_agent_conversation(
    StateRegistry& registry, std::shared_ptr<delivery::VoiceResultLayerAccess> layers,
    std::function<Result<void>(std::function<Result<void>(shortcut::ShortcutService&)>)> on_service) {
    AgentConversationAssembly out;
    auto record = std::make_shared<shortcut::AgentComposerDelivery>();
    out.generations = std::make_shared<agent_conversation::AgentDeliveryGeneration>(
        record,
        [layers](std::optional<std::uint64_t> expected) { return layers->voice_result_layer_matches(expected); });
    registry.manage(out.generations);
    auto probe = std::make_shared<UnsupportedComposerProbe>();
    out.steps = std::make_shared<agent_conversation::AgentDesktopConversation>(
        agent_conversation::AgentDesktopConversation::Parts{
            .generations = out.generations,
            .release_layer =
                [layers](std::optional<std::uint64_t> expected) {
                    return layers->update_voice_result_keyboard_layer(expected);
                },
            .composer_unready = [](const delivery::ProviderDesktopApp&) -> std::optional<std::string> {
                return std::string("unsupported");
            },
            .enter_on_main_thread = [record, probe,
                                     on_service](const shortcut::AgentComposerEnter& given) -> Result<void> {
                shortcut::AgentComposerEnter enter = given;
                enter.press_enter = [] {
                    return shortcut::send_system_hotkey_blocking(shortcut::make_system_input(), "Enter",
                                                                 shortcut::SystemHotkeyBehavior::single_press);
                };
                return on_service([record, probe, enter](shortcut::ShortcutService& s) {
                    return shortcut::run_agent_composer_enter(
                        *record, s.registry(),
                        [&s](const shortcut::GlobalHotkey& hotkey) { return s.facility().is_registered(hotkey); },
                        *probe, enter);
                });
            },
            .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        });
    out.projection = [generations = out.generations](
                         delivery::DeliveryState& state,
                         std::function<bool(std::uint64_t, std::optional<std::uint64_t>)> complete_pending)
        -> delivery::AgentConversationProjection {
        agent_conversation::ProjectionParts parts{&state, generations.get(), std::move(complete_pending)};
        return [parts](const delivery::DeliveryOperationOutcome& outcome,
                       const delivery::AgentDeliveryTerminal& terminal) {
            return agent_conversation::project_agent_conversation_outcome(outcome, parts, terminal);
        };
    };
    return out;
}

std::shared_ptr<shortcut::AgentDeliverySettlement> agent_delivery_settlement_of(const StateRegistry& registry) {
    if (auto held = registry.try_get<agent_conversation::AgentDeliveryGeneration>()) return held;
    return std::make_shared<agent_conversation::AgentDeliveryGeneration>(
        std::make_shared<shortcut::AgentComposerDelivery>(), nullptr);
}

std::shared_ptr<agent_conversation::CompletionContinuationStore> make_completion_continuation_store(
    const StateRegistry& registry) {
    return std::make_shared<agent_conversation::CompletionContinuationStore>(
        [] { return std::chrono::steady_clock::now(); },
        [&registry] {
            auto actions = registry.try_get<config::ShortcutActionsState>();
            return actions && vibe_coding_shortcut_exists(actions->get().actions);
        });
}

std::shared_ptr<shortcut_flows::CompletionContinuations> completion_continuations_of(const StateRegistry& registry) {
    auto store = registry.try_get<agent_conversation::CompletionContinuationStore>();
    if (!store) return nullptr;  // an assembly without the managed state: nothing is ever armed
    return std::make_shared<StoreContinuations>(std::move(store));
}

}  // namespace orvane::app
