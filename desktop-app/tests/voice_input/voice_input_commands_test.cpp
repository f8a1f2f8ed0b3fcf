/*
 * Tests the page commands that stop and cancel voice input, from the JSON call to the JSON reply.
 * A call goes through the bridge and the dispatcher to a recording control, and the fixture then
 * runs the io_context and the page loop by hand until the reply has arrived. Tests set the
 * control's answer first, then compare the reply and the request it recorded.
 */
#include "voice_input/voice_input_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "../commands/bridge_fixture.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_input {

using surfaces::Json;
using surfaces::PageCommandDispatcher;
namespace {

// The voice session core as the commands see it: records what it was asked and answers as set.
class RecordingVoiceControl final : public VoiceInputControl {
public:
    struct Stop {
        std::string window;
        bool should_type;
        std::optional<std::uint64_t> generation;
        bool operator==(const Stop&) const = default;
    };
    boost::asio::awaitable<std::expected<std::string, std::string>> stop_voice_input(
        std::string window, bool should_type, std::optional<std::uint64_t> generation) override {
        stops.push_back({window, should_type, generation});
        co_return stop_answer;
    }
    boost::asio::awaitable<std::expected<void, std::string>> cancel_voice_input(
        std::string window, std::optional<std::uint64_t> generation) override {
        // Cancelling carries no typing choice; false only fills the field of the shared record.
        cancels.push_back({window, false, generation});
        co_return cancel_answer;
    }
    std::vector<Stop> stops, cancels;
    // The spaces around the word show that the text reaches the page untrimmed.
    std::expected<std::string, std::string> stop_answer = std::string(" hello ");
    // A default-constructed expected holds success.
    std::expected<void, std::string> cancel_answer;
};

class VoiceInputCommands : public ::testing::Test {
protected:
    VoiceInputCommands() {
        // Command coroutines get this executor, so they advance only while call runs the
        // io_context.
        install_voice_input_page_commands(dispatcher, control, io.get_executor());
        dispatcher.install(page.bridge);
    }
    Json call(const std::string& command, Json args, const std::string& label = "floater") {
        std::optional<std::string> reply;
        // The page call points at the local args and the reply callback writes to a local, so all
        // work must be drained before this method returns.
        surfaces::PageCall page_call{label, std::string(shell::kPageOrigin) + "/index.html", command, &args};
        page.bridge.handle_async(page_call, [&](std::string text) { reply = std::move(text); });
        io.run();
        // Once run has used up its work the context counts as stopped; without restart, the next
        // call's run would return at once.
        io.restart();
        page.loop.run_pending();
        // A missing reply becomes a plain string, so the comparison fails with readable text
        // instead of a parse error.
        return reply ? Json::parse(*reply) : Json("no reply");
    }
    boost::asio::io_context io;
    commands::testing::BridgeFixture page;
    // Runs posted work inline, on the caller's thread.
    PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};
    std::shared_ptr<RecordingVoiceControl> control = std::make_shared<RecordingVoiceControl>();
};

TEST_F(VoiceInputCommands, TheCallingWindowStopsWithTheTypingChoiceAndExpectedGeneration) {
    struct Case {
        Json args;
        Json answer;
        std::optional<RecordingVoiceControl::Stop> asked;
    };
    // A missing or null shouldType means true. The generation is text: outer spaces and a plus
    // sign are accepted, while 0, trailing letters and 18446744073709551616, one more than 64 bits
    // can hold, are refused before the control is asked.
    const Case cases[] = {
        {Json::object(), {{"ok", true}, {"value", " hello "}}, RecordingVoiceControl::Stop{"floater", true, {}}},
        {{{"shouldType", false}, {"expectedSurfaceGeneration", " 42 "}},
         {{"ok", true}, {"value", " hello "}},
         RecordingVoiceControl::Stop{"floater", false, 42}},
        {{{"shouldType", nullptr}, {"expectedSurfaceGeneration", "+7"}},
         {{"ok", true}, {"value", " hello "}},
         RecordingVoiceControl::Stop{"floater", true, 7}},
        {{{"expectedSurfaceGeneration", "0"}}, {{"ok", false}, {"error", "Invalid Voice surface generation"}}, {}},
        {{{"expectedSurfaceGeneration", "12a"}}, {{"ok", false}, {"error", "Invalid Voice surface generation"}}, {}},
        {{{"expectedSurfaceGeneration", "18446744073709551616"}},
         {{"ok", false}, {"error", "Invalid Voice surface generation"}},
         {}},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the count below belongs to this call alone.
        control->stops.clear();
        EXPECT_EQ(call("stop_voice_input", c.args), c.answer) << c.args;
        if (c.asked) {
            ASSERT_EQ(control->stops.size(), 1u) << c.args;
            EXPECT_EQ(control->stops[0], *c.asked) << c.args;
        } else {
            EXPECT_TRUE(control->stops.empty()) << c.args;
        }
    }
    control->stop_answer = std::unexpected(std::string("Voice input operation superseded"));
    EXPECT_EQ(call("stop_voice_input", Json::object()),
              (Json{{"ok", false}, {"error", "Voice input operation superseded"}}));
}

TEST_F(VoiceInputCommands, CancelAnswersNullOrTheCoresText) {
    EXPECT_EQ(call("cancel_voice_input", {{"expectedSurfaceGeneration", nullptr}}, "main"),
              (Json{{"ok", true}, {"value", nullptr}}));
    ASSERT_EQ(control->cancels.size(), 1u);
    // The window is the label of the calling page, not an argument the page sends.
    EXPECT_EQ(control->cancels[0].window, "main");
    control->cancel_answer = std::unexpected(std::string("Not recording"));
    EXPECT_EQ(call("cancel_voice_input", Json::object()), (Json{{"ok", false}, {"error", "Not recording"}}));
}

}  // namespace
}  // namespace orvane::voice_input
