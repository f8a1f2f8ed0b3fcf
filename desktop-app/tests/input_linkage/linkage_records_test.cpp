#include "input_linkage/linkage_records.hpp"

#include <gtest/gtest.h>

#include "base/json/tree_text.hpp"

namespace orvane::input_linkage {
namespace {

using Tree = nlohmann::json;

Tree screenshot_action(std::string_view label = "Remote voice") {
    return {{"id", "remote-1"},
            {"shortcut", label},
            {"activationMode", "long_press"},
            {"steps", Tree::array({{{"type", "screenshot"}}})}};
}

Tree linkage_config_json() {
    return {{"enabled", true},
            {"profileId", " profile-a "},
            {"device",
             {{"deviceId", " 2717:32b8 "},
              {"vendorId", 0x2717},
              {"productId", 0x32B8},
              {"transport", "bluetooth"},
              {"serialNumber", "  "},
              {"physicalDeviceId", "  "}}},
            {"links", Tree::array({{{"slotId", " voice "},
                                    {"label", "ignored"},
                                    {"triggers", Tree::array({{{"usagePage", 12}, {"usage", 205}},
                                                              {{"usagePage", 7}, {"usage", 40}},
                                                              {{"usagePage", 12}, {"usage", 205}}})},
                                    {"action", screenshot_action()}},
                                   {{"slotId", "back"}, {"action", screenshot_action()}}})}};
}

Result<InputDeviceLinkageConfig> read_config(const Tree& value) {
    return json::from_value<InputDeviceLinkageConfig>(value);
}

TEST(InputDeviceLinkageRecords, NormalisedConfigWrittenWithEveryKey) {
    auto config = read_config(linkage_config_json());
    ASSERT_TRUE(config) << config.error().message();
    auto normalized = validate_input_device_linkage_config(std::move(*config));
    ASSERT_TRUE(normalized) << normalized.error().message();
    EXPECT_EQ(
        json::to_text(*normalized),
        R"({"enabled":true,"profileId":"profile-a","device":{"deviceId":"2717:32b8","vendorId":10007,"productId":12984,)"
        R"("transport":"bluetooth","product":null,"serialNumber":"  ","physicalDeviceId":null,"diagnosticPath":null},)"
        R"("links":[{"slotId":"voice","triggers":[{"usagePage":7,"usage":40},{"usagePage":12,"usage":205}],)"
        R"("action":{"id":"remote-1","shortcut":"Remote voice","activationMode":"long_press","steps":[{"type":"screenshot"}],)"
        R"("target":{"type":"screenshot"}}},{"slotId":"back","triggers":[],"action":{"id":"remote-1","shortcut":"Remote voice",)"
        R"("activationMode":"long_press","steps":[{"type":"screenshot"}],"target":{"type":"screenshot"}}}]})");
}

TEST(InputDeviceLinkageRecords, StatusAndSnapshotForms) {
    EXPECT_EQ(json::to_text(InputDeviceLinkageSnapshot{}),
              R"({"config":null,"status":{"phase":"disabled","profileId":null,"deviceId":null,"message":null}})");
    EXPECT_EQ(json::to_text(InputDeviceLinkageStatus{InputDeviceLinkagePhase::error, "p", "d", "gone"}),
              R"({"phase":"error","profileId":"p","deviceId":"d","message":"gone"})");
    EXPECT_EQ(json::to_text(HidTrigger{4294967295u, 1}), R"({"usagePage":4294967295,"usage":1})");
}

TEST(InputDeviceLinkageRecords, ReadingErrors) {
    struct Row {
        std::function<void(Tree&)> change;
        std::string expected_part;
    };
    const Row rows[] = {
        {[](Tree& c) { c["device"]["vendorId"] = 65536; }, "65536"},
        {[](Tree& c) { c["links"][0]["triggers"][0]["usage"] = -1; }, "-1"},
        {[](Tree& c) { c["links"][0]["triggers"][0]["usage"] = 1.5; }, "1.5"},
        {[](Tree& c) { c.erase("device"); }, "missing field `device`"},
        {[](Tree& c) {
             c["links"][0]["action"] = {{"id", "a"}, {"shortcut", "s"}, {"activationMode", "long_press"}};
         },
         "Shortcut action must include steps or legacy target"},
    };
    for (const auto& row : rows) {
        auto value = linkage_config_json();
        row.change(value);
        auto config = read_config(value);
        ASSERT_FALSE(config) << row.expected_part;
        EXPECT_NE(config.error().message().find(row.expected_part), std::string::npos) << config.error().message();
    }
    auto duplicated = json::from_text<InputDeviceLinkageConfig>(R"({"enabled":false,"enabled":true})");
    ASSERT_FALSE(duplicated);
    EXPECT_NE(duplicated.error().message().find("enabled"), std::string::npos);
}

TEST(InputDeviceLinkageValidation, FirstFailureText) {
    struct Row {
        std::function<void(Tree&)> change;
        std::string expected;
    };
    const Row rows[] = {
        {[](Tree& c) { c["profileId"] = "   "; }, "input Device Profile linkage requires profile and device identity"},
        {[](Tree& c) { c["device"]["deviceId"] = ""; },
         "input Device Profile linkage requires profile and device identity"},
        {[](Tree& c) { c["links"] = Tree::array(); },
         "enabled input Device Profile linkage requires at least one link"},
        {[](Tree& c) { c["links"][1]["slotId"] = " "; }, "input Device Profile link requires slot id"},
        {[](Tree& c) { c["links"][1]["action"] = screenshot_action(" "); },
         "Device input label cannot be empty or contain control characters"},
        {[](Tree& c) {
             c["enabled"] = false;
             c["links"] = Tree::array();
         },
         "ok"},
    };
    for (const auto& row : rows) {
        auto value = linkage_config_json();
        row.change(value);
        auto config = read_config(value);
        ASSERT_TRUE(config) << config.error().message();
        auto checked = validate_input_device_linkage_config(std::move(*config));
        EXPECT_EQ(checked ? "ok" : checked.error().message(), row.expected);
    }
}

}  // namespace
}  // namespace orvane::input_linkage
