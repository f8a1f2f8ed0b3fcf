#include "session_location/delivery_terminals.hpp"

#include "base/siphash.hpp"
#include "session_location/session_locations.hpp"

namespace orvane::session_location {

namespace {

// The focused text input of another program cannot be read here; the readiness wait then times out
// as on a platform without the probe.
constexpr std::string_view kNoFocusedInputProbe = "Desktop app focus is unsupported on Linux text input focus probe";

Result<void> step_result(const StepError& error) {
    if (error) return fail(*error);
    return {};
}

class DeliveryTerminalTargets final : public delivery::TerminalTargets {
public:
    DeliveryTerminalTargets(std::shared_ptr<SessionLocations> locations,
                            std::function<Result<delivery::FocusedAppIdentity>()> frontmost)
        : locations_(std::move(locations)), frontmost_(std::move(frontmost)) {}

    std::optional<delivery::SessionBinding> resolve_session_location_route(const std::string& provider_id,
                                                                           const std::string& session_id) override {
        auto lookup = locations_->resolve_session_location_route(provider_id, session_id);
        if (std::holds_alternative<RouteMissing>(lookup)) return std::nullopt;
        if (auto* bound = std::get_if<RouteBound>(&lookup)) return delivery::SessionBinding{std::move(bound->context)};
        return delivery::SessionBinding{std::nullopt};
    }

    // The delivery capability of a terminal integration is its API integration.
    bool find_terminal_entry_with_flag(const quor::core::TerminalContext& context,
                                       const std::string& surface_id) override {
        return has_terminal_api_integration(context.integrations, surface_id);
    }

    bool is_agent_surface_enabled(const std::string& surface_id) override {
        return locations_->integration_enabled(surface_id);
    }

    std::expected<std::optional<delivery::TerminalTarget>, std::string> resolve_session_terminal_target(
        const std::string& provider_id, const std::string& session_id) override {
        auto resolved = locations_->resolve_session_terminal_target(provider_id, session_id);
        if (!resolved) return std::unexpected(resolved.error());
        if (!*resolved) return std::optional<delivery::TerminalTarget>{};
        const ResolvedTerminal& found = **resolved;
        delivery::TerminalTarget target;
        target.json = write_session_location_target(found.target);
        if (auto* tmux = std::get_if<TmuxBackend>(&found.target.backend.value)) {
            target.backend = delivery::TerminalBackend::Tmux;
            target.tmux_pane = tmux->pane_id;
            target.tmux_socket = found.tmux_socket;
        } else if (auto* cmux = std::get_if<CmuxBackend>(&found.target.backend.value)) {
            target.backend = delivery::TerminalBackend::Cmux;
            target.cmux_surface = cmux->surface_id;
        } else {
            target.backend = delivery::TerminalBackend::TerminalApp;
        }
        return std::optional<delivery::TerminalTarget>(std::move(target));
    }

    Result<void> activate_terminal_target(const delivery::TerminalTarget& target) override {
        switch (target.backend) {
            case delivery::TerminalBackend::Tmux:
                return step_result(locations_->tmux().select_pane(target.tmux_socket, target.tmux_pane.value_or("")));
            case delivery::TerminalBackend::Cmux: return fail(std::string(kCmuxOnlyOnMacos));
            case delivery::TerminalBackend::TerminalApp:
                return fail("Process-based Terminal.app activation is only supported on macOS");
        }
        return fail("unknown terminal target");
    }

    Result<void> run_tmux(const std::optional<std::string>& socket, const std::vector<std::string>& args) override {
        auto ran = locations_->tmux().run(socket, args);
        if (!ran) return fail(ran.error());
        return {};
    }

    Result<std::vector<delivery::TmuxClient>> tmux_pane_clients(const delivery::TerminalTarget& target) override {
        if (target.backend != delivery::TerminalBackend::Tmux) return fail("not a tmux target");
        auto clients = locations_->tmux().list_clients(target.tmux_socket, target.tmux_pane.value_or(""));
        if (!clients) return fail(clients.error());
        return std::move(*clients);
    }

    Result<void> activate_wezterm_pane(const std::string& pane_id, const std::optional<std::string>& socket) override {
        return step_result(locations_->wezterm().activate_pane(pane_id, socket));
    }

    std::optional<delivery::SessionNavigation> find_agent_session_record(const std::string& provider_id,
                                                                         const std::string& session_id) override {
        auto navigation = locations_->session_agent_navigation(provider_id, session_id);
        if (!navigation) return std::nullopt;
        return delivery::SessionNavigation{navigation->client_id, navigation->deep_link};
    }

    std::optional<delivery::SessionDeepLinkRoute> first_matching_session_route(const std::string& provider_id,
                                                                               const std::string& session_id) override {
        auto link = locations_->first_matching_session_route(provider_id, session_id);
        if (!link) return std::nullopt;
        return delivery::SessionDeepLinkRoute{link->integration_id, link->deep_link};
    }

    std::optional<std::string> find_iterm2_session_entry(const quor::core::TerminalContext& context) override {
        return iterm2_api_session_id(context);
    }

    std::string hash_terminal_key_pair(const std::string& first, const std::string& second) override {
        return orvane::hash_terminal_key_pair(first, second);
    }

    Result<delivery::FocusedAppIdentity> probe_terminal_focused_input() override {
        return fail(std::string(kNoFocusedInputProbe));
    }

    Result<delivery::FocusedAppIdentity> frontmost_app_excluding_self() override {
        if (!frontmost_) return fail("Current frontmost app is unavailable");
        return frontmost_();
    }

private:
    std::shared_ptr<SessionLocations> locations_;
    std::function<Result<delivery::FocusedAppIdentity>()> frontmost_;
};

}  // namespace

std::shared_ptr<delivery::TerminalTargets> make_delivery_terminal_targets(
    std::shared_ptr<SessionLocations> locations, std::function<Result<delivery::FocusedAppIdentity>()> frontmost) {
    return std::make_shared<DeliveryTerminalTargets>(std::move(locations), std::move(frontmost));
}

}  // namespace orvane::session_location
