/*
 * Checks how a choice of microphone is read, normalised, stored and combined with the keyboard
 * that discovery reports. The form tests work on the free functions alone; the service tests use a
 * real store, a recording emitter and a clock they move by hand. Two inputs decide the effective
 * microphone: the stored choice, and a keyboard forced by discovery, which wins while it is routed
 * and for a hold time after it vanishes. Changes go out as one window event whose payload is the
 * effective input, and the log says what changed.
 */
#include "app_settings/preferred_audio_input.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/testing/fakes.hpp"
#include "../settings_store/log_capture.hpp"

namespace orvane::app_settings {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps event names and payloads in the order they were sent. With fails true it answers an error
// and records nothing.
class RecordingEmitter final : public WindowEventEmitter {
public:
    std::vector<std::pair<std::string, std::string>> events;
    bool fails = false;
    Result<void> emit_to_all_windows(std::string_view event, std::string payload) override {
        if (fails) return fail("no windows");
        events.emplace_back(std::string(event), std::move(payload));
        return {};
    }
};

// A keyboard whose fields are already in normalised form, so what the service gives back equals
// what was put in.
KeyboardAudioInput keyboard(std::string device = "kb1") {
    return {device, "RX83154", "peri-1", std::string(kKeyboardMicrophoneServiceUuid)};
}

class PreferredAudioInputTest : public ::testing::Test {
protected:
    platform::fakes::TempDir temp;
    std::shared_ptr<settings_store::SettingsStore> store = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(temp.path()));
    // Shared with the service, so a test can look at the routing fields behind its answers.
    std::shared_ptr<PreferredAudioInputRoutingState> routing = std::make_shared<PreferredAudioInputRoutingState>();
    std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
    // The service reads this member anew through the lambda below, so a test moves time by
    // changing it. Starting at 1000 seconds leaves room to go back by 100.
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    PreferredAudioInputService service{store, routing, emitter, [this] { return now; }};
};

TEST(PreferredAudioInputForm, NormalisationChecksInOrder) {
    // The expected side is either the normalised input or the exact error text; the type held in
    // the variant says which outcome the case wants.
    struct Case {
        PreferredAudioInput input;
        std::variant<PreferredAudioInput, std::string> expected;
    };
    const std::string fff0(kKeyboardMicrophoneServiceUuid);
    // Fields are trimmed, and blank ones are refused except the system label, which may end up
    // empty. U+2003, a wide space, counts as blank too. The short fff0 and the long UUID, in
    // either letter case, both become the lower-case long form. Two cases fix the order: with
    // deviceId and serviceUuid empty the serviceUuid is named, and with displayName and
    // peripheralUuid empty the displayName is named.
    const Case cases[] = {
        {AutomaticAudioInput{}, AutomaticAudioInput{}},
        {SystemAudioInput{" mic ", "   "}, SystemAudioInput{"mic", ""}},
        {SystemAudioInput{"   ", "Mic"}, "preferred audio input deviceId must not be empty"},
        {KeyboardAudioInput{" kb ", " K ", " p ", "  FFF0 "}, KeyboardAudioInput{"kb", "K", "p", fff0}},
        {KeyboardAudioInput{"kb", "K", "p", "0000FFF0-0000-1000-8000-00805F9B34FB"},
         KeyboardAudioInput{"kb", "K", "p", fff0}},
        {KeyboardAudioInput{"kb", "K", "p", "180f"}, "unsupported keyboard microphone service UUID: 180f"},
        {KeyboardAudioInput{"", "K", "p", ""}, "preferred audio input serviceUuid must not be empty"},
        {KeyboardAudioInput{"kb", "", "", "fff0"}, "preferred audio input displayName must not be empty"},
        {KeyboardAudioInput{"kb", "K", "\u2003", "fff0"}, "preferred audio input peripheralUuid must not be empty"},
    };
    for (const auto& c : cases) {
        auto result = normalize_preferred_audio_input(c.input);
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            ASSERT_FALSE(result) << *text;
            EXPECT_EQ(result.error().message(), *text);
        } else {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(*result, std::get<PreferredAudioInput>(c.expected));
        }
    }
}

