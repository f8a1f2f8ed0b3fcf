/*
 * Drives LlmConfigService over a temporary directory, from the JSON a page sends to what ends up
 * on disk, in the secret store and in the live state. Keys go to the store under "llm-profile:"
 * plus the profile id, the settings file keeps an empty field, and pages get a mask in place of a
 * key. A refused call must leave all of these as they were and send no event. The last two tests
 * talk to a real Secret Service and skip unless ORVANE_TEST_SECRET_BUS names their set-up; the
 * others use a store in memory.
 */
#include "llm/llm_service.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/environment.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/secret_fakes.hpp"

namespace orvane::llm {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture for each test, so no file, key or event carries over. The
// directory is declared first and therefore destroyed last, after the objects that work in it.
class LlmServiceTest : public ::testing::Test {
protected:
    void SetUp() override { make_service(std::make_shared<platform::fakes::MemorySecretStore>()); }

    // Replaces the store, state, settings and service together but keeps the directory and the
    // recorded events. A second call therefore acts like a restart of the program on the same
    // files.
    void make_service(std::shared_ptr<platform::SecretStore> store) {
        secrets = store;
        state = std::make_shared<LlmConfigState>();
        settings = std::make_shared<settings_store::SettingsStore>(
            std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
        service = std::make_unique<LlmConfigService>(
            state, settings, secrets,
            [this](std::string_view event, const json& payload) { events.emplace_back(std::string(event), payload); });
    }

    std::filesystem::path settings_path() const { return dir.path() / "config" / "settings.json"; }
    // A missing file reads as an empty string, so comparing the text before and after a call also
    // notices a file that a refused call has created.
    std::string settings_text() const {
        std::ifstream in(settings_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Writes past the SettingsStore and replaces the whole file. The directory is made first
    // because an ofstream does not create one, and the temporary stream closes at the end of its
    // statement, so the text is on disk before the service reads it.
    void write_settings(const json& value) {
        std::filesystem::create_directories(settings_path().parent_path());
        std::ofstream(settings_path()) << value.dump();
    }

    // The pages' view: the current configuration with `changes` applied to the named profile.
    json page_config(std::string_view id, const json& changes) {
        // Keys arrive here already masked, so a test that changes one profile also sends the mask
        // back for the others that hold a key.
        json config = service->get_llm_config();
        for (auto& p : config["providers"])
            if (p["id"] == id) p.update(changes);
        return json{{"config", config}};
    }
    std::string key_of(const LlmConfig& config, std::string_view id) {
        for (const auto& p : config.providers)
            if (p.id == id) return p.api_key;
        return "<none>";
    }

    platform::fakes::TempDir dir;
    std::shared_ptr<platform::SecretStore> secrets;
    std::shared_ptr<LlmConfigState> state;
    std::shared_ptr<settings_store::SettingsStore> settings;
    std::unique_ptr<LlmConfigService> service;
    std::vector<std::pair<std::string, json>> events;
};

// The cast is unchecked: it holds only while the fixture uses the store that SetUp made, not after
// a test has switched to make_secret_store().
platform::fakes::MemorySecretStore& memory(std::shared_ptr<platform::SecretStore>& s) {
    return static_cast<platform::fakes::MemorySecretStore&>(*s);
}

TEST_F(LlmServiceTest, SavedKeyGoesToTheStoreAndPagesSeeTheMask) {
    ASSERT_TRUE(service->set_llm_config(page_config("openai", {{"apiKey", "sk-live"}, {"enabled", true}})));
    EXPECT_EQ(memory(secrets).secrets().at("llm-profile:openai"), "sk-live");
    EXPECT_EQ(settings_text().find("sk-live"), std::string::npos);
    // The field itself stays in the file, with an empty value.
    EXPECT_NE(settings_text().find("\"apiKey\": \"\""), std::string::npos);
    EXPECT_EQ(key_of(state->get(), "openai"), "sk-live");

    const json shown = service->get_llm_config();
    // Enabling the profile in the saved configuration also made it the active one.
    EXPECT_EQ(shown["activeProviderId"], "openai");
    for (const auto& p : shown["providers"]) {
        EXPECT_EQ(p["apiKey"], p["id"] == "openai" ? "********" : "");
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "llm-config-changed");
    // The event carries the same masked view that pages read, so the key does not travel with it.
    EXPECT_EQ(events[0].second, shown);

    // The same configuration again (mask and all): nothing stored, nothing announced.
    ASSERT_TRUE(service->set_llm_config(json{{"config", shown}}));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(key_of(state->get(), "openai"), "sk-live");
}

// What a page may send as "apiKey" after "openai" holds a key: the outcome for the store.
TEST_F(LlmServiceTest, MaskRules) {
    ASSERT_TRUE(service->set_llm_config(page_config("openai", {{"apiKey", "sk-old"}})));
    // The rows run in order on one service, and each expected key builds on the rows before it:
    // "sk-old" survives until "new value replaces" stores "sk-new", which the last row deletes.
    // The mask means "keep what is stored" and is accepted only under the exact id of a profile
    // that holds a key; "OpenAI" in place of "openai" is refused.
    const struct {
        const char* name;
        json providers;  // the profiles sent (merged into the page's current view)
        bool accepted;
        std::string openai_key;  // in the store afterwards ("" = none)
    } rows[] = {
        {"mask keeps the key", json::array({json{{"id", "openai"}, {"apiKey", "********"}, {"model", "gpt-5.4"}}}),
         true, "sk-old"},
        {"mask of a profile without a key", json::array({json{{"id", "deepseek"}, {"apiKey", "********"}}}), false,
         "sk-old"},
        {"mask carried by a merged profile",
         json::array({json{{"id", "openai"}, {"apiKey", "********"}}, json{{"id", "OpenAI"}, {"apiKey", "x"}}}), false,
         "sk-old"},
        {"mask under another spelling of the id", json::array({json{{"id", "OpenAI"}, {"apiKey", "********"}}}), false,
         "sk-old"},
        {"new value replaces", json::array({json{{"id", "openai"}, {"apiKey", "sk-new"}}}), true, "sk-new"},
        {"empty deletes", json::array({json{{"id", "openai"}, {"apiKey", ""}}}), true, ""},
    };
    for (const auto& row : rows) {
        // Taken anew for each row, because an accepted row may rewrite the file.
        const std::string file_before = settings_text();
        auto result = service->set_llm_config(json{{"config", json{{"providers", row.providers}}}});
        EXPECT_EQ(result.has_value(), row.accepted) << row.name;
        if (!row.accepted) {
            EXPECT_EQ(settings_text(), file_before) << row.name;
        }
        const auto held = memory(secrets).secrets();
        const auto it = held.find("llm-profile:openai");
        EXPECT_EQ(it == held.end() ? "" : it->second, row.openai_key) << row.name;
        // Checks the whole store after accepted and refused rows alike: a mask saved as a key
        // would replace the real one for good.
        for (const auto& [key, value] : held) {
            EXPECT_NE(value, "********") << row.name;
        }
    }
}

// A call that names no profiles would put the defaults over the user's own: it is refused.
TEST_F(LlmServiceTest, AnArgumentWithoutItsProfilesIsRefusedAndChangesNothing) {
    // Gives the user something to lose, so that defaults written over it would show in the file or
    // the store.
    ASSERT_TRUE(service->set_llm_config(page_config("openai", {{"apiKey", "sk-kept"}, {"enabled", true}})));
    const std::string before = settings_text();
    const struct {
        json config;
        const char* text;
    } refusals[] = {
        {json::object(), "invalid args `config` for command `set_llm_config`: missing field `providers`"},
        {json::array(),
         "invalid args `config` for command `set_llm_config`: invalid length 1, expected struct "
         "LlmConfigWire with 5 elements"},
    };
    for (const auto& refusal : refusals) {
        auto result = service->set_llm_config(json{{"config", refusal.config}});
        ASSERT_FALSE(result) << refusal.config.dump();
        EXPECT_EQ(result.error().message(), refusal.text);
        // File and store are both compared, since a change to just one would part a profile from
        // its key.
        EXPECT_EQ(settings_text(), before);
        EXPECT_EQ(memory(secrets).secrets().at("llm-profile:openai"), "sk-kept");
    }
}

TEST_F(LlmServiceTest, RemovedProfileTakesItsKeyWith) {
    ASSERT_TRUE(service->set_llm_config(
        json{{"config", json{{"providers", json::array({json{{"id", "kimi"}, {"apiKey", "sk-kimi"}}})}}}}));
    EXPECT_EQ(memory(secrets).secrets().count("llm-profile:kimi"), 1u);
    // An empty list is a valid request, unlike the missing field refused in the test above, and it
    // removes the profile together with its key.
    ASSERT_TRUE(service->set_llm_config(json{{"config", json{{"providers", json::array()}}}}));
    EXPECT_EQ(memory(secrets).secrets().count("llm-profile:kimi"), 0u);
}

TEST_F(LlmServiceTest, WithoutAStoreSavingFailsAndTheFileStays) {
    // An unrelated setting gives the file content that the failed save must keep.
    write_settings(json{{"theme", "light"}});
    const std::string before = settings_text();
    memory(secrets).set_available(false);
    auto result = service->set_llm_config(page_config("openai", {{"apiKey", "sk-nowhere"}}));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("secret store not available: ")) << result.error().message();
    // The message goes back to the caller, so it must not quote the key.
    EXPECT_EQ(result.error().message().find("sk-nowhere"), std::string::npos);
    EXPECT_EQ(settings_text(), before);
    // The live state is checked too: a key that could not be stored must not stay in use until the
    // next start.
    EXPECT_EQ(key_of(state->get(), "openai"), "");
    EXPECT_TRUE(events.empty());
}

TEST_F(LlmServiceTest, LegacyPlaintextKeyMovesIntoTheStoreAtTheNextStore) {
    // A file with its key in plain text and no active provider.
    write_settings(
        json{{"llm_config", json{{"activeProviderId", ""},
                                 {"providers", json::array({json{{"id", "deepseek"}, {"apiKey", "sk-old"}}})}}}});
    service->load_at_startup();
    // The key from the file is usable at once, before it has been moved to the store.
    EXPECT_EQ(key_of(state->get(), "deepseek"), "sk-old");
    EXPECT_EQ(state->get().active_provider_id, "orvane-cloud");
    EXPECT_NE(settings_text().find("sk-old"), std::string::npos);  // start-up never writes

    // With no store it stays in the file.
    memory(secrets).set_available(false);
    // Saving works without a store here because the page sends no new key, only the mask for
    // deepseek. In the test above, a new key made the same call fail.
    ASSERT_TRUE(service->set_llm_config(page_config("openai", {{"model", "gpt-5.4"}})));
    EXPECT_NE(settings_text().find("sk-old"), std::string::npos);

    memory(secrets).set_available(true);
    // The model differs from the one saved just before, which makes this a real change; the first
    // test shows that an equal configuration is not stored again.
    ASSERT_TRUE(service->set_llm_config(page_config("openai", {{"model", "gpt-5.4-mini"}})));
    EXPECT_EQ(memory(secrets).secrets().at("llm-profile:deepseek"), "sk-old");
    EXPECT_EQ(settings_text().find("sk-old"), std::string::npos);
}

TEST_F(LlmServiceTest, StartupFillsKeysFromTheStoreAndEnablesTheCloudProfile) {
    ASSERT_TRUE(secrets->save_secret("llm-profile:openai", "sk-kept"));
    // The file names an active provider that matches no profile and lists only openai, without a
    // key. Start-up has to fall back to the cloud profile, put it first and enable it.
    write_settings(json{
        {"llm_config", json{{"activeProviderId", "nothing"}, {"providers", json::array({json{{"id", "openai"}}})}}}});
    service->load_at_startup();
    const LlmConfig config = state->get();
    EXPECT_EQ(key_of(config, "openai"), "sk-kept");
    EXPECT_EQ(config.active_provider_id, "orvane-cloud");
    EXPECT_EQ(config.providers.front().id, "orvane-cloud");
    EXPECT_TRUE(config.providers.front().enabled);
}

TEST_F(LlmServiceTest, LocalDataResetDeletesEveryKey) {
    ASSERT_TRUE(service->set_llm_config(page_config("openai", {{"apiKey", "sk-1"}})));
    // This save sends the mask for openai, so the first key stays and the store holds two.
    ASSERT_TRUE(service->set_llm_config(page_config("deepseek", {{"apiKey", "sk-2"}})));
    EXPECT_EQ(memory(secrets).secrets().size(), 2u);
    ASSERT_TRUE(service->clear_keys_and_reset());
    EXPECT_TRUE(memory(secrets).secrets().empty());
    // The live state is back to the defaults at once, without another load.
    EXPECT_EQ(state->get(), default_llm_config());
}

TEST_F(LlmServiceTest, UnreadableArgumentChangesNothing) {
    auto result = service->set_llm_config(json{{"config", json{{"providers", 3}}}});
    ASSERT_FALSE(result);
    // Only the start of the text is pinned; the reason that follows is left open.
    EXPECT_TRUE(result.error().message().starts_with("invalid args `config` for command `set_llm_config`: "));
    // Nothing has been written before in this test, so a refused call must not even create the
    // file.
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
    EXPECT_TRUE(events.empty());
}

// ---- against the real Secret Service (see platform/tests/with_secret_service.sh)

std::string secret_tool_lookup(const std::string& key) {
    // Asks the keyring through a separate program, so the check does not rest on the service's own
    // store code. A missing key and a tool that will not start both give an empty string, so ""
    // proves a deletion only after an earlier lookup has found the key.
    std::string out;
    if (FILE* pipe = ::popen(("secret-tool lookup target '" + key + "' 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST_F(LlmServiceTest, LlmKeysSecretServiceKeyringHoldsTheKey) {
    // An unset variable counts as empty, so an ordinary run skips this test.
    if (platform::env_var("ORVANE_TEST_SECRET_BUS").value_or("") != "keyring") GTEST_SKIP();
    make_service(platform::make_secret_store());
    ASSERT_TRUE(service->set_llm_config(page_config("openai", {{"apiKey", "sk-in-keyring"}})));
    EXPECT_EQ(secret_tool_lookup("llm-profile:openai"), "sk-in-keyring");
    EXPECT_EQ(settings_text().find("sk-in-keyring"), std::string::npos);
    const json shown = service->get_llm_config();
    for (const auto& p : shown["providers"]) {
        if (p["id"] == "openai") {
            EXPECT_EQ(p["apiKey"], "********");
        }
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, shown);

    // A fresh start reads it back from the keyring.
    make_service(platform::make_secret_store());
    // The state is new and the file was shown not to hold the key, so it can only have come from
    // the keyring.
    service->load_at_startup();
    EXPECT_EQ(key_of(state->get(), "openai"), "sk-in-keyring");
    // The keyring is outside the temporary directory, so this also removes what the test left
    // there.
    ASSERT_TRUE(service->set_llm_config(page_config("openai", {{"apiKey", ""}})));
    EXPECT_EQ(secret_tool_lookup("llm-profile:openai"), "");
}

TEST_F(LlmServiceTest, LlmKeysSecretServiceNoneIsAClearError) {
    if (platform::env_var("ORVANE_TEST_SECRET_BUS").value_or("") != "none") GTEST_SKIP();
    make_service(platform::make_secret_store());
    write_settings(json{{"locale", "en"}});
    const std::string before = settings_text();
    auto result = service->set_llm_config(page_config("openai", {{"apiKey", "sk-x"}}));
    ASSERT_FALSE(result);
    // The same opening as with the memory store switched off, so callers see one error for both.
    EXPECT_TRUE(result.error().message().starts_with("secret store not available: ")) << result.error().message();
    EXPECT_EQ(settings_text(), before);
}

}  // namespace
}  // namespace orvane::llm
