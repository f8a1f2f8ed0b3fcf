#include "input_linkage/linkage_monitor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "bridge_fixture.hpp"
#include "input_linkage/module.hpp"
#include "orvane_keyboard/input_monitor.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/scripted_hid.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::input_linkage {
namespace {

using Tree = nlohmann::json;
using testing_support::eventually;

// Virtual time that runs ahead by `step` at every pause (with a real millisecond, so the test's
// thread gets its turns).
class LeapingMonitorClock final : public keyboard::MonitorClock {
public:
    explicit LeapingMonitorClock(std::chrono::milliseconds step) : step_(step) {}
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(lock_);
        return now_;
    }
    void sleep_for(std::chrono::milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(lock_);
        now_ += step_;
    }

private:
    std::mutex lock_;
    std::chrono::steady_clock::time_point now_{};
    std::chrono::milliseconds step_;
};

Tree linkage_action(std::string id) {
    return {{"id", std::move(id)},
            {"shortcut", "Remote key"},
            {"activationMode", "long_press"},
            {"steps", Tree::array({{{"type", "screenshot"}}})}};
}

Tree linkage_config(bool enabled = true, std::uint16_t vendor_id = 0x1234) {
    return {{"enabled", enabled},
            {"profileId", "profile-a"},
            {"device", {{"deviceId", "remote-1"}, {"vendorId", vendor_id}, {"productId", 0x5678}}},
            {"links", Tree::array({{{"slotId", "home"}, {"action", linkage_action("home-action")}},
                                   {{"slotId", "home"}, {"action", linkage_action("second-home")}},
                                   {{"slotId", "voice"}, {"action", linkage_action("voice-action")}}})}};
}

struct RoutedAction {
    std::string id;
    bool pressed;
    friend bool operator==(const RoutedAction&, const RoutedAction&) = default;
};

struct LinkageFixture : ::testing::Test {
    explicit LinkageFixture(std::chrono::milliseconds step = std::chrono::milliseconds(10)) : clock(step) {
        module = std::make_unique<InputLinkageModule>(InputLinkageNeeds{
            .state = state,
            .settings = settings,
            .hid = hid,
            .route =
                [this](const shortcut::ShortcutAction& action, bool pressed) {
                    std::lock_guard guard(routed_lock);
                    routed.push_back({action.id, pressed});
                },
            .emit_status =
                [this](const InputDeviceLinkageStatus& status) {
                    std::lock_guard guard(routed_lock);
                    statuses.push_back(status);
                },
            .clock = clock,
        });
        surfaces::Surfaces tables{dispatcher, rpc, local_api, setup, exit_tasks};
        module->install(tables);
        dispatcher.install(page.bridge);
    }
    ~LinkageFixture() override { module.reset(); }

    Tree value_of(const Tree& reply) {
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        return reply.value("value", Tree());
    }
    std::vector<RoutedAction> routed_now() {
        std::lock_guard guard(routed_lock);
        return routed;
    }
    std::vector<InputDeviceLinkagePhase> phases() {
        std::lock_guard guard(routed_lock);
        std::vector<InputDeviceLinkagePhase> out;
        for (const auto& s : statuses) out.push_back(s.phase);
        return out;
    }
    bool phase_is(InputDeviceLinkagePhase phase) { return state->status().phase == phase; }
    std::filesystem::path settings_path() const { return home.path() / "config" / "settings.json"; }

    platform::fakes::TempDir home;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
    platform::testing::ScriptedReportHid hid{{platform::testing::scripted_remote_collection("/dev/hidraw3")}};
    LeapingMonitorClock clock;
    std::shared_ptr<InputDeviceLinkageState> state = std::make_shared<InputDeviceLinkageState>();
    std::mutex routed_lock;
    std::vector<RoutedAction> routed;
    std::vector<InputDeviceLinkageStatus> statuses;
    surfaces::PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};
    surfaces::RpcDispatcher rpc{{}};
    surfaces::ProcedureRouter local_api;
    surfaces::SetupOwners setup;
    surfaces::ExitTasks exit_tasks;
    commands::testing::BridgeFixture page;
    std::unique_ptr<InputLinkageModule> module;
};

