/*
 * Exercises putting away a Voice floater, first by direct calls to FloaterLifecycle and then
 * through the page commands. A typical test stages a pending result for surface generation 4,
 * dismisses it with a matching, different or absent generation, and reads the effect from the
 * state and the doubles. The command tests send JSON arguments through the bridge and dispatcher,
 * so parsing and error texts are checked together with the behaviour behind them. Table tests
 * build a new fixture for each case, because a cancelled result is gone for good.
 */
#include "surfaces/page_commands.hpp"
#include "delivery/lifecycle.hpp"

#include <gtest/gtest.h>

#include "../commands/bridge_fixture.hpp"

#include <boost/asio/post.hpp>

#include <boost/asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include "delivery/delivery_commands.hpp"
#include "recording_target_delivery.hpp"
#include "log_capture.hpp"
#include "platform/testing/manual_main_thread.hpp"
#include "shell/command_bridge.hpp"
#include "shell/page_origin.hpp"
#include "state_fixture.hpp"
#include "neighbours_doubles.hpp"

namespace orvane::delivery {
namespace {

using testing::StateFixture;

// The lifecycle works on state from the base and on the members declared before it, so its place
// at the end matters. Its callback captures this, which ties it to the fixture's address.
struct LifecycleFixture : StateFixture {
    RecordingDeliverySignals signals;
    std::vector<std::uint64_t> terminal_dismissals;
    // Read when the callback runs, so a test can still change it after the fixture is built.
    bool terminal_present = false;
    FloaterLifecycle lifecycle{state, signals, [this](std::uint64_t generation, CompanionSurfaceDismissReason) {
                                   terminal_dismissals.push_back(generation);
                                   return Result<bool>(terminal_present);
                               }};

