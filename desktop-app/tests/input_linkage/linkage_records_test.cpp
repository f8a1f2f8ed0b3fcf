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

namespace orvane::input_linkage {
namespace {

// A trigger's two numbers are whole and below 2^32; the reader keeps values past the 16-bit range
// of HID usages as given.
TEST(InputDeviceLinkageRecords, HidTriggerForms) {
    struct Row {
        const char* text;
        std::optional<HidTrigger> expected;
        std::string error;  // a part of the refusal's text
    };
    const Row rows[] = {
        {R"({"usagePage":12,"usage":205})", HidTrigger{12, 205}, ""},
        {R"({"usage":205,"usagePage":12})", HidTrigger{12, 205}, ""},
        {R"([12,205])", HidTrigger{12, 205}, ""},
        {R"({"usagePage":12,"usage":70000})", HidTrigger{12, 70000}, ""},
        {R"({"usagePage":4294967295,"usage":0,"extra":true})", HidTrigger{4294967295u, 0}, ""},
        {R"({"usagePage":12,"usage":-1})", std::nullopt, "invalid value"},
        {R"({"usagePage":12,"usage":1.5})", std::nullopt, "invalid type"},
        {R"({"usagePage":12,"usage":4294967296})", std::nullopt, "u32"},
        {R"({"usagePage":12,"usage":null})", std::nullopt, "invalid type: null"},
        {R"({"usagePage":12})", std::nullopt, "missing field `usage`"},
        {R"({"usagePage":12,"usagePage":13,"usage":1})", std::nullopt, "duplicate field `usagePage`"},
        {R"([12])", std::nullopt, "struct HidTrigger with 2 elements"},
    };
    for (const Row& row : rows) {
        auto read = json::from_text<HidTrigger>(row.text);
        if (!row.expected) {
            ASSERT_FALSE(read) << row.text;
            EXPECT_NE(read.error().message().find(row.error), std::string::npos)
                << row.text << ": " << read.error().message();
            continue;
        }
        ASSERT_TRUE(read) << row.text << ": " << read.error().message();
        EXPECT_EQ(*read, *row.expected) << row.text;
        const auto written = json::to_text(*read);
        EXPECT_EQ(json::from_text<HidTrigger>(written).value(), *read) << written;
        EXPECT_EQ(json::from_value<HidTrigger>(json::to_value(*read)).value(), *read) << written;
    }
    auto surplus = json::from_value<HidTrigger>(Tree::parse("[12,205,1]"));
    ASSERT_FALSE(surplus);
    EXPECT_NE(surplus.error().message().find("fewer elements in array"), std::string::npos)
        << surplus.error().message();
}

}  // namespace
}  // namespace orvane::input_linkage
