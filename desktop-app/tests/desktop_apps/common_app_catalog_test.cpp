#include "desktop_apps/common_app_catalog.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "orvane_desktop/identity.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::desktop_apps {
namespace {

namespace fs = std::filesystem;

struct CatalogTempDir {
    fs::path path;
    CatalogTempDir() {
        std::random_device random;
        path = fs::temp_directory_path() / ("orvane-app-catalog-" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~CatalogTempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_catalog_program(const fs::path& file, fs::perms perms) {
    std::ofstream(file) << "#!/bin/sh\nexit 0\n";
    fs::permissions(file, perms);
}

class FakePresence final : public ProgramPresence {
public:
    std::optional<std::string> path;
    std::vector<std::string> running;
    std::optional<std::string> path_variable() const override { return path; }
    bool process_running(std::string_view exe_key) const override {
        for (const auto& name : running)
            if (desktop::windows_exe_name_key(name) == exe_key) return true;
        return false;
    }
};

TEST(CommonAppCatalog, EmbeddedCatalogHoldsTheEighteenPresetsInOrder) {
    const auto text = common_app_catalog_text();
    EXPECT_NE(text.find("\r\n"), std::string_view::npos);
    auto presets = parse_common_app_catalog(text);
    ASSERT_TRUE(presets) << presets.error().message();
    std::vector<std::string> ids;
    for (const auto& preset : *presets) ids.push_back(preset.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"wechat", "feishu", "wecom", "qq", "dingtalk", "chrome", "edge", "safari",
                                             "vscode", "cursor", "codex", "figma", "framer", "gmail", "notion",
                                             "claude", "terminal", "iterm2"}));
    const auto& by = *presets;
    EXPECT_EQ(by[1].label, "飞书 / Lark");
    EXPECT_EQ(by[1].windows_exes, (std::vector<std::string>{"Feishu.exe", "Lark.exe"}));
    EXPECT_EQ(by[6].logo_id, "msedge");
    EXPECT_TRUE(by[7].windows_exes.empty());
    EXPECT_EQ(by[10].windows_exes, std::vector<std::string>{"ChatGPT.exe"});
    EXPECT_EQ(by[10].windows_app_user_model_ids, std::vector<std::string>{"OpenAI.Codex_2p2nqsd0c76g0!App"});
    EXPECT_TRUE(by[13].macos_bundle_ids.empty() && by[13].macos_app_names.empty() && by[13].windows_exes.empty());
    EXPECT_EQ(by[14].macos_bundle_ids, std::vector<std::string>{"notion.id"});
    EXPECT_EQ(by[15].logo_id, "claude-code");
    for (const auto& preset : by)
        EXPECT_EQ(preset.windows_app_user_model_ids.empty(), preset.id != "codex") << preset.id;
}

TEST(CommonAppCatalog, ParseRefusesTheFirstProblem) {
    auto row = [](std::string id, std::string label = "L", std::string logo = "l", std::string name = "N") {
        return R"({"id":")" + id + R"(","label":")" + label + R"(","logoId":")" + logo + R"(","displayName":")" + name +
               R"("})";
    };
    struct Case {
        std::string text;
        std::string error;  // empty: parses
    };
    const Case cases[] = {
        {"[" + row("qq") + "," + row("qq") + "]", "Duplicate common app preset id: qq"},
        {"[" + row("qq") + "," + row("QQ") + "]", ""},
        {"[\r\n  " + row("a") + ",\r\n  " + row("b") + "\r\n]\r\n", ""},
        {"[" + row("  ") + "]", "Common app preset id is required"},
        {"[" + row("a", " \\t") + "]", "Common app preset label is required: a"},
        {"[" + row("a", "L", "") + "]", "Common app preset logoId is required: a"},
        {"[" + row("a", "L", "l", "  ") + "]", "Common app preset displayName is required: a"},
        // Within a preset the repeated id is checked before its blank members.
        {"[" + row("a") + "," + row("a", "") + "]", "Duplicate common app preset id: a"},
        {R"([{"id":"a","label":"L","logoId":"l"}])", "Failed to parse common app catalog: missing field `displayName`"},
        {R"([{"id":"a","label":"L","logoId":"l","displayName":"N","windowsExes":"x.exe"}])",
         "Failed to parse common app catalog: "},
        {"[" + row("a") + "] x", "Failed to parse common app catalog: "},
    };
    for (const auto& c : cases) {
        auto parsed = parse_common_app_catalog(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed) << c.text << ": " << parsed.error().message();
            continue;
        }
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_TRUE(parsed.error().message().starts_with(c.error)) << parsed.error().message();
    }
    auto absent_lists = parse_common_app_catalog("[" + row("a") + "]");
    ASSERT_TRUE(absent_lists);
    EXPECT_TRUE(absent_lists->front().windows_app_user_model_ids.empty());
}

