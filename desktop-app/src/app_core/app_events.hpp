#pragma once

// The application events: the closed set of named events the native side pushes to every page,
// each with its fixed payload form, and the one emitter they all leave through.
//
// Payloads are built as value trees, so object keys come out in ascending byte order at every
// depth; optional texts are written as null, never left out; a voice surface generation is
// carried as its decimal text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/state_registry.hpp"
#include "app_core/active_models.hpp"
#include "app_core/startup_services.hpp"

namespace orvane::commands {

using Json = nlohmann::json;
using OptText = std::optional<std::string>;

namespace event {
struct VoiceInputStarting {
    std::string surface_generation, mode, source_window;
    OptText source_action_id, template_id, target_language;
    bool result_revision = false;
};
struct VoiceInputStarted {
    std::string surface_generation, mode, activation, source_window;
};
struct VoiceInputPartial {
    std::string surface_generation, text, source_window, stream_kind;
};
struct VoiceInputProcessing {
    std::string surface_generation, source_window;
};
struct VoiceInputDone {
    std::string surface_generation, text, source_window;
    bool committed_to_target = false;
};
struct VoiceInputLevel {
    std::string surface_generation;
    float level = 0;
    std::string source_window;
};
struct VoiceInputError {
    std::string surface_generation, message, source_window;
};
struct VoiceInputNoResult {};
struct VoiceFloaterDismissed {
    std::string surface_generation;
};
struct PetMessageBoxDismissRequested {
    std::uint64_t session_revision = 0, presentation_revision = 0;
};
// The record of one latency mark of a voice session; `detail` is left out when absent.
struct VoiceLatencyMarked {
    std::string session_id, surface_generation, source_window, mode, activation, stage;
    std::uint64_t elapsed_ms = 0, since_previous_ms = 0;
    std::optional<Json> detail;
};
struct DashboardStatsChanged {
    std::string source_window;
};
struct ShortcutChanged {
    std::string shortcut;
};
struct ActiveModelsChanged {
    config::ActiveModels models;
};
// The page form of the chat-model configuration, as its owner writes it.
struct LlmConfigChanged {
    Json config;
};
struct StartupServiceChanged {
    app::StartupServiceRecord record;
};
struct WsServerStarted {
    std::uint16_t port = 0;
};
struct DeviceConnected {
    std::string device;
};
struct DeviceDisconnected {
    std::string device;
};
struct PolishStarted {
    std::string surface_generation;
};
struct PolishDelta {
    std::string surface_generation, delta;
};
struct PolishDone {
    std::string surface_generation, text;
};
struct PolishError {
    std::string surface_generation, message;
};
struct AskAnythingStarted {
    std::string surface_generation;
};
struct AskAnythingDone {
    std::string surface_generation, text, mode;
};
struct AskAnythingError {
    std::string surface_generation, message;
};
struct ManualDeliveryReady {
    std::string surface_generation, text, source_window;
    bool copied_to_clipboard = false;
    OptText template_id;
    bool confirmable = false;
    std::string delivery_status;
    bool keys_held = false;  // Enter and Escape answer the waiting result now
};
struct LlmChatDelta {
    std::string request_id, delta;
};
struct LocalAgentTurnStarted {
    OptText surface_generation;
    std::string session_id, turn_id;
};
struct LocalAgentDelta {
    std::string session_id, turn_id, delta;
};
enum class LocalAgentTool : std::uint8_t { web_search, flash_note };
enum class LocalAgentToolStatus : std::uint8_t { started, completed, unavailable };
struct LocalAgentToolActivity {
    OptText surface_generation;
    std::string session_id, turn_id;
    LocalAgentTool tool = LocalAgentTool::web_search;
    LocalAgentToolStatus status = LocalAgentToolStatus::started;
};
// `message` is the local agent message in its page form, as its owner writes it.
struct LocalAgentCompleted {
    std::string session_id, turn_id;
    Json message;
};
struct LocalAgentFailed {
    OptText session_id;
    std::string turn_id, message;
};
struct CompletionContinuationState {
    std::string status, completion_key, surface_generation;
    OptText outcome, settings_target;
};
// The pet's whole normalised configuration, in its written form, as its owner writes it.
struct PetFloatingConfigChanged {
    Json config;
};
}  // namespace event

// In declaration order; an event's name is found by its position.
using AppEvent = std::variant<
    event::VoiceInputStarting, event::VoiceInputStarted, event::VoiceInputPartial, event::VoiceInputProcessing,
    event::VoiceInputDone, event::VoiceInputLevel, event::VoiceInputError, event::VoiceInputNoResult,
    event::VoiceFloaterDismissed, event::PetMessageBoxDismissRequested, event::VoiceLatencyMarked,
    event::DashboardStatsChanged, event::ShortcutChanged, event::ActiveModelsChanged, event::LlmConfigChanged,
    event::StartupServiceChanged, event::WsServerStarted, event::DeviceConnected, event::DeviceDisconnected,
    event::PolishStarted, event::PolishDelta, event::PolishDone, event::PolishError, event::AskAnythingStarted,
    event::AskAnythingDone, event::AskAnythingError, event::ManualDeliveryReady, event::LlmChatDelta,
    event::LocalAgentTurnStarted, event::LocalAgentDelta, event::LocalAgentToolActivity, event::LocalAgentCompleted,
    event::LocalAgentFailed, event::CompletionContinuationState, event::PetFloatingConfigChanged>;

inline constexpr std::size_t kAppEventCount = std::variant_size_v<AppEvent>;
static_assert(kAppEventCount == 35);

std::string_view app_event_name(const AppEvent& event);
Json serialize_app_event_payload(const AppEvent& event);

// Where events leave the program: the shell's broadcast to every page (and, for the few events
// sent to one window, to that window only).
class AppEventSink {
public:
    virtual ~AppEventSink() = default;
    virtual Result<void> emit(std::string_view event, const Json& payload, std::optional<std::string_view> target) = 0;
};

// The registry's handle on the sink. The shell binds it once its page bridge exists; before that
// (and in `--headless`, which has no pages) emission fails with an error the caller may ignore.
class AppEventChannel {
public:
    void bind(std::shared_ptr<AppEventSink> sink);
    std::shared_ptr<AppEventSink> sink() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AppEventSink> sink_;
};

// Sends `event` to every page. Fails with "Failed to emit event: " and the shell's text.
Result<void> emit_app_event(AppEventSink& sink, const AppEvent& event);
Result<void> emit_app_event(const StateRegistry& registry, const AppEvent& event);
// A direct window event (not one of the application events), to every page or to one window.
Result<void> emit_window_event(const StateRegistry& registry, std::string_view event, const Json& payload,
                               std::optional<std::string_view> target = std::nullopt);

}  // namespace orvane::commands
