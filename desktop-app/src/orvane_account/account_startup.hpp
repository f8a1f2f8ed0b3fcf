#pragma once

// The account at start: the chat client's view of it. The stored session is restored at start by
// OrvaneAccountState::hydrate_from_secure_store, within the secret store's own bound (a locked or
// silent keyring gives a signed-out start with a warning).

#include <memory>

#include "cloud_voice/cloud_voice_config.hpp"
#include "llm/llm_selection.hpp"
#include "orvane_account/account_state.hpp"

namespace orvane::orvane_account {

// The chat client's view of the account: the token of `state`.
class AccountStateTokenSource final : public llm::AccountTokenSource {
public:
    explicit AccountStateTokenSource(std::shared_ptr<const OrvaneAccountState> state) : state_(std::move(state)) {}
    std::optional<std::string> access_token() const override { return state_->access_token(); }

private:
    std::shared_ptr<const OrvaneAccountState> state_;
};

}  // namespace orvane::orvane_account