TEST(PreferredAudioInputForm, JsonFormNeedsEveryFieldAndIgnoresExtras) {
    // A label left out and a label that is null are both refused, although a blank label passes
    // normalisation. Type names match by exact letters.
    EXPECT_FALSE(preferred_audio_input_from_json(nlohmann::json::parse(R"({"type": "system", "deviceId": "x"})")));
    EXPECT_FALSE(preferred_audio_input_from_json(nlohmann::json::parse(R"({"type": "System"})")));
    EXPECT_FALSE(preferred_audio_input_from_json(
        nlohmann::json::parse(R"({"type": "system", "deviceId": "x", "label": null})")));
    EXPECT_EQ(preferred_audio_input_from_json(nlohmann::json::parse(R"({"type": "automatic", "extra": 1})")),
              PreferredAudioInput{AutomaticAudioInput{}});
    // This text puts the type first and the fields after it in a fixed order. Events carry the
    // same form, so the order matters to tests that compare payloads as text.
    EXPECT_EQ(preferred_audio_input_json_text(keyboard()),
              R"({"type":"keyboard","deviceId":"kb1","displayName":"RX83154","peripheralUuid":"peri-1",)"
              R"("serviceUuid":"0000fff0-0000-1000-8000-00805f9b34fb"})");
    // The form used in log lines. It has snake-case names where the JSON has deviceId, and quotes
    // inside a value are escaped.
    EXPECT_EQ(debug_text(SystemAudioInput{"d", "L \"x\""}), R"(System { device_id: "d", label: "L \"x\"" })");
}

// Every form the one reader takes, and every text it refuses with.
TEST(PreferredAudioInputForm, OneReaderForObjectsAndArrays) {
    // In an array the type comes first and the fields follow by position. The lengths in the
    // errors leave the type out: ["system","mic-1"] has two items and is reported as length 1
    // where 2 are needed. The reader does not normalise, so fff0 stays short here.
    const std::pair<std::string_view, std::variant<PreferredAudioInput, std::string>> cases[] = {
        {R"({"type":"automatic","deviceId":"x"})", AutomaticAudioInput{}},
        {R"({"deviceId":"mic-1","label":"Desk","type":"system"})", SystemAudioInput{"mic-1", "Desk"}},
        {R"(["system","mic-1","Desk"])", SystemAudioInput{"mic-1", "Desk"}},
        {R"(["keyboard","kb","K","p","fff0"])", KeyboardAudioInput{"kb", "K", "p", "fff0"}},
        {R"(["automatic"])", AutomaticAudioInput{}},
        {"null", "invalid type: null, expected internally tagged enum PreferredAudioInput"},
        {R"("automatic")", "invalid type: string \"automatic\", expected internally tagged enum PreferredAudioInput"},
        {R"({"type":"system","deviceId":"x"})", "missing field `label`"},
        {R"({"type":"keyboard","deviceId":"kb","displayName":"K","peripheralUuid":"p"})",
         "missing field `serviceUuid`"},
        {R"({"deviceId":"x"})", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"type":"Keyboard"})", "unknown variant `Keyboard`, expected one of `automatic`, `system`, `keyboard`"},
        {R"(["system","mic-1"])",
         "invalid length 1, expected struct variant PreferredAudioInput::System with 2 elements"},
        {R"(["keyboard","kb","K"])",
         "invalid length 2, expected struct variant PreferredAudioInput::Keyboard with 4 elements"},
    };
    for (const auto& [text, expected] : cases) {
        auto read = read_preferred_audio_input(nlohmann::json::parse(text));
        if (const auto* error = std::get_if<std::string>(&expected)) {
            ASSERT_FALSE(read) << text;
            EXPECT_EQ(read.error().message(), *error) << text;
            // The variant without an error text has to refuse whatever the reader refuses.
            EXPECT_FALSE(preferred_audio_input_from_json(nlohmann::json::parse(text))) << text;
        } else {
            ASSERT_TRUE(read) << text << ": " << read.error().message();
            EXPECT_EQ(*read, std::get<PreferredAudioInput>(expected)) << text;
        }
    }
}

