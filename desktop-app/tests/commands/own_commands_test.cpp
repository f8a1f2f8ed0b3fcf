#include "commands/own_commands.hpp"

#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "config/software_remap.hpp"
#include "voice_input/state.hpp"

namespace orvane::commands {
namespace {

class OwnCommands : public ::testing::Test {
protected:
    OwnCommands() {
        registry.manage_new<config::SoftwareRemapRuntimeState>();
        registry.manage_new<voice_input::VoiceInputAudioCaptureState>();
        install_own_page_commands(dispatcher, registry);
        dispatcher.install(page.bridge);
    }
    Json call(const std::string& command, Json args) {
        std::optional<std::string> reply;
        shell::PageCall page_call{"main", std::string(shell::kPageOrigin) + "/index.html", command, &args};
        page.bridge.handle_async(page_call, [&](std::string text) { reply = std::move(text); });
        page.loop.run_pending();
        return reply ? Json::parse(*reply) : Json("no reply");
    }
    StateRegistry registry;
    testing::BridgeFixture page;
    PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};
};

TEST_F(OwnCommands, TranscriptionCaptureCanOnlyBeSwitchedOff) {
    const std::pair<Json, Json> cases[] = {
        {Json::object(), {{"ok", true}, {"value", nullptr}}},
        {{{"outputDirectory", nullptr}}, {{"ok", true}, {"value", nullptr}}},
        {{{"outputDirectory", "/tmp/capture"}},
         {{"ok", false}, {"error", "transcription audio capture is only available in debug builds"}}},
        {{{"outputDirectory", ""}},
         {{"ok", false}, {"error", "transcription audio capture is only available in debug builds"}}},
        {{{"outputDirectory", 5}},
         {{"ok", false},
          {"error", invalid_args_text("outputDirectory", "configure_dev_transcription_audio_capture",
                                      "invalid type: integer `5`, expected a string")}}},
    };
    for (const auto& [args, answer] : cases) {
        EXPECT_EQ(call("configure_dev_transcription_audio_capture", args), answer) << args;
        EXPECT_FALSE(registry.get<voice_input::VoiceInputAudioCaptureState>()->output_directory()) << args;
    }
}

TEST_F(OwnCommands, SoftwareRemapStateAsRegisteredAndAsReplaced) {
    EXPECT_EQ(call("get_software_remap_config", Json::object()),
              (Json{{"ok", true},
                    {"value",
                     {{"config", {{"rules", Json::array()}}},
                      {"status", {{"supported", true}, {"phase", "inactive"}, {"message", nullptr}}}}}}));
    registry.get<config::SoftwareRemapRuntimeState>()->replace(
        {{"r1", true, "CapsLock", "Ctrl+Space"}},
        {false, config::SoftwareRemapPhase::unsupported, std::string("no remap on this desktop")});
    EXPECT_EQ(call("get_software_remap_config", Json::object()),
              (Json{{"ok", true},
                    {"value",
                     {{"config",
                       {{"rules",
                         {{{"id", "r1"}, {"enabled", true}, {"sourceKey", "CapsLock"}, {"targetShortcut", "Ctrl+Space"}}}}}},
                      {"status",
                       {{"supported", false}, {"phase", "unsupported"}, {"message", "no remap on this desktop"}}}}}}));
}

}  // namespace
}  // namespace orvane::commands
