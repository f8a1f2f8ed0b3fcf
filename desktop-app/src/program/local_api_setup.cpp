#include "program/local_api_setup.hpp"

#include "app_settings/app_settings.hpp"
#include "base/logging.hpp"
#include "local_api/server.hpp"
#include "platform/environment.hpp"
#include "platform/loopback_socket_owner.hpp"
#include "program/page_give_back.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::app {

namespace {

// The tray as the settings see it before the window has one, and after: a forwarder bound once.
class BoundTrayMenu final : public app_settings::TrayMenu {
public:
    void bind(app_settings::TrayMenu& tray) {
        std::lock_guard lock(mutex_);
        tray_ = &tray;
    }
    bool has_tray_icon(std::string_view tray_id) const override {
        std::lock_guard lock(mutex_);
        return tray_ && tray_->has_tray_icon(tray_id);
    }
    Result<void> set_tray_menu(std::string_view tray_id, std::vector<app_settings::TrayMenuItem> items) override {
        std::lock_guard lock(mutex_);
        if (!tray_) return fail("no tray");
        return tray_->set_tray_menu(tray_id, std::move(items));
    }

private:
    mutable std::mutex mutex_;
    app_settings::TrayMenu* tray_ = nullptr;
};

}  // namespace

void LocalApiSetup::bind_tray(app_settings::TrayMenu& tray) { static_cast<BoundTrayMenu&>(*tray_slot).bind(tray); }

std::optional<std::string> LocalApiSetup::base_url() const {
    std::lock_guard lock(mutex_);
    return base_url_;
}

LocalApiSetup::LocalApiSetup() : tray_slot(std::make_shared<BoundTrayMenu>()) {}

void provide_local_api_core(LocalApiSetup& setup) {
    setup.router->provide("system", surfaces::system_procedures());
    setup.router->describe("system", surfaces::system_types());
}

SetupStepFn local_api_start_step(std::shared_ptr<LocalApiSetup> setup, Runtime& runtime) {
    return [setup = std::move(setup), &runtime]() -> Result<void> {
        {
            std::lock_guard lock(setup->mutex_);
            if (setup->started_) return {};
            setup->started_ = true;
        }
        // Each variable is read once, now.
        if (local_api::local_api_switched_off(platform::env_var(std::string(local_api::kLocalApiDisabledVariable)))) {
            ORVANE_LOG_INFO(local_api::kLocalApiLog, "[LocalApi] loopback API disabled by {}",
                            local_api::kLocalApiDisabledVariable);
            return {};
        }
        const std::uint16_t first_port =
            local_api::local_api_port(platform::env_var(std::string(local_api::kLocalApiPortVariable)));
        const PageGiveBack pages(runtime);
        auto running =
            local_api::start_local_api_server(runtime, first_port,
                                              {setup->router, platform::make_loopback_socket_owner(),
                                               net::HttpServerLimits{}, [pages] { pages.after("large-call"); }});
        if (!running) {
            ORVANE_LOG_WARN(local_api::kLocalApiLog, "[LocalApi] loopback API failed to start: {}", running.error());
            return {};
        }
        std::lock_guard lock(setup->mutex_);
        setup->base_url_ = running->base_url;
        return {};
    };
}

}  // namespace orvane::app
