#include "agent_integration/integration_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json/tree_text.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_keys.hpp"

namespace orvane::agent_integration {
namespace {

namespace fs = std::filesystem;

// "provider:on" for each provider, "provider/surface:on" for each surface, "id:on" for each
// terminal integration, in record order; "off" for a disabled one.
std::string integration_summary(const AgentProviderIntegrationConfig& config) {
    std::string out;
    auto add = [&out](const std::string& name, bool on) {
        out += (out.empty() ? "" : " ") + name + (on ? ":on" : ":off");
    };
    for (const auto& p : config.providers) add(p.provider, p.enabled);
    for (const auto& s : config.surfaces) add(s.provider + "/" + s.surface, s.enabled);
    for (const auto& t : config.terminal_integrations) add(t.integration_id, t.enabled);
    return out;
}

constexpr const char* kAllOff =
    "claude-code:off codex:off claude-code/cli:off claude-code/desktop:off codex/cli:off codex/desktop:off "
    "cmux:off tmux:off iterm2:off wezterm:off";

TEST(AgentIntegrationIds, NormalisersTable) {
    struct Row {
        std::string_view input;
        std::optional<std::string> provider, surface, terminal;
    };
    const Row rows[] = {
        {"claude", "claude-code", std::nullopt, std::nullopt},
        {"  ClaudeCode\t", "claude-code", std::nullopt, std::nullopt},
        {"CLAUDE-CODE", "claude-code", std::nullopt, std::nullopt},
        {"claude code", std::nullopt, std::nullopt, std::nullopt},
        {"Codex", "codex", std::nullopt, std::nullopt},
        {" CLI ", std::nullopt, "cli", std::nullopt},
        {"Desktop", std::nullopt, "desktop", std::nullopt},
        {"iTerm2", std::nullopt, std::nullopt, "iterm2"},
        {"\u3000WezTerm\u3000", std::nullopt, std::nullopt, "wezterm"},  // Unicode white space trimmed
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"screen", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(normalize_coding_agent_provider_id(row.input), row.provider) << row.input;
        EXPECT_EQ(normalize_agent_surface_kind(row.input), row.surface) << row.input;
        EXPECT_EQ(normalize_terminal_integration_id(row.input), row.terminal) << row.input;
    }
}

TEST(AgentIntegrationSettings, StoredRecordsNormaliseAgainstTheCatalogue) {
    struct Row {
        const char* name;
        const char* stored;
        const char* expected;
    };
    const Row rows[] = {
        {"nothing but an empty provider list", R"({"providers":[]})", kAllOff},
        {"a provider from before surfaces keeps its command-line surface on",
         R"({"providers":[{"provider":"Claude","displayName":"x","enabled":true,"description":"y"}]})",
         "claude-code:on codex:off claude-code/cli:on claude-code/desktop:off codex/cli:off codex/desktop:off "
         "cmux:off tmux:off iterm2:off wezterm:off"},
        {"the surfaces decide the providers",
         R"({"providers":[{"provider":"claude-code","displayName":"","enabled":true,"description":""},
                          {"provider":"codex","displayName":"","enabled":false,"description":""}],
             "surfaces":[{"provider":"CODEX","surface":"Desktop","displayName":"","enabled":true,"description":""}]})",
         "claude-code:off codex:on codex/desktop:on claude-code/cli:off claude-code/desktop:off codex/cli:off "
         "cmux:off tmux:off iterm2:off wezterm:off"},
        {"unknown ids go; stored entries keep their place, missing ones follow",
         R"({"providers":[{"provider":"gemini","displayName":"","enabled":true,"description":""},
                          {"provider":"codex","displayName":"","enabled":true,"description":""}],
             "surfaces":[{"provider":"codex","surface":"web","displayName":"","enabled":true,"description":""},
                         {"provider":"codex","surface":"cli","displayName":"","enabled":true,"description":""}],
             "terminalIntegrations":[{"integrationId":"screen","displayName":"","enabled":true,"description":""},
                                     {"integrationId":"TMUX","displayName":"","enabled":true,"description":""}]})",
         "codex:on claude-code:off codex/cli:on claude-code/cli:off claude-code/desktop:off codex/desktop:off "
         "tmux:on cmux:off iterm2:off wezterm:off"},
    };
    for (const auto& row : rows) {
        auto stored = read_agent_provider_integration_config(row.stored);
        ASSERT_TRUE(stored) << row.name << ": " << stored.error().message();
        EXPECT_EQ(integration_summary(normalize_agent_provider_integration_config(*stored)), row.expected) << row.name;
    }
}

