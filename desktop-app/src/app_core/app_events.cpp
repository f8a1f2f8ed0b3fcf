#include "app_core/app_events.hpp"
#include "surfaces/page_call.hpp"

#include <array>
#include <cmath>
#include <type_traits>

namespace orvane::commands {

using surfaces::Json;

namespace {

constexpr std::array<std::string_view, kAppEventCount> kNames = {
    "voice-input-starting",
    "voice-input-started",
    "voice-input-partial",
    "voice-input-processing",
    "voice-input-done",
    "voice-input-level",
    "voice-input-error",
    "voice-input-no-result",
    "voice-floater-dismissed",
    "pet-message-box-dismiss-requested",
    "voice-latency-marked",
    "dashboard-stats-changed",
    "shortcut-changed",
    "active-models-changed",
    "llm-config-changed",
    "startup-service-changed",
    "ws-server-started",
    "device-connected",
    "device-disconnected",
    "polish-started",
    "polish-delta",
    "polish-done",
    "polish-error",
    "ask-anything-started",
    "ask-anything-done",
    "ask-anything-error",
    "manual-delivery-ready",
    "llm-chat-delta",
    "local-agent-turn-started",
    "local-agent-delta",
    "local-agent-tool-activity",
    "local-agent-completed",
    "local-agent-failed",
    "completion-continuation-state",
    "pet-floating-config-changed",
};

Json text_or_null(const OptText& text) { return text ? Json(*text) : Json(nullptr); }

std::string_view tool_text(event::LocalAgentTool tool) {
    return tool == event::LocalAgentTool::web_search ? "webSearch" : "flashNote";
}

std::string_view tool_status_text(event::LocalAgentToolStatus status) {
    switch (status) {
        case event::LocalAgentToolStatus::started: return "started";
        case event::LocalAgentToolStatus::completed: return "completed";
        case event::LocalAgentToolStatus::unavailable: return "unavailable";
    }
    return "started";
}

Json payload_of(const event::VoiceInputStarting& e) {
    return {{"surfaceGeneration", e.surface_generation}, {"mode", e.mode},
            {"sourceWindow", e.source_window},           {"sourceActionId", text_or_null(e.source_action_id)},
            {"templateId", text_or_null(e.template_id)}, {"targetLanguage", text_or_null(e.target_language)},
            {"resultRevision", e.result_revision}};
}
Json payload_of(const event::VoiceInputStarted& e) {
    return {{"surfaceGeneration", e.surface_generation},
            {"mode", e.mode},
            {"activation", e.activation},
            {"sourceWindow", e.source_window}};
}
Json payload_of(const event::VoiceInputPartial& e) {
    return {{"surfaceGeneration", e.surface_generation},
            {"text", e.text},
            {"sourceWindow", e.source_window},
            {"streamKind", e.stream_kind}};
}
Json payload_of(const event::VoiceInputProcessing& e) {
    return {{"surfaceGeneration", e.surface_generation}, {"sourceWindow", e.source_window}};
}
Json payload_of(const event::VoiceInputDone& e) {
    return {{"surfaceGeneration", e.surface_generation},
            {"text", e.text},
            {"sourceWindow", e.source_window},
            {"committedToTarget", e.committed_to_target}};
}
Json payload_of(const event::VoiceInputLevel& e) {
    // Widened exactly, so the page sees the float's own value; not finite is null.
    const Json level = std::isfinite(e.level) ? Json(static_cast<double>(e.level)) : Json(nullptr);
    return {{"surfaceGeneration", e.surface_generation}, {"level", level}, {"sourceWindow", e.source_window}};
}
Json payload_of(const event::VoiceInputError& e) {
    return {{"surfaceGeneration", e.surface_generation}, {"message", e.message}, {"sourceWindow", e.source_window}};
}
Json payload_of(const event::VoiceInputNoResult&) { return Json(nullptr); }
Json payload_of(const event::VoiceFloaterDismissed& e) { return {{"surfaceGeneration", e.surface_generation}}; }
Json payload_of(const event::PetMessageBoxDismissRequested& e) {
    return {{"sessionRevision", e.session_revision}, {"presentationRevision", e.presentation_revision}};
}
Json payload_of(const event::VoiceLatencyMarked& e) {
    Json out = {{"sessionId", e.session_id},       {"surfaceGeneration", e.surface_generation},
                {"sourceWindow", e.source_window}, {"mode", e.mode},
                {"activation", e.activation},      {"stage", e.stage},
                {"elapsedMs", e.elapsed_ms},       {"sincePreviousMs", e.since_previous_ms}};
    if (e.detail) out["detail"] = *e.detail;
    return out;
}
Json payload_of(const event::DashboardStatsChanged& e) { return {{"sourceWindow", e.source_window}}; }
Json payload_of(const event::ShortcutChanged& e) { return Json(e.shortcut); }
Json payload_of(const event::ActiveModelsChanged& e) {
    Json out;
    // A record that does not convert still sends the event, with a null payload.
    if (!settings_store::SettingCodec<config::ActiveModels>::encode(e.models, out)) return Json(nullptr);
    return out;
}
Json payload_of(const event::LlmConfigChanged& e) { return e.config; }
Json payload_of(const event::PetFloatingConfigChanged& e) { return e.config; }
Json payload_of(const event::StartupServiceChanged& e) { return app::startup_service_snapshot(e.record); }
Json payload_of(const event::WsServerStarted& e) { return Json(e.port); }
Json payload_of(const event::DeviceConnected& e) { return Json(e.device); }
Json payload_of(const event::DeviceDisconnected& e) { return Json(e.device); }
Json payload_of(const event::PolishStarted& e) { return {{"surfaceGeneration", e.surface_generation}}; }
Json payload_of(const event::PolishDelta& e) {
    return {{"surfaceGeneration", e.surface_generation}, {"delta", e.delta}};
}
Json payload_of(const event::PolishDone& e) { return {{"surfaceGeneration", e.surface_generation}, {"text", e.text}}; }
Json payload_of(const event::PolishError& e) {
    return {{"surfaceGeneration", e.surface_generation}, {"message", e.message}};
}
Json payload_of(const event::AskAnythingStarted& e) { return {{"surfaceGeneration", e.surface_generation}}; }
Json payload_of(const event::AskAnythingDone& e) {
    return {{"surfaceGeneration", e.surface_generation}, {"text", e.text}, {"mode", e.mode}};
}
Json payload_of(const event::AskAnythingError& e) {
    return {{"surfaceGeneration", e.surface_generation}, {"message", e.message}};
}
Json payload_of(const event::ManualDeliveryReady& e) {
    return {{"surfaceGeneration", e.surface_generation}, {"text", e.text},
            {"sourceWindow", e.source_window},           {"copiedToClipboard", e.copied_to_clipboard},
            {"templateId", text_or_null(e.template_id)}, {"confirmable", e.confirmable},
            {"deliveryStatus", e.delivery_status},       {"keysHeld", e.keys_held}};
}
Json payload_of(const event::LlmChatDelta& e) { return {{"requestId", e.request_id}, {"delta", e.delta}}; }
Json payload_of(const event::LocalAgentTurnStarted& e) {
    return {
        {"surfaceGeneration", text_or_null(e.surface_generation)}, {"sessionId", e.session_id}, {"turnId", e.turn_id}};
}
Json payload_of(const event::LocalAgentDelta& e) {
    return {{"sessionId", e.session_id}, {"turnId", e.turn_id}, {"delta", e.delta}};
}
Json payload_of(const event::LocalAgentToolActivity& e) {
    return {{"surfaceGeneration", text_or_null(e.surface_generation)},
            {"sessionId", e.session_id},
            {"turnId", e.turn_id},
            {"tool", tool_text(e.tool)},
            {"status", tool_status_text(e.status)}};
}
Json payload_of(const event::LocalAgentCompleted& e) {
    return {{"sessionId", e.session_id}, {"turnId", e.turn_id}, {"message", e.message}};
}
Json payload_of(const event::LocalAgentFailed& e) {
    return {{"sessionId", text_or_null(e.session_id)}, {"turnId", e.turn_id}, {"message", e.message}};
}
Json payload_of(const event::CompletionContinuationState& e) {
    return {{"status", e.status},
            {"completionKey", e.completion_key},
            {"surfaceGeneration", e.surface_generation},
            {"outcome", text_or_null(e.outcome)},
            {"settingsTarget", text_or_null(e.settings_target)}};
}

}  // namespace

std::string_view app_event_name(const AppEvent& event) { return kNames[event.index()]; }

Json serialize_app_event_payload(const AppEvent& event) {
    return std::visit([](const auto& e) { return payload_of(e); }, event);
}

void AppEventChannel::bind(std::shared_ptr<AppEventSink> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

std::shared_ptr<AppEventSink> AppEventChannel::sink() const {
    std::lock_guard lock(mutex_);
    return sink_;
}

Result<void> emit_app_event(AppEventSink& sink, const AppEvent& event) {
    auto sent = sink.emit(app_event_name(event), serialize_app_event_payload(event), std::nullopt);
    if (!sent) return fail("Failed to emit event: " + sent.error().message());
    return {};
}

namespace {
std::shared_ptr<AppEventSink> bound_sink(const StateRegistry& registry) {
    auto channel = registry.try_get<AppEventChannel>();
    return channel ? channel->sink() : nullptr;
}
}  // namespace

Result<void> emit_app_event(const StateRegistry& registry, const AppEvent& event) {
    auto sink = bound_sink(registry);
    if (!sink) return fail("Failed to emit event: no page is connected");
    return emit_app_event(*sink, event);
}

Result<void> emit_window_event(const StateRegistry& registry, std::string_view event, const Json& payload,
                               std::optional<std::string_view> target) {
    auto sink = bound_sink(registry);
    if (!sink) return fail("no page is connected");
    return sink->emit(event, payload, target);
}

}  // namespace orvane::commands
