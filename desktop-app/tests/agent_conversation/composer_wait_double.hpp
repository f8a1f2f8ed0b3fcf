#pragma once

// The wait for an agent's composer as a route's test gives it: it runs `at_wait` (what happens
// while the composer is awaited), then answers Cancelled for a delivery no longer current, a
// manual send for the reason `unready` gives, or ready.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shortcut/agent_composer.hpp"

namespace orvane::agent_conversation::doubles {

class ComposerWaitDouble final : public shortcut::ProviderComposerProbe {
public:
    ComposerWaitDouble(std::function<void()> at_wait, std::function<std::optional<std::string>()> unready)
        : at_wait_(std::move(at_wait)), unready_(std::move(unready)) {}
    shortcut::ComposerReadiness wait_for_provider_composer_ready(const std::string&, std::string_view,
                                                                 const std::function<bool()>& active) override {
        if (at_wait_) at_wait_();
        if (!active()) return {};
        if (auto reason = unready_()) return {shortcut::ComposerReadiness::Kind::ManualSendRequired, *reason};
        return {shortcut::ComposerReadiness::Kind::Ready, {}};
    }
    Result<void> final_provider_composer_probe(const std::string&, std::string_view) override { return {}; }

private:
    std::function<void()> at_wait_;
    std::function<std::optional<std::string>()> unready_;
};

}  // namespace orvane::agent_conversation::doubles
