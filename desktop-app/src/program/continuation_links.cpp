/*
 * Connects the shortcut flows and gestures to the continuation store and the delivery generation
 * held in the registry. A flow claims a continuation and sees only its descriptive fields, while
 * the full claim waits in a map under its completion key. Releasing or consuming by that key takes
 * the claim out of the map and hands it back to the store, so each claim is settled at most once.
 */
#include "program/continuation_links.hpp"

#include <map>
#include <mutex>

#include "agent_conversation/assembly.hpp"
#include "config/config.hpp"
#include "platform/environment.hpp"

namespace orvane::app {

namespace {

// The flows' view of the store: a claim hands out the continuation's texts and keeps them until
// the flow gives the claim back or finishes it, by its completion key.
class StoreContinuations final : public shortcut_flows::CompletionContinuations {
public:
    explicit StoreContinuations(std::shared_ptr<agent_conversation::CompletionContinuationStore> store)
        : store_(std::move(store)) {}
    std::optional<shortcut_flows::ReadyContinuation> claim_ready_continuation() override {
        auto claimed = store_->claim();
        if (!claimed) return std::nullopt;
        // These fields are copied out first, because the claim is moved into the map below.
        shortcut_flows::ReadyContinuation ready{claimed->completion_key, claimed->surface_generation, claimed->provider,
                                                claimed->session_id};
        std::lock_guard lock(mutex_);
        claims_[claimed->completion_key] = std::move(*claimed);
        return ready;
    }
    bool release_continuation_claim(const std::string& completion_key) override {
        auto claimed = take(completion_key);
        // False for an unknown or already settled key. The entry is gone from the map even when
        // the store refuses the release, so a retry also gives false.
        return claimed && store_->release_claim(*claimed);
    }
    void consume_continuation(const std::string& completion_key) override {
        if (auto claimed = take(completion_key)) (void)store_->finish(*claimed);
    }

private:
    // The lock covers only the map and ends on return, so the store is never called while it is
    // held.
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

std::shared_ptr<shortcut::AgentDeliverySettlement> agent_delivery_settlement_of(const StateRegistry& registry) {
    if (auto held = registry.try_get<agent_conversation::AgentDeliveryGeneration>()) return held;
    // Every call without a registered generation makes a separate object, so callers share no
    // state through it.
    return std::make_shared<agent_conversation::AgentDeliveryGeneration>(
        std::make_shared<shortcut::AgentComposerDelivery>(), nullptr);
}

std::shared_ptr<agent_conversation::CompletionContinuationStore> make_completion_continuation_store(
    const StateRegistry& registry) {
    // The lifetime is read from the environment once, here; a later change to the variable does
    // not affect this store.
    return std::make_shared<agent_conversation::CompletionContinuationStore>(
        [] { return std::chrono::steady_clock::now(); },
        [&registry] {
            // Looked up on each query, so edits to the shortcuts count without rebuilding the
            // store. Missing shortcut state means not enabled. The registry is captured by
            // reference and must outlive the store.
            auto actions = registry.try_get<config::ShortcutActionsState>();
            return actions && agent_conversation::vibe_coding_shortcut_exists(actions->get().actions);
        },
        agent_conversation::continuation_lifetime_from(
            platform::env_var(std::string(agent_conversation::kContinuationLifetimeVariable))));
}

std::shared_ptr<shortcut_flows::CompletionContinuations> completion_continuations_of(const StateRegistry& registry) {
    auto store = registry.try_get<agent_conversation::CompletionContinuationStore>();
    if (!store) return nullptr;  // an assembly without the managed state: nothing is ever armed
    // Each view has its own claim map, so a claim must be settled through the view that took it.
    return std::make_shared<StoreContinuations>(std::move(store));
}

}  // namespace orvane::app
