#pragma once

// The account at start: the stored session restored within a bound (a locked or slow keyring
// gives a signed-out start with a warning), and the chat client's view of it.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>

#include "cloud_voice/cloud_voice_config.hpp"
#include "llm/llm_selection.hpp"
#include "orvane_account/account_state.hpp"

namespace orvane::orvane_account {

inline constexpr std::chrono::seconds kRestoreBound{5};

// Restores on `blocking` and waits at most `bound`; a signed-out state when the store did not answer.
std::shared_ptr<OrvaneAccountState> restore_account_state(std::shared_ptr<SecureCredentialStore> store,
                                                          const boost::asio::any_io_executor& blocking,
                                                          std::chrono::milliseconds bound = kRestoreBound);

// The chat client's view of the account: the token of `state`.
class AccountStateTokenSource final : public llm::AccountTokenSource {
public:
    explicit AccountStateTokenSource(std::shared_ptr<const OrvaneAccountState> state) : state_(std::move(state)) {}
    std::optional<std::string> access_token() const override { return state_->access_token(); }

private:
    std::shared_ptr<const OrvaneAccountState> state_;
};

}  // namespace orvane::orvane_account
