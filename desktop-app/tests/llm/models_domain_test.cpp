// The models domain: the active models as the pages read them, and the chat providers as the one
// catalogue builder gives them, with the cloud's address from the one resolver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_core/active_models.hpp"
#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "base/runtime.hpp"
#include "llm/cloud_endpoints.hpp"
#include "llm/llm_config.hpp"
#include "llm/models_domain.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::llm {
namespace {

// The status decides how to read the body, so tests print the body when the status is not the
// expected one.
struct ModelsAnswer {
    int status = 0;    // 200, or the error record's status
    std::string body;  // the output's text, or the error's message
};

// The models domain on a router of its own, called as the local API calls a procedure.
class ModelsRouter {
public:
    // The specs are registered under "models", which gives full names such as "models.getActive".
    explicit ModelsRouter(std::vector<surfaces::ProcedureSpec> specs) { router_.provide("models", std::move(specs)); }

    // No input becomes JSON null, which is not the same as "{}": getActive answers the first and
    // refuses the second. An unknown name answers 404 here without running anything.
    ModelsAnswer call(std::string_view full_name, std::string_view input = "") {
        const surfaces::ProcedureRouter::Entry* entry = router_.find(full_name);
        if (!entry) return {404, "no such procedure"};
        nlohmann::json value = input.empty() ? nlohmann::json(nullptr) : orvane::json::parse_tree(input);
        // The procedure is a coroutine. It runs on the runtime's executor, and its result is
        // handed back as a plain value, so the tests read like ordinary calls.
        auto outcome = testing_support::run_awaitable_on(
            runtime_.executor(),
            surfaces::call_procedure(*entry, surfaces::LocalApiContext{"http://127.0.0.1:1"}, value));
        if (!outcome) return {outcome.error().status, outcome.error().message};
        return {200, *outcome};
    }

private:
    // Declared before the router and so destroyed after it: the procedures are gone before the
    // runtime they run on.
    Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 1}};
    surfaces::ProcedureRouter router_;
};

// Names that can move the cloud address. When ORVANE_VOICE_HTTP_BASE_URL and ORVANE_VOICE_BASE_URL
// are both set, the first wins, as a row below shows.
constexpr std::array<const char*, 4> kCloudVoiceVariables = {"ORVANE_VOICE_HTTP_BASE_URL",
                                                             "VITE_ORVANE_VOICE_HTTP_BASE_URL", "ORVANE_VOICE_BASE_URL",
                                                             "VITE_ORVANE_VOICE_BASE_URL"};