// A stored value that does not read is said in the log and taken as automatic; the file keeps it.
TEST_F(PreferredAudioInputTest, UnreadableStoredValueIsAutomaticAndKept) {
    testing_support::LogCapture logs;
    fs::create_directories(temp.path() / "config");
    const auto file = temp.path() / "config" / "settings.json";
    {
        // The inner block closes the stream, so the content is on disk before the service reads
        // it.
        std::ofstream out(file);
        // The value lacks its label, so it fails in the reader, before normalisation.
        out << R"({"preferred_audio_input":{"type":"system","deviceId":"mic-1"}})";
    }
    EXPECT_EQ(service.effective_preferred_audio_input(), PreferredAudioInput{AutomaticAudioInput{}});
    // The message is looked for at any position, as the test does not fix what else is logged
    // around it.
    bool said = false;
    for (const auto& m : logs.messages())
        said |= m == "[Orvane] stored preferred audio input is unreadable; using automatic: missing field `label`";
    EXPECT_TRUE(said) << ::testing::PrintToString(logs.messages());
    std::ifstream in(file);
    // The extra brackets around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Falling back to automatic must not write anything: the broken value stays in the file with
    // its deviceId.
    EXPECT_NE(kept.find(R"("deviceId":"mic-1")"), std::string::npos);
}

TEST_F(PreferredAudioInputTest, BeforeDiscoveryTheStoredChoiceIsEffective) {
    testing_support::LogCapture logs;
    // Nothing is stored yet, and that counts as automatic.
    EXPECT_EQ(service.effective_preferred_audio_input(), PreferredAudioInput{AutomaticAudioInput{}});
    auto result = service.set_preferred_audio_input(SystemAudioInput{" mic-7 ", "USB"});
    ASSERT_TRUE(result);
    // The answer is the trimmed mic-7, and the same form goes into the event and the log below.
    EXPECT_EQ(*result, PreferredAudioInput(SystemAudioInput{"mic-7", "USB"}));
    EXPECT_EQ(service.effective_preferred_audio_input(), *result);
    ASSERT_EQ(emitter->events.size(), 1u);
    EXPECT_EQ(emitter->events[0].first, "preferred-audio-input-changed");
    EXPECT_EQ(emitter->events[0].second, R"({"type":"system","deviceId":"mic-7","label":"USB"})");
    EXPECT_EQ(logs.messages().back(),
              R"([Orvane] Preferred audio input changed requested=System { device_id: "mic-7", label: "USB" })"
              R"( effective=System { device_id: "mic-7", label: "USB" })");
    // Only an accepted discovery report marks the routing as read; a choice by the user does not.
    EXPECT_FALSE(service.preferred_audio_input_routing_read());
}

