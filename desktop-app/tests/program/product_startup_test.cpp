/*
 * Runs product start-up against a real settings file in a temporary directory, with a fake secret
 * store in place of the platform's. Each test prepares the file, the token or the shared state,
 * calls run_product_startup, and then compares up to four results: the shared values in the
 * registry, the file read back, the events sent and the log. The cloud configuration is normalised
 * first and the active models are settled after it, so a failure in the first stage shows in what
 * the second leaves alone. Voice data initialisation is queued on an io_context and completes only
 * when a test runs that context.
 */
#include "program/product_startup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../settings_store/log_capture.hpp"
#include "recording_app_event_sink.hpp"
#include "cloud_voice/cloud_voice_config.hpp"
#include "quor_voice_engine/model_registry.hpp"
#include "app_core/app_events.hpp"
#include "app_core/active_models.hpp"
#include "program/managed_state.hpp"
#include "llm/llm_service.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "app_core/startup_services.hpp"

namespace orvane::app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using testing::RecordingSink;
using testing::Sent;

// The constructor leaves a signed-out profile with no settings file. Tests change token, owners or
// the file before start-up, and may run it several times on the same registry.
class ProductStartup : public ::testing::Test {
protected:
    ProductStartup() {
        // Has to come first, because the next line fetches the event channel from the registry.
        register_managed_state(registry);
        // Bound before start-up runs, so events sent during it end up in sent.
        registry.get<commands::AppEventChannel>()->bind(std::make_shared<RecordingSink>(sent));
        owners.settings = std::make_shared<settings_store::SettingsStore>(
            std::make_shared<platform::fakes::FakeAppDirectories>(temp.path()));
        owners.secrets = secrets;
        owners.background = background.get_executor();
        // Reads token at the time of the call, so a test signs in or out by assigning the member
        // before its next run.
        owners.access_token = [this] { return token; };
        // Supplies the built-in cloud profile; one test replaces this with an empty result.
        owners.cloud_llm_template = [] { return llm::default_llm_profile(llm::kCloudProviderId); };
        ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
    }
    // The environment belongs to the whole process. Clearing the variable here too covers a test
    // that a failed ASSERT ends before its own cleanup.
    ~ProductStartup() override { ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL"); }

    fs::path settings_path() const { return temp.path() / "config" / "settings.json"; }
    // Opening the stream truncates the file, so the given value replaces all earlier settings. The
    // stream is a temporary and closes at the end of the statement, so the text is on disk before
    // start-up reads it.
    void write_settings(const json& value) {
        fs::create_directories(settings_path().parent_path());
        std::ofstream(settings_path()) << value.dump();
    }
    // Read back from the real file.
    json stored() const {
        std::ifstream file(settings_path());
        // With exceptions turned off, a missing or malformed file gives a discarded value instead
        // of a throw, and contains() on that value is false.
        return json::parse(file, nullptr, false);
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& s : sent) names.push_back(s.event);
        return names;
    }
    // The pointer refers to an element of the config passed in, so it is valid only while that
    // config lives and its provider list is unchanged. Null means there is no cloud profile.
    const llm::LlmProviderProfile* cloud_profile(const llm::LlmConfig& config) const {
        for (const auto& p : config.providers)
            if (p.id == llm::kCloudProviderId) return &p;
        return nullptr;
    }
    // Also drains the queued work. Once run() returns for lack of work the context is stopped and
    // needs restart() before it can run again.
    void run() {
        run_product_startup(registry, owners);
        background.run();
    }

    platform::fakes::TempDir temp;
    std::shared_ptr<platform::fakes::MemorySecretStore> secrets =
        std::make_shared<platform::fakes::MemorySecretStore>();
    // Declared before owners, which holds its executor; members are destroyed in reverse order, so
    // the context outlives that handle.
    boost::asio::io_context background;
    StateRegistry registry;
    std::vector<Sent> sent;
    std::optional<std::string> token;
    ProductStartupOwners owners;
    testing_support::LogCapture log;
};

