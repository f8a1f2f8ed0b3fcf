#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_integration/integration_forms.hpp"
#include "session_location/session_location_forms.hpp"
#include "voice_input/voice_forms.hpp"

namespace orvane {
namespace {

// One row: a text, and the error it fails with (a part of it), or "" when it reads.
struct Row {
    std::string text;
    std::string error;
};

template <class Read>
void check_rows(Read read, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        auto result = read(row.text);
        if (row.error.empty()) {
            EXPECT_TRUE(result.has_value()) << row.text << ": " << result.error().message();
        } else {
            ASSERT_FALSE(result.has_value()) << row.text;
            EXPECT_NE(result.error().message().find(row.error), std::string::npos)
                << row.text << " gave " << result.error().message();
        }
    }
}

// The text parsed as the pages and the local API hand it over, then read as the program reads
// the value.
template <class Read>
auto through_value(Read read) {
    return [read](std::string_view text) { return read(nlohmann::json::parse(text)); };
}

TEST(VoiceForms, StopParamsAndEnumerations) {
    using namespace voice_input;
    const auto read_voice_stop_params = through_value(voice_stop_params_from_value);
    check_rows(read_voice_stop_params,
               {{R"({"source_window":"main"})", ""},
                {R"({"source_window":"main","expectedSurfaceGeneration":"7"})", ""},
                {R"({"source_window":"main","expected_surface_generation":"7"})", ""},
                {R"({"source_window":"main","expected_surface_generation":7})", "invalid type: integer `7`"},
                {R"({"source_window":"main","expected_surface_generation":"7","expectedSurfaceGeneration":"8"})",
                 "duplicate field `expected_surface_generation`"},
                {R"({"should_type":true})", "missing field `source_window`"},
                {R"({"source_window":"m","reason":"later"})",
                 "unknown variant `later`, expected one of `ptt_release`, `vad_silence`, `cancel`, `interrupt`"},
                {R"(["main",true,"cancel","3"])", ""},
                {R"({"source_window":"m","reason":{"cancel":null}})", ""},
                {R"({"source_window":"m","reason":{"cancel":null,"interrupt":null}})", "map with a single key"},
                {R"({"source_window":"m","reason":{"later":null}})",
                 "unknown variant `later`, expected one of `ptt_release`, `vad_silence`, `cancel`, `interrupt`"},
                {R"({"source_window":"m","reason":3})", "string or map"}});
    auto as_map = read_voice_stop_params(R"({"source_window":"main","reason":{"cancel":null}})");
    ASSERT_TRUE(as_map.has_value());
    EXPECT_EQ(as_map->reason, VoiceStopReason::cancel);
    EXPECT_EQ(read_voice_audio_source(R"({"remote":null})").value(), VoiceAudioSource::remote);
    EXPECT_EQ(read_voice_duplex(R"({"half":null})").value(), VoiceDuplex::half);
    auto stop = read_voice_stop_params(R"({"source_window":"main","expectedSurfaceGeneration":"7","reason":"cancel"})");
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->expected_surface_generation, "7");
    EXPECT_EQ(stop->reason, VoiceStopReason::cancel);
    EXPECT_FALSE(stop->should_type.has_value());
    EXPECT_EQ(read_voice_audio_source(R"("remote")").value(), VoiceAudioSource::remote);
    EXPECT_EQ(read_voice_duplex(R"("full")").value(), VoiceDuplex::full);
    EXPECT_FALSE(read_voice_duplex(R"("Full")").has_value());
    EXPECT_EQ(write_voice_engine_status({VoiceEngineState::loading, std::nullopt}),
              R"({"status":"loading","message":null})");
    EXPECT_EQ(write_voice_engine_status({VoiceEngineState::error, "no model"}),
              R"({"status":"error","message":"no model"})");
}