    // Starts a turn and stages a result under its gate. The second number is always 5 above the
    // surface, so 4 goes with 9 and code that confused the two would not find its match. Clipboard
    // copy and voice completion are skipped to keep them out of the test.
    void stage(PendingResultStatus status, std::uint64_t surface = 4) {
        auto gate = start_turn(surface, surface + 5);
        state.stage_pending_voice_result(StateFixture::result("text"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                         status, gate);
    }
};

TEST(CancelPendingResult, CancelsAnyStatusOnceAndOnlyForItsGeneration) {
    LifecycleFixture f;
    f.stage(PendingResultStatus::DeliveryFailed);
    // Generation 5 is not the staged 4: the answer is false, not an error, and the result stays.
    EXPECT_EQ(f.lifecycle.dismiss_voice_floater_lifecycle_state(5), Result<bool>(false));
    EXPECT_TRUE(f.state.pending_result());
    // No generation means whatever is pending now.
    EXPECT_EQ(f.lifecycle.dismiss_voice_floater_lifecycle_state(std::nullopt), Result<bool>(true));
    EXPECT_FALSE(f.state.pending_result());
    // A single entry also shows that the refused call for generation 5 hid nothing.
    EXPECT_EQ(f.surface.hidden(), std::vector<std::uint64_t>{4});
    EXPECT_EQ(f.signals.status_lights(), std::vector<std::uint64_t>{4});
    // Nothing is left to cancel, so a repeated call answers false.
    EXPECT_EQ(f.lifecycle.dismiss_voice_floater_lifecycle_state(std::nullopt), Result<bool>(false));
}

TEST(CancelPendingResult, RemovesTheOwnedLayerAndStopsOnItsError) {
    LifecycleFixture f;
    f.stage(PendingResultStatus::AwaitingConfirmation);
    // Makes the release of the keyboard layer fail. The error must come back unchanged, and the
    // result must outlive it.
    f.layers.fail_removals("voice-result keyboard fallbacks remain registered: Enter");
    auto failed = f.lifecycle.dismiss_voice_floater_lifecycle_state(4);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "voice-result keyboard fallbacks remain registered: Enter");
    EXPECT_TRUE(f.state.pending_result()) << "a failed release leaves the result";
    // Clears the failure. Since the result was kept, the same call can simply be repeated, and now
    // it removes the layer too.
    f.layers.fail_removals(std::nullopt);
    EXPECT_EQ(f.lifecycle.dismiss_voice_floater_lifecycle_state(4), Result<bool>(true));
    EXPECT_FALSE(f.layers.registered());
}

// Claims to hold an agent delivery and settles it each time it is asked.
struct SettlingAgents final : AgentDeliveryGenerations {
    bool agent_delivery_generation_held() override { return true; }
    bool settle_agent_delivery_generation() override { return true; }
};

TEST(CancelPendingResult, AnAgentDeliveryInItsLastPhaseTakesOver) {
    LifecycleFixture f;
    f.stage(PendingResultStatus::AwaitingConfirmation);
    SettlingAgents agents;
    // The agents are handed over at construction, so a state with different ones has to be built
    // anew over the fixture's other doubles.
    DeliveryState state{
        DeliveryServices{f.surface, f.voice_process, f.layers, agents, f.clipboard, f.focus, f.activity, nullptr}};
    FloaterLifecycle lifecycle{state, f.signals, {}};
    EXPECT_EQ(lifecycle.dismiss_voice_floater_lifecycle_state(4), Result<bool>(true));
    // The status light is signalled for the given generation although the agent side supplied the
    // answer.
    EXPECT_EQ(f.signals.status_lights(), std::vector<std::uint64_t>{4});
    EXPECT_TRUE(f.state.pending_result()) << "the pending result is left to the agent delivery";
}

TEST(FloaterDismissal, ReleasesResidualOwnershipWhenNothingWasPending) {
    testing::LogCapture logs(log::Level::info);
    LifecycleFixture f;
    // Starts a turn without staging a result: there is a lease holder but nothing pending, which
    // is the leftover ownership the dismissal has to release.
    f.start_turn(4, 9);
    // Generation 3 is stale against the current 4, so the call stops before it reaches the
    // terminal callback.
    EXPECT_EQ(f.lifecycle.finish_voice_floater_dismissal(3, CompanionSurfaceDismissReason::Escape),
              Result<bool>(false));
    EXPECT_TRUE(f.terminal_dismissals.empty());
    EXPECT_EQ(f.lifecycle.finish_voice_floater_dismissal(4, CompanionSurfaceDismissReason::Escape), Result<bool>(true));
    EXPECT_FALSE(f.state.lease_holder());
    EXPECT_EQ(f.surface.hidden(), std::vector<std::uint64_t>{4});
    EXPECT_EQ(logs.starting_with("[Shortcut] Voice floater lifecycle dismissed")[0],
              "[Shortcut] Voice floater lifecycle dismissed cancelled_pending_result=false dismissed_terminal=false "
              "released_residual_ownership=true");
}

TEST(FloaterDismissal, CancelsThePendingResultOfItsGeneration) {
    testing::LogCapture logs(log::Level::info);
    LifecycleFixture f;
    f.stage(PendingResultStatus::AwaitingConfirmation);
    f.terminal_present = true;
    EXPECT_EQ(f.lifecycle.finish_voice_floater_dismissal(4, CompanionSurfaceDismissReason::Timeout),
              Result<bool>(true));
    EXPECT_FALSE(f.state.pending_result());
    // Cancelling the result and dismissing the terminal are reported separately. The third flag is
    // false here, whereas the test above, with nothing pending, gets true.
    EXPECT_EQ(logs.starting_with("[Shortcut] Voice floater lifecycle dismissed")[0],
              "[Shortcut] Voice floater lifecycle dismissed cancelled_pending_result=true dismissed_terminal=true "
              "released_residual_ownership=false");
}

using commands::testing::NoOpener;
using commands::testing::NoWindows;
// Swallows events, which the bridge needs a sink for but these tests don't read.
struct NoEvents final : shell::EventSink {
    void deliver(std::string_view, const std::string&) override {}
};

// Adds the command route on top of the lifecycle: bridge, dispatcher, then the delivery commands.
// The bridge is declared after the windows, opener, events and main thread it is built from. The
// confirmation's last callback returns the outcome unchanged.
struct CommandFixture : LifecycleFixture {
    RecordingTargetDelivery target;
    DeliveryConfirmation confirmation{
        state, target, signals, [](const DeliveryOperationOutcome& o, const AgentDeliveryTerminal&) { return o; }};
    NoWindows windows;
    NoOpener opener;
    NoEvents events;
    platform::fakes::ManualMainThread main_thread;
    boost::asio::io_context io;
    shell::CommandBridge bridge{shell::PermissionTable::builtin(), windows, opener, events, main_thread};

