#pragma once

// The account's page commands and its change event "orvane-account-changed". Store and network
// work runs on the blocking pool; the window thread only copies the held state.

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "orvane_account/account_state.hpp"

namespace orvane::shell {
class PagePort;
}
namespace orvane::commands {
class PageCommandDispatcher;
}

namespace orvane::orvane_account {

inline constexpr std::string_view kAccountChangedEvent = "orvane-account-changed";

// get_orvane_account_state, get_orvane_account_external_urls, sign_in_orvane_account,
// sign_out_orvane_account.
// Provides the bodies; "orvane-account-changed" goes out through `bridge`.
void install_account_page_commands(commands::PageCommandDispatcher& dispatcher, shell::PagePort& bridge,
                                   std::shared_ptr<OrvaneAccountState> state, boost::asio::any_io_executor blocking);

}  // namespace orvane::orvane_account
