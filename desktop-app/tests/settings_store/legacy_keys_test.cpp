/*
 * Checks that remove_legacy_agent_bindings takes one key out of the settings file and leaves the
 * others, logs when it did so, stays silent without a file, and logs a warning when the file does
 * not parse.
 */
#include "settings_store/legacy_keys.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/testing/fakes.hpp"
#include "log_capture.hpp"

namespace orvane::settings_store {
namespace {
namespace fs = std::filesystem;

TEST(LegacyKeys, AgentBindingsAreRemovedAndEveryOtherKeyKept) {
    platform::fakes::TempDir temp;
    SettingsStore store(std::make_shared<platform::fakes::FakeAppDirectories>(temp.path()));
    auto file = temp.path() / "config" / "settings.json";
    testing_support::LogCapture logs;

    remove_legacy_agent_bindings(store);  // no file: nothing to say
    EXPECT_TRUE(logs.messages().empty());

    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the removal reads it.
    std::ofstream(file) << R"({"agent_bindings": [1], "locale": "en", "x": {"y": null}})";
    remove_legacy_agent_bindings(store);
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"[Settings] Removed legacy Agent Binding config"});
    EXPECT_FALSE(store.read_setting<nlohmann::json>("agent_bindings"));
    EXPECT_EQ(store.read_setting<std::string>("locale"), "en");
    EXPECT_EQ(store.read_setting<nlohmann::json>("x"), nlohmann::json::parse(R"({"y": null})"));

    std::ofstream(file) << "{";
    remove_legacy_agent_bindings(store);
    auto records = logs.take();
    // The capture still holds the removal message from before, so the new warning is the second
    // record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, log::Level::warn);
    EXPECT_TRUE(records[1].message.starts_with(
        "[Settings] Failed to remove legacy Agent Binding config: Failed to parse config: "));
}

}  // namespace
}  // namespace orvane::settings_store