    // Posted work goes to io, which nothing in this fixture runs. The commands called here must
    // therefore answer within dispatch itself.
    surfaces::PageCommandDispatcher dispatcher{
        [this](std::function<void()> work) { boost::asio::post(io.get_executor(), std::move(work)); }};

    // The dispatcher is filled with the delivery commands before it is installed on the bridge.
    CommandFixture() {
        install_delivery_page_commands(dispatcher, {state, lifecycle, confirmation, io.get_executor()});
        dispatcher.install(bridge);
    }

    // Speaks as the floater window on the shell's own page origin. The page call keeps only a
    // pointer to args, which is why args is a parameter that lives until dispatch has returned.
    surfaces::CommandResult call(const std::string& command, surfaces::Json args) {
        surfaces::PageCall page_call{"floater", std::string(shell::kPageOrigin) + "/index.html", command, &args};
        return bridge.dispatch(page_call);
    }
};

TEST(DeliveryPageCommands, GenerationArgumentTable) {
    struct Case {
        const char* name;
        surfaces::Json args;
        std::optional<bool> answer;  // none: the error below
        std::string error;
    };
    const std::string invalid = "Invalid Voice surface generation";
    // Surrounding spaces and a plus sign are accepted, zero and negatives are not.
    // 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold, so it is refused and
    // not wrapped to 0. Null and absent both mean no generation and act on the pending result. A
    // valid but different number, 7 against 4, answers false without an error.
    const Case cases[] = {
        {"spaces", {{"expectedSurfaceGeneration", " 4 "}}, true, ""},
        {"plus", {{"expectedSurfaceGeneration", "+4"}}, true, ""},
        {"other generation", {{"expectedSurfaceGeneration", "7"}}, false, ""},
        {"zero", {{"expectedSurfaceGeneration", "0"}}, std::nullopt, invalid},
        {"negative", {{"expectedSurfaceGeneration", "-1"}}, std::nullopt, invalid},
        {"trailing letter", {{"expectedSurfaceGeneration", "7a"}}, std::nullopt, invalid},
        {"empty", {{"expectedSurfaceGeneration", ""}}, std::nullopt, invalid},
        {"overflow", {{"expectedSurfaceGeneration", "18446744073709551616"}}, std::nullopt, invalid},
        {"null", {{"expectedSurfaceGeneration", nullptr}}, true, ""},
        {"absent", surfaces::Json::object(), true, ""},
        // The dispatcher checks the argument's type before the command runs.
        {"number",
         {{"expectedSurfaceGeneration", 4}},
         std::nullopt,
         "invalid args `expectedSurfaceGeneration` for command `{}`: invalid type: integer `4`, expected a string"},
    };
    for (const auto& c : cases) {
        // Both commands must read the argument alike. The fixture is new for each, so one
        // command's effect can't reach the other.
        for (const std::string command : {"copy_pending_floater_result", "cancel_pending_floater_result"}) {
            CommandFixture f;
            f.stage(PendingResultStatus::DeliveryFailed);
            auto answer = f.call(command, c.args);
            if (c.answer) {
                ASSERT_TRUE(answer) << c.name << " " << command << ": " << answer.error();
                EXPECT_EQ(*answer, surfaces::Json(*c.answer)) << c.name << " " << command;
            } else {
                ASSERT_FALSE(answer) << c.name << " " << command;
                std::string expected = c.error;
                // The type error names the command, so the placeholder is filled in here; the
                // other messages contain none.
                if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, command);
                EXPECT_EQ(answer.error(), surfaces::Json(expected)) << c.name << " " << command;
            }
        }
    }
}

TEST(DeliveryPageCommands, DismissNeedsAGenerationAndAKnownReason) {
    CommandFixture f;
    f.stage(PendingResultStatus::AwaitingConfirmation);
    // Unlike copy and cancel, this command refuses a missing generation.
    EXPECT_EQ(f.call("dismiss_voice_floater_lifecycle", surfaces::Json::object()).error(),
              surfaces::Json("Voice Floater dismissal requires expectedSurfaceGeneration"));
    // The generation matches here, so the unknown reason alone causes the refusal.
    EXPECT_FALSE(
        f.call("dismiss_voice_floater_lifecycle", {{"expectedSurfaceGeneration", "4"}, {"reason", "sideways"}}));
    // Leaving the reason out is allowed: the answer is false because 3 is stale, not an error. The
    // check below shows that none of the three calls so far removed the result.
    EXPECT_EQ(*f.call("dismiss_voice_floater_lifecycle", {{"expectedSurfaceGeneration", "3"}}), surfaces::Json(false));
    EXPECT_TRUE(f.state.pending_result());
    EXPECT_EQ(*f.call("dismiss_voice_floater_lifecycle", {{"expectedSurfaceGeneration", "4"}, {"reason", "escape"}}),
              surfaces::Json(true));
    EXPECT_FALSE(f.state.pending_result());
}

// The reason is read by the record engine: a spelling, or the one-member object naming it; any
// other value fails with the engine's own error under the argument's name, and nothing is dismissed.
TEST(DeliveryPageCommands, TheDismissReasonIsReadAsTheRecordEngineReadsItsEnumerations) {
    const std::string prefix = "invalid args `reason` for command `dismiss_voice_floater_lifecycle`: ";
    const std::string spellings = "expected one of `escape`, `close_button`, `timeout`, `replaced`, `lifecycle`";
    // An empty error on a refused row means that only the prefix is compared. Null counts as no
    // reason given and still dismisses. The object form needs null as its content, so {"timeout":
    // 1} is refused.
    const struct {
        const char* name;
        surfaces::Json reason;
        bool dismissed;
        std::string error;  // the whole refusal, where the test fixes it
    } rows[] = {
        {"spelling", "close_button", true, ""},
        {"one-member object", {{"timeout", nullptr}}, true, ""},
        {"null", nullptr, true, ""},
        {"capital letter", "Close_button", false, prefix + "unknown variant `Close_button`, " + spellings},
        {"object with content", {{"timeout", 1}}, false, ""},
        {"number", 5, false, ""},
    };
    for (const auto& row : rows) {
        CommandFixture f;
        f.stage(PendingResultStatus::AwaitingConfirmation);
        auto answer =
            f.call("dismiss_voice_floater_lifecycle", {{"expectedSurfaceGeneration", "4"}, {"reason", row.reason}});
        if (row.dismissed) {
            ASSERT_TRUE(answer) << row.name << ": " << answer.error();
            EXPECT_EQ(*answer, surfaces::Json(true)) << row.name;
            EXPECT_FALSE(f.state.pending_result()) << row.name;
            // The remaining checks are for refused rows only.
            continue;
        }
        ASSERT_FALSE(answer) << row.name;
        const std::string text = answer.error().get<std::string>();
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << row.name << ": " << text;
        if (!row.error.empty()) {
            EXPECT_EQ(text, row.error) << row.name;
        }
        // A bad reason is refused before the lifecycle acts, even though generation 4 was right.
        EXPECT_TRUE(f.state.pending_result()) << row.name;
    }
}

}  // namespace
}  // namespace orvane::delivery
