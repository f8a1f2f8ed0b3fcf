// The linked device composed with the real shortcut routing and its gesture runtime on a virtual
// clock: the linkage is set through the page-command dispatcher on a real command bridge, the
// scripted remote's reports are read by the real monitor thread, and what they route is decided
// as a tap or as a hold and its release. Only the decisions' consequences are doubles.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "bridge_fixture.hpp"
#include "flows_doubles.hpp"
#include "input_linkage/linkage_monitor.hpp"
#include "input_linkage/module.hpp"
#include "orvane_keyboard/input_monitor.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/scripted_hid.hpp"
#include "settings_store/settings_store.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/routing.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"
#include "virtual_time.hpp"
#include "voice_seams_doubles.hpp"

namespace orvane::input_linkage {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

struct LinkedGestureRig {
    shortcut::testing::VirtualTime time;
    std::shared_ptr<shortcut::GestureRuntime> gestures =
        std::make_shared<shortcut::GestureRuntime>([this] { return time.now; });
    std::shared_ptr<shortcut::RecordingPendingResultControl> pending =
        std::make_shared<shortcut::RecordingPendingResultControl>();
    std::vector<std::string> decided;  // on the test's thread only
    std::shared_ptr<shortcut::ShortcutRouting> routing = shortcut::ShortcutRouting::create({
        .gestures = gestures,
        .flows = std::make_shared<shortcut::RecordingShortcutFlows>(),
        .pending = pending,
        .surface = std::make_shared<shortcut::InMemoryVoiceSurface>(),
        .process = std::make_shared<shortcut::InMemoryVoiceProcessQuery>(),
        .agent_delivery = std::make_shared<shortcut::InMemoryAgentDeliverySettlement>(),
        .executor = time.io.get_executor(),
        .spawn =
            [this](boost::asio::awaitable<void> task) {
                boost::asio::co_spawn(time.io, std::move(task), [](std::exception_ptr e) { ASSERT_FALSE(e); });
            },
        .time = time.hold_watch_time(),
        .read_pet_escape_registration = [] { return std::optional<shortcut::PetEscapeOwner>(); },
        .emit_app_event = [](const shortcut::AppEvent&) -> Result<void> { return {}; },
    });
    std::atomic<int> routed{0};

    platform::fakes::TempDir home;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
    platform::testing::ScriptedReportHid hid{{platform::testing::scripted_remote_collection("/dev/hidraw3")}};
    std::shared_ptr<InputDeviceLinkageState> state = std::make_shared<InputDeviceLinkageState>();
    surfaces::PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};
    surfaces::RpcDispatcher rpc{{}};
    surfaces::ProcedureRouter local_api;
    surfaces::SetupOwners setup;
    surfaces::ExitTasks exit_tasks;
    commands::testing::BridgeFixture page;
    std::unique_ptr<InputLinkageModule> module;

    LinkedGestureRig() {
        pending->set_decide([this](shortcut::ShortcutGesture gesture, const shortcut::ShortcutAction& action) {
            decided.push_back(std::to_string(time.elapsed().count()) + "ms " + action.id + " " +
                              std::string(shortcut::gesture_name(gesture)));
            shortcut::VoiceProcessOutcome outcome;
            outcome.decision = {shortcut::GestureDecision::Ignore, action};
            return outcome;
        });
        module = std::make_unique<InputLinkageModule>(InputLinkageNeeds{
            .state = state,
            .settings = settings,
            .hid = hid,
            // As the program routes, handed to the thread the virtual clock's tasks run on.
            .route =
                [this](const shortcut::ShortcutAction& action, bool pressed) {
                    boost::asio::post(time.io, [this, action, pressed] {
                        routing->route_shortcut_event(action, pressed);
                        ++routed;
                    });
                },
            .emit_status = [](const InputDeviceLinkageStatus&) {},
            .clock = keyboard::steady_monitor_clock(),
        });
        surfaces::Surfaces tables{dispatcher, rpc, local_api, setup, exit_tasks};
        module->install(tables);
        dispatcher.install(page.bridge);
    }
    ~LinkedGestureRig() { module.reset(); }

    // Runs the virtual clock's ready tasks until `count` edges have been routed.
    bool routed_edges(int count) {
        return eventually([&] {
            time.run_ready();
            return routed.load() >= count;
        });
    }
};

TEST(LinkageIntoTheGestureRuntime, ATapAndAHoldOfTheLinkedKeyAreDecidedAsSuch) {
    LinkedGestureRig rig;
    const nlohmann::json action = {{"id", "remote-voice"},
                                   {"shortcut", "Remote voice"},
                                   {"activationMode", "long_press"},
                                   {"steps", nlohmann::json::array({{{"type", "screenshot"}}})}};
    const nlohmann::json config = {{"enabled", true},
                                   {"profileId", "profile-a"},
                                   {"device", {{"deviceId", "remote-1"}, {"vendorId", 0x1234}, {"productId", 0x5678}}},
                                   {"links", nlohmann::json::array({{{"slotId", "voice"}, {"action", action}}})}};
    const auto reply = rig.page.call("set_input_device_profile_linkage", {{"config", config}});
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    ASSERT_TRUE(eventually(
        [&] { return rig.state->status().phase == InputDeviceLinkagePhase::active && rig.hid.opens() == 1; }));

    // A tap: the voice key down, then the usage-0 report of its release, with no time between.
    rig.hid.send({0xCF, 0x00});
    rig.hid.send({0x00, 0x00});
    ASSERT_TRUE(rig.routed_edges(2));
    rig.time.run_ready();
    EXPECT_EQ(rig.decided, std::vector<std::string>{"0ms remote-voice tap"});

    // A hold: down, the clock past the hold time, then up.
    rig.decided.clear();
    rig.time.advance_to(5000ms);
    rig.hid.send({0xCF, 0x00});
    ASSERT_TRUE(rig.routed_edges(3));
    rig.time.advance_to(5399ms);
    EXPECT_TRUE(rig.decided.empty());
    rig.time.advance_to(6500ms);
    EXPECT_EQ(rig.decided, std::vector<std::string>{"5400ms remote-voice hold"});
    rig.hid.send({0x00, 0x00});
    ASSERT_TRUE(rig.routed_edges(4));
    rig.time.run_ready();
    EXPECT_EQ(rig.decided, (std::vector<std::string>{"5400ms remote-voice hold", "6500ms remote-voice hold_release"}));
}

}  // namespace
}  // namespace orvane::input_linkage