TEST(CommonAppCatalog, HolderParsesOnceAndKeepsAnEmptyListAfterAFailure) {
    testing_support::LogCapture logs;
    int parses = 0;
    CommonAppCatalog catalog(
        [&parses]() -> Result<std::vector<CommonDesktopAppPreset>> {
            ++parses;
            return fail("Duplicate common app preset id: qq");
        },
        std::make_shared<FakePresence>());
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back([&catalog] { EXPECT_TRUE(catalog.presets().empty()); });
    for (auto& reader : readers) reader.join();
    EXPECT_TRUE(catalog.presets().empty());
    EXPECT_EQ(parses, 1);
    int errors = 0;
    for (const auto& record : logs.all())
        if (record.message == "[Keyflow] failed to parse common app catalog: Duplicate common app preset id: qq")
            ++errors;
    EXPECT_EQ(errors, 1);
}

TEST(CommonAppCatalog, APresetIsAvailableByAProgramOnThePath) {
    CatalogTempDir dir;
    write_catalog_program(dir.path / "code", fs::perms::owner_all);
    write_catalog_program(dir.path / "figma", fs::perms::owner_read | fs::perms::owner_write);  // not executable
    write_catalog_program(dir.path / "claude", fs::perms::owner_all);  // Claude Code's command line
    FakePresence presence;
    presence.path = "/nonexistent-dir::" + dir.path.string();
    presence.running = {"claude"};
    struct Case {
        std::vector<std::string> exes;
        bool available;
    };
    const Case cases[] = {
        {{"Code.exe"}, true},            // by its comparable name
        {{"  CODE.EXE  "}, true},        // trimmed, any case
        {{"Cursor.exe", "code"}, true},  // any of them
        {{"Figma.exe"}, false},          // there, but not executable
        {{"Claude.exe"}, false},         // "claude" here, on the PATH and running, is Claude Code
        {{"C:/Apps/Code.exe"}, false},   // only bare names are looked up on the PATH
        {{}, false},                     // no executables: never available
    };
    for (const auto& c : cases)
        EXPECT_EQ(preset_is_available(c.exes, presence), c.available) << (c.exes.empty() ? "" : c.exes.front());
    presence.path.reset();
    EXPECT_FALSE(preset_is_available({"Code.exe"}, presence));
}

TEST(CommonAppCatalog, APresetIsAvailableByARunningProcess) {
    // A real process whose executable is named like the Figma preset's program.
    CatalogTempDir dir;
    fs::copy_file("/bin/sleep", dir.path / "Figma");
    auto spawner = platform::make_process_spawner();
    auto child = spawner->start({.program = (dir.path / "Figma").string(), .args = {"30"}});
    ASSERT_TRUE(child) << child.error().message();
    const auto presence = system_program_presence();
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        seen = preset_is_available({"Figma.exe"}, *presence);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    EXPECT_FALSE(preset_is_available({"orvane-no-such-program.exe"}, *presence));
    (*child)->kill();
    (*child)->wait_for(std::chrono::seconds(5));
}

// The system presence keeps its PATH answers for a while, but a program put on the PATH is found
// once they are old, and another PATH is looked through at once.
TEST(CommonAppCatalog, TheSystemPresenceKeepsPathAnswersOnlyForItsPath) {
    CatalogTempDir first, second;
    const auto saved = platform::env_var("PATH");
    ::setenv("PATH", first.path.c_str(), 1);
    const auto presence = system_program_presence();
    EXPECT_FALSE(preset_is_available({"OrvaneKeptProbe.exe"}, *presence));
    write_catalog_program(first.path / "orvanekeptprobe", fs::perms::owner_all);
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        seen = preset_is_available({"OrvaneKeptProbe.exe"}, *presence);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    ::setenv("PATH", second.path.c_str(), 1);
    EXPECT_FALSE(preset_is_available({"OrvaneKeptProbe.exe"}, *presence));
    if (saved)
        ::setenv("PATH", saved->c_str(), 1);
    else
        ::unsetenv("PATH");
}

TEST(CommonAppCatalog, TheCatalogAsksItsPresenceForTheExecutables) {
    auto presence = std::make_shared<FakePresence>();
    presence->running = {"bash", "wechat"};
    CommonAppCatalog catalog([] { return parse_common_app_catalog(common_app_catalog_text()); }, presence);
    ASSERT_EQ(catalog.presets().size(), 18u);
    EXPECT_TRUE(catalog.common_app_exe_available(catalog.presets()[0].windows_exes));   // WeChat.exe
    EXPECT_FALSE(catalog.common_app_exe_available(catalog.presets()[3].windows_exes));  // QQ.exe
}

}  // namespace
}  // namespace orvane::desktop_apps
