#pragma once

// A home for `orvane --headless` whose settings.json links the simulated TV remote, with the
// simulated remote listening where the program is told to find it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "headless_program.hpp"
#include "platform/hid.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/tv_remote_simulator.hpp"

namespace orvane::testing_headless {

class LinkedRemoteHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::hid_simulator_hook_built()) GTEST_SKIP() << "built without ORVANE_HID_SIMULATOR_HOOK";
    }

    // Stores the link whose voice key runs `voice_action` (a JSON object), and `more_settings`
    // (further members of settings.json, each after a comma), then listens as the remote.
    void link_remote(std::string_view voice_action, std::string_view more_settings = "") {
        const auto config = home_.path() / "config" / "com.quor.orvane";
        std::filesystem::create_directories(config);
        std::ofstream(config / "settings.json")
            << R"({"input_device_profile_linkage":{"enabled":true,"profileId":"living-room","device":{)"
               R"("deviceId":"2717:32b8:bluetooth:simulated","vendorId":10007,"productId":12984,)"
               R"("transport":"bluetooth","product":"Xiaomi RC","serialNumber":null,"physicalDeviceId":null,)"
               R"("diagnosticPath":null},"links":[{"slotId":"voice","triggers":[],"action":)"
            << voice_action << "}]}" << more_settings << "}";
        ASSERT_TRUE(remote_.listen(socket()));
    }

    // The user's folders, and the remote's socket for the program's simulator hook.
    std::map<std::string, std::string> environment() const {
        auto env = headless_home_environment(home_.path());
        env["ORVANE_REMOTE_SIMULATOR_SOCKET"] = socket();
        return env;
    }

    std::string log() const { return log_of(home_.path()); }

    platform::fakes::TempDir home_;
    testing_support::TvRemoteSimulator remote_;

private:
    std::string socket() const { return (home_.path() / "remote.sock").string(); }
};

}  // namespace orvane::testing_headless
