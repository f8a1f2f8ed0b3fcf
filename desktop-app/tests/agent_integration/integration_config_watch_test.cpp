#include "agent_integration/integration_config_watch.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent_integration/integration_settings.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::agent_integration {
namespace {

namespace fs = std::filesystem;

bool codex_on(const AgentProviderIntegrationConfig& config) {
    for (const auto& entry : config.providers)
        if (entry.provider == "codex") return entry.enabled;
    return false;
}

// Runs a Python statement with the settings folder as `d` (another process changing the folder).
void run_python(const fs::path& folder, const std::string& statement) {
    auto ran = platform::make_process_spawner()->run(
        {.program = "/usr/bin/python3", .args = {"-c", "import os,sys; d=sys.argv[1]; " + statement, folder.string()}});
    ASSERT_TRUE(ran && ran->succeeded()) << statement << (ran ? ran->stderr_text : ran.error().message());
}

// After each change the watch answers from memory only when nothing the settings file holds can
// have changed, and a fresh read shows the file as it is.
TEST(IntegrationConfigWatch, AnswersFromMemoryOnlyWhileTheFileIsUnchanged) {
    // The settings file with Codex switched on, as another process would write it.
    const std::string codex_on_json = [] {
        auto config = default_agent_provider_integration_config();
        for (auto& surface : config.surfaces)
            if (surface.provider == "codex" && surface.surface == "cli") surface.enabled = true;
        return R"({"agent_provider_integration_config":)" + write_agent_provider_integration_config(config) + "}";
    }();
    struct Row {
        std::string name;
        std::string change;  // Python, run by another process; empty: through this program's store
        bool kept;           // the watch still answers from memory after the change
        bool codex_after;    // Codex's switch as the file then holds it
    };
    const std::vector<Row> rows = {
        {"saved by this program", "", false, true},
        {"rewritten by another process and renamed over",
         "open(d+'/settings.json.tmp','w').write(open(d+'/../codex-on.json').read()); "
         "os.replace(d+'/settings.json.tmp', d+'/settings.json')",
         false, true},
        {"edited in place by another process", "open(d+'/settings.json','w').write(open(d+'/../codex-on.json').read())",
         false, true},
        {"removed by another process", "os.remove(d+'/settings.json')", false, false},
        {"another file of the folder written", "open(d+'/dorvik.db-wal','a').write('x'*4096)", true, false},
        {"its attributes changed", "os.chmod(d+'/settings.json', 0o644)", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        platform::fakes::TempDir dir;
        auto settings = std::make_shared<settings_store::SettingsStore>(
            std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
        ASSERT_TRUE(save_agent_provider_integration_config(*settings, default_agent_provider_integration_config()));
        const fs::path folder = settings->settings_file_path()->parent_path();
        std::ofstream(folder.parent_path() / "codex-on.json") << codex_on_json;
        IntegrationConfigWatch watch(settings);
        EXPECT_EQ(watch.current(), nullptr) << "nothing read yet";
        auto read = watch.load();
        ASSERT_TRUE(read);
        EXPECT_FALSE(codex_on(*read));
        EXPECT_EQ(watch.current(), read) << "unchanged since it was read";

        if (row.change.empty()) {
            auto config = default_agent_provider_integration_config();
            for (auto& surface : config.surfaces)
                if (surface.provider == "codex" && surface.surface == "cli") surface.enabled = true;
            ASSERT_TRUE(save_agent_provider_integration_config(*settings, config));
        } else {
            run_python(folder, row.change);
        }
        const auto after = watch.current();
        EXPECT_EQ(after != nullptr, row.kept);
        if (after) {
            EXPECT_EQ(after, read);
        }
        auto fresh = watch.load();
        EXPECT_EQ(codex_on(*fresh), row.codex_after);
        EXPECT_EQ(codex_on(*fresh), codex_on(load_agent_provider_integration_config(*settings)));
        EXPECT_EQ(watch.current(), fresh) << "watched again after the fresh read";
    }
}

// A change through another name of the file is not seen by a watch on its folder: such a file is
// read anew every time.
TEST(IntegrationConfigWatch, AFileWithAnotherNameIsAlwaysReadAnew) {
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "a link to a file elsewhere" : "a second name elsewhere");
        platform::fakes::TempDir dir;
        auto settings = std::make_shared<settings_store::SettingsStore>(
            std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
        const fs::path file = *settings->settings_file_path();
        const fs::path elsewhere = dir.path() / "elsewhere.json";
        std::ofstream(elsewhere) << "{}";
        if (symbolic) {
            fs::create_symlink(elsewhere, file);
        } else {
            fs::create_hard_link(elsewhere, file);
        }
        IntegrationConfigWatch watch(settings);
        auto read = watch.load();
        EXPECT_FALSE(codex_on(*read));
        EXPECT_EQ(watch.current(), nullptr);
        auto config = default_agent_provider_integration_config();
        for (auto& surface : config.surfaces)
            if (surface.provider == "codex" && surface.surface == "cli") surface.enabled = true;
        std::ofstream(elsewhere) << R"({"agent_provider_integration_config":)"
                                 << write_agent_provider_integration_config(config) << "}";
        EXPECT_EQ(watch.current(), nullptr);
        EXPECT_TRUE(codex_on(*watch.load()));
    }
}

}  // namespace
}  // namespace orvane::agent_integration

namespace orvane::agent_integration {
namespace {

// The record's own answer is the stored settings' answer, for every spelling a caller may use.
TEST(IntegrationConfigWatch, AProviderIsOnInTheRecordExactlyWhenTheSettingsSaySo) {
    platform::fakes::TempDir dir;
    settings_store::SettingsStore settings(std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    auto config = default_agent_provider_integration_config();
    for (auto& surface : config.surfaces)
        if (surface.provider == "claude-code" && surface.surface == "desktop") surface.enabled = true;
    ASSERT_TRUE(save_agent_provider_integration_config(settings, config));
    const auto stored = load_agent_provider_integration_config(settings);
    for (const std::string_view spelling :
         {"claude", "claude-code", "ClaudeCode", " claude ", "codex", "CODEX", "gemini", "", "claude code"}) {
        EXPECT_EQ(is_agent_provider_enabled_in(stored, spelling), is_agent_provider_enabled(settings, spelling))
            << spelling;
    }
    EXPECT_TRUE(is_agent_provider_enabled_in(stored, "claude"));
    EXPECT_FALSE(is_agent_provider_enabled_in(stored, "codex"));
}

}  // namespace
}  // namespace orvane::agent_integration
