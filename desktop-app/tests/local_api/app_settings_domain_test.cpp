// The "appSettings" domain on the router: every input through the decoding step (object and array
// forms, every rejection text), then the stored file read back by Python.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_settings/app_settings.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "local_api/app_settings_domain.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::local_api {

using surfaces::call_procedure;
using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureRouter;
using surfaces::rpc_error;
namespace {

using platform::fakes::FakeAppDirectories;
using platform::fakes::TempDir;

// GoogleTest builds a new fixture for each test, so each starts with its own directory, store and
// services. Member order matters: `store` is initialized from `temp.path()`, so `temp` must stay
// above it, and destruction runs in reverse, so the router and the runtime go before the services,
// and the directory goes last.
class AppSettingsDomain : public ::testing::Test {
protected:
    AppSettingsDomain() {
        // The states are registered before any service is built, because the audio service fetches
        // its `PreferredAudioInputRoutingState` from the registry while it is being constructed.
        registry.manage_new<app_settings::Locale>();
        registry.manage_new<app_settings::Theme>();
        registry.manage_new<app_settings::SidebarVisibility>();
        registry.manage_new<app_settings::PreferredAudioInputRoutingState>();
        settings = std::make_shared<app_settings::AppSettings>(store, registry, nullptr);
        // The clock passed here gives the same time point on every call, so no time passes for
        // this service during a test.
        audio = std::make_shared<app_settings::PreferredAudioInputService>(
            store, registry.get<app_settings::PreferredAudioInputRoutingState>(), nullptr,
            [] { return std::chrono::steady_clock::time_point{}; });
        // Comes last in the constructor: the domain is handed `settings` and `audio`, which are
        // null pointers until the lines above fill them.
        router.provide("appSettings", app_settings_domain(runtime, settings, audio));
    }

    // The call as the transport makes it: `{"json": input}` already taken apart.
    ProcedureOutcome call(std::string_view name, std::string_view input_json) {
        // The router is keyed by domain, dot and name, so "setTheme" is looked up as
        // "appSettings.setTheme".
        const auto* entry = router.find("appSettings." + std::string(name));
        EXPECT_NE(entry, nullptr);
        // A row's "null" becomes the JSON null that stands for no input. Malformed text in a row
        // throws here, before any procedure runs.
        nlohmann::json input = nlohmann::json::parse(input_json);
        return testing_support::run_awaitable_on(runtime.executor(),
                                                 call_procedure(*entry, LocalApiContext{"http://127.0.0.1:1"}, input));
    }

