/*
 * Pins down the JSON forms in which keyboard, voice inbox and pet records are stored: which
 * members are required, which spellings are accepted, what is written back and the texts of the
 * errors. Most tests are tables that read a text, compare the value or the error and then write
 * the value again. Two routes are covered, reading straight from text and reading from a parsed
 * value tree; repeated members are tested through text, as a tree object holds a name once. Other
 * tests take the records through the settings store in a temporary folder, where a record that
 * does not decode reads as absent.
 */
#include "config/stored_forms.hpp"

#include <gtest/gtest.h>

#include "base/json/tree_text.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/record_codec.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::config {
namespace {

// Supplies known defaults, so a test can tell a value filled in by the reader from one that stood
// in the stored text.
class FixedWorkModeDefaults final : public WorkModeDefaults {
public:
    std::vector<WorkModeKeyAction> default_classic_actions() const override {
        return {WorkModeKeyAction{WorkModeVoiceInput{}}, WorkModeKeyAction{WorkModeScreenshot{}},
                WorkModeKeyAction{WorkModeSendKey{"Enter"}}};
    }
    // The values are positional: target, trigger, confirm before sending, fall back to the focused
    // input. The three keys differ from one another, so a swap or a loss shows up in a comparison.
    std::vector<ClassicKeyConfig> default_classic_keys() const override {
        return {ClassicKeyConfig{"a", WorkModeVoiceTrigger::hold, false, true},
                ClassicKeyConfig{"b", WorkModeVoiceTrigger::toggle, true, false},
                ClassicKeyConfig{"c", WorkModeVoiceTrigger::hold, false, false}};
    }
};

// Throws on text that is not JSON, so it suits well-formed input whose content is at fault.
// Duplicate names cannot be tested through it, because the resulting object has one value per
// name.
nlohmann::json parse(std::string_view text) { return nlohmann::json::parse(text); }

TEST(WorkModesConfigForm, MissingMembersTakeTheirDefaultsAndModeIsWrittenAsClassic) {
    FixedWorkModeDefaults defaults;
    auto config = read_work_modes_config(parse(R"({"mode": "multi"})"), defaults);
    // GoogleTest evaluates the streamed message just when the check fails, so error() is not
    // called on a result that holds a value.
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->status_backlight_pattern, WorkModeStatusBacklightPattern::steady);
    EXPECT_EQ(config->status_backlight_mode, WorkModeStatusBacklightMode::combined);
    EXPECT_EQ(config->status_backlight_effect, 17);
    EXPECT_EQ(config->status_backlight_timeout_seconds, 120);
    EXPECT_EQ(config->status_backlight_key_colors, (std::vector<std::string>{"#00ff00", "#ffd700", "#cc0000"}));
    // Actions and keys come from the defaults object passed in, unlike the backlight values above,
    // which the reader supplies itself.
    EXPECT_EQ(config->classic_actions, defaults.default_classic_actions());
    EXPECT_EQ(config->classic_keys, defaults.default_classic_keys());
    auto written = work_modes_config_to_json(*config);
    // The stored mode was "multi"; the writer puts "classic" whatever was read.
    EXPECT_EQ(written["mode"], "classic");
    EXPECT_EQ(written["classicKeys"][0], parse(R"({"target": "a", "voiceTrigger": "hold",
        "confirmBeforeSend": false, "fallbackFocusedInput": true})"));
    // What was written must read back as an equal config, so saving and loading again changes
    // nothing.
    EXPECT_EQ(read_work_modes_config(written, defaults), *config);
}

TEST(WorkModesConfigForm, EnumerationsAndRequiredMembers) {
    FixedWorkModeDefaults defaults;
    struct Case {
        const char* stored;
        std::optional<std::string> error;  // nothing: it reads
    };
    // The two backlight settings differ in strictness: a pattern must be spelled exactly, so
    // "Steady" is refused, while an unknown backlight mode such as "rainbow" is accepted. The
    // effect is an unsigned byte, so 256 is the first value above its range of 0 to 255.
    const Case cases[] = {
        {R"({"mode": "bogus"})", "unknown variant `bogus`, expected one of `classic`, `multi`, `single`"},
        {R"({"statusBacklightPattern": "Steady"})", "unknown variant `Steady`, expected `steady` or `flash`"},
        {R"({"statusBacklightMode": "rainbow"})", std::nullopt},
        {R"({"statusBacklightMode": {"per_agent": null}})", std::nullopt},
        {R"({"classicKeys": [{"target": "a", "voiceTrigger": "hold", "confirmBeforeSend": true}]})",
         "missing field `fallbackFocusedInput`"},
        {R"({"classicKeys": [{"target": "a", "voiceTrigger": "press", "confirmBeforeSend": true, "fallbackFocusedInput": true}]})",
         "unknown variant `press`, expected `hold` or `toggle`"},
        {R"({"statusBacklightEffect": 256})", "invalid value: integer `256`, expected u8"},
    };
    for (const auto& c : cases) {
        auto config = read_work_modes_config(parse(c.stored), defaults);
        if (c.error) {
            ASSERT_FALSE(config) << c.stored;
            EXPECT_EQ(config.error().message(), *c.error);
        } else {
            EXPECT_TRUE(config) << c.stored << ": " << config.error().message();
        }
    }
    // The table shows that these two read; here is what they read as. An unknown mode falls back
    // to combined, and the map with a null value is another spelling of the plain name.
    EXPECT_EQ(read_work_modes_config(parse(R"({"statusBacklightMode": "rainbow"})"), defaults)->status_backlight_mode,
              WorkModeStatusBacklightMode::combined);
    EXPECT_EQ(read_work_modes_config(parse(R"({"statusBacklightMode": {"per_agent": null}})"), defaults)
                  ->status_backlight_mode,
              WorkModeStatusBacklightMode::per_agent);
}