class AgentIntegrationSettingsFile : public ::testing::Test {
protected:
    fs::path settings_file() const { return dir.path() / "config" / "settings.json"; }
    void write_file(const std::string& text) {
        fs::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << text;
    }
    platform::fakes::TempDir dir;
    settings_store::SettingsStore settings{std::make_shared<platform::fakes::FakeAppDirectories>(dir.path())};
};

TEST_F(AgentIntegrationSettingsFile, NothingUsableStoredMeansTheCatalogueAllOff) {
    for (const char* content :
         {"", "not json", R"({"theme":"dark"})", R"({"agent_provider_integration_config":{"surfaces":[]}})"}) {
        if (*content) write_file(content);
        const auto config = load_agent_provider_integration_config(settings);
        EXPECT_EQ(integration_summary(config), kAllOff) << content;
        EXPECT_EQ(config.providers[0].display_name, "Claude Code");
        EXPECT_EQ(config.terminal_integrations[2].display_name, "iTerm2");
        EXPECT_FALSE(is_agent_provider_enabled(settings, "claude-code")) << content;
        EXPECT_FALSE(is_agent_surface_integration_enabled(settings, "codex", "cli")) << content;
        EXPECT_FALSE(is_terminal_integration_enabled(settings, "tmux")) << content;
    }
}

TEST_F(AgentIntegrationSettingsFile, ASavedChoiceIsNormalisedKeepsOtherSettingsAndAnotherProcessReadsIt) {
    write_file(R"({"theme":"light"})");
    auto config = default_agent_provider_integration_config();
    config.surfaces[0].enabled = true;  // claude-code/cli
    config.surfaces[0].description = "edited by a page";
    config.terminal_integrations[1].enabled = true;  // tmux
    config.providers.push_back({"gemini", "Gemini", true, ""});
    ASSERT_TRUE(save_agent_provider_integration_config(settings, config));

    // The file as another reader sees it: the catalogue's texts are back, the unknown one is gone,
    // the provider follows its surface, the other setting stayed.
    auto spawner = platform::make_process_spawner();
    auto python = spawner->run(
        {.program = "/usr/bin/python3",
         .args = {"-c",
                  "import json,sys; s=json.load(open(sys.argv[1])); c=s['agent_provider_integration_config'];"
                  "print(s['theme'], [p['provider']+str(p['enabled']) for p in c['providers']],"
                  " c['surfaces'][0]['description'])",
                  settings_file().string()}});
    ASSERT_TRUE(python && python->succeeded()) << (python ? python->stderr_text : python.error().message());
    EXPECT_EQ(python->stdout_text,
              "light ['claude-codeTrue', 'codexFalse'] Standalone Claude Code command-line integration.\n");

    auto reader = spawner->run({.program = INTEGRATION_SETTINGS_READER, .args = {dir.path().string()}});
    ASSERT_TRUE(reader && reader->succeeded()) << (reader ? reader->stderr_text : reader.error().message());
    const auto newline = reader->stdout_text.find('\n');
    auto seen = read_agent_provider_integration_config(reader->stdout_text.substr(0, newline));
    ASSERT_TRUE(seen) << reader->stdout_text;
    EXPECT_EQ(integration_summary(*seen), integration_summary(load_agent_provider_integration_config(settings)));
    EXPECT_EQ(reader->stdout_text.substr(newline + 1), "1 1 0 1\n");
}

}  // namespace
}  // namespace orvane::agent_integration