    // Reads the value from the file in a separate process, so a value held only in the store's
    // memory would not pass. The result is compact JSON text: a stored string keeps its quotes, as
    // in `"light"`, while a boolean reads `false`.
    std::string python_reads(std::string_view key) {
        // The path and the key reach Python as arguments inside single quotes, so the script text
        // is the same for every key; neither may contain a single quote itself.
        const std::string command =
            "/usr/bin/python3 -c \"import json,sys; print(json.dumps(json.load(open(sys.argv[1]))"
            "[sys.argv[2]], separators=(',',':')))\" '" +
            (temp.path() / "config" / "settings.json").string() + "' '" + std::string(key) + "'";
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        // `fgets` takes at most 511 characters at a time; longer output is joined piece by piece
        // in `out`.
        char buffer[512];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
        // The exit status is not looked at. A missing file or key makes Python write to its error
        // stream only, so the result is empty and the caller's comparison fails.
        if (pipe) pclose(pipe);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    TempDir temp;
    std::shared_ptr<settings_store::SettingsStore> store =
        std::make_shared<settings_store::SettingsStore>(std::make_shared<FakeAppDirectories>(temp.path()));
    StateRegistry registry;
    std::shared_ptr<app_settings::AppSettings> settings;
    std::shared_ptr<app_settings::PreferredAudioInputService> audio;
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    ProcedureRouter router;
};

// The loop only tells zero from non-zero in `status`; every other row is compared with a
// BAD_REQUEST record that carries `answer` as its message.
struct DomainCase {
    const char* procedure;
    const char* input;
    const char* answer;  // the output's JSON text, or the error message
    int status;          // 0: success
};

// The rows share one fixture and run in order, so each sees what earlier ones stored. "getLocale"
// expects "zh" because no locale is set yet, "getOnboardingCompleted" reads the true set just
// before it, and "getOnboardingStep" gives 0 because the reset undid the 255. Moving or inserting
// a row can change later answers.
TEST_F(AppSettingsDomain, DecodesEveryInputBeforeItsHandler) {
    // A struct may come as an object, where unknown fields are ignored, or as an array in field
    // order with the exact length: `[false,true]` sets showDevices to false and showPet to true.
    // For a u8, 255 passes, 256 and -1 are invalid values, and 5.0 is an invalid type although it
    // is whole.
    const std::vector<DomainCase> cases = {
        {"getLocale", "null", R"("zh")", 0},
        {"getLocale", "{}", "Bad request: invalid type: map, expected unit", 400},
        {"getTheme", "[]", "Bad request: invalid type: sequence, expected unit", 400},
        {"setTheme", R"({"theme":"light","extra":{"deep":[1]}})", R"("light")", 0},
        {"setTheme", R"(["system"])", R"("system")", 0},
        {"setTheme", "{}", "Bad request: missing field `theme`", 400},
        {"setTheme", "[]", "Bad request: invalid length 0, expected struct SetThemeInput with 1 element", 400},
        {"setTheme", R"("dark")", R"(Bad request: invalid type: string "dark", expected struct SetThemeInput)", 400},
        {"setTheme", R"({"theme":null})", "Bad request: invalid type: null, expected a string", 400},
        {"setLocale", R"({"locale":"en-US"})", R"("en")", 0},
        {"setLocale", R"({"locale":5})", "Bad request: invalid type: integer `5`, expected a string", 400},
        {"setSidebarVisibility", R"({"showDevices":true,"showPet":false})", R"({"showDevices":true,"showPet":false})",
         0},
        {"setSidebarVisibility", "[false,true]", R"({"showDevices":false,"showPet":true})", 0},
        {"setSidebarVisibility", R"({"showDevices":true})", "Bad request: missing field `showPet`", 400},
        {"setSidebarVisibility", "[true]",
         "Bad request: invalid length 1, expected struct SetSidebarVisibilityInput with 2 elements", 400},
        {"setSidebarVisibility", R"({"showDevices":"true","showPet":false})",
         R"(Bad request: invalid type: string "true", expected a boolean)", 400},
        {"setOnboardingCompleted", R"({"completed":true})", "true", 0},
        {"getOnboardingCompleted", "null", "true", 0},
        {"setOnboardingStep", R"({"step":255})", "255", 0},
        {"setOnboardingStep", R"({"step":256})", "Bad request: invalid value: integer `256`, expected u8", 400},
        {"setOnboardingStep", R"({"step":-1})", "Bad request: invalid value: integer `-1`, expected u8", 400},
        {"setOnboardingStep", R"({"step":5.0})", "Bad request: invalid type: floating point `5.0`, expected u8", 400},
        {"setOnboardingStep", R"({"step":"5"})", R"(Bad request: invalid type: string "5", expected u8)", 400},
        {"resetOnboardingCompleted", "null", "false", 0},
        {"getOnboardingStep", "null", "0", 0},
        {"setPreferredAudioInput", R"({"type":"automatic","deviceId":"x"})", R"({"type":"automatic"})", 0},
        {"setPreferredAudioInput", R"({"label":"Desk","type":"system","deviceId":"mic-1"})",
         R"({"deviceId":"mic-1","label":"Desk","type":"system"})", 0},
        {"getPreferredAudioInput", "null", R"({"deviceId":"mic-1","label":"Desk","type":"system"})", 0},
        {"setPreferredAudioInput", R"({"type":"system","deviceId":"mic-1"})", "Bad request: missing field `label`",
         400},
        {"setPreferredAudioInput", R"({"type":"System"})",
         "Bad request: unknown variant `System`, expected one of `automatic`, `system`, `keyboard`", 400},
        {"setPreferredAudioInput", R"({"deviceId":"x"})", "Bad request: missing field `type`", 400},
        {"setPreferredAudioInput", "5",
         "Bad request: invalid type: integer `5`, expected internally tagged enum PreferredAudioInput", 400},
    };
    for (const DomainCase& c : cases) {
        // Names the row in any failure, since all rows share the same assertions.
        SCOPED_TRACE(std::string(c.procedure) + " " + c.input);
        auto outcome = call(c.procedure, c.input);
        if (c.status == 0) {
            ASSERT_TRUE(outcome) << outcome.error().message;
            // Compared as text, so key order counts: the answers have their keys in alphabetical
            // order even where the input had `label` first.
            EXPECT_EQ(*outcome, c.answer);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), rpc_error("BAD_REQUEST", c.answer));
        }
    }
    // What the calls stored, as another reader sees the file.
    EXPECT_EQ(python_reads("theme"), R"("system")");
    // The input was "en-US"; the file holds the reduced form "en", the same value the call
    // answered.
    EXPECT_EQ(python_reads("locale"), R"("en")");
    // The reset writes an explicit false over the earlier true; a removed key would read as empty
    // text here.
    EXPECT_EQ(python_reads("onboarding_completed"), "false");
}

// The first call puts a known value in the file, so the last check shows that the rejected number
// neither replaced nor removed it.
TEST_F(AppSettingsDomain, ARejectedInputChangesNothing) {
    ASSERT_TRUE(call("setTheme", R"({"theme":"light"})"));
    EXPECT_FALSE(call("setTheme", R"({"theme":7})"));
    EXPECT_EQ(python_reads("theme"), R"("light")");
}

}  // namespace
}  // namespace orvane::local_api
