// The "appSettings" domain on the router: every input through the decoding step (object and array
// forms, every rejection text), then the stored file read back by Python.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_settings/app_settings.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "app_settings/app_settings_domain.hpp"
#include "../support/declared_type_check.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::app_settings {

using surfaces::call_procedure;
using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureRouter;
using surfaces::rpc_error;
namespace {

using platform::fakes::FakeAppDirectories;
using platform::fakes::TempDir;

// Fixture with the real store, both services and the router over a temporary directory, so a call
// passes through the same steps as one from the page. The audio service and the settings get no
// tray and no event emitter, which leaves the answers and the file as the things to look at.
class AppSettingsDomain : public ::testing::Test {
protected:
    // The states are registered before the services are built, because registry.get in this body
    // already needs the routing state to be there. The members declared further down are all
    // constructed by now, so the runtime and the router can be used here.
    AppSettingsDomain() {
        registry.manage_new<app_settings::Locale>();
        registry.manage_new<app_settings::Theme>();
        registry.manage_new<app_settings::SidebarVisibility>();
        registry.manage_new<app_settings::PreferredAudioInputRoutingState>();
        settings = std::make_shared<app_settings::AppSettings>(store, registry, nullptr);
        // The clock stands still at its epoch, so no answer in these tests can depend on elapsed
        // time.
        audio = std::make_shared<app_settings::PreferredAudioInputService>(
            store, registry.get<app_settings::PreferredAudioInputRoutingState>(), nullptr,
            [] { return std::chrono::steady_clock::time_point{}; });
        router.provide("appSettings", app_settings_domain(runtime, settings, audio));
        // The declared types go in as a second step and are read back through entry->output_type
        // when the answers are checked against them.
        router.describe("appSettings", app_settings_types());
    }

    // The call as the transport makes it: `{"json": input}` already taken apart.
    ProcedureOutcome call(std::string_view name, std::string_view input_json) {
        // Tests pass the bare name: getLocale is looked up as appSettings.getLocale.
        const auto* entry = router.find("appSettings." + std::string(name));
        EXPECT_NE(entry, nullptr);
        nlohmann::json input = nlohmann::json::parse(input_json);
        // Runs the awaitable on the runtime and waits for its outcome, so tests read as plain
        // calls one after another. The parsed input is a local and outlives the call because of
        // that wait.
        return testing_support::run_awaitable_on(runtime.executor(),
                                                 call_procedure(*entry, LocalApiContext{"http://127.0.0.1:1"}, input));
    }

