// The chat-model commands through a real command bridge, as a page of the program calls them.
#include "llm/llm_commands.hpp"

#include <gtest/gtest.h>

#include "../commands/bridge_fixture.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands/bridge_events.hpp"
#include "base/state_registry.hpp"
#include "surfaces/page_commands.hpp"
#include "program/managed_state.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/manual_main_thread.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "shell/command_bridge.hpp"
#include "shell/page_origin.hpp"

namespace orvane::llm {
namespace {

using surfaces::Json;

using commands::testing::NoOpener;
using commands::testing::NoWindows;
struct Events final : shell::EventSink {
    std::vector<Json> delivered;
    void deliver(std::string_view, const std::string& message) override { delivered.push_back(Json::parse(message)); }
};

TEST(LlmCommands, ChatModelCommandsKeepKeysOutOfTheFileAndMaskedForPages) {
    platform::fakes::TempDir dir;
    auto secrets = std::make_shared<platform::fakes::MemorySecretStore>();
    auto settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    StateRegistry registry;
    app::register_managed_state(registry);
    LlmCommands commands(settings, secrets, registry.get<LlmConfigState>(), registry.get<commands::AppEventChannel>());
    NoWindows windows;
    NoOpener opener;
    Events events;
    platform::fakes::ManualMainThread loop;
    shell::CommandBridge bridge(shell::PermissionTable::builtin(), windows, opener, events, loop);
    registry.get<commands::AppEventChannel>()->bind(std::make_shared<commands::BridgeEventSink>(bridge));
    surfaces::PageCommandDispatcher dispatcher([](std::function<void()> work) { work(); });
    commands.install_page_commands(dispatcher);
    dispatcher.install(bridge);
    commands.load_at_startup();

    auto call = [&bridge, &loop](std::string command, Json args) {
        surfaces::PageCall page_call{"main", std::string(shell::kPageOrigin) + "/index.html", std::move(command),
                                     &args};
        Json reply = Json::parse(bridge.handle(page_call));
        loop.run_pending();
        return reply;
    };
    call("plugin:event|listen", {{"event", "llm-config-changed"}, {"handler", 7}});

    Json config = call("get_llm_config", Json::object())["value"];
    EXPECT_EQ(config["activeProviderId"], "orvane-cloud");
    for (auto& p : config["providers"])
        if (p["id"] == "openai") p["apiKey"] = "sk-page";
    EXPECT_EQ(call("set_llm_config", {{"config", config}}), (Json{{"ok", true}, {"value", nullptr}}));

    EXPECT_EQ(secrets->secrets().at("llm-profile:openai"), "sk-page");
    std::ifstream in(dir.path() / "config" / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("sk-page"), std::string::npos);
    EXPECT_NE(text.str().find("llm_config"), std::string::npos);

    const Json shown = call("get_llm_config", Json::object())["value"];
    for (const auto& p : shown["providers"]) {
        EXPECT_EQ(p["apiKey"], p["id"] == "openai" ? "********" : "") << p["id"];
    }
    ASSERT_EQ(events.delivered.size(), 1u);
    EXPECT_EQ(events.delivered[0]["event"], "llm-config-changed");
    EXPECT_EQ(events.delivered[0]["payload"], shown);

    EXPECT_EQ(call("set_llm_config", {{"config", 5}})["ok"], false);
}

}  // namespace
}  // namespace orvane::llm