// No token and no file: the recognition model, which needs the cloud account, is cleared, while
// the Edge speech model stays and gets a voice.
TEST_F(ProductStartup, AFreshSignedOutProfileLosesTheCloudRecognitionModelOnce) {
    run();
    const auto models = registry.get<config::ActiveModelsState>()->get();
    EXPECT_EQ(models.asr, std::nullopt);
    EXPECT_EQ(models.tts, "msedge");
    // Guards the front() call below, which is undefined on an empty list.
    ASSERT_FALSE(quor::voice::tts_voice_options("msedge").empty());
    EXPECT_EQ(models.tts_voice, quor::voice::tts_voice_options("msedge").front().id)
        << "the registry's first voice for Edge";
    // Comparing the whole list shows that start-up sent this one event and no other.
    EXPECT_EQ(event_names(), std::vector<std::string>{"active-models-changed"});

    const json file = stored();
    // A cleared model is stored as an explicit null, so the file records that there is no choice.
    EXPECT_EQ(file["active_models"]["asr"], nullptr);
    EXPECT_EQ(file["active_models"]["tts"], "msedge");
    const json& entry = file["cloud_voice_config"]["providers"]["orvane-cloud"];
    EXPECT_EQ(entry["enabled"], true);
    EXPECT_EQ(entry["endpoint"], "https://voice.orvane.app/v1");
    EXPECT_EQ(entry["models"]["asr.stream"], "orvane-cloud/seed-asr");
    // Without this flag the loop would pass silently if no provider had the cloud id.
    bool has_cloud_profile = false;
    for (const auto& p : file["llm_config"]["providers"]) {
        if (p["id"] != "orvane-cloud") continue;
        has_cloud_profile = true;
        EXPECT_EQ(p["enabled"], true);
        EXPECT_EQ(p["apiKey"], "");
        EXPECT_EQ(p["baseUrl"], "https://voice.orvane.app/v1");
    }
    EXPECT_TRUE(has_cloud_profile);
}

// The two models depend on different conditions: recognition on the token, speech on the Edge
// switch. The voice is kept or cleared together with its speech model.
TEST_F(ProductStartup, SignedInKeepsTheCloudModelAndEdgeOffClearsTheSpeechModel) {
    struct Case {
        bool signed_in;
        bool edge;
        bool asr_kept;
        bool tts_kept;
    };
    const Case cases[] = {{true, true, true, true}, {true, false, true, false}, {false, false, false, false}};
    for (const Case& c : cases) {
        sent.clear();
        token = c.signed_in ? std::optional<std::string>("token") : std::nullopt;
        // Replaces the whole file, so an active_models key found afterwards was written by this
        // row's run.
        write_settings({{"cloud_voice_config", {{"edge", {{"enabled", c.edge}}}}}});
        run_product_startup(registry, owners);
        const auto models = registry.get<config::ActiveModelsState>()->get();
        EXPECT_EQ(models.asr.has_value(), c.asr_kept);
        EXPECT_EQ(models.tts.has_value(), c.tts_kept);
        EXPECT_EQ(models.tts_voice.has_value(), c.tts_kept);
        // Signed in with Edge on, nothing is cleared, so there is no event and no stored key. In
        // the third row both models are cleared, yet a single event is sent.
        const bool changed = !c.asr_kept || !c.tts_kept;
        EXPECT_EQ(sent.size(), changed ? 1u : 0u);
        EXPECT_EQ(stored().contains("active_models"), changed);
    }
}