// Clears the four variables for the test and puts back what was there.
class CloudVoiceEnvironment {
public:
    CloudVoiceEnvironment() {
        for (const char* name : kCloudVoiceVariables) {
            // The value is copied into a string before unsetenv, because the pointer from getenv
            // may not outlive a change to the environment.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    ~CloudVoiceEnvironment() {
        // Clearing comes first so that a variable the test set, but which was unset before, does
        // not stay behind; saved_ has no entry for it.
        for (const char* name : kCloudVoiceVariables) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    // Holds only the variables that were set. An empty value counts as set and is put back as
    // empty.
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(ModelsDomain, ActiveModelsAnswerAllFourMembersWithUnderscores) {
    // The test and the router share this state, so a later set() shows in the next call without
    // building a new router.
    auto active = std::make_shared<config::ActiveModelsState>();
    ModelsRouter api(models_router(active, [] { return llm_provider_catalog(); }));
    auto none = api.call("models.getActive");
    ASSERT_EQ(none.status, 200) << none.body;
    // A choice not made is answered as null and not left out. Comparing the text also pins the
    // order of the members.
    EXPECT_EQ(none.body, R"({"asr":null,"tts":null,"tts_voice":null,"tts_voice_by_model":{}})");
    active->set(config::ActiveModels{"volc-asr", "openai-tts", "alloy", {{"gpt-4o-mini-tts", "verse"}}});
    EXPECT_EQ(
        api.call("models.getActive").body,
        R"({"asr":"volc-asr","tts":"openai-tts","tts_voice":"alloy","tts_voice_by_model":{"gpt-4o-mini-tts":"verse"}})");
    // The procedure takes no input, so even an empty object is refused.
    EXPECT_EQ(api.call("models.getActive", "{}").status, 400);
}

TEST(ModelsDomain, ListLlmProvidersIsTheCatalogueBuildersOutput) {
    CloudVoiceEnvironment environment;
    ModelsRouter api(
        models_router(std::make_shared<config::ActiveModelsState>(), [] { return llm_provider_catalog(); }));
    auto answer = api.call("models.listLlmProviders");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Built directly with the same builder and compared as text, so the domain may not add, drop
    // or reorder anything on the way.
    auto expected = quor::catalog::llm_provider_catalog_api_value(llm_provider_catalog());
    ASSERT_TRUE(expected);
    EXPECT_EQ(answer.body, orvane::json::to_text(*expected));
    const nlohmann::json listed = orvane::json::parse_tree(answer.body);
    std::vector<std::string> ids;
    for (const auto& entry : listed) ids.push_back(entry["id"]);
    // The order is part of the check: the tests below read the cloud entry as listed[0].
    EXPECT_EQ(ids, (std::vector<std::string>{"orvane-cloud", "openai", "deepseek", "volcengine", "google", "ollama"}));
    for (const auto& entry : listed) {
        // Only the presence of "default" is required, whatever its value.
        for (const auto& model : entry["models"]) EXPECT_TRUE(model.contains("default")) << model;
    }
}

// The orvane-cloud entry's address: the built-in default, or the first variable set, trimmed,
// with "/v1" unless it already names it.
TEST(ModelsDomain, TheCloudEntryTakesItsAddressFromTheOneResolver) {
    // Each case lists the variables to set and the address the cloud entry must then show.
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;
        std::string_view base;
    };
    const std::vector<Case> cases = {
        {{}, "https://voice.orvane.app/v1"},
        {{{"ORVANE_VOICE_BASE_URL", "https://edge.example.test/"}}, "https://edge.example.test/v1"},
        {{{"VITE_ORVANE_VOICE_BASE_URL", "https://vite.example.test"}}, "https://vite.example.test/v1"},
        {{{"ORVANE_VOICE_HTTP_BASE_URL", " https://api.example.test/v1/ "},
          {"ORVANE_VOICE_BASE_URL", "https://ignored.example.test"}},
         "https://api.example.test/v1"},
        {{{"ORVANE_VOICE_BASE_URL", "   "}}, "https://voice.orvane.app/v1"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so variables set by one case are gone before the next begins.
        // It must stand before the setenv calls, which it would otherwise undo.
        CloudVoiceEnvironment environment;
        for (const auto& [name, value] : c.set) ::setenv(name, value, 1);
        ModelsRouter api(
            models_router(std::make_shared<config::ActiveModelsState>(), [] { return llm_provider_catalog(); }));
        const nlohmann::json listed = orvane::json::parse_tree(api.call("models.listLlmProviders").body);
        // Stops before listed[0], since indexing past the end of a const JSON array is undefined.
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed[0]["id"], "orvane-cloud");
        EXPECT_EQ(listed[0]["defaultBaseUrl"], c.base) << (c.set.empty() ? "unset" : c.set[0].first);
        EXPECT_EQ(listed[0]["requiresApiKey"], false);
    }
}

// An override of the cloud's address is listed as given; the one checker then takes a loopback
// address over plain http and refuses a remote one before any chat call is made to it.
TEST(ModelsDomain, ACloudOverrideIsListedAndCheckedBeforeUse) {
    // An empty refusal means that the checker must accept the address.
    struct Case {
        const char* value;
        std::string_view listed;
        std::optional<std::string_view> refusal;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080/v1", std::nullopt},
        {"http://localhost:18080/", "http://localhost:18080/v1", std::nullopt},
        {"http://voice.example.test", "http://voice.example.test/v1",
         "Orvane endpoint must use https, except localhost in debug builds"},
        {"https://voice.example.test", "https://voice.example.test/v1", std::nullopt},
    };
    for (const Case& c : cases) {
        CloudVoiceEnvironment environment;
        ::setenv("ORVANE_VOICE_HTTP_BASE_URL", c.value, 1);
        ModelsRouter api(
            models_router(std::make_shared<config::ActiveModelsState>(), [] { return llm_provider_catalog(); }));
        const nlohmann::json listed = orvane::json::parse_tree(api.call("models.listLlmProviders").body);
        ASSERT_FALSE(listed.empty());
        const std::string base = listed[0]["defaultBaseUrl"];
        EXPECT_EQ(base, c.listed) << c.value;
        // Checks the address as listed, "/v1" included, and not the raw variable, so the checker
        // sees the same string as the pages.
        auto checked = validate_orvane_endpoint_url(base, "https");
        EXPECT_EQ(checked.has_value(), !c.refusal) << c.value;
        // The texts are compared only when both exist. A refusal that was not expected is already
        // reported by the line above, and the empty optional is not read.
        if (!checked && c.refusal) {
            EXPECT_EQ(checked.error().message(), *c.refusal);
        }
    }
}

}  // namespace
}  // namespace orvane::llm
