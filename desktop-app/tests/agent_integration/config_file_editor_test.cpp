#include "agent_integration/config_file_editor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "file_text.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::agent_integration {
namespace {

namespace fs = std::filesystem;
using platform::fakes::TempDir;

using testing_support::slurp;

TEST(EditJsonFile, WritesOnlyWhenTheEditChangedSomething) {
    TempDir dir;
    const fs::path file = dir.path() / "deep" / "er" / "agent.json";
    int calls = 0;
    auto unchanged = edit_json_file(file, [&](nlohmann::json& value) -> Result<bool> {
        ++calls;
        EXPECT_EQ(value, nlohmann::json::object());
        return false;
    });
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_FALSE(*unchanged);
    EXPECT_FALSE(fs::exists(file));

    auto refused = edit_json_file(file, [](nlohmann::json& value) -> Result<bool> {
        value["x"] = 1;
        return fail("no");
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "no");
    EXPECT_FALSE(fs::exists(file));

    auto written = edit_json_file(file, [](nlohmann::json& value) -> Result<bool> {
        value["b"] = {{"z", true}, {"a", nullptr}};
        value["a"] = 2;
        return true;
    });
    ASSERT_TRUE(written.value());
    EXPECT_EQ(slurp(file), "{\n  \"a\": 2,\n  \"b\": {\n    \"a\": null,\n    \"z\": true\n  }\n}");
    EXPECT_EQ(calls, 1);
}

TEST(EditJsonFile, EditTargetFollowsRelativeAndAbsoluteLinks) {
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    std::ofstream(dir.path() / "a" / "real.json") << "{}";
    fs::create_symlink("a/real.json", dir.path() / "rel.json");
    fs::create_symlink(dir.path() / "rel.json", dir.path() / "abs.json");
    EXPECT_EQ(edit_target(dir.path() / "abs.json"), dir.path() / "a" / "real.json");
    EXPECT_EQ(edit_target(dir.path() / "a" / "real.json"), dir.path() / "a" / "real.json");
    EXPECT_EQ(edit_target(dir.path() / "missing.json"), dir.path() / "missing.json");
}

}  // namespace
}  // namespace orvane::agent_integration