TEST_F(LinkageFixture, SetThroughTheDispatcherRoutesPressesAndReleases) {
    const Tree status = value_of(page.call("set_input_device_profile_linkage", {{"config", linkage_config()}}));
    EXPECT_EQ(
        status,
        Tree({{"phase", "starting"}, {"profileId", "profile-a"}, {"deviceId", "remote-1"}, {"message", nullptr}}));
    ASSERT_TRUE(eventually([&] { return phase_is(InputDeviceLinkagePhase::active) && hid.opens() == 1; }));
    hid.send({0x23, 0x02});  // home down
    hid.send({0x00, 0x00});  // key up
    hid.send({0xCF, 0x00});  // voice down
    hid.send({0xE9, 0x00});  // volume-up: no link
    hid.send({0x00, 0x00});
    ASSERT_TRUE(eventually([&] { return routed_now().size() == 4; }));
    EXPECT_EQ(routed_now(),
              (std::vector<RoutedAction>{
                  {"home-action", true}, {"home-action", false}, {"voice-action", true}, {"voice-action", false}}));
    EXPECT_EQ(phases(), (std::vector{InputDeviceLinkagePhase::starting, InputDeviceLinkagePhase::active}));

    const Tree snapshot = value_of(page.call("get_input_device_profile_linkage"));
    EXPECT_EQ(snapshot["status"]["phase"], "active");
    EXPECT_EQ(snapshot["config"]["links"][0]["slotId"], "home");
}

TEST_F(LinkageFixture, AReplacedMonitorRoutesNothing) {
    ASSERT_TRUE(module->linkage().set(*json::from_value<InputDeviceLinkageConfig>(linkage_config())));
    ASSERT_TRUE(eventually([&] { return hid.opens() == 1; }));
    ASSERT_TRUE(module->linkage().set(*json::from_value<InputDeviceLinkageConfig>(linkage_config())));
    ASSERT_TRUE(eventually([&] { return hid.opens() == 2; }));
    hid.send({0x23, 0x02});
    hid.send({0x00, 0x00});
    ASSERT_TRUE(eventually([&] { return routed_now().size() >= 2; }));
    ASSERT_TRUE(eventually([&] { return state->running_threads() == 1; }));
    EXPECT_EQ(routed_now(), (std::vector<RoutedAction>{{"home-action", true}, {"home-action", false}}));
}

TEST_F(LinkageFixture, UnpluggedDeviceEndsInError) {
    ASSERT_TRUE(module->linkage().set(*json::from_value<InputDeviceLinkageConfig>(linkage_config())));
    ASSERT_TRUE(eventually([&] { return hid.opens() == 1; }));
    hid.unplug();
    ASSERT_TRUE(eventually([&] { return phase_is(InputDeviceLinkagePhase::error); }));
    const auto status = state->status();
    EXPECT_TRUE(status.message->starts_with("read HID input report: ")) << *status.message;
    EXPECT_EQ(status.device_id, "remote-1");
}

TEST_F(LinkageFixture, DeviceNotConnectedIsActiveThenError) {
    ASSERT_TRUE(module->linkage().set(*json::from_value<InputDeviceLinkageConfig>(linkage_config(true, 0x9999))));
    ASSERT_TRUE(eventually([&] { return phase_is(InputDeviceLinkagePhase::error); }));
    EXPECT_EQ(state->status().message, "no current HID endpoint matches stable device identity 9999:5678");
    EXPECT_EQ(phases(), (std::vector{InputDeviceLinkagePhase::starting, InputDeviceLinkagePhase::active,
                                     InputDeviceLinkagePhase::error}));
}

TEST_F(LinkageFixture, InvalidSetChangesNothingAndDisableAlwaysAnswersDisabled) {
    auto bad = linkage_config();
    bad["profileId"] = "  ";
    const Tree reply = page.call("set_input_device_profile_linkage", {{"config", bad}});
    EXPECT_EQ(reply.value("ok", true), false);
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
    EXPECT_TRUE(statuses.empty());

    const Tree disabled = value_of(page.call("disable_input_device_profile_linkage"));
    EXPECT_EQ(disabled["phase"], "disabled");
    EXPECT_EQ(value_of(page.call("get_input_device_profile_linkage"))["config"], nullptr);
}