// Start-up repairs a stored cloud entry: it is enabled again, its credentials and speech model are
// removed, and its endpoint is rebuilt, while the user's proxy is kept.
TEST_F(ProductStartup, AStoredCloudEntryLosesItsCredentialsAndFollowsTheV1Rule) {
    struct Case {
        std::optional<std::string> base;
        std::string endpoint;
    };
    // Without an override the built-in endpoint applies. A base that already ends in /v1 is taken
    // as it is; one ending in a bare slash gets v1 after it, without a doubled slash.
    const Case cases[] = {{std::nullopt, "https://voice.orvane.app/v1"},
                          {"http://127.0.0.1:8123/v1", "http://127.0.0.1:8123/v1"},
                          {"http://127.0.0.1:8123/", "http://127.0.0.1:8123/v1"}};
    for (const Case& c : cases) {
        if (c.base) ::setenv("ORVANE_VOICE_HTTP_BASE_URL", c.base->c_str(), 1);
        // The JSON library turns a brace list of string-and-value pairs into an object. The extra
        // braces around the chat provider therefore make an array with one object, while the voice
        // providers form an object keyed by id.
        write_settings({{"cloud_voice_config",
                         {{"providers",
                           {{"orvane-cloud",
                             {{"enabled", false},
                              {"proxy", "http://proxy.example:3128"},
                              {"credentials", {{"api_key", "k"}, {"access_token", "t"}}},
                              {"models", {{"tts.stream", "orvane-cloud/seed-tts"}}}}}}}}},
                        {"llm_config",
                         {{"activeProviderId", "orvane-cloud"},
                          {"providers",
                           {{{"id", "orvane-cloud"},
                             {"provider", "orvane-cloud"},
                             {"enabled", false},
                             {"apiKey", ""},
                             {"baseUrl", ""},
                             {"model", "  "},
                             {"proxy", ""}}}}}}});
        run_product_startup(registry, owners);
        const json file = stored();
        const json& entry = file["cloud_voice_config"]["providers"]["orvane-cloud"];
        EXPECT_EQ(entry["enabled"], true);
        EXPECT_EQ(entry["endpoint"], c.endpoint);
        EXPECT_EQ(entry["proxy"], "http://proxy.example:3128");
        EXPECT_FALSE(entry["models"].contains("tts.stream"));
        // Searches the whole file for the quoted token value, so a copy under another key would be
        // found as well.
        EXPECT_EQ(file.dump().find("\"t\""), std::string::npos);
        const auto config = registry.get<llm::LlmConfigState>()->get();
        const auto* profile = cloud_profile(config);
        ASSERT_NE(profile, nullptr);
        EXPECT_TRUE(profile->enabled);
        EXPECT_EQ(profile->base_url, c.endpoint);
        // The stored model was two spaces, which counts as blank and is replaced by the template's
        // model.
        EXPECT_EQ(profile->model, llm::default_llm_profile(llm::kCloudProviderId)->model);
        EXPECT_TRUE(profile->api_key.empty());
        ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
    }
}

// With no template there is nothing to build the cloud profile from, so the chat configuration
// stays the same in memory and is not written to the file.
TEST_F(ProductStartup, ACatalogueWithoutTheCloudProviderLeavesTheChatConfigurationAsItWas) {
    owners.cloud_llm_template = [] { return std::optional<llm::LlmProviderProfile>(); };
    const llm::LlmConfig without_cloud{"openai",
                                       {{.id = "openai",
                                         .provider = "openai",
                                         .enabled = true,
                                         .base_url = "https://api.openai.com/v1",
                                         .model = "gpt-4o-mini"}}};
    // Set in the registry and not in the file, so a later llm_config key in the file could only
    // come from start-up.
    registry.get<llm::LlmConfigState>()->set(without_cloud);
    run_product_startup(registry, owners);
    EXPECT_EQ(registry.get<llm::LlmConfigState>()->get(), without_cloud);
    EXPECT_FALSE(stored().contains("llm_config"));
    // The exact count also shows that the problem is logged once per start-up.
    EXPECT_EQ(std::ranges::count(log.messages(), std::string("[OrvaneAccount] Failed to normalize Orvane Cloud "
                                                             "config: Orvane Cloud LLM provider is not available.")),
              1);
}

// A stored chat-model configuration this version cannot read holds the user's profiles: start-up
// runs the cloud profile in memory and leaves the stored value as it was, until the user saves.
TEST_F(ProductStartup, AnUnreadableStoredChatConfigurationIsLeftInTheFile) {
    // Each value is unreadable at a different depth: a text where enabled needs a boolean, a
    // providers member that is not a list, and a whole value that is an array of numbers.
    const json stored_values[] = {
        {{"activeProviderId", "openai"},
         {"providers",
          {{{"id", "openai"},
            {"provider", "openai"},
            {"apiKey", ""},
            {"baseUrl", "https://my.example/v1"},
            {"model", "my-model"},
            {"enabled", "yes"},
            {"proxy", ""}}}}},
        {{"providers", "not a list"}},
        json::array({1, 2}),
    };
    for (const json& value : stored_values) {
        write_settings({{"llm_config", value}, {"theme", "light"}});
        run_product_startup(registry, owners);
        EXPECT_EQ(stored()["llm_config"], value);
        // A neighbouring key shows that other settings survive the run too.
        EXPECT_EQ(stored()["theme"], "light");
        const auto* cloud = cloud_profile(registry.get<llm::LlmConfigState>()->get());
        ASSERT_NE(cloud, nullptr);
        EXPECT_TRUE(cloud->enabled);
        EXPECT_TRUE(std::ranges::any_of(log.messages(), [](const std::string& m) {
            return m.starts_with("[LLM] Stored chat-model configuration is unreadable");
        })) << value.dump();
    }
    // With nothing stored, the normalised configuration is written at start as before.
    fs::remove(settings_path());
    run_product_startup(registry, owners);
    EXPECT_TRUE(stored()["llm_config"].is_object());
}

