#include "session_location/composer_probe.hpp"

#include <thread>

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

// One look at the composer.
struct ComposerObservation {
    enum class Kind : std::uint8_t { NoEvidence, Unsupported, FocusEvidence };
    Kind kind = Kind::NoEvidence;
    FocusedInput input;  // with focus evidence, of the client's application
};

// The code points of a UTF-8 text: its bytes that do not continue a sequence.
std::size_t utf8_characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

bool good_evidence(const ComposerObservation& seen, std::string_view expected) {
    return seen.kind == ComposerObservation::Kind::FocusEvidence && seen.input.editable && seen.input.text &&
           *seen.input.text == expected;
}

class DesktopComposerProbe final : public shortcut::ProviderComposerProbe {
public:
    explicit DesktopComposerProbe(ComposerProbeParts parts) : parts_(std::move(parts)) {
        if (!parts_.now) parts_.now = [] { return std::chrono::steady_clock::now(); };
        if (!parts_.sleep) parts_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    }

    shortcut::ComposerReadiness wait_for_provider_composer_ready(const std::string& client_id,
                                                                 std::string_view expected,
                                                                 const std::function<bool()>& active) override {
        using Kind = shortcut::ComposerReadiness::Kind;
        const auto start = parts_.now();
        // Since when the evidence has been good, while `good_since`.
        std::chrono::steady_clock::time_point ready_since{};
        bool good_since = false;
        std::string observed = "unavailable";
        std::optional<std::string_view> manual;
        for (;;) {
            const ComposerObservation seen = probe_provider_composer(client_id, expected, observed);
            const bool good = good_evidence(seen, expected);
            bool stable = false;
            if (good) {
                if (!good_since) ready_since = parts_.now();
                good_since = true;
                stable = parts_.now() - ready_since >= kComposerReadyStability;
            } else {
                good_since = false;
            }
            const auto elapsed = parts_.now() - start;
            // A delivery that is no longer current is discarded whatever the composer shows.
            if (!active()) return {Kind::Cancelled, {}};
            if (seen.kind == ComposerObservation::Kind::Unsupported) {
                manual = kComposerCannotProveFocus;
                break;
            }
            if (good && stable) {
                ORVANE_LOG_INFO(kComposerLog, "[AgentComposer] provider composer ready client_id={} observed={}",
                                client_id, observed);
                return {Kind::Ready, {}};
            }
            if (elapsed >= kComposerReadyLimit) {
                manual = kComposerReadinessTimedOut;
                break;
            }
            parts_.sleep(kComposerLookInterval);
        }
        ORVANE_LOG_WARN(kComposerLog,
                        "[AgentComposer] provider composer requires manual send client_id={} reason={} observed={}",
                        client_id, *manual, observed);
        return {Kind::ManualSendRequired, std::string(*manual)};
    }

    Result<void> final_provider_composer_probe(const std::string& client_id, std::string_view expected) override {
        std::string observed = "unavailable";
        const ComposerObservation seen = probe_provider_composer(client_id, expected, observed);
        std::string_view reason;
        switch (seen.kind) {
            case ComposerObservation::Kind::NoEvidence: reason = kComposerEvidenceUnavailable; break;
            case ComposerObservation::Kind::Unsupported: reason = kComposerCannotProveFocus; break;
            case ComposerObservation::Kind::FocusEvidence:
                if (good_evidence(seen, expected)) return {};
                // Evidence is only taken of the client's application, so an editable input there
                // that holds something else is missing the text.
                reason = seen.input.editable ? kComposerExpectedTextMissing : kComposerEditableFocusLost;
                break;
        }
        ORVANE_LOG_WARN(kComposerLog,
                        "[AgentComposer] final provider composer probe failed client_id={} reason={} observed={}",
                        client_id, reason, observed);
        return fail(std::string(reason));
    }

private:
    // One look; `observed` says what was seen.
    ComposerObservation probe_provider_composer(const std::string& client_id, std::string_view expected,
                                                std::string& observed) const {
        auto front =
            parts_.frontmost
                ? parts_.frontmost()
                : desktop::FocusResult<desktop::FrontmostApp>(std::unexpected(desktop::FrontmostUnavailable{}));
        if (!front) {
            if (front.error().is<desktop::UnsupportedPlatform>()) {
                observed = "unsupported_platform";
                return {ComposerObservation::Kind::Unsupported, {}};
            }
            observed = "current_app_error=" + front.error().display_text();
            return {};
        }
        const auto app = delivery::provider_desktop_app_for_client(client_id);
        const delivery::FocusedAppIdentity seen{front->platform_identity, front->display_name, front->executable_path,
                                                front->process_id, front->window_id};
        if (!app || !delivery::provider_app_matches(*app, seen)) {
            observed = "unexpected_app " + composer_identity_text(*front);
            return {};
        }
        // One character more than expected is enough to tell a longer text from it.
        auto input = parts_.focused_input ? parts_.focused_input(*front, utf8_characters(expected) + 1) : std::nullopt;
        if (!input) {
            observed = "unsupported_platform";
            return {ComposerObservation::Kind::Unsupported, {}};
        }
        observed = std::string("focused_input editable=") + (input->editable ? "true " : "false ") +
                   composer_identity_text(*front);
        return {ComposerObservation::Kind::FocusEvidence, std::move(*input)};
    }

    ComposerProbeParts parts_;
};

}  // namespace

std::shared_ptr<shortcut::ProviderComposerProbe> make_desktop_composer_probe(ComposerProbeParts parts) {
    return std::make_shared<DesktopComposerProbe>(std::move(parts));
}

std::function<std::optional<FocusedInput>(const desktop::FrontmostApp&, std::size_t)> read_focused_input_with(
    std::shared_ptr<platform::FocusedInputReader> reader) {
    return [reader = std::move(reader)](const desktop::FrontmostApp& app,
                                        std::size_t max_characters) -> std::optional<FocusedInput> {
        if (!app.process_id) return std::nullopt;
        return reader->focused_input_of(*app.process_id, max_characters);
    };
}

}  // namespace orvane::session_location