TEST_F(LinkageFixture, RestoreOfNothingPublishesNothingAndOfABlankProfileAnError) {
    module->restore_input_device_linkage();
    EXPECT_TRUE(statuses.empty());
    auto blank = linkage_config();
    blank["profileId"] = " ";
    std::filesystem::create_directories(settings_path().parent_path());
    std::ofstream(settings_path()) << Tree({{"input_device_profile_linkage", blank}}).dump();
    module->restore_input_device_linkage();
    EXPECT_EQ(state->status(),
              (InputDeviceLinkageStatus{InputDeviceLinkagePhase::error, std::nullopt, std::nullopt,
                                        "input Device Profile linkage requires profile and device identity"}));
}

// A stored link that gives a key twice, in the link or in one of its records, is not read: the
// read sees the stored text, where a value tree would keep the last copy.
TEST_F(LinkageFixture, AStoredLinkThatGivesAKeyTwiceIsNotRead) {
    const std::string text = linkage_config().dump();
    const auto with_before = [&](std::string_view at, std::string_view repeat) {
        std::string out = text;
        out.insert(out.find(at), repeat);
        return out;
    };
    struct Case {
        const char* what;
        std::string stored;
        bool read;
    };
    const Case cases[] = {
        {"as written", text, true},
        {"the profile", with_before("\"profileId\"", "\"profileId\":\"profile-b\","), false},
        {"a device's id", with_before("\"deviceId\"", "\"deviceId\":\"remote-2\","), false},
        {"a link's slot", with_before("\"slotId\"", "\"slotId\":\"back\","), false},
    };
    std::filesystem::create_directories(settings_path().parent_path());
    for (const auto& c : cases) {
        std::ofstream(settings_path()) << "{\"input_device_profile_linkage\":" << c.stored << "}";
        const Tree config = value_of(page.call("get_input_device_profile_linkage"))["config"];
        EXPECT_EQ(config.is_null(), !c.read) << c.what << ": " << config.dump();
        if (c.read) {
            EXPECT_EQ(config["profileId"], "profile-a") << c.what;
        }
    }
}

TEST_F(LinkageFixture, RestoreBringsBackTheSavedLink) {
    ASSERT_TRUE(module->linkage().set(*json::from_value<InputDeviceLinkageConfig>(linkage_config())));
    module->linkage().stop();
    ASSERT_TRUE(eventually([&] { return state->running_threads() == 0; }));
    const auto opened_before = hid.opens();
    module->restore_input_device_linkage();
    ASSERT_TRUE(
        eventually([&] { return hid.opens() == opened_before + 1 && phase_is(InputDeviceLinkagePhase::active); }));
    hid.send({0xCF, 0x00});
    ASSERT_TRUE(eventually([&] { return routed_now().size() == 1; }));
    EXPECT_EQ(routed_now().front(), (RoutedAction{"voice-action", true}));
}

// Each pause leaps an hour, so the day's run time ends within a few dozen reads.
struct LinkageDayFixture : LinkageFixture {
    LinkageDayFixture() : LinkageFixture(std::chrono::hours(1)) {}
};

TEST_F(LinkageDayFixture, TheMonitorStartsAgainWhenItsDayIsUp) {
    ASSERT_TRUE(module->linkage().set(*json::from_value<InputDeviceLinkageConfig>(linkage_config())));
    ASSERT_TRUE(eventually([&] { return hid.opens() >= 2; }));
    EXPECT_TRUE(phase_is(InputDeviceLinkagePhase::active));
    hid.send({0xCF, 0x00});
    ASSERT_TRUE(eventually([&] { return !routed_now().empty(); }));
    EXPECT_EQ(routed_now().front(), (RoutedAction{"voice-action", true}));
}

}  // namespace
}  // namespace orvane::input_linkage
