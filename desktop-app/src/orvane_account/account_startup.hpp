#pragma once

// The account at start: the stored session restored within a bound (a locked or slow keyring
// gives a signed-out start with a warning), and the handles other code reaches it by.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>

#include "cloud_voice/cloud_voice_config.hpp"
#include "llm/llm_selection.hpp"
#include "orvane_account/account_state.hpp"

namespace orvane::orvane_account {

inline constexpr std::chrono::seconds kRestoreBound{5};

// Restores on `blocking` and waits at most `bound`; sets the process-wide handle either way.
std::shared_ptr<OrvaneAccountState> restore_account_state(std::shared_ptr<SecureCredentialStore> store,
                                                          const boost::asio::any_io_executor& blocking,
                                                          std::chrono::milliseconds bound = kRestoreBound);

// Product start-up's cloud voice step, on `blocking`: logs the cloud's server bases, then reads,
// refreshes and writes back the cloud voice configuration.
void start_cloud_voice_config(std::shared_ptr<cloud_voice::CloudVoiceConfigState> state,
                              std::shared_ptr<settings_store::SettingsStore> settings,
                              std::shared_ptr<platform::SecretStore> secrets,
                              const boost::asio::any_io_executor& blocking);

// The process-wide state, or (when no restore ran) a signed-out one on the desktop's secret
// store, which then becomes the process-wide state.
std::shared_ptr<OrvaneAccountState> process_account_state_or_signed_out();

// The chat client's view of the account: the token of the process-wide state.
class ProcessAccountTokenSource final : public llm::AccountTokenSource {
public:
    std::optional<std::string> access_token() const override { return process_access_token(); }
};

}  // namespace orvane::orvane_account
