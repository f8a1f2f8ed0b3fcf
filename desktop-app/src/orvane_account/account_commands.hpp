#pragma once

// The account's page commands and its change event "orvane-account-changed". Store and network
// work runs on the blocking pool; the window thread only copies the held state.

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "orvane_account/account_state.hpp"

namespace orvane::surfaces {
class PagePort;
}
namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::orvane_account::wechat {
class WeChatQrLoginState;
}
namespace orvane::platform {
class MainThreadPoster;
}
namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::orvane_account {

inline constexpr std::string_view kAccountChangedEvent = "orvane-account-changed";

// The other ways in and their shared objects. Without a QR state the commands keep one of their
// own; without a settings file the migration is not provided.
class OrvaneAuthCallbackState;

struct AccountCommandNeighbours {
    std::shared_ptr<wechat::WeChatQrLoginState> wechat;
    std::shared_ptr<settings_store::SettingsStore> settings;
    // The browser sign-in's listener; without it (or the window thread) that command is not
    // provided.
    std::shared_ptr<OrvaneAuthCallbackState> callback;
    std::shared_ptr<platform::MainThreadPoster> main_thread;
};

// Shows, un-minimizes and focuses the main window (window thread); without one, logs that none
// was found.
void focus_main_window_after_auth(surfaces::PagePort& pages);

// get_orvane_account_state, get_orvane_account_external_urls, sign_in_orvane_account,
// sign_out_orvane_account, the registration's three, the QR sign-in's three, the code exchange,
// the display name, the usage meter and the legacy session's migration.
// Provides the bodies; "orvane-account-changed" goes out through `bridge`. Every call that
// reaches the network, the secret store or the settings file runs on `blocking`.
void install_account_page_commands(surfaces::PageCommandDispatcher& dispatcher, surfaces::PagePort& bridge,
                                   std::shared_ptr<OrvaneAccountState> state, boost::asio::any_io_executor blocking,
                                   AccountCommandNeighbours neighbours = {});

}  // namespace orvane::orvane_account