TEST_F(PreferredAudioInputTest, InvalidRequestsStoreNothingAndSendNothing) {
    // Refused for its blank deviceId before the store is touched.
    EXPECT_FALSE(service.set_preferred_audio_input(SystemAudioInput{" ", "x"}));
    // A directory where the file should be: no write can land.
    fs::create_directories(temp.path() / "config" / "settings.json");
    auto failed = service.set_preferred_audio_input(SystemAudioInput{"x", "x"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Failed to read config: Is a directory (os error 21)");
    // Covers both failures: the event is sent only after a successful write, so windows never hear
    // of a choice that was not kept.
    EXPECT_TRUE(emitter->events.empty());
}

TEST_F(PreferredAudioInputTest, StoredValuesThatFailNormalisationCountAsAutomatic) {
    fs::create_directories(temp.path() / "config");
    // This value has all its fields and passes the reader, but 180f is not a supported service, so
    // it fails in the later normalisation. The stream is a temporary and is closed at the end of
    // the statement.
    std::ofstream(temp.path() / "config" / "settings.json")
        << R"({"preferred_audio_input": {"type": "keyboard", "deviceId": "k", "displayName": "K", "peripheralUuid": "p", "serviceUuid": "180f"}})";
    EXPECT_EQ(service.effective_preferred_audio_input(), PreferredAudioInput{AutomaticAudioInput{}});
}

TEST_F(PreferredAudioInputTest, TheChosenSystemMicrophoneHoldsWheneverNoKeyboardIsRouted) {
    testing_support::LogCapture logs;
    const PreferredAudioInput chosen{SystemAudioInput{"mic", "Mic"}};
    ASSERT_TRUE(service.set_preferred_audio_input(chosen));
    // Drops the event of the choice itself, so the empty check below speaks for the discovery
    // report alone.
    emitter->events.clear();

    // Discovery found no keyboard: the user's choice stays the input, nothing changes.
    ASSERT_TRUE(service.set_forced_keyboard_audio_input(std::nullopt));
    // A report that found nothing is still a report, and the routing counts as read from here on.
    EXPECT_TRUE(service.preferred_audio_input_routing_read());
    EXPECT_EQ(service.effective_preferred_audio_input(), chosen);
    // The effective input is the same as before, so a discovery report sends no event.
    EXPECT_TRUE(emitter->events.empty());

    // A choice made after discovery is effective at once.
    const PreferredAudioInput second{SystemAudioInput{"mic2", "Mic 2"}};
    auto set = service.set_preferred_audio_input(second);
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, second);
    EXPECT_EQ(emitter->events.back().second, R"({"type":"system","deviceId":"mic2","label":"Mic 2"})");

    // A keyboard microphone takes over while routed; once it is gone past the hold, the choice is back.
    ASSERT_TRUE(service.set_forced_keyboard_audio_input(PreferredAudioInput{keyboard()}));
    // The routed keyboard overrides the stored choice in the answer.
    EXPECT_EQ(service.effective_preferred_audio_input(), PreferredAudioInput{keyboard()});
    // Exactly the hold time since the keyboard was last reported, so the next empty report lets it
    // go.
    now += 15s;
    ASSERT_TRUE(service.set_forced_keyboard_audio_input(std::nullopt));
    EXPECT_EQ(service.effective_preferred_audio_input(), second);
    EXPECT_EQ(emitter->events.back().second, R"({"type":"system","deviceId":"mic2","label":"Mic 2"})");
    EXPECT_TRUE(logs.messages().back().ends_with(R"(effective=System { device_id: "mic2", label: "Mic 2" })"))
        << logs.messages().back();
    // Routing to the keyboard never wrote over the user's choice, and that is why it could come
    // back.
    EXPECT_EQ(store->read_setting<PreferredAudioInput>("preferred_audio_input"), second);
}

TEST_F(PreferredAudioInputTest, AVanishedKeyboardIsHeldForFifteenWholeSeconds) {
    testing_support::LogCapture logs;
    // The first report at 1000 seconds sets the time from which the hold is counted.
    ASSERT_TRUE(service.set_forced_keyboard_audio_input(PreferredAudioInput{keyboard()}));
    EXPECT_EQ(service.effective_preferred_audio_input(), PreferredAudioInput{keyboard()});
    ASSERT_EQ(emitter->events.size(), 1u);

    // The same keyboard again: nothing changes, nothing is sent.
    now += 5s;
    // The report changes nothing in the routing but renews that time to 1005 seconds. Without the
    // renewal the next step, at 1019.999, would already be past the hold.
    ASSERT_TRUE(service.set_forced_keyboard_audio_input(PreferredAudioInput{keyboard()}));
    EXPECT_EQ(emitter->events.size(), 1u);

    // The difference is 14.999 seconds, which counts as 14 whole seconds and is still below 15.
    // The empty report keeps the keyboard and sends no event.
    now += 14s + 999ms;  // 14 whole seconds since the last report naming it
    ASSERT_TRUE(service.set_forced_keyboard_audio_input(std::nullopt));
    EXPECT_EQ(service.effective_preferred_audio_input(), PreferredAudioInput{keyboard()});
    EXPECT_EQ(emitter->events.size(), 1u);
    EXPECT_TRUE(logs.messages().back().starts_with(
        "[Orvane] Keyboard microphone is not discoverable; holding audio routing on it instead of "
        "falling back to the system microphone effective=Keyboard { device_id: \"kb1\""));

    // At 1020 seconds the difference is 15 and the hold ends. This also shows that the empty
    // report a millisecond earlier did not renew the time.
    now += 1ms;  // now 15 whole seconds
    ASSERT_TRUE(service.set_forced_keyboard_audio_input(std::nullopt));
    EXPECT_EQ(service.effective_preferred_audio_input(), PreferredAudioInput{AutomaticAudioInput{}});
    ASSERT_EQ(emitter->events.size(), 2u);
    // No choice was ever stored, so the fallback is automatic.
    EXPECT_EQ(emitter->events[1].second, R"({"type":"automatic"})");
    EXPECT_TRUE(logs.messages().back().starts_with(
        "[Orvane] Effective audio input changed after keyboard discovery previous=Keyboard {"));
    // The held keyboard is forgotten once it has been released, so a later empty report has
    // nothing left to hold.
    EXPECT_FALSE(routing->fields_for_test().last_keyboard_input);
}

TEST_F(PreferredAudioInputTest, AClockThatGoesBackCountsAsNoTimeElapsed) {
    ASSERT_TRUE(service.set_forced_keyboard_audio_input(PreferredAudioInput{keyboard()}));
    // The clock now reads 900 seconds, 100 before the last report. The negative difference is
    // taken as zero, so the hold goes on and does not end early.
    now -= 100s;
    ASSERT_TRUE(service.set_forced_keyboard_audio_input(std::nullopt));
    EXPECT_EQ(service.effective_preferred_audio_input(), PreferredAudioInput{keyboard()});
}

TEST_F(PreferredAudioInputTest, DiscoveryReportsThatAreNotKeyboardsChangeNothing) {
    // Forced input has to be a keyboard. A system microphone is refused even though its fields are
    // valid.
    auto system = service.set_forced_keyboard_audio_input(PreferredAudioInput{SystemAudioInput{"m", "M"}});
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error().message(),
              "synchronize keyboard audio routing: forced keyboard audio input must use keyboard identity");
    // A keyboard goes through the same normalisation as a user's choice, and its error text
    // follows the discovery prefix.
    auto bad = service.set_forced_keyboard_audio_input(PreferredAudioInput{KeyboardAudioInput{"k", "K", "p", "180f"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "synchronize keyboard audio routing: unsupported keyboard microphone service UUID: 180f");
    // A refused report does not count as discovery, so the routing stays unread and no event is
    // sent.
    EXPECT_FALSE(service.preferred_audio_input_routing_read());
    EXPECT_TRUE(emitter->events.empty());
}

TEST_F(PreferredAudioInputTest, AFailedEventIsLoggedAndTheChangeStands) {
    testing_support::LogCapture logs;
    emitter->fails = true;
    // The choice stands although the event could not be sent. Automatic was already effective
    // before, yet an event is tried: a choice by the user is announced even when it changes
    // nothing, unlike a discovery report.
    EXPECT_TRUE(service.set_preferred_audio_input(AutomaticAudioInput{}));
    auto records = logs.take();
    ASSERT_FALSE(records.empty());
    // The failure is logged first and as a warning, with the emitter's own error text at the end.
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].message, "[Orvane] Failed to emit preferred audio input change: no windows");
}

}  // namespace
}  // namespace orvane::app_settings