TEST(VoiceForms, RecordedSessionTimesCountsAndText) {
    using namespace voice_input;
    const auto read_record_voice_session_input = through_value(record_voice_session_input_from_value);
    check_rows(
        read_record_voice_session_input,
        {{R"({"startedAt":"2025-12-06T05:46:40Z","endedAt":"x","durationMs":1500,"wordCount":3,"sourceWindow":"main"})",
          ""},
         {R"({"startedAt":1,"endedAt":2,"durationMs":1500.0,"wordCount":3,"sourceWindow":"main"})", "invalid type"},
         {R"({"startedAt":1,"endedAt":2,"durationMs":-1,"wordCount":3,"sourceWindow":"main"})", "invalid value"},
         {R"({"startedAt":1,"endedAt":2,"durationMs":1,"wordCount":-3,"sourceWindow":"main"})", "invalid value"},
         {R"({"startedAt":1,"endedAt":2,"durationMs":1,"sourceWindow":"main"})", "missing field `wordCount`"},
         {R"(["a","b",1,2,"w"])", ""},
         {R"(["a","b",1,2])", "invalid length 4"}});
    auto session = read_record_voice_session_input(
        R"({"startedAt":1765000000123,"endedAt":"2025-12-06T05:46:41Z","durationMs":1500,"wordCount":3,)"
        R"("sourceWindow":"main","recognizedText":null})");
    ASSERT_TRUE(session.has_value()) << session.error().message();
    EXPECT_EQ(session->started_at, "2025-12-06T05:46:40.123Z");
    EXPECT_EQ(session->ended_at, "2025-12-06T05:46:41Z");
    EXPECT_EQ(session->recognized_text, "");
    EXPECT_EQ(rfc3339_utc_from_millis(0), "1970-01-01T00:00:00.000Z");
}

TEST(IntegrationForms, ProviderSurfaceAndTerminalEntries) {
    using namespace agent_integration;
    check_rows(
        read_agent_provider_integration_config,
        {{R"({"providers":[]})", ""},
         {R"({})", "missing field `providers`"},
         {R"({"surfaces":[],"terminalIntegrations":[]})", "missing field `providers`"},
         {R"({"providers":[{"provider":"codex","displayName":"Codex","enabled":"true","description":""}]})",
          "invalid type: string \"true\", expected a boolean"},
         {R"({"providers":[{"provider":"codex","displayName":"Codex","description":""}]})", "missing field `enabled`"},
         {R"({"providers":[],"terminalIntegrations":[{"integrationId":"","displayName":"d","enabled":false,"description":""}]})",
          ""},
         {R"({"providers":[{"provider":"x","displayName":"X","enabled":true,"description":"","future":1}]})", ""}});
    check_rows(
        read_agent_provider_integration,
        {{R"(["codex","Codex",true,"d"])", ""},
         {R"(["codex","Codex",true])", "invalid length 3, expected struct AgentProviderIntegration with 4 elements"}});
    check_rows(read_agent_surface_integration,
               {{R"({"provider":"p","surface":"s","displayName":"d","enabled":true,"description":""})", ""},
                {R"({"provider":"p","surface":"s","displayName":"d","enabled":true})", "missing field `description`"}});
    auto config = read_agent_provider_integration_config(R"({"providers":[]})").value();
    EXPECT_TRUE(config.surfaces.empty());
    EXPECT_EQ(write_agent_provider_integration_config(config),
              R"({"providers":[],"surfaces":[],"terminalIntegrations":[]})");
}

TEST(SessionLocationForms, TargetsAndActivation) {
    using namespace session_location;
    struct Case {
        std::optional<SessionLocationTarget> target;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt, "null"},
        {SessionLocationTarget{"t", "pane", {TmuxBackend{"%3"}}, std::nullopt},
         R"({"id":"t","name":"pane","backend":{"kind":"tmux","paneId":"%3"}})"},
        {SessionLocationTarget{
             "w", "win", {TerminalWindowBackend{{.windows_exe = "wt.exe"}, {}, std::nullopt, std::nullopt}}, "/p"},
         R"({"id":"w","name":"win","backend":{"kind":"terminal_window","carrierApp":{"windowsExe":"wt.exe"},"titleKeywords":[]},"currentDirectory":"/p"})"},
        {SessionLocationTarget{"w", "win", {TerminalWindowBackend{{}, {"a"}, 42u, "pts/1"}}, std::nullopt},
         R"({"id":"w","name":"win","backend":{"kind":"terminal_window","carrierApp":{},"titleKeywords":["a"],"processId":42,"tty":"pts/1"}})"},
        {SessionLocationTarget{"c", "cm", {CmuxBackend{}}, std::nullopt},
         R"({"id":"c","name":"cm","backend":{"kind":"cmux"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_session_location_target(c.target), c.text);
    EXPECT_EQ(write_session_location_activation_result(
                  {ActivationStatus::setup_required, std::nullopt, "wezterm", std::nullopt, std::nullopt}),
              R"({"status":"setup_required","integrationId":"wezterm"})");
    EXPECT_EQ(write_session_location_activation_result(
                  {ActivationStatus::activated, ActivationMethod::deep_link, std::nullopt, "W", "s"}),
              R"({"status":"activated","method":"deep_link","displayName":"W","settingsTarget":"s"})");
}

}  // namespace
}  // namespace orvane