    // Gives the compact JSON text of one top-level key, so a stored string comes back with its
    // quotes, as "light" does. If the file or the key is missing, Python prints nothing to
    // standard output and the result is an empty string, which matches no expected value.
    std::string python_reads(std::string_view key) {
        // Path and key stand in single quotes so that the shell hands each over as one argument,
        // sys.argv[1] and sys.argv[2]. Neither may contain a single quote itself.
        const std::string command =
            "/usr/bin/python3 -c \"import json,sys; print(json.dumps(json.load(open(sys.argv[1]))"
            "[sys.argv[2]], separators=(',',':')))\" '" +
            (temp.path() / "config" / "settings.json").string() + "' '" + std::string(key) + "'";
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        // fgets takes at most 511 characters at a time, so longer output is joined from several
        // pieces. The newline that print adds is stripped before returning.
        char buffer[512];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (pipe) pclose(pipe);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Declared first because the store below takes its path while the members are being
    // initialised, and destroyed last, after everything that may still use the directory.
    TempDir temp;
    std::shared_ptr<settings_store::SettingsStore> store =
        std::make_shared<settings_store::SettingsStore>(std::make_shared<FakeAppDirectories>(temp.path()));
    StateRegistry registry;
    std::shared_ptr<app_settings::AppSettings> settings;
    std::shared_ptr<app_settings::PreferredAudioInputService> audio;
    // Declared before the router, so it is still there when the router and its entries are
    // destroyed.
    Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    ProcedureRouter router;
};

// One row of the table. The status decides how answer is read: with 0 it is the exact output text,
// otherwise the message of a BAD_REQUEST error.
struct DomainCase {
    const char* procedure;
    const char* input;
    const char* answer;  // the output's JSON text, or the error message
    int status;          // 0: success
};

// The rows share one fixture and run from top to bottom, so later rows build on earlier ones.
// getLocale gives "zh" only because no locale was set before it, and getOnboardingStep gives 0
// after a stored 255 because resetOnboardingCompleted also puts the step back. A new row that
// stores something can change the answers below it.
TEST_F(AppSettingsDomain, DecodesEveryInputBeforeItsHandler) {
    // Procedures without input take null and refuse even an empty object or array. The others take
    // an object, whose unknown keys are ignored, or an array in field order: [false,true] means
    // showDevices false and showPet true. The step has to be an integer from 0 to 255, so 255
    // passes, 256 and -1 are invalid values, and 5.0 is an invalid type although it is a whole
    // number.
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
        // The caller's mistakes past the decoding, in the checks' own words; nothing is stored.
        {"setPreferredAudioInput", R"({"type":"system","deviceId":"  ","label":"Desk"})",
         "preferred audio input deviceId must not be empty", 400},
        {"setPreferredAudioInput",
         R"({"type":"keyboard","deviceId":"kb","displayName":" ","peripheralUuid":"p","serviceUuid":"fff0"})",
         "preferred audio input displayName must not be empty", 400},
        {"setPreferredAudioInput",
         R"({"type":"keyboard","deviceId":"kb","displayName":"K","peripheralUuid":"p","serviceUuid":" 180f "})",
         "unsupported keyboard microphone service UUID: 180f", 400},
        {"getPreferredAudioInput", "null", R"({"deviceId":"mic-1","label":"Desk","type":"system"})", 0},
        {"setPreferredAudioInput", R"({"type":"system","deviceId":"mic-1"})", "Bad request: missing field `label`",
         400},
        {"setPreferredAudioInput", R"({"type":"System"})",
         "Bad request: unknown variant `System`, expected one of `automatic`, `system`, `keyboard`", 400},
        {"setPreferredAudioInput", R"({"deviceId":"x"})", "Bad request: missing field `type`", 400},
        {"setPreferredAudioInput", "5",
         "Bad request: invalid type: integer `5`, expected internally tagged enum PreferredAudioInput", 400},
    };
    // Successful answers grouped by procedure, so each declared type is held against all the
    // answers its procedure gave. A procedure with no successful row has no entry here.
    std::map<std::string, std::vector<nlohmann::json>> answers;
    for (const DomainCase& c : cases) {
        SCOPED_TRACE(std::string(c.procedure) + " " + c.input);
        auto outcome = call(c.procedure, c.input);
        if (c.status == 0) {
            // Stops the test on an unexpected refusal, since the next lines read the value and
            // later rows may rely on what this one stored.
            ASSERT_TRUE(outcome) << outcome.error().message;
            // Compares text, so key order and spacing count. The preferred input is sent as label,
            // type, deviceId and answered as deviceId, label, type.
            EXPECT_EQ(*outcome, c.answer);
            answers[c.procedure].push_back(nlohmann::json::parse(*outcome));
        } else {
            ASSERT_FALSE(outcome);
            // The table's status only picks this branch. The code and the message are compared
            // together as one whole error.
            EXPECT_EQ(outcome.error(), rpc_error("BAD_REQUEST", c.answer));
        }
    }
    // Every answer is what its declared type describes.
    for (const auto& [procedure, given] : answers) {
        // The lookup needs no check of its own, as call() has already found the same name.
        const auto* entry = router.find("appSettings." + procedure);
        ASSERT_TRUE(entry->output_type && entry->output_type->described()) << procedure;
        EXPECT_EQ(testing_support::declared_type_verdict(*entry->output_type, given), "ok") << procedure;
    }
    // What the calls stored, as another reader sees the file.
    EXPECT_EQ(python_reads("theme"), R"("system")");
    // The request was en-US; the file holds the normalised name and not the caller's text.
    EXPECT_EQ(python_reads("locale"), R"("en")");
    // The reset writes false and does not remove the key. With the key gone, Python would fail and
    // the text would be empty.
    EXPECT_EQ(python_reads("onboarding_completed"), "false");
}

TEST_F(AppSettingsDomain, ARejectedInputChangesNothing) {
    // Light differs from the default dark, so a refused call that fell back to the default and
    // stored it would show in the file.
    ASSERT_TRUE(call("setTheme", R"({"theme":"light"})"));
    EXPECT_FALSE(call("setTheme", R"({"theme":7})"));
    EXPECT_EQ(python_reads("theme"), R"("light")");
}

TEST_F(AppSettingsDomain, ProvidesItsProceduresInTheirOrder) {
    std::vector<std::string> names;
    // The specs carry bare names; the appSettings prefix belongs to the router. The comparison
    // covers order as well as content, so a new procedure needs its place in the list below.
    for (const auto& spec : app_settings_domain(runtime, settings, audio)) names.push_back(spec.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"getLocale", "setLocale", "getTheme", "setTheme", "getSidebarVisibility",
                                        "setSidebarVisibility", "getOnboardingCompleted", "setOnboardingCompleted",
                                        "getOnboardingStep", "setOnboardingStep", "resetOnboardingCompleted",
                                        "getPreferredAudioInput", "setPreferredAudioInput"}));
}

