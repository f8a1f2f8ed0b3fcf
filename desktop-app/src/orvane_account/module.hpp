#pragma once

// The account's module entry: its page commands over the held account state, the QR sign-in's
// state, the browser sign-in's listener, the settings file (the legacy session's migration) and the
// window thread.

#include <boost/asio/any_io_executor.hpp>
#include <memory>

namespace orvane::surfaces {
struct Surfaces;
class PagePort;
}  // namespace orvane::surfaces
namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::platform {
class MainThreadPoster;
}

namespace orvane::orvane_account {

class OrvaneAccountState;
class OrvaneAuthCallbackState;
namespace wechat {
class WeChatQrLoginState;
}

struct AccountNeeds {
    std::shared_ptr<OrvaneAccountState> state;
    std::shared_ptr<wechat::WeChatQrLoginState> wechat;
    std::shared_ptr<OrvaneAuthCallbackState> callback;
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::shared_ptr<platform::MainThreadPoster> main_thread;
    // Where "orvane-account-changed" goes out, and the windows a finished sign-in focuses.
    surfaces::PagePort& pages;
    // Every call that reaches the network, the secret store or the settings file runs here.
    boost::asio::any_io_executor blocking;
};

class AccountModule {
public:
    explicit AccountModule(AccountNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    AccountNeeds needs_;
};

}  // namespace orvane::orvane_account
