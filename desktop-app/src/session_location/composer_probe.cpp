#include "session_location/composer_probe.hpp"

#include "base/logging.hpp"
#include "delivery/target_deep_link.hpp"
#include "delivery/target_routes.hpp"

namespace orvane::session_location {

namespace {

constexpr std::string_view kComposerLog = "app_lib::provider_desktop::composer";

std::string composer_identity_text(const desktop::FrontmostApp& app) {
    auto or_dash = [](const std::optional<std::string>& text) { return text ? *text : std::string("-"); };
    return "name=" + or_dash(app.display_name) + " identity=" + or_dash(app.platform_identity) +
           " pid=" + (app.process_id ? std::to_string(*app.process_id) : std::string("-")) +
           " executable=" + or_dash(app.executable_path);
}

class DesktopComposerProbe final : public shortcut::ProviderComposerProbe {
public:
    explicit DesktopComposerProbe(std::function<desktop::FocusResult<desktop::FrontmostApp>()> frontmost)
        : frontmost_(std::move(frontmost)) {}

    Result<void> final_provider_composer_probe(const std::string& client_id, std::string_view) override {
        std::string observed = "unavailable";
        std::string_view reason = kComposerEvidenceUnavailable;
        auto front =
            frontmost_ ? frontmost_()
                       : desktop::FocusResult<desktop::FrontmostApp>(std::unexpected(desktop::FrontmostUnavailable{}));
        if (!front) {
            if (front.error().is<desktop::UnsupportedPlatform>()) {
                observed = "unsupported_platform";
                reason = kComposerCannotProveFocus;
            } else {
                observed = "current_app_error=" + front.error().display_text();
            }
        } else {
            auto app = delivery::provider_desktop_app_for_client(client_id);
            const delivery::FocusedAppIdentity seen{front->platform_identity, front->display_name,
                                                    front->executable_path, front->process_id, front->window_id};
            if (app && delivery::provider_app_matches(*app, seen)) {
                // Its composer's text and editability cannot be read from another program here.
                observed = "unsupported_platform";
                reason = kComposerCannotProveFocus;
            } else {
                observed = "unexpected_app " + composer_identity_text(*front);
            }
        }
        ORVANE_LOG_WARN(kComposerLog,
                        "[AgentComposer] final provider composer probe failed client_id={} reason={} observed={}",
                        client_id, reason, observed);
        return fail(std::string(reason));
    }

private:
    std::function<desktop::FocusResult<desktop::FrontmostApp>()> frontmost_;
};

}  // namespace

std::shared_ptr<shortcut::ProviderComposerProbe> make_desktop_composer_probe(
    std::function<desktop::FocusResult<desktop::FrontmostApp>()> frontmost) {
    return std::make_shared<DesktopComposerProbe>(std::move(frontmost));
}

}  // namespace orvane::session_location
