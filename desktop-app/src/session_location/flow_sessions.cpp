#include "session_location/flow_sessions.hpp"

#include "delivery/target_deep_link.hpp"
#include "session_location/session_locations.hpp"
#include "session_location/terminal_resolver.hpp"

namespace orvane::session_location {

namespace {

// Opening an agent's session where the session locations last saw it.
class LocationSessionActivation final : public shortcut_flows::AgentSessionActivation {
public:
    explicit LocationSessionActivation(std::shared_ptr<SessionLocations> locations)
        : locations_(std::move(locations)) {}
    asio::awaitable<Report> activate_session(std::string provider, std::string session_id) override {
        const auto result = locations_->activate_session_provider_location(provider, session_id);
        Report report;
        switch (result.status) {
            case ActivationStatus::activated: report.status = Status::Activated; break;
            case ActivationStatus::setup_required: report.status = Status::SetupRequired; break;
            case ActivationStatus::unavailable: report.status = Status::Unavailable; break;
        }
        if (result.method) {
            report.method = *result.method == ActivationMethod::process     ? "process"
                            : *result.method == ActivationMethod::deep_link ? "deep_link"
                                                                            : "terminal_api";
        }
        report.integration_id = result.integration_id.value_or("");
        report.display_name = result.display_name.value_or("");
        co_return report;
    }

private:
    std::shared_ptr<SessionLocations> locations_;
};

}  // namespace

std::shared_ptr<shortcut_flows::AgentSessionActivation> make_location_session_activation(
    std::shared_ptr<SessionLocations> locations) {
    return std::make_shared<LocationSessionActivation>(std::move(locations));
}

std::function<bool(const std::string& owner, const std::string& link)> client_link_opener(
    std::shared_ptr<platform::AppLauncher> launcher) {
    return [launcher = std::move(launcher)](const std::string& owner, const std::string& link) {
        const std::string id = normalize_terminal_integration_id(owner).value_or(owner);
        return launcher && delivery::open_client_link(*launcher, id, link).has_value();
    };
}

}  // namespace orvane::session_location