// The work checks its input again when it is reached without the decoding step.
TEST_F(AppSettingsDomain, TheWorkRefusesAnInputItCannotUse) {
    // Inputs the decoding step would have refused. nlohmann reads a list of pairs that begin with
    // a string as an object, so {{"step", 256}} is {"step":256}. The empty object is spelled out
    // because bare braces would not make one.
    const std::vector<std::pair<std::string, nlohmann::json>> cases = {
        {"setOnboardingStep", {{"step", 256}}},
        {"setOnboardingStep", {{"step", -1}}},
        {"setLocale", nlohmann::json::object()},
        {"setSidebarVisibility", {{"showDevices", true}}},
        {"setPreferredAudioInput", {{"type", "system"}, {"deviceId", "x"}}},
    };
    // Kept in a local, because spec below is an iterator into this list.
    auto specs = app_settings_domain(runtime, settings, audio);
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name + " " + input.dump());
        auto spec = std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.name == name; });
        ASSERT_NE(spec, specs.end());
        // Calls the body itself, past the router and call_procedure, so that only the work's own
        // check stands between the input and the store.
        auto outcome = testing_support::run_awaitable_on(runtime.executor(),
                                                         spec->body(LocalApiContext{"http://127.0.0.1:1"}, input));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().status, 400);
        // Only the opening words are fixed. They also tell this check from the decoding step,
        // whose texts go on with words such as "invalid type" or "missing field".
        EXPECT_TRUE(outcome.error().message.starts_with("Bad request: invalid input: ")) << outcome.error().message;
    }
}

TEST_F(AppSettingsDomain, AFailedWriteAnswersItsError) {
    const std::filesystem::path file = temp.path() / "config" / "settings.json";
    // remove returns false without an error when there is no file yet, so this works whether or
    // not something has been stored. create_directories then makes the parent directory too.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);  // a directory where the file should be
    auto failed = call("setTheme", R"({"theme":"light"})");
    ASSERT_FALSE(failed);
    // The message speaks of reading although the call sets a value, because the failure comes up
    // on reading the existing config. Number 21 is the Linux code for "Is a directory".
    EXPECT_EQ(failed.error(),
              rpc_error("INTERNAL_SERVER_ERROR", "Failed to read config: Is a directory (os error 21)"));
    // A preferred input the caller got right whose write fails is ours to answer for.
    auto audio_failed = call("setPreferredAudioInput", R"({"type":"system","deviceId":"mic-1","label":"Desk"})");
    // The same procedure answers 400 for a blank deviceId, so the code and the status are both
    // checked to show that a failed write is not put down to the caller.
    ASSERT_FALSE(audio_failed);
    EXPECT_EQ(audio_failed.error().code, "INTERNAL_SERVER_ERROR") << audio_failed.error().message;
    EXPECT_EQ(audio_failed.error().status, 500);
}

}  // namespace
}  // namespace orvane::app_settings