TEST(WorkModeKeyActionForm, OptionalMembersAreLeftOutAndTagsAreChecked) {
    auto select = json::from_text<WorkModeKeyAction>(R"({"type": "select_agent"})");
    ASSERT_TRUE(select);
    // A missing agent target reads as no value, and the writer leaves the member out again instead
    // of writing null.
    EXPECT_EQ(std::get<WorkModeSelectAgent>(select->value).agent_target, std::nullopt);
    EXPECT_EQ(json::to_text(*select), R"({"type":"select_agent"})");

    // Positional: scenario, target language, target application, keyflow id, activation target.
    // The absent keyflow id must leave no trace in the text below.
    WorkModeKeyAction voice{WorkModeVoiceAction{shortcut::SystemVoiceActionScenario::translate, "en",
                                                ShortcutAppTarget{.windows_exe = "code.exe"}, std::nullopt,
                                                KeyboardVoiceActivationTarget{FocusedInputTarget{}}}};
    EXPECT_EQ(json::to_text(voice),
              R"({"type":"voice_action","scenario":"translate","targetLanguage":"en",)"
              R"("targetApp":{"windowsExe":"code.exe"},"activationTarget":{"type":"focused_input"}})");
    // Goes through the value tree instead of text, so both routes are shown to keep the nested
    // target.
    EXPECT_EQ(json::from_value<WorkModeKeyAction>(json::to_value(voice)), voice);

    auto agent = json::from_text<WorkModeKeyAction>(
        R"({"type": "activate", "activationTarget": {"type": "agent_session", "provider": "codex", "sessionId": "s"}})");
    ASSERT_TRUE(agent);
    // "type" selects the variant for the nested target just as it does for the action around it.
    EXPECT_EQ(std::get<WorkModeActivate>(agent->value).activation_target,
              (KeyboardVoiceActivationTarget{AgentSessionTarget{"codex", "s"}}));

    auto unknown = json::from_value<WorkModeKeyAction>(parse(R"({"type": "jump"})"));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message().starts_with("unknown variant `jump`, expected one of `voice_action`"));
    // Without "type" there is nothing to choose a variant by, so a known member name alone does
    // not help.
    EXPECT_FALSE(json::from_value<WorkModeKeyAction>(parse(R"({"keyflowId": "x"})")));
}