TEST_F(ProductStartup, AFailingSettingsWriteStopsTheLaterStagesAndLeavesTheSharedValues) {
    // A directory where the file should be: every write fails, reading finds nothing.
    fs::create_directories(settings_path() / "blocked");
    // Copies taken before the run, to compare with the shared values after the failed write.
    const auto cloud_before = registry.get<cloud_voice::CloudVoiceConfigState>()->get();
    const auto llm_before = registry.get<llm::LlmConfigState>()->get();
    run_product_startup(registry, owners);
    // A failed save must not leave the program running with values that the file does not hold.
    EXPECT_EQ(registry.get<cloud_voice::CloudVoiceConfigState>()->get(), cloud_before);
    EXPECT_EQ(registry.get<llm::LlmConfigState>()->get(), llm_before);
    // The active models are the product defaults, untouched by the skipped second stage.
    EXPECT_EQ(registry.get<config::ActiveModelsState>()->get().asr, "orvane-cloud/seed-asr");
    EXPECT_TRUE(sent.empty());
    const auto messages = log.messages();
    // Matches only the prefix, because the reason for the failure follows it.
    EXPECT_TRUE(std::ranges::any_of(messages, [](const std::string& m) {
        return m.starts_with("[OrvaneAccount] Failed to normalize Orvane Cloud config: ");
    }));
}

TEST_F(ProductStartup, VoiceDataIsRecordedOnlyWhenItsOwnerExistsAndReportsItsOutcome) {
    // No initialiser has been set yet, so start-up has nothing to record under voice_data.
    run();
    EXPECT_FALSE(registry.get<StartupServiceRegistry>()->find("voice_data"));

    struct Case {
        Result<void> outcome;
        StartupServiceStatus status;
        std::optional<std::string> message;
    };
    // An empty result is success. A failure's text becomes the record's message, while success
    // leaves the message empty.
    const Case cases[] = {{{}, StartupServiceStatus::ready, std::nullopt},
                          {fail("dictionary unreadable"), StartupServiceStatus::failed, "dictionary unreadable"}};
    for (const Case& c : cases) {
        // Drops the events of earlier runs, so the list compared below holds this row's changes
        // alone.
        sent.clear();
        owners.init_voice_personalization = [&c] { return c.outcome; };
        run_product_startup(registry, owners);
        // The initialiser is queued but has not run, so the record reads pending, even in the
        // second row, where the previous run had ended as ready.
        EXPECT_EQ(registry.get<StartupServiceRegistry>()->find("voice_data")->status, StartupServiceStatus::pending);
        // Earlier runs left the context stopped; without restart() the next run() would return at
        // once and the status would stay pending.
        background.restart();
        background.run();
        const auto record = registry.get<StartupServiceRegistry>()->find("voice_data");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status, c.status);
        EXPECT_EQ(record->message, c.message);
        std::vector<std::string> statuses;
        for (const auto& s : sent)
            if (s.event == "startup-service-changed" && s.payload["id"] == "voice_data")
                statuses.push_back(s.payload["status"]);
        // Checks the order as well: pending is announced first, then the outcome, with no repeats.
        EXPECT_EQ(statuses,
                  (std::vector<std::string>{"pending", c.status == StartupServiceStatus::ready ? "ready" : "failed"}));
    }
}

}  // namespace
}  // namespace orvane::app
