#include "app_core/app_events.hpp"
#include "surfaces/page_call.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace orvane::commands {

using surfaces::Json;
namespace {

using namespace event;

struct Golden {
    AppEvent event;
    std::string_view name;
    std::string_view payload;
};

std::vector<Golden> goldens() {
    config::ActiveModels models;
    models.asr = "orvane-cloud/seed-asr";
    models.tts_voice_by_model = {{"msedge", "zh-CN-XiaoxiaoNeural"}};
    app::StartupServiceRecord service{"voice_engine", "Voice Engine", app::StartupServiceStatus::failed, std::nullopt,
                                      1765000000123};
    return {
        {VoiceInputStarting{"42", "voice", "main", std::nullopt, std::nullopt, std::nullopt, false},
         "voice-input-starting",
         R"({"mode":"voice","resultRevision":false,"sourceActionId":null,"sourceWindow":"main","surfaceGeneration":"42","targetLanguage":null,"templateId":null})"},
        {VoiceInputStarted{"1", "voice", "ptt", "main"}, "voice-input-started",
         R"({"activation":"ptt","mode":"voice","sourceWindow":"main","surfaceGeneration":"1"})"},
        {VoiceInputPartial{"2", "hel", "floater", "interim"}, "voice-input-partial",
         R"({"sourceWindow":"floater","streamKind":"interim","surfaceGeneration":"2","text":"hel"})"},
        {VoiceInputProcessing{"3", "main"}, "voice-input-processing",
         R"({"sourceWindow":"main","surfaceGeneration":"3"})"},
        {VoiceInputDone{"4", "hello", "main", true}, "voice-input-done",
         R"({"committedToTarget":true,"sourceWindow":"main","surfaceGeneration":"4","text":"hello"})"},
        {VoiceInputLevel{"5", 0.5f, "main"}, "voice-input-level",
         R"({"level":0.5,"sourceWindow":"main","surfaceGeneration":"5"})"},
        {VoiceInputError{"6", "boom", "main"}, "voice-input-error",
         R"({"message":"boom","sourceWindow":"main","surfaceGeneration":"6"})"},
        {VoiceInputNoResult{}, "voice-input-no-result", "null"},
        {VoiceFloaterDismissed{"18446744073709551615"}, "voice-floater-dismissed",
         R"({"surfaceGeneration":"18446744073709551615"})"},
        {PetMessageBoxDismissRequested{7, 8}, "pet-message-box-dismiss-requested",
         R"({"presentationRevision":8,"sessionRevision":7})"},
        {VoiceLatencyMarked{"s1", "9", "main", "voice", "ptt", "asr_final", 120, 20, std::nullopt},
         "voice-latency-marked",
         R"({"activation":"ptt","elapsedMs":120,"mode":"voice","sessionId":"s1","sincePreviousMs":20,"sourceWindow":"main","stage":"asr_final","surfaceGeneration":"9"})"},
        {DashboardStatsChanged{"main"}, "dashboard-stats-changed", R"({"sourceWindow":"main"})"},
        {ShortcutChanged{"Ctrl+Shift+Space"}, "shortcut-changed", R"("Ctrl+Shift+Space")"},
        {ActiveModelsChanged{models}, "active-models-changed",
         R"({"asr":"orvane-cloud/seed-asr","tts":null,"tts_voice":null,"tts_voice_by_model":{"msedge":"zh-CN-XiaoxiaoNeural"}})"},
        {LlmConfigChanged{Json::parse(R"({"providers":[],"activeProviderId":"p"})")}, "llm-config-changed",
         R"({"activeProviderId":"p","providers":[]})"},
        {StartupServiceChanged{service}, "startup-service-changed",
         R"({"id":"voice_engine","label":"Voice Engine","message":null,"status":"failed","updatedAtMs":1765000000123})"},
        {WsServerStarted{8123}, "ws-server-started", "8123"},
        {DeviceConnected{"kbd-1"}, "device-connected", R"("kbd-1")"},
        {DeviceDisconnected{"kbd-1"}, "device-disconnected", R"("kbd-1")"},
        {PolishStarted{"10"}, "polish-started", R"({"surfaceGeneration":"10"})"},
        {PolishDelta{"10", "Hi"}, "polish-delta", R"({"delta":"Hi","surfaceGeneration":"10"})"},
        {PolishDone{"10", "Hi."}, "polish-done", R"({"surfaceGeneration":"10","text":"Hi."})"},
        {PolishError{"10", "no key"}, "polish-error", R"({"message":"no key","surfaceGeneration":"10"})"},
        {AskAnythingStarted{"11"}, "ask-anything-started", R"({"surfaceGeneration":"11"})"},
        {AskAnythingDone{"11", "42", "answer"}, "ask-anything-done",
         R"({"mode":"answer","surfaceGeneration":"11","text":"42"})"},
        {AskAnythingError{"11", "offline"}, "ask-anything-error", R"({"message":"offline","surfaceGeneration":"11"})"},
        {ManualDeliveryReady{"12", "text", "main", true, std::nullopt, false, "manual"}, "manual-delivery-ready",
         R"({"confirmable":false,"copiedToClipboard":true,"deliveryStatus":"manual","keysHeld":false,"sourceWindow":"main","surfaceGeneration":"12","templateId":null,"text":"text"})"},
        {LlmChatDelta{"r1", "tok"}, "llm-chat-delta", R"({"delta":"tok","requestId":"r1"})"},
        {LocalAgentTurnStarted{std::nullopt, "s", "t"}, "local-agent-turn-started",
         R"({"sessionId":"s","surfaceGeneration":null,"turnId":"t"})"},
        {LocalAgentDelta{"s", "t", "d"}, "local-agent-delta", R"({"delta":"d","sessionId":"s","turnId":"t"})"},
        {LocalAgentToolActivity{"13", "s", "t", LocalAgentTool::flash_note, LocalAgentToolStatus::unavailable},
         "local-agent-tool-activity",
         R"({"sessionId":"s","status":"unavailable","surfaceGeneration":"13","tool":"flashNote","turnId":"t"})"},
        {LocalAgentCompleted{"s", "t", Json::parse(R"({"role":"assistant","id":"m"})")}, "local-agent-completed",
         R"({"message":{"id":"m","role":"assistant"},"sessionId":"s","turnId":"t"})"},
        {LocalAgentFailed{std::nullopt, "t", "failed"}, "local-agent-failed",
         R"({"message":"failed","sessionId":null,"turnId":"t"})"},
        {CompletionContinuationState{"armed", "k", "14", std::nullopt, "codex"}, "completion-continuation-state",
         R"({"completionKey":"k","outcome":null,"settingsTarget":"codex","status":"armed","surfaceGeneration":"14"})"},
        {PetFloatingConfigChanged{Json::parse(R"({"enabled":true,"position":"top_left"})")},
         "pet-floating-config-changed", R"({"enabled":true,"position":"top_left"})"},
    };
}

TEST(AppEvents, EveryEventHasItsNameAndPayloadForm) {
    const auto cases = goldens();
    ASSERT_EQ(cases.size(), kAppEventCount);
    std::set<std::size_t> positions;
    for (const auto& c : cases) {
        positions.insert(c.event.index());
        EXPECT_EQ(app_event_name(c.event), c.name);
        EXPECT_EQ(serialize_app_event_payload(c.event).dump(), c.payload) << c.name;
    }
    EXPECT_EQ(positions.size(), kAppEventCount) << "one golden per variant";
}

TEST(AppEvents, ALevelThatIsNotFiniteIsNullAndDetailAppearsOnlyWhenGiven) {
    const auto nan = serialize_app_event_payload(VoiceInputLevel{"1", std::numeric_limits<float>::quiet_NaN(), "main"});
    EXPECT_TRUE(nan.at("level").is_null());
    const auto inf = serialize_app_event_payload(VoiceInputLevel{"1", std::numeric_limits<float>::infinity(), "main"});
    EXPECT_TRUE(inf.at("level").is_null());
    VoiceLatencyMarked mark{"s", "1", "main", "voice", "ptt", "stage", 1, 1, Json{{"k", 1}}};
    EXPECT_EQ(serialize_app_event_payload(mark).at("detail"), (Json{{"k", 1}}));
}

class RecordingSink final : public AppEventSink {
public:
    Result<void> emit(std::string_view event, const Json& payload, std::optional<std::string_view> target) override {
        if (failing) return fail("window is gone");
        sent.push_back({std::string(event), payload, target ? std::optional<std::string>(*target) : std::nullopt});
        return {};
    }
    struct Sent {
        std::string event;
        Json payload;
        std::optional<std::string> target;
    };
    std::vector<Sent> sent;
    bool failing = false;
};

TEST(AppEvents, EmissionGoesToEveryPageAndReportsTheShellsFailure) {
    StateRegistry registry;
    registry.manage_new<AppEventChannel>();
    EXPECT_EQ(emit_app_event(registry, ShortcutChanged{"x"}).error().message(),
              "Failed to emit event: no page is connected");

    auto sink = std::make_shared<RecordingSink>();
    registry.get<AppEventChannel>()->bind(sink);
    ASSERT_TRUE(emit_app_event(registry, VoiceInputNoResult{}));
    ASSERT_EQ(sink->sent.size(), 1u);
    EXPECT_EQ(sink->sent[0].event, "voice-input-no-result");
    EXPECT_TRUE(sink->sent[0].payload.is_null());
    EXPECT_FALSE(sink->sent[0].target);

    sink->failing = true;
    EXPECT_EQ(emit_app_event(registry, ShortcutChanged{"x"}).error().message(), "Failed to emit event: window is gone");
}

}  // namespace
}  // namespace orvane::commands