TEST(KeyboardEditionForm, SnakeCaseMembersAndTheLegacyFile) {
    // Edition actions use snake case. "keyflowId", the spelling of the work-mode actions, counts
    // as an unknown name and is skipped, so the required member is reported as missing.
    auto keyflow = json::from_value<KeyboardEditionAction>(parse(R"({"type": "keyflow", "keyflowId": "x"})"));
    ASSERT_FALSE(keyflow);
    EXPECT_EQ(keyflow.error().message(), "missing field `keyflow_id`");
    auto good =
        json::from_value<KeyboardEditionAction>(parse(R"({"type": "software_remap", "target_shortcut": "Ctrl+C"})"));
    ASSERT_TRUE(good);
    EXPECT_EQ(json::to_text(*good), R"({"type":"software_remap","target_shortcut":"Ctrl+C"})");

    // The file has no tag, so the shape decides: an object with "slots" is a bare profile, one
    // with "profile" is a migration.
    auto bare = json::from_text<LegacyHandoffFile>(R"({"slots": []})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(std::holds_alternative<KeyboardEditionProfile>(bare->value));
    auto migration = json::from_text<LegacyHandoffFile>(
        R"({"profile": {"slots": [{"id": "k1", "action": {"type": "unassigned"}}]}, "keyflows": [{"id": "f"}]})");
    ASSERT_TRUE(migration);
    const auto& m = std::get<KeyboardEditionLegacyMigration>(migration->value);
    EXPECT_EQ(m.profile.slots.at(0).id, "k1");
    // The keyflows come through as plain JSON: an entry with nothing but an id is kept as it
    // stands.
    EXPECT_EQ(m.keyflows.at(0), parse(R"({"id": "f"})"));
    auto neither = json::from_text<LegacyHandoffFile>(R"({"slotz": []})");
    ASSERT_FALSE(neither);
    // When neither shape fits, the error names the enum as a whole and not the member that was
    // wrong.
    EXPECT_EQ(neither.error().message(), "data did not match any variant of untagged enum LegacyHandoffFile");
}

TEST(VoiceInboxPayloadForm, TaskCaseAllowsItemsAlone) {
    // A task without "items" is valid and reads as an empty list.
    auto empty = json::from_text<VoiceInboxPayload>(R"({"kind": "task"})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(std::get<VoiceInboxTaskPayload>(empty->value).items.empty());

    struct Case {
        // Owns its text, because the last case is put together at run time from 5000 opening and
        // 5000 closing brackets.
        std::string text;
        std::string error_start;
    };
    // Unlike the work-mode actions, a payload refuses names it does not know. In the array form
    // the tag is taken off first and the rest is counted: ["task", [], 1] leaves two elements
    // where one is expected, hence "invalid length 2".
    const Case cases[] = {
        {R"({"kind": "task", "title": "x"})", "unknown field `title`, expected `items`"},
        {R"({"type": "task"})", "missing field `kind`"},
        {R"({"kind": "task", "items": [], "items": []})", "duplicate field `items`"},
        {R"({"kind": "note"})", "unknown variant `note`, expected one of `task`, `markdown`, `excerpt`"},
        {R"("task")", "invalid type: string \"task\", expected internally tagged enum VoiceInboxPayload"},
        {R"([])", "missing field `kind`"},
        {R"(["task", [], 1])", "invalid length 2, expected 1 element in sequence"},
        {R"({"kind": "markdown", "markdown": "# x", "items": []})", "unknown field `items`, expected `markdown`"},
        {R"({"kind": "excerpt", "title": "t"})",
         "unknown field `title`, expected one of `source`, `sourceTime`, "
         "`sourceTitle`, `keywords`, `summary`, `originalText`"},
        {R"({"kind": "task", "items": [{"text": "a", "done": true}]})",
         "unknown field `done`, expected `text` or `completed`"},
        {R"({"kind": "task", "items": [{"completed": true}]})", "missing field `text`"},
        {R"(5)", "invalid type: integer `5`, expected internally tagged enum VoiceInboxPayload"},
        {R"({"kind": 5})", "invalid type: integer `5`"},
        // A payload comes from the language model: deep nesting fails at the first level the form
        // does not allow, long before the parser's bound of 128 levels.
        {R"({"kind": "excerpt", "keywords": )" + std::string(5000, '[') + std::string(5000, ']') + "}",
         "invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<VoiceInboxPayload>(c.text);
        ASSERT_FALSE(read) << c.text;
        // Compares the beginning, so the message may go on after the part given in the table.
        EXPECT_TRUE(read.error().message().starts_with(c.error_start)) << read.error().message();
    }

    // The note may stand before its kind; a lone text item reads as not completed.
    EXPECT_EQ(json::from_text<VoiceInboxPayload>(R"({"markdown": "# x", "kind": "markdown"})").value(),
              json::from_text<VoiceInboxPayload>(R"({"kind": "markdown", "markdown": "# x"})").value());
    // The array form gives the kind first and then the list of items. The missing "completed" is
    // filled in with false and is written out in the object form.
    auto array = json::from_text<VoiceInboxPayload>(R"(["task", [{"text": "a"}]])");
    ASSERT_TRUE(array);
    EXPECT_EQ(json::to_text(*array), R"({"kind":"task","items":[{"text":"a","completed":false}]})");

    // Every form takes its own members only; an excerpt is written with all six.
    auto markdown = json::from_value<VoiceInboxPayload>(parse(R"({"kind": "markdown", "body": "# x"})"));
    ASSERT_FALSE(markdown);
    EXPECT_TRUE(markdown.error().message().starts_with("unknown field `body`, expected `markdown`"))
        << markdown.error().message();
    EXPECT_TRUE(json::from_text<VoiceInboxPayload>(R"({"kind": "markdown"})")
                    .error()
                    .message()
                    .starts_with("missing field `markdown`"));
    // The items inside a task are as strict as the payload itself: an extra "id" refuses the whole
    // task.
    auto line = json::from_text<VoiceInboxPayload>(R"({"kind": "task", "items": [{"text": "a", "id": 1}]})");
    ASSERT_FALSE(line);
    EXPECT_TRUE(line.error().message().starts_with("unknown field `id`, expected `text` or `completed`"))
        << line.error().message();
    // An excerpt needs no member besides its kind.
    auto excerpt = json::from_text<VoiceInboxPayload>(R"({"kind": "excerpt"})");
    ASSERT_TRUE(excerpt);
    // All six members are written even when unset: null for the four optional texts, an empty
    // array for the keywords and an empty string for the original text.
    EXPECT_EQ(json::to_text(*excerpt), R"({"kind":"excerpt","source":null,"sourceTime":null,"sourceTitle":null,)"
                                       R"("keywords":[],"summary":null,"originalText":""})");
}

TEST(PetActivityForms, OptionalMembersAreLeftOut) {
    // The members after the status are not given and so start out absent; the text below must not
    // mention them.
    CompanionMessage bare{"m1",
                          "codex",
                          "s1",
                          "i1",
                          PetActivitySource::hook,
                          CompanionMessageKind::approval,
                          42,
                          CompanionMessageStatus::pending};
    EXPECT_EQ(json::to_text(bare), R"({"id":"m1","provider":"codex","sessionId":"s1","itemId":"i1","source":"hook",)"
                                   R"("kind":"approval","timestampMs":42,"status":"pending"})");
    // Fills in the request with two of its own optional members left absent and with a payload of
    // free-form JSON, which must come back unchanged.
    bare.request =
        CompanionAction{"r1", CompanionActionKind::approval, std::nullopt, parse(R"({"a": 1})"), std::nullopt};
    bare.jump_target = CompanionJumpTarget{CompanionJumpTargetKind::session_location, "codex", "s1"};
    // Wraps the message in a feed, so that the round trip covers the list as well as the nested
    // records.
    auto round = json::from_value<CompanionFeed>(json::to_value(CompanionFeed{{bare}}));
    ASSERT_TRUE(round) << round.error().message();
    EXPECT_EQ(round->items.at(0), bare);

    // One optional member is set and the last is not: "userMessage" is written and nothing follows
    // it.
    PetActiveSession session{"claude-code", "s", PetState::busy, PetActivitySource::hook, 7, "hi", std::nullopt};
    EXPECT_EQ(
        json::to_text(session),
        R"({"provider":"claude-code","sessionId":"s","state":"busy","source":"hook","updatedAtMs":7,"userMessage":"hi"})");
}

// Each row: a text in either spelling, the state it reads as (or the start of its error) and the
// name it is written back with.
TEST(PetStateForm, ReadFromEightNamesWrittenWithFour) {
    // One row is one input, with its outcome told by whether "read" holds a state.
    struct Row {
        std::string_view text;
        std::optional<PetState> read;
        // Has two meanings: the complete text written back for a row that reads, or the start of
        // the error for one that does not.
        std::string_view written_or_error;
    };
    constexpr std::string_view kEightNames =
        "expected one of `celebrate`, `error`, `idle`, `sleep`, `busy`, `thinking`, `listening`, `pending`";
    // Eight names fold into four states: celebrate, error and sleep become idle, and thinking
    // becomes busy. The map spelling takes exactly one key, and its value must be null, so
    // {"pending": true} is refused for its boolean.
    const Row rows[] = {
        {R"("idle")", PetState::idle, R"("idle")"},
        {R"("celebrate")", PetState::idle, R"("idle")"},
        {R"("error")", PetState::idle, R"("idle")"},
        {R"("sleep")", PetState::idle, R"("idle")"},
        {R"("busy")", PetState::busy, R"("busy")"},
        {R"("thinking")", PetState::busy, R"("busy")"},
        {R"("listening")", PetState::listening, R"("listening")"},
        {R"("pending")", PetState::pending, R"("pending")"},
        {R"({"pending": null})", PetState::pending, R"("pending")"},
        {R"({"sleep": null})", PetState::idle, R"("idle")"},
        {R"("Idle")", std::nullopt, "unknown variant `Idle`, "},
        {R"({"later": null})", std::nullopt, "unknown variant `later`, "},
        {R"({"pending": true})", std::nullopt, "invalid type: boolean `true`"},
        {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
        {R"({"idle": null, "busy": null})", std::nullopt, "invalid value: map, expected map with a single key"},
        {R"(3)", std::nullopt, "invalid type: integer `3`, expected string or map"},
        {R"(null)", std::nullopt, "invalid type: null, expected string or map"},
    };
    for (const auto& row : rows) {
        auto read = json::from_text<PetState>(row.text);
        if (row.read) {
            ASSERT_TRUE(read) << row.text << ": " << read.error().message();
            EXPECT_EQ(*read, *row.read) << row.text;
            // Writing loses the finer word: "celebrate" goes in and "idle" comes out.
            EXPECT_EQ(json::to_text(*read), row.written_or_error) << row.text;
            // The written name reads back as the same state, through the value-tree reader too.
            EXPECT_EQ(json::from_value<PetState>(json::to_value(*read)).value(), *read) << row.text;
        } else {
            ASSERT_FALSE(read) << row.text;
            EXPECT_TRUE(read.error().message().starts_with(row.written_or_error)) << read.error().message();
            // Just the unknown-variant errors list the accepted names. They must offer all eight,
            // although four are ever written.
            if (row.written_or_error.starts_with("unknown variant")) {
                EXPECT_NE(read.error().message().find(kEightNames), std::string::npos) << read.error().message();
            }
        }
    }
    // A session record carries the state the same way: a finer word in, a canonical name out.
    auto session = json::from_text<PetActiveSession>(
        R"({"provider":"codex","sessionId":"s","state":"thinking","source":"hook","updatedAtMs":1})");
    ASSERT_TRUE(session) << session.error().message();
    // "thinking" is folded inside the record as well, and the absent optional members stay out.
    EXPECT_EQ(json::to_text(*session),
              R"({"provider":"codex","sessionId":"s","state":"busy","source":"hook","updatedAtMs":1})");
}

TEST(StoredFormsInTheSettingsFile, RecordsAreWrittenOrderedByName) {
    platform::fakes::TempDir temp;
    settings_store::SettingsStore store(std::make_shared<platform::fakes::FakeAppDirectories>(temp.path()));
    // The slot's action carries an agent target, so the comparison after the round trip reaches
    // three levels down.
    KeyboardEditionProfile profile{
        {KeyboardEditionSlot{"k1", KeyboardEditionAction{EditionSelectAgent{"codex", "s"}}}}};
    ASSERT_TRUE(store.write_setting("standalone_keyboard_profile", profile));
    // Reads back through the store by type; a record that did not decode would give no value and
    // fail the comparison.
    EXPECT_EQ(store.read_setting<KeyboardEditionProfile>("standalone_keyboard_profile"), profile);
    ASSERT_TRUE(store.write_setting("work_modes_config", WorkModesConfig{}));
    // Read as a plain tree to see the stored member names themselves and not the decoded config.
    auto raw = store.read_setting<nlohmann::json>("work_modes_config");
    ASSERT_TRUE(raw);
    std::vector<std::string> names;
    for (const auto& [name, value] : raw->items()) names.push_back(name);
    // All eight members are stored even for a config nobody changed, and they come out in
    // alphabetical order rather than in the order of the struct.
    EXPECT_EQ(names, (std::vector<std::string>{"classicActions", "classicKeys", "mode", "statusBacklightEffect",
                                               "statusBacklightKeyColors", "statusBacklightMode",
                                               "statusBacklightPattern", "statusBacklightTimeoutSeconds"}));
}

}  // namespace
}  // namespace orvane::config

namespace orvane::settings_store {
// Tells the store how to read and write a list of sessions by reusing the record codec. An
// explicit specialization has to be declared in an enclosing namespace and before the first use
// that needs it, so it stands ahead of the test below.
template <>
struct SettingCodec<std::vector<config::PetActiveSession>> : RecordCodec<std::vector<config::PetActiveSession>> {};
}  // namespace orvane::settings_store

namespace orvane::config {
namespace {

// The list is all or nothing: a faulty element is not skipped, since a shortened list would look
// like a valid one.
TEST(RecordCodec, AListWithOneElementThatDoesNotDecodeReadsAsAbsent) {
    platform::fakes::TempDir temp;
    settings_store::SettingsStore store(std::make_shared<platform::fakes::FakeAppDirectories>(temp.path()));
    using Sessions = std::vector<PetActiveSession>;
    Sessions sessions{{"codex", "s1", PetState::idle, PetActivitySource::hook, 1, std::nullopt, std::nullopt}};
    ASSERT_TRUE(store.write_setting("sessions", sessions));
    EXPECT_EQ(store.read_setting<Sessions>("sessions"), sessions);
    // Taken as a plain tree, because a typed list has no way to hold a session that lacks members.
    auto raw = *store.read_setting<nlohmann::json>("sessions");
    raw.push_back({{"provider", "codex"}});  // missing members
    ASSERT_TRUE(store.write_setting("sessions", raw));
    // Absent here means no value, which differs from an empty list, and the sound first session is
    // not returned either.
    EXPECT_EQ(store.read_setting<Sessions>("sessions"), std::nullopt);
}

}  // namespace
}  // namespace orvane::config

namespace orvane::config {
namespace {

TEST(WorkModeKeyActionForm, VoiceActionScenarioIsTheShortcutScenario) {
    // The output is the written text for an action that reads, or "error: " followed by the
    // complete message.
    struct Case {
        const char* input;
        const char* output;
    };
    // The scenario also has a map spelling, and "targetLanguage": null counts as absent and is not
    // written back. "Dictation" fails because names are compared with their case. The empty
    // "steps" list differs from an absent member: it is written back as [].
    const Case cases[] = {
        {R"({"type": "voice_action", "scenario": "dictation"})", R"({"type":"voice_action","scenario":"dictation"})"},
        {R"({"scenario": {"text_assistant": null}, "targetLanguage": null, "type": "voice_action"})",
         R"({"type":"voice_action","scenario":"text_assistant"})"},
        {R"({"type": "voice_action"})", "error: missing field `scenario`"},
        {R"({"type": "voice_action", "scenario": "Dictation"})",
         "error: unknown variant `Dictation`, expected one of `dictation`, `translate`, `vibe_coding`, "
         "`text_assistant`"},
        {R"({"type": "keyflow", "keyflow_id": "k"})", "error: missing field `keyflowId`"},
        {R"({"type": "Screenshot"})",
         "error: unknown variant `Screenshot`, expected one of `voice_action`, `voice_input`, `activate`, "
         "`select_agent`, `software_remap`, `software_macro`, `send_key`, `keyflow`, `screenshot`"},
        {R"({"type": "software_macro", "steps": []})", R"({"type":"software_macro","steps":[]})"},
        {R"({"type": "select_agent", "agentTarget": {"provider": "codex"}})", "error: missing field `sessionId`"},
    };
    for (const auto& c : cases) {
        auto read = json::from_value<WorkModeKeyAction>(nlohmann::json::parse(c.input));
        // Folds both outcomes into one text, so a case that wrongly reads or wrongly fails shows
        // what came instead.
        EXPECT_EQ(read ? json::to_text(*read) : "error: " + read.error().message(), c.output) << c.input;
    }
}

TEST(WorkModeKeyActionForm, VoiceActionMembersByTheirCamelCaseNames) {
    struct Row {
        const char* members;  // after the tag and the scenario
        WorkModeVoiceAction expected;
    };
    using shortcut::SystemVoiceActionScenario;
    const auto dictation = SystemVoiceActionScenario::dictation;
    // The first four rows set one optional member apiece, so a name wired to the wrong field shows
    // up as a difference. The last row has near misses, a snake-case name and a wrong capital,
    // which must not fill the real members.
    const Row rows[] = {
        {R"(, "targetLanguage": "en")", {dictation, "en", std::nullopt, std::nullopt, std::nullopt}},
        {R"(, "targetApp": {"windowsExe": "code.exe"})",
         {dictation, std::nullopt, ShortcutAppTarget{.windows_exe = "code.exe"}, std::nullopt, std::nullopt}},
        {R"(, "targetKeyflowId": "k1")", {dictation, std::nullopt, std::nullopt, "k1", std::nullopt}},
        {R"(, "activationTarget": {"type": "focused_input"})",
         {dictation, std::nullopt, std::nullopt, std::nullopt, KeyboardVoiceActivationTarget{FocusedInputTarget{}}}},
        // Names of no member are skipped with their values.
        {R"(, "target_language": "en", "TargetKeyflowId": "k", "extra": {"deep": [1]})",
         {dictation, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Row& row : rows) {
        // Each fragment starts with a comma because it continues an open object; the closing brace
        // is added here.
        const std::string text = std::string(R"({"type": "voice_action", "scenario": "dictation")") + row.members + "}";
        auto read = json::from_value<WorkModeKeyAction>(parse(text));
        ASSERT_TRUE(read) << text << ": " << read.error().message();
        EXPECT_EQ(*read, WorkModeKeyAction{row.expected}) << text;
    }
}

}  // namespace
}  // namespace orvane::config

namespace orvane::config {
namespace {

// The array forms of the keyboard profile records and the object form of an edition slot.
TEST(KeyboardProfileReaders, ClassicKeyArrayForm) {
    struct Case {
        std::string_view given;
        std::string_view error;  // empty: reads
    };
    // The elements stand for target, trigger, confirm and fallback, in that order. All four are
    // required: three are reported as too short and five as surplus. The map spelling of the
    // trigger works inside the array too.
    const Case cases[] = {
        {R"(["k", "toggle", false, true])", ""},
        {R"(["k", {"toggle": null}, false, true])", ""},
        {R"(["k", "toggle", false])", "invalid length 3, expected struct ClassicKeyConfig with 4 elements"},
        {R"(["k", "toggle", false, true, 1])", "invalid length 5, expected fewer elements in array"},
        {R"(["k", "press", false, true])", "unknown variant `press`, expected `hold` or `toggle`"},
    };
    for (const Case& c : cases) {
        auto got = json::from_value<ClassicKeyConfig>(parse(c.given));
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.given << ": " << got.error().message();
            // One expected value serves both accepted rows, since they are two spellings of the
            // same key.
            EXPECT_EQ(*got, (ClassicKeyConfig{"k", WorkModeVoiceTrigger::toggle, false, true}));
        } else {
            ASSERT_FALSE(got) << c.given;
            EXPECT_EQ(got.error().message(), c.error) << c.given;
        }
    }
}

// A classic key's target is the keyboard's own text, or the tagged target object the other work
// modes store: the object is written back as the text a classic key knows.
TEST(KeyboardProfileReaders, ClassicKeyTargetTextOrTaggedObject) {
    struct Case {
        // A piece of JSON source that is pasted into a larger text, so a string brings its own
        // quotes.
        std::string_view target;
        std::string_view text;   // what it reads as and is written back as
        std::string_view error;  // empty: reads
    };
    // Plain text is kept exactly, including the spaces of " binding:codex ". A tagged application
    // or agent session becomes "unassigned", so its details are not kept, yet it is still decoded
    // in full: the session without its "sessionId" is an error and not "unassigned".
    const Case cases[] = {
        {R"("focused_input")", "focused_input", ""},
        {R"(" binding:codex ")", " binding:codex ", ""},
        {R"({"type": "focused_input"})", "focused_input", ""},
        {R"({"type": "focused_input", "extra": 1})", "focused_input", ""},
        {R"({"type": "application", "app": {"windowsExe": "code.exe"}})", "unassigned", ""},
        {R"({"type": "agent_session", "provider": "codex", "sessionId": "s-1"})", "unassigned", ""},
        {R"({"type": "agent_session", "provider": "codex"})", "", "missing field `sessionId`"},
        {R"({"provider": "codex"})", "", "missing field `type`"},
        {R"(7)", "", "invalid type: integer `7`, expected a string"},
    };
    for (const Case& c : cases) {
        // Runs each target through the array form and the object form, which must give the same
        // value and the same error text.
        for (const bool as_array : {false, true}) {
            const std::string given =
                as_array
                    ? "[" + std::string(c.target) + ", \"toggle\", false, true]"
                    : R"({"target": )" + std::string(c.target) +
                          R"(, "voiceTrigger": "toggle", "confirmBeforeSend": false, "fallbackFocusedInput": true})";
            auto got = json::from_value<ClassicKeyConfig>(parse(given));
            if (c.error.empty()) {
                ASSERT_TRUE(got) << given << ": " << got.error().message();
                EXPECT_EQ(*got, (ClassicKeyConfig{{std::string(c.text)}, WorkModeVoiceTrigger::toggle, false, true}));
                // dump_tree adds the quotes and any escapes, so the expected text fits whatever
                // the target contains. The writer uses the object form even when the key was read
                // from an array.
                EXPECT_EQ(json::to_text(*got), R"({"target":)" + json::dump_tree(nlohmann::json(std::string(c.text))) +
                                                   R"(,"voiceTrigger":"toggle","confirmBeforeSend":false,)"
                                                   R"("fallbackFocusedInput":true})");
            } else {
                ASSERT_FALSE(got) << given;
                EXPECT_EQ(got.error().message(), c.error) << given;
            }
        }
    }
    // One such key leaves the stored work modes readable, the other keys as they were.
    FixedWorkModeDefaults defaults;
    // Puts an object key and an array key side by side in one list; the form is decided for each
    // element and not for the list.
    auto modes = read_work_modes_config(
        parse(R"({"classicKeys": [{"target": {"type": "focused_input"}, "voiceTrigger": "hold",)"
              R"( "confirmBeforeSend": true, "fallbackFocusedInput": false}, ["unassigned", "toggle", false, true]]})"),
        defaults);
    ASSERT_TRUE(modes) << modes.error().message();
    EXPECT_EQ(modes->classic_keys,
              (std::vector<ClassicKeyConfig>{{{"focused_input"}, WorkModeVoiceTrigger::hold, true, false},
                                             {{"unassigned"}, WorkModeVoiceTrigger::toggle, false, true}}));
}

TEST(KeyboardProfileReaders, WorkModesArrayForm) {
    FixedWorkModeDefaults defaults;
    // An empty array is a valid config: the members at the end may be left off and take their
    // defaults.
    auto empty = read_work_modes_config(parse("[]"), defaults);
    ASSERT_TRUE(empty) << empty.error().message();
    // Every mode name reads to the same config as the empty array, so the mode is checked but
    // makes no difference to the value.
    for (std::string_view mode : {R"(["classic"])", R"(["single"])", R"(["multi"])", R"([{"multi": null}])"}) {
        auto read = read_work_modes_config(parse(mode), defaults);
        ASSERT_TRUE(read) << mode;
        EXPECT_EQ(*read, *empty) << mode;
    }
    // The mode must still be a known name, even though the value read does not depend on it.
    auto other = read_work_modes_config(parse(R"(["solo"])"), defaults);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "unknown variant `solo`, expected one of `classic`, `multi`, `single`");
    auto two_keys = read_work_modes_config(parse(R"([{"multi": null, "single": null}])"), defaults);
    ASSERT_FALSE(two_keys);
    EXPECT_EQ(two_keys.error().message(), "invalid value: map, expected map with a single key");

    // Two elements set the mode and the pattern; the checks below go through the other members to
    // see each one at its default.
    auto flash = read_work_modes_config(parse(R"(["classic", "flash"])"), defaults);
    ASSERT_TRUE(flash);
    EXPECT_EQ(flash->status_backlight_pattern, WorkModeStatusBacklightPattern::flash);
    EXPECT_EQ(flash->status_backlight_mode, WorkModeStatusBacklightMode::combined);
    EXPECT_EQ(flash->status_backlight_effect, 17);
    EXPECT_EQ(flash->status_backlight_timeout_seconds, 120);
    EXPECT_EQ(flash->status_backlight_key_colors, (std::vector<std::string>{"#00ff00", "#ffd700", "#cc0000"}));
    EXPECT_EQ(flash->classic_actions, defaults.default_classic_actions());
    EXPECT_EQ(flash->classic_keys, defaults.default_classic_keys());

    // Any backlight mode but "per_agent" is the combined one, in either form.
    for (std::string_view mode : {R"(["classic", "steady", ""])", R"(["classic", "steady", {"anything": null}])"}) {
        auto read = read_work_modes_config(parse(mode), defaults);
        ASSERT_TRUE(read) << mode;
        EXPECT_EQ(read->status_backlight_mode, WorkModeStatusBacklightMode::combined);
    }
    // Gives all eight positions: mode, pattern, backlight mode, effect, key colours, timeout,
    // actions, keys. The timeout of 65535 is the top of the unsigned 16-bit range and must come
    // through uncut.
    auto full = read_work_modes_config(
        parse(R"(["multi", "steady", {"per_agent": null}, 3, ["#000000"], 65535, [], [["t", "hold", true, false]]])"),
        defaults);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->status_backlight_mode, WorkModeStatusBacklightMode::per_agent);
    EXPECT_EQ(full->status_backlight_timeout_seconds, 65535);
    // An empty list that is present stays empty; the default actions replace a missing member, not
    // an empty one.
    EXPECT_TRUE(full->classic_actions.empty());
    EXPECT_EQ(full->classic_keys, (std::vector<ClassicKeyConfig>{{"t", WorkModeVoiceTrigger::hold, true, false}}));
    // The eighth element is the last member, so a ninth is refused rather than ignored.
    auto nine = read_work_modes_config(parse(R"(["multi", "steady", "combined", 3, [], 1, [], [], 0])"), defaults);
    ASSERT_FALSE(nine);
    EXPECT_EQ(nine.error().message(), "invalid length 9, expected fewer elements in array");
    // The fault lies in a key inside the list, and its message comes out as it is, with no word
    // about the surrounding config.
    auto short_key =
        read_work_modes_config(parse(R"(["multi", "steady", "combined", 3, [], 1, [], [["t"]]])"), defaults);
    ASSERT_FALSE(short_key);
    EXPECT_EQ(short_key.error().message(), "invalid length 1, expected struct ClassicKeyConfig with 4 elements");
}

TEST(KeyboardProfileReaders, EditionSlotObjectForm) {
    auto no_id = json::from_value<KeyboardEditionSlot>(parse(R"({"action": {"type": "unassigned"}})"));
    ASSERT_FALSE(no_id);
    EXPECT_EQ(no_id.error().message(), "missing field `id`");
    // Slots skip names they do not know, so "x" does no harm between the two real members.
    auto extra =
        json::from_value<KeyboardEditionSlot>(parse(R"({"id": "k", "x": 1, "action": {"type": "unassigned"}})"));
    ASSERT_TRUE(extra) << extra.error().message();
    EXPECT_EQ(extra->id, "k");
    // "slots" is required: a missing list is an error, while an empty one reads.
    auto no_slots = json::from_value<KeyboardEditionProfile>(parse("{}"));
    ASSERT_FALSE(no_slots);
    EXPECT_EQ(no_slots.error().message(), "missing field `slots`");
    // The reader does not count the slots: the edition does.
    EXPECT_TRUE(json::from_value<KeyboardEditionProfile>(parse(R"({"slots": []})")));
    // Read from text, because a parsed tree would already have reduced the two ids to one.
    auto repeated = json::from_text<KeyboardEditionSlot>(R"({"id": "a", "id": "b", "action": {"type": "unassigned"}})");
    ASSERT_FALSE(repeated);
    EXPECT_TRUE(repeated.error().message().starts_with("duplicate field `id`")) << repeated.error().message();
}

}  // namespace
}  // namespace orvane::config

namespace orvane::config {
namespace {

// The faults a key action's reader names, each as the first fault met.
TEST(WorkModeKeyActionForm, DecodeFaultTexts) {
    // Each text is paired with a part of its message. A bare string is refused because an action
    // has members and needs its tagged object, unlike the enumerations that are stored as plain
    // names.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"type": "voice_action"})", "missing field `scenario`"},
        {R"({"type": "activate"})", "missing field `activationTarget`"},
        {R"({"type": "select_agent", "agentTarget": {"provider": "codex"}})", "missing field `sessionId`"},
        {R"({"type": "Screenshot"})",
         "unknown variant `Screenshot`, expected one of `voice_action`, `voice_input`, `activate`, `select_agent`, "
         "`software_remap`, `software_macro`, `send_key`, `keyflow`, `screenshot`"},
        {R"({"type": "activate", "activationTarget": {"type": "window"}})",
         "unknown variant `window`, expected one of `focused_input`, `application`, `agent_session`"},
        {R"("screenshot")", "invalid type: string \"screenshot\", expected internally tagged enum WorkModeKeyAction"},
        {R"({"type": "keyflow", "keyflowId": "a", "keyflowId": "b"})", "duplicate field `keyflowId`"},
        {R"({"type": "send_key", "shortcut": 5})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& [text, error] : rows) {
        auto read = json::from_text<WorkModeKeyAction>(text);
        ASSERT_FALSE(read) << text;
        // Searches for the text instead of comparing whole messages, so additions around it do not
        // matter.
        EXPECT_NE(read.error().message().find(error), std::string::npos) << text << ": " << read.error().message();
    }
    // "type" may come last; members of a kind without members are ignored and not written back.
    auto last = json::from_text<WorkModeKeyAction>(R"({"keyflowId": " kf ", "type": "keyflow"})");
    ASSERT_TRUE(last);
    // The id is kept with its spaces; the reader does not trim it.
    EXPECT_EQ(*last, WorkModeKeyAction{WorkModeKeyflow{" kf "}});
    // The number 3 would be the wrong type for a keyflow id, but a screenshot has no such member,
    // so the value is not checked.
    auto screenshot = json::from_text<WorkModeKeyAction>(R"({"type": "screenshot", "keyflowId": 3})");
    ASSERT_TRUE(screenshot);
    EXPECT_EQ(json::to_text(*screenshot), R"({"type":"screenshot"})");
    auto agent = json::from_text<WorkModeKeyAction>(
        R"({"type": "select_agent", "agentTarget": {"sessionId": "s", "extra": 1, "provider": "codex"}})");
    ASSERT_TRUE(agent);
    // The members are written in a fixed order, provider and then session, although the input had
    // them the other way round with an extra name between them.
    EXPECT_EQ(json::to_text(*agent), R"({"type":"select_agent","agentTarget":{"provider":"codex","sessionId":"s"}})");
}

}  // namespace
}  // namespace orvane::config

namespace orvane::config {
namespace {

// The work-mode enumerations as a page or a stored file may spell them: the plain name, or a map
// holding the name alone with null; written back as the plain name.
TEST(KeyboardProfileReaders, WorkModeEnumerationSpellings) {
    struct Row {
        const char* text;
        // For a refused row a fragment of the message is enough, for instance "string or map".
        std::string expected;  // the name written back, or the refusal's text
        // Defaults to true, so just the refused rows have to state it.
        bool ok = true;
    };
    // The map spelling is narrow: one known name with null. A value of 1, no key or two keys are
    // refused, each with its own message. Anything that is neither a string nor a map, null
    // included, is a type error.
    const Row triggers[] = {
        {R"("hold")", R"("hold")"},
        {R"("toggle")", R"("toggle")"},
        {R"({"toggle":null})", R"("toggle")"},
        {R"("Hold")", "unknown variant `Hold`, expected `hold` or `toggle`", false},
        {R"({"hold":1})", "invalid type", false},
        {R"({})", "map with a single key", false},
        {R"({"hold":null,"toggle":null})", "map with a single key", false},
        {"1", "string or map", false},
        {"null", "string or map", false},
    };
    for (const Row& row : triggers) {
        auto read = json::from_text<WorkModeVoiceTrigger>(row.text);
        if (!row.ok) {
            ASSERT_FALSE(read) << row.text;
            EXPECT_NE(read.error().message().find(row.expected), std::string::npos)
                << row.text << ": " << read.error().message();
            // A refused read holds no value, so the checks below, which dereference it, must be
            // skipped.
            continue;
        }
        ASSERT_TRUE(read) << row.text << ": " << read.error().message();
        EXPECT_EQ(json::to_text(*read), row.expected) << row.text;
    }
    // A second enumeration goes through the same checks, which shows that the map spelling is not
    // special to the trigger.
    const Row patterns[] = {
        {R"("steady")", R"("steady")"},
        {R"({"flash":null})", R"("flash")"},
        {R"("Flash")", "unknown variant `Flash`, expected `steady` or `flash`", false},
        {"[]", "string or map", false},
    };
    for (const Row& row : patterns) {
        auto read = json::from_text<WorkModeStatusBacklightPattern>(row.text);
        if (!row.ok) {
            ASSERT_FALSE(read) << row.text;
            EXPECT_NE(read.error().message().find(row.expected), std::string::npos)
                << row.text << ": " << read.error().message();
            continue;
        }
        ASSERT_TRUE(read) << row.text << ": " << read.error().message();
        EXPECT_EQ(json::to_text(*read), row.expected) << row.text;
    }
}

// The edition profile and its slots in their object and positional forms; a slot whose action does
// not read fails the whole profile.
TEST(KeyboardProfileReaders, EditionProfileAndSlotForms) {
    // The single value that four different spellings in the table must all produce.
    const KeyboardEditionProfile one_slot{{KeyboardEditionSlot{"k1", KeyboardEditionAction{EditionUnassigned{}}}}};
    struct Row {
        const char* text;
        // No value means the text must be refused. An empty profile is a value of its own and
        // belongs to the accepted rows.
        std::optional<KeyboardEditionProfile> expected;
        std::string error;  // a part of the refusal's text
    };
    // Both levels have a positional form. In [[["k1", ...]]] the outer array is the profile, the
    // next its list of slots and the innermost one slot. So [] is a profile without its one
    // element and fails, while {"slots":[]} reads. The unknown action "launch" in the second slot
    // refuses the profile although the first slot is fine.
    const Row rows[] = {
        {R"({"slots":[{"id":"k1","action":{"type":"unassigned"}}]})", one_slot, ""},
        {R"([[{"id":"k1","action":{"type":"unassigned"}}]])", one_slot, ""},
        {R"({"slots":[["k1",{"type":"unassigned"}]]})", one_slot, ""},
        {R"([[["k1",{"type":"unassigned"}]]])", one_slot, ""},
        {R"({"slots":[]})", KeyboardEditionProfile{}, ""},
        {R"([])", std::nullopt, "struct KeyboardEditionProfile with 1 element"},
        {R"({"slots":[["k1"]]})", std::nullopt, "struct KeyboardEditionSlot with 2 elements"},
        {R"({"slots":[{"id":"k1","action":{"type":"unassigned"}},{"id":"k2","action":{"type":"launch"}}]})",
         std::nullopt, "launch"},
        {R"({"slots":[{"id":"k1","action":{"type":"unassigned"}}],"slots":[]})", std::nullopt,
         "duplicate field `slots`"},
        {R"({"slots":null})", std::nullopt, "invalid type: null"},
    };
    for (const Row& row : rows) {
        auto read = json::from_text<KeyboardEditionProfile>(row.text);
        if (!row.expected) {
            ASSERT_FALSE(read) << row.text;
            EXPECT_NE(read.error().message().find(row.error), std::string::npos)
                << row.text << ": " << read.error().message();
            continue;
        }
        ASSERT_TRUE(read) << row.text << ": " << read.error().message();
        EXPECT_EQ(*read, *row.expected) << row.text;
        // Written in the object form, which reads back equal from text and from a value tree.
        const auto written = json::to_text(*read);
        // Whichever spelling came in, one written form goes out, and it must lead back to the same
        // profile.
        EXPECT_EQ(json::from_text<KeyboardEditionProfile>(written).value(), *read) << written;
        EXPECT_EQ(json::from_value<KeyboardEditionProfile>(json::to_value(*read)).value(), *read) << written;
    }
    // A slot has two positions, id and action. A third element is refused, where an extra name in
    // the object form is skipped.
    auto surplus = json::from_value<KeyboardEditionSlot>(nlohmann::json::parse(R"(["k1",{"type":"unassigned"},1])"));
    ASSERT_FALSE(surplus);
    EXPECT_NE(surplus.error().message().find("fewer elements in array"), std::string::npos)
        << surplus.error().message();
}

}  // namespace
}  // namespace orvane::config
