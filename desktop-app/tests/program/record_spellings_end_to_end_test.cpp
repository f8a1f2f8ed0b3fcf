// Records a page, a script or an older file may spell the other way (snake-case keys, a record as
// an array of its values, a tag after the fields it names) reach the running program and are taken
// as if spelt the owner's way; what the program then writes to settings.json and the secret store is
// the owner's form, and no key or token is in settings.json. Two ways in: the local API of a real
// `orvane --headless` over loopback (the pet's configuration, an inbox item's payload), and the
// dispatcher of the assembled program through a real command bridge (the chat-model configuration,
// a sign-in body against a real Better Auth server).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "../local_api/loopback_client.hpp"
#include "../orvane_account/auth_server.hpp"
#include "app_core/app_identity.hpp"
#include "app_core/async_runtime.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "bridge_fixture.hpp"
#include "headless_program.hpp"
#include "platform/directories.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "program/program.hpp"

namespace orvane::app {
namespace {

using surfaces::Json;

// The settings file of a home laid out by `headless_home_environment` (or the same variables).
std::filesystem::path spellings_settings_file(const std::filesystem::path& home) {
    return home / "config" / std::string(kAppIdentifier) / "settings.json";
}

// The "json" member of a local API answer, once it answered 200.
nlohmann::json spellings_answer(const local_api::testing::LoopbackAnswer& answer) {
    EXPECT_EQ(answer.status, 200u) << answer.body;
    if (answer.status != 200u) return nullptr;
    return nlohmann::json::parse(answer.body).at("json");
}

TEST(RecordSpellingsEndToEnd, TheLocalApiTakesTheOtherSpellingsOfThePetConfigurationAndAnInboxPayload) {
    platform::fakes::TempDir home;
    auto child =
        testing_headless::start_headless(home.path(), testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    const auto port = testing_headless::local_api_port_in(testing_headless::log_of(home.path()));
    ASSERT_TRUE(port) << testing_headless::log_of(home.path());
    local_api::testing::LoopbackClient client(*port);
    ASSERT_TRUE(client.connected());

    // The pet's configuration with snake-case keys, the position and a menu entry as arrays of
    // their values and the edge in its one-key object form.
    const auto set_pet = client.call(
        "POST", "/rpc/pet/setConfig",
        R"({"json":{"enabled":false,"position":"bottom_right","display_mode":"manual_position",)"
        R"("manual_position":[40,60],"circle_menu_items":[["voice","Voice","mic"]],"anchor_edge":{"left":null},)"
        R"("anchor_offset":0.25},"meta":[]})");
    const nlohmann::json set_answer = spellings_answer(set_pet);
    const nlohmann::json read_back = spellings_answer(client.call("POST", "/rpc/pet/getConfig", ""));
    ASSERT_TRUE(read_back.is_object()) << read_back.dump();
    EXPECT_EQ(read_back, set_answer);
    EXPECT_EQ(read_back.at("displayMode"), "manual_position");
    EXPECT_EQ(read_back.at("manualPosition"), (nlohmann::json{{"x", 40}, {"y", 60}}));
    EXPECT_EQ(read_back.at("circleMenuItems"),
              nlohmann::json::parse(R"([{"id":"voice","label":"Voice","icon":"mic"}])"));
    EXPECT_EQ(read_back.at("anchorEdge"), "left");
    EXPECT_EQ(read_back.at("anchorOffset"), 0.25);

    // An inbox task whose lines are arrays and whose tag comes last, and a draft whose note comes
    // before its tag.
    const nlohmann::json task = spellings_answer(
        client.call("POST", "/rpc/voiceInbox/saveItem",
                    R"({"json":{"type":"task","title":"Errands","content":"errands",)"
                    R"("payload":{"items":[["Buy milk",true],{"text":"Call the bank"}],"kind":"task"}},"meta":[]})"));
    const nlohmann::json task_payload = nlohmann::json::parse(
        R"({"kind":"task","items":[{"text":"Buy milk","completed":true},{"text":"Call the bank","completed":false}]})");
    EXPECT_EQ(task.value("payload", nlohmann::json()), task_payload) << task.dump();
    const nlohmann::json draft =
        spellings_answer(client.call("POST", "/rpc/voiceInbox/saveItem",
                                     R"({"json":{"type":"draft","title":"Reply","content":"draft",)"
                                     R"("payload":{"markdown":"# Reply\nThanks","kind":"markdown"}},"meta":[]})"));
    const nlohmann::json draft_payload = {{"kind", "markdown"}, {"markdown", "# Reply\nThanks"}};
    EXPECT_EQ(draft.value("payload", nlohmann::json()), draft_payload) << draft.dump();
    // What neither spelling allows is still the caller's mistake, and nothing is stored.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const struct {
        std::string payload;
        std::string_view refusal;
    } refused[] = {
        {R"({"kind":"markdown","markdown":"x","items":[]})", "unknown field `items`"},
        {R"({"items":[{"text":"a","done":true}],"kind":"task"})", "unknown field `done`"},
        {R"({"kind":"memo"})", "unknown variant `memo`"},
        {R"({"kind":"task","items":)" + deep + "}", "recursion limit exceeded"},
    };
    for (const auto& row : refused) {
        const auto answer = client.call(
            "POST", "/rpc/voiceInbox/saveItem",
            R"({"json":{"type":"task","title":"No","content":"no","payload":)" + row.payload + R"(},"meta":[]})");
        EXPECT_EQ(answer.status, 400u) << row.payload << ": " << answer.body;
        EXPECT_NE(answer.body.find(row.refusal), std::string::npos) << answer.body;
    }
    const nlohmann::json listed = spellings_answer(client.call("POST", "/rpc/voiceInbox/listItems", ""));
    ASSERT_TRUE(listed.is_array()) << listed.dump();
    std::map<std::string, nlohmann::json> listed_payloads;
    for (const auto& item : listed) listed_payloads[item.at("title")] = item.value("payload", nlohmann::json());
    EXPECT_EQ(listed_payloads["Errands"], task_payload);
    EXPECT_EQ(listed_payloads["Reply"], draft_payload);
    testing_headless::stop_headless(*child);

    // The file holds the owner's spelling only: camel-case keys, records as objects.
    const std::string text = testing_support::read_file_bytes(spellings_settings_file(home.path()));
    const nlohmann::json settings = nlohmann::json::parse(text);
    const nlohmann::json& pet = settings.at("pet_floating_config");
    EXPECT_EQ(pet.at("manualPosition"), (nlohmann::json{{"x", 40}, {"y", 60}})) << pet.dump();
    EXPECT_EQ(pet.at("circleMenuItems"), read_back.at("circleMenuItems"));
    EXPECT_EQ(pet.at("anchorEdge"), "left");
    for (const char* other : {"manual_position", "circle_menu_items", "anchor_edge", "anchor_offset", "display_mode"})
        EXPECT_FALSE(pet.contains(other)) << other << " in " << pet.dump();
    EXPECT_EQ(text.find(R"(["Buy milk")"), std::string::npos) << text;
    // Every task line an object; the settings file writes every object's keys in byte order.
    std::vector<nlohmann::json> stored_payloads;
    for (const auto& item : settings.at("voice_inbox_items")) stored_payloads.push_back(item.at("payload"));
    EXPECT_EQ(stored_payloads, (std::vector<nlohmann::json>{draft_payload, task_payload})) << "the newest item first";
}

// A settings file an older build wrote in the other spelling is read at start, and the next write
// puts the owner's spelling in its place.
TEST(RecordSpellingsEndToEnd, AnOlderSettingsFileInTheOtherSpellingIsReadAtStartAndRewrittenInTheOwners) {
    platform::fakes::TempDir home;
    std::filesystem::create_directories(spellings_settings_file(home.path()).parent_path());
    {
        std::ofstream file(spellings_settings_file(home.path()));
        file << R"({"pet_floating_config":{"enabled":true,"position":"top_left","display_mode":"manual_position",)"
                R"("manual_position":[5,6],)"
                R"("circle_menu_items":[["voice","Voice","mic"]],"anchor_edge":"top","anchor_offset":0.5},)"
                R"("voice_inbox_items":[{"id":"older-1","type":"task","title":"Older","content":"older",)"
                R"("payload":{"items":[["Water the plants",false]],"kind":"task"},"transcript":"","status":"new",)"
                R"("createdAt":"2026-01-02T03:04:05+00:00","updatedAt":"2026-01-02T03:04:05+00:00"}]})";
    }
    auto child =
        testing_headless::start_headless(home.path(), testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    const auto port = testing_headless::local_api_port_in(testing_headless::log_of(home.path()));
    ASSERT_TRUE(port) << testing_headless::log_of(home.path());
    local_api::testing::LoopbackClient client(*port);

    const nlohmann::json pet = spellings_answer(client.call("POST", "/rpc/pet/getConfig", ""));
    ASSERT_TRUE(pet.is_object()) << pet.dump();
    EXPECT_EQ(pet.at("position"), "top_left");
    EXPECT_EQ(pet.at("manualPosition"), (nlohmann::json{{"x", 5}, {"y", 6}})) << pet.dump();
    EXPECT_EQ(pet.at("circleMenuItems"), nlohmann::json::parse(R"([{"id":"voice","label":"Voice","icon":"mic"}])"));
    EXPECT_EQ(pet.at("anchorEdge"), "top");
    const nlohmann::json listed = spellings_answer(client.call("POST", "/rpc/voiceInbox/listItems", ""));
    ASSERT_TRUE(listed.is_array() && listed.size() == 1u) << listed.dump();
    const nlohmann::json older_payload =
        nlohmann::json::parse(R"({"kind":"task","items":[{"text":"Water the plants","completed":false}]})");
    EXPECT_EQ(listed[0].value("payload", nlohmann::json()), older_payload) << listed.dump();

    // The next writes of both records.
    nlohmann::json changed = pet;
    changed["position"] = "bottom_left";
    spellings_answer(client.call("POST", "/rpc/pet/setConfig",
                                 nlohmann::json{{"json", changed}, {"meta", nlohmann::json::array()}}.dump()));
    spellings_answer(client.call("POST", "/rpc/voiceInbox/saveItem",
                                 R"({"json":{"type":"note","title":"Newer","content":"newer"},"meta":[]})"));
    testing_headless::stop_headless(*child);

    const std::string text = testing_support::read_file_bytes(spellings_settings_file(home.path()));
    const nlohmann::json settings = nlohmann::json::parse(text);
    EXPECT_EQ(settings.at("pet_floating_config").at("position"), "bottom_left");
    EXPECT_EQ(settings.at("pet_floating_config").at("manualPosition"), (nlohmann::json{{"x", 5}, {"y", 6}}));
    for (const char* other : {"manual_position", "circle_menu_items", "anchor_edge", "anchor_offset"})
        EXPECT_FALSE(settings.at("pet_floating_config").contains(other)) << other << " in " << text;
    bool older_found = false;
    for (const auto& item : settings.at("voice_inbox_items"))
        if (item.at("id") == "older-1") {
            older_found = true;
            EXPECT_EQ(item.at("payload"), older_payload) << item.dump();
        }
    EXPECT_TRUE(older_found) << text;
    EXPECT_EQ(text.find(R"(["Water the plants")"), std::string::npos) << text;
}

// The sign-in body as an array of its two values, and the chat-model configuration with a fixed
// provider's snake-case block and with a profile as an array: each taken, each read back, and the
// key and the session only in the secret store.
TEST(RecordSpellingsEndToEnd, TheDispatcherTakesTheOtherSpellingsOfTheChatConfigurationAndTheSignInBody) {
    orvane_account::testing::FakeAuthServer server(orvane_account::testing::AuthPeer::better_auth,
                                                   orvane_account::testing::AuthTransport::loopback_http);
    testing_support::LogCapture log;
    platform::fakes::TempDir home;
    for (const auto& [name, value] : testing_headless::headless_home_environment(home.path()))
        ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("ORVANE_AUTH_BASE_URL", server.base().c_str(), 1);

    auto secrets = std::make_shared<platform::fakes::MemorySecretStore>();
    // The program is left running to the end of the test binary, as the program itself is.
    auto* registry = new StateRegistry;
    auto* program = assemble_program({
                                         .runtime = bounded_async_runtime(),
                                         .registry = *registry,
                                         .main_thread = make_serial_thread_poster("orvane-spellings-test"),
                                         .settings = std::make_shared<settings_store::SettingsStore>(
                                             platform::make_app_directories(std::string(kAppIdentifier))),
                                         .secrets = secrets,
                                         .directories = platform::make_app_directories(std::string(kAppIdentifier)),
                                     })
                        .release();
    auto* page = new commands::testing::BridgeFixture;
    program->pages.bind(page->bridge);
    program->page_commands.install(page->bridge);
    const auto call = [&](const std::string& command, Json args) {
        return page->call_until_answered(command, std::move(args));
    };

    // The older per-provider block, snake case, beside an empty profile list.
    const Json block = call(
        "set_llm_config",
        {{"config",
          {{"activeProviderId", "deepseek"},
           {"providers", Json::array()},
           {"deepseek",
            {{"enabled", true}, {"api_key", "sk-block-secret-1"}, {"base_url", ""}, {"model", ""}, {"proxy", " "}}}}}});
    ASSERT_EQ(block.value("ok", false), true) << block.dump();
    const auto profile_named = [](const Json& config, const std::string& id) {
        for (const auto& p : config.at("providers"))
            if (p.at("id") == id) return p;
        return Json();
    };
    Json config = call("get_llm_config", Json::object()).at("value");
    EXPECT_EQ(config.at("activeProviderId"), "deepseek") << config.dump();
    EXPECT_EQ(profile_named(config, "deepseek").at("enabled"), true) << config.dump();
    EXPECT_NE(profile_named(config, "deepseek").at("apiKey"), "") << "a stored key is shown masked";
    EXPECT_NE(profile_named(config, "deepseek").at("apiKey"), "sk-block-secret-1");
    EXPECT_EQ(secrets->secrets()["llm-profile:deepseek"], "sk-block-secret-1");

    // Here the owner holds where the two spellings differ: without its profile list a configuration
    // would put the defaults over the user's profiles, so it is refused and nothing changes.
    const Json blocks_only = call("set_llm_config", {{"config",
                                                      {{"openai",
                                                        {{"enabled", true},
                                                         {"api_key", "sk-refused-secret-3"},
                                                         {"base_url", ""},
                                                         {"model", ""},
                                                         {"proxy", ""}}}}}});
    EXPECT_EQ(blocks_only.value("ok", true), false) << blocks_only.dump();
    EXPECT_NE(blocks_only.dump().find("missing field `providers`"), std::string::npos) << blocks_only.dump();
    EXPECT_EQ(call("get_llm_config", Json::object()).at("value"), config);
    EXPECT_FALSE(secrets->secrets().contains("llm-profile:openai"));

    // A configuration, and its profile, as arrays of their values.
    const Json arrays =
        call("set_llm_config",
             {{"config", Json::parse(R"(["openai", [["openai", "openai", true, "sk-array-secret-2", "", "", ""]]])")}});
    ASSERT_EQ(arrays.value("ok", false), true) << arrays.dump();
    config = call("get_llm_config", Json::object()).at("value");
    EXPECT_EQ(config.at("activeProviderId"), "openai") << config.dump();
    EXPECT_EQ(profile_named(config, "openai").at("enabled"), true) << config.dump();
    EXPECT_EQ(secrets->secrets()["llm-profile:openai"], "sk-array-secret-2");

    // The sign-in body as an array of its two values.
    const Json signed_in =
        call("sign_in_orvane_account", {{"request", Json::array({"peer@example.com", "correct horse battery"})}});
    ASSERT_EQ(signed_in.value("ok", false), true) << signed_in.dump();
    EXPECT_EQ(signed_in.at("value").at("authenticated"), true);
    EXPECT_EQ(signed_in.at("value").at("user").at("email"), "peer@example.com");
    EXPECT_EQ(call("get_orvane_account_state", Json::object()).at("value"), signed_in.at("value"));
    std::optional<Json> credential;
    for (const auto& [key, value] : secrets->secrets()) {
        auto parsed = Json::parse(value, nullptr, false);
        if (parsed.is_object() && parsed.contains("accessToken")) credential = parsed;
    }
    ASSERT_TRUE(credential) << "the session is kept in the secret store";
    EXPECT_EQ(credential->at("user").at("email"), "peer@example.com") << credential->dump();
    const std::string token = credential->at("accessToken");
    ASSERT_FALSE(token.empty());

    // settings.json: the profiles in the owner's form, no per-provider block, no key, no token.
    const std::string text = testing_support::read_file_bytes(spellings_settings_file(home.path()));
    const nlohmann::json stored = nlohmann::json::parse(text).at("llm_config");
    EXPECT_EQ(stored.at("activeProviderId"), "openai") << stored.dump();
    EXPECT_TRUE(stored.at("providers").is_array());
    for (const char* block_key : {"openai", "deepseek", "ollama"}) EXPECT_FALSE(stored.contains(block_key));
    for (const auto& p : stored.at("providers")) EXPECT_EQ(p.at("apiKey"), "") << p.dump();
    for (std::string_view secret :
         {std::string_view("sk-block-secret-1"), std::string_view("sk-array-secret-2"),
          std::string_view("sk-refused-secret-3"), std::string_view("correct horse battery"), std::string_view(token)})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in settings.json";
    EXPECT_EQ(text.find("api_key"), std::string::npos) << text;
    for (const auto& message : testing_support::LogCapture::messages())
        for (std::string_view secret : {std::string_view("sk-block-secret-1"), std::string_view("sk-array-secret-2"),
                                        std::string_view("sk-refused-secret-3"),
                                        std::string_view("correct horse battery"), std::string_view(token)})
            EXPECT_EQ(message.find(secret), std::string::npos) << message;

    ::unsetenv("ORVANE_AUTH_BASE_URL");
}

}  // namespace
}  // namespace orvane::app
