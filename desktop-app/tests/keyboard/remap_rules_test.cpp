/*
 * Turns key names, target shortcuts and whole rule lists into canonical text and virtual key
 * codes, and checks the results and error texts against tables of rows. Names and shortcuts are
 * tried on their own first, then through parse_software_remap_rules, which normalises a
 * configuration and compiles its enabled rules. The last tests take the same records through JSON,
 * where reading checks shape only and leaves limits and key names to the parser. The tests share
 * no state; they have in common only the row types and the two rule builders, so a row can be
 * added or moved without touching another test.
 */
#include "keyboard/remap_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::voice_keyboard {
namespace {

// A row for a function that answers either text or an error. `ok` says which side `expected` is
// compared with, and it defaults to true so that accepted rows can leave it out.
struct RemapTextCase {
    std::string text;
    std::string expected;  // the canonical or normalised text, or the error text
    bool ok = true;
};

// Case and outer blanks do not matter to the lookup, but error texts quote the key as it was
// typed: " command " keeps its blanks, so two spaces follow the colon in the message. A sign and
// its word remain two names: "," stays "," while "Comma" becomes "COMMA".
TEST(RemapRules, SourceKeysTakeTheirCanonicalNames) {
    const RemapTextCase cases[] = {
        {"  keyq ", "Q"},
        {"Esc", "ESCAPE"},
        {"Return", "ENTER"},
        {"Up", "ARROWUP"},
        {"arrowLeft", "ARROWLEFT"},
        {"F24", "F24"},
        {"7", "7"},
        {"power", "POWER"},
        {",", ","},
        {"Comma", "COMMA"},
        {"'", "'"},
        {"bracketright", "BRACKETRIGHT"},
        {"Ctrl", "Modifier-only source keys are not supported: Ctrl", false},
        {" command ", "Modifier-only source keys are not supported:  command ", false},
        {"Ctrl+C", "Key event must target one key; use multiple key_event steps for combinations", false},
        {"F25", "Unsupported system hotkey key: F25", false},
        {"", "Key cannot be empty", false},
        {"A\x7f", "Key contains an invalid control character", false},
        // In the system vocabulary, but not keys of the remap.
        {"Digit0", "Unsupported software remap key: Digit0", false},
        {"LeftAlt", "Unsupported software remap key: LeftAlt", false},
        {"RightShift", "Unsupported software remap key: RightShift", false},
        {std::string(300, 'A'), "Key is longer than 256 bytes", false},
    };
    for (const RemapTextCase& c : cases) {
        auto key = parse_remap_source_key(c.text);
        // This must be an ASSERT: the next line reads the value or the error according to c.ok,
        // and reading the side that is not there would be invalid.
        ASSERT_EQ(key.has_value(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *key : key.error().message(), c.expected) << c.text;
    }
}

// Several names may share one code, as ";" and "SEMICOLON" do with 0xBA, so a code cannot be
// turned back into one certain name. Letters and digits follow their ASCII codes, and function
// keys count up from F1 at 0x70, which puts F24 at 0x70 + 23 = 0x87.
TEST(RemapRules, EveryKeyOfTheTableHasItsVirtualKey) {
    const std::vector<std::pair<std::string, RemapVirtualKey>> keys = {
        {"0", 0x30},
        {"9", 0x39},
        {"A", 0x41},
        {"Z", 0x5A},
        {"F1", 0x70},
        {"F24", 0x87},
        {"BACKSPACE", 0x08},
        {"TAB", 0x09},
        {"ENTER", 0x0D},
        {"ESCAPE", 0x1B},
        {"SPACE", 0x20},
        {"PAGEUP", 0x21},
        {"PAGEDOWN", 0x22},
        {"END", 0x23},
        {"HOME", 0x24},
        {"ARROWLEFT", 0x25},
        {"ARROWUP", 0x26},
        {"ARROWRIGHT", 0x27},
        {"ARROWDOWN", 0x28},
        {"DELETE", 0x2E},
        {"POWER", 0x5E},
        {";", 0xBA},
        {"SEMICOLON", 0xBA},
        {"=", 0xBB},
        {"EQUAL", 0xBB},
        {",", 0xBC},
        {"COMMA", 0xBC},
        {"-", 0xBD},
        {"MINUS", 0xBD},
        {".", 0xBE},
        {"PERIOD", 0xBE},
        {"/", 0xBF},
        {"SLASH", 0xBF},
        {"`", 0xC0},
        {"BACKQUOTE", 0xC0},
        {"[", 0xDB},
        {"BRACKETLEFT", 0xDB},
        {"\\", 0xDC},
        {"BACKSLASH", 0xDC},
        {"]", 0xDD},
        {"BRACKETRIGHT", 0xDD},
        {"'", 0xDE},
        {"QUOTE", 0xDE},
    };
    // The "?" below stands in for a refused name. It is no name in this table, so a refusal shows
    // up as a plain mismatch instead of a read of a missing value.
    for (const auto& [name, vk] : keys) {
        EXPECT_EQ(remap_key_virtual_key(name), vk) << name;
        // Every canonical name is its own canonical name.
        EXPECT_EQ(parse_remap_source_key(name).value_or("?"), name);
    }
    // This lookup takes canonical names only. "ESC", "UP" and "a" give nothing here, although
    // parse_remap_source_key accepts "Esc" and "Up" and answers ESCAPE and ARROWUP, so text has to
    // be normalised before its code is looked up. F0 and F25 lie just outside the range of 1 to
    // 24, and F01 shows that a leading zero is not skipped.
    for (std::string_view other : {"F0", "F25", "F01", "UP", "ESC", "KEYA", "a", "Digit1", ""}) {
        EXPECT_EQ(remap_key_virtual_key(other), std::nullopt) << other;
    }
}

// A target is any number of modifiers, none included, followed by exactly one key. Aliases are
// folded before repeats are dropped: in "option+super+Command+F5" both super and Command become
// Cmd, which is then written once, giving "Alt+Cmd+F5".
TEST(RemapRules, TargetsAreNormalisedAndCompiled) {
    // The control character row is split into two literals because a hex escape swallows every hex
    // digit after it: "\x01A" would be the single character 0x1A. In the last row the text is 5 +
    // 260 = 265 bytes long and also names no key; the length error is the one expected, so the
    // length has to be checked before the key.
    const RemapTextCase cases[] = {
        {"ctrl + shift+ctrl + a", "Ctrl+Shift+A"},
        {"control+shift+control+up", "Ctrl+Shift+ARROWUP"},
        {"Control+Up", "Ctrl+ARROWUP"},
        {"COMMANDORCONTROL+q", "Ctrl+Q"},
        {"option+super+Command+F5", "Alt+Cmd+F5"},
        {"Return", "ENTER"},
        {"Ctrl+Shift", "Software remap target is missing a key: Ctrl+Shift", false},
        {"LeftAlt+A", "Unsupported software remap key: LeftAlt", false},
        {"", "Shortcut cannot be empty", false},
        {"Ctrl+", "Invalid shortcut: empty token in Ctrl+", false},
        {"A+Ctrl", "Invalid shortcut: modifiers must precede key in A+Ctrl", false},
        {"Ctrl+Insert", "Unsupported system hotkey key: Insert", false},
        {"Ctrl+Digit1", "Unsupported software remap key: Digit1", false},
        {"Ctrl+\x01"
         "A",
         "Shortcut contains an invalid control character", false},
        {"Ctrl+" + std::string(260, 'x'), "Shortcut is longer than 256 bytes", false},
    };
    for (const RemapTextCase& c : cases) {
        auto target = normalize_remap_target(c.text);
        // The message prints whichever side is present, so a row that is wrongly refused shows its
        // reason.
        ASSERT_EQ(target.has_value(), c.ok) << c.text << ": " << (target ? *target : target.error().message());
        EXPECT_EQ(c.ok ? *target : target.error().message(), c.expected) << c.text;
        if (c.ok) {
            // The normalised text is what gets saved and parsed again later, so a second pass must
            // change nothing.
            EXPECT_EQ(normalize_remap_target(*target).value_or("?"), *target) << "a fixed point";
        }
    }
    // A chord holds the modifier codes in the order of the text, then the key.
    // "Ctrl+Shift+ARROWUP" gives 0xA2 for Ctrl, 0xA0 for Shift and 0x26 for the arrow; in the next
    // line F5 is 0x70 + 4 = 0x74.
    EXPECT_EQ(parse_remap_chord("Ctrl+Shift+ARROWUP"), (RemapChord{{0xA2, 0xA0}, 0x26}));
    EXPECT_EQ(parse_remap_chord("Alt+Cmd+F5"), (RemapChord{{0xA4, 0x5B}, 0x74}));
    // A key without modifiers compiles to an empty modifier list and is still a full chord.
    EXPECT_EQ(parse_remap_chord(","), (RemapChord{{}, 0xBC}));
}

// The record keeps `enabled` in second place, while this helper takes it last so that most calls
// can omit it. The closing nullopt means that the rule has no macro.
SoftwareRemapRule remap_rule(std::string id, std::string source, std::string target, bool enabled = true) {
    return {std::move(id), enabled, std::move(source), std::move(target), std::nullopt};
}

// Macro rules built here are always enabled. The target is blank by default because a macro rule
// with a real target is refused; the parameter lets rows try just that.
SoftwareRemapRule macro_rule(std::string id, std::string source, std::vector<SoftwareMacroStep> steps,
                             std::string target = "") {
    return {std::move(id), true, std::move(source), std::move(target), SoftwareMacro{std::move(steps)}};
}

// One configuration with its expected outcome; `name` only labels the row in failure messages.
struct RuleSetCase {
    const char* name;
    std::vector<SoftwareRemapRule> rules;
    std::string error;  // empty: accepted
};

// Rules are checked in list order and the first failure is the answer. Being disabled frees a rule
// from the source ownership check and from the check that the target differs from the source, but
// its key names must still be valid.
TEST(RemapRules, ConfigurationsAreCheckedRuleByRule) {
    const std::vector<SoftwareMacroStep> one_step = {{"ctrl+v", 0}};
    // Comparisons work on normalised text. Ids are trimmed but keep their case, so "a" and " a "
    // clash while "a" and "A" do not. Sources lose their case, so "a" and "A" are one key. "Enter"
    // to "Return" is refused because both become ENTER, while A to Shift+A passes because the
    // modifier makes the target differ. The macro limits are inclusive: 20 steps and a delay of
    // 5000 pass, 21 steps and 5001 do not.
    const std::vector<RuleSetCase> cases = {
        {"empty id", {remap_rule("  ", "A", "B")}, "Software remap rule id cannot be empty"},
        {"ids trimmed before comparison",
         {remap_rule("a", "A", "B"), remap_rule(" a ", "C", "D")},
         "Duplicate software remap rule id: a"},
        {"ids differing in case", {remap_rule("a", "A", "B"), remap_rule("A", "C", "D")}, ""},
        {"source a and A both enabled",
         {remap_rule("first", "a", "B"), remap_rule("second", "A", "C")},
         "Software remap source A is already owned by rule first"},
        {"source a and A, one disabled", {remap_rule("first", "a", "B"), remap_rule("second", "A", "C", false)}, ""},
        {"comma spelled two ways", {remap_rule("first", ",", "B"), remap_rule("second", "COMMA", "C")}, ""},
        {"Enter to Return", {remap_rule("r", "Enter", "Return")}, "Software remap ENTER must change the source key"},
        {"A to Shift+A", {remap_rule("r", "A", "Shift+A")}, ""},
        {"disabled A to A", {remap_rule("r", "A", "a", false)}, ""},
        {"empty target", {remap_rule("r", "A", "")}, "Shortcut cannot be empty"},
        {"macro of no steps",
         {macro_rule("paste-twice", "F9", {})},
         "Software macro paste-twice must contain between 1 and 20 steps"},
        {"macro of 21 steps",
         {macro_rule("m", "F9", std::vector<SoftwareMacroStep>(21, {"A", 0}))},
         "Software macro m must contain between 1 and 20 steps"},
        {"macro of 20 steps, delay 5000", {macro_rule("m", "F9", std::vector<SoftwareMacroStep>(20, {"A", 5000}))}, ""},
        {"macro delay 5001",
         {macro_rule("m", "F9", {{"A", 0}, {"B", 5001}})},
         "Software macro m delay cannot exceed 5000 ms"},
        {"macro step target error passed through",
         {macro_rule("m", "F9", {{"Ctrl+Shift", 0}})},
         "Software macro m Software remap target is missing a key: Ctrl+Shift"},
        {"macro with a target",
         {macro_rule("m", "F9", one_step, "Ctrl+C")},
         "Software macro rule m cannot also define targetShortcut"},
        {"macro whose target is blank", {macro_rule("m", "F9", one_step, "   ")}, ""},
        {"disabled rule still checked",
         {remap_rule("r", "Ctrl", "A", false)},
         "Modifier-only source keys are not supported: Ctrl"},
        {"first failing rule decides",
         {remap_rule("r1", "A", "Insert"), remap_rule("", "B", "C")},
         "Unsupported system hotkey key: Insert"},
    };
    for (const RuleSetCase& c : cases) {
        // The braces wrap the list of rules into a configuration.
        auto parsed = parse_software_remap_rules({c.rules});
        if (c.error.empty()) {
            // The streamed part is evaluated only when the expectation fails, so error() is not
            // called on an accepted configuration.
            EXPECT_TRUE(parsed) << c.name << ": " << parsed.error().message();
        } else {
            // It stops here on an unexpected success, since the next line needs an error to read.
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error().message(), c.error) << c.name;
        }
    }
}

// A disabled rule is normalised and kept in the configuration but gets no compiled entry, so three
// rules go in and two compiled ones come out.
TEST(RemapRules, ParsingNormalisesEveryRuleAndCompilesTheEnabledOnes) {
    const SoftwareRemapConfig config{{
        remap_rule(" up-rule ", " up ", "control + shift + left"),
        remap_rule("off", "keyb", "alt+esc", false),
        macro_rule("paste", "F9", {{"ctrl+v", 120}, {"return", 0}}, "  "),
    }};
    auto parsed = parse_software_remap_rules(config);
    ASSERT_TRUE(parsed) << parsed.error().message();
    // The macro rule keeps its blank target of two spaces: a blank target is accepted next to a
    // macro but is not normalised, so the expected record must carry the same two spaces.
    const SoftwareRemapConfig expected{{
        remap_rule("up-rule", "ARROWUP", "Ctrl+Shift+ARROWLEFT"),
        remap_rule("off", "B", "Alt+ESCAPE", false),
        macro_rule("paste", "F9", {{"Ctrl+V", 120}, {"ENTER", 0}}, "  "),
    }};
    EXPECT_EQ(parsed->config, expected);
    // A compiled rule carries its id, the source's name and code, and either one chord or a list
    // of steps. " up " becomes ARROWUP and then 0x26; F9 is 0x70 + 8 = 0x78. The step "ctrl+v"
    // becomes 0xA2 with 0x56 and keeps its delay of 120.
    const std::vector<CompiledRemapRule> compiled = {
        {"up-rule", "ARROWUP", 0x26, RemapChord{{0xA2, 0xA0}, 0x25}},
        {"paste", "F9", 0x78,
         std::vector<CompiledRemapMacroStep>{{RemapChord{{0xA2}, 0x56}, 120}, {RemapChord{{}, 0x0D}, 0}}},
    };
    EXPECT_EQ(parsed->compiled, compiled);
    // The normalised configuration parses to itself.
    auto again = parse_software_remap_rules(parsed->config);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->config, parsed->config);
    EXPECT_EQ(again->compiled, parsed->compiled);

    // No rules at all and only disabled rules are both successes that compile to nothing, so a
    // caller must test for an empty list and not expect an error.
    EXPECT_TRUE(parse_software_remap_rules({}).value().compiled.empty());
    EXPECT_TRUE(parse_software_remap_rules({{remap_rule("r", "A", "B", false)}}).value().compiled.empty());
}

// Both functions here are lenient where the parser is strict: a rule or shortcut that names no
// remap key is passed over without an error. One broken rule therefore does not hide the keys that
// the others own.
TEST(RemapRules, OwnershipAndPrimaryKeys) {
    const std::vector<SoftwareRemapRule> rules = {
        remap_rule("a", " keya ", "B"),      remap_rule("b", "esc", "B"),   remap_rule("off", "F5", "B", false),
        remap_rule("broken", "Digit1", "B"), remap_rule("comma", ",", "B"),
    };
    // F5 is absent because its rule is disabled, and Digit1 because it is no key of the remap.
    EXPECT_EQ(remap_owned_keys(rules), (std::set<std::string>{"A", "ESCAPE", ","}));

    // Modifiers play no part in the answer, so "Ctrl+Shift+Esc" yields just ESCAPE, the canonical
    // name that can be compared with the owned keys. Nothing comes back for a shortcut of
    // modifiers alone, or for one whose key the remap cannot take.
    const std::vector<std::pair<std::string, std::optional<std::string>>> shortcuts = {
        {"Ctrl+Shift+Esc", "ESCAPE"},
        {" alt + keyq", "Q"},
        {"CommandOrControl+Up", "ARROWUP"},
        {"F20", "F20"},
        {"Ctrl+Shift", std::nullopt},
        {"Ctrl+Insert", std::nullopt},
        {"Ctrl+Digit1", std::nullopt},
        {"Ctrl++A", std::nullopt},  // the empty token is the first key, and names none
        {"", std::nullopt},
    };
    for (const auto& [shortcut, key] : shortcuts) EXPECT_EQ(shortcut_primary_key(shortcut), key) << shortcut;
}

// `enabled`, `targetShortcut` and `macro` may be left out and read as true, empty and none; an
// unknown field such as "extra" is ignored.
TEST(RemapRules, RecordsReadAndWriteInTheirStoredForm) {
    auto config = json::from_text<SoftwareRemapConfig>(
        R"({"rules":[{"id":"r","sourceKey":"A","extra":1},)"
        R"({"id":"m","enabled":false,"sourceKey":"B","macro":{"steps":[{"shortcut":"C","delayAfterMs":5}]}}]})");
    ASSERT_TRUE(config) << config.error().message();
    // This rule would be refused by parse_software_remap_rules for its empty target, yet it reads
    // without error because the reader does not judge rules.
    EXPECT_EQ(config->rules[0], remap_rule("r", "A", ""));
    // Defaults are written out in full, but a missing macro is left out altogether and not written
    // as null.
    EXPECT_EQ(json::to_text(config->rules[0]), R"({"id":"r","enabled":true,"sourceKey":"A","targetShortcut":""})");
    EXPECT_EQ(json::to_text(config->rules[1]), R"({"id":"m","enabled":false,"sourceKey":"B","targetShortcut":"",)"
                                               R"("macro":{"steps":[{"shortcut":"C","delayAfterMs":5}]}})");
    EXPECT_TRUE(json::from_text<SoftwareRemapConfig>("{}").value().rules.empty());

    const std::pair<const char*, const char*> refused[] = {
        {R"({"rules":[{"sourceKey":"A"}]})", "missing field `id`"},
        {R"({"rules":[{"id":"r"}]})", "missing field `sourceKey`"},
        {R"({"steps":[{"shortcut":"A"}]})", "missing field `delayAfterMs`"},
        {R"({"steps":[{"shortcut":"A","delayAfterMs":-1}]})", "invalid value"},
        {R"({"steps":[{"shortcut":"A","delayAfterMs":1.5}]})", "invalid type"},
    };
    for (const auto& [text, error] : refused) {
        // The start of the text decides which record it is read as, so a macro row must have
        // "steps" as its first key, with no blank before it.
        const bool macro = std::string_view(text).starts_with(R"({"steps")");
        // The word stays in place if the text is read after all; it contains none of the expected
        // fragments, so the check below fails and shows it.
        std::string message = "read";
        if (macro) {
            if (auto read = json::from_text<SoftwareMacro>(text); !read) message = read.error().message();
        } else if (auto read = json::from_text<SoftwareRemapConfig>(text); !read) {
            message = read.error().message();
        }
        EXPECT_NE(message.find(error), std::string::npos) << text << ": " << message;
    }
}

// The remap records in every form a page or an older settings file may send: objects, the
// positional arrays, values with keys sorted; each reads to its owner's record and is written back
// in the stored form, or is refused with the reader's text.
TEST(RemapRules, SoftwareRemapRecordFormsReadToTheOwnersRecord) {
    // Accepted rows compare `written` in full, while refused rows only look for it inside the
    // error text.
    struct Row {
        const char* text;
        std::string written;  // the stored form written back, or a part of the refusal's text
        bool ok = true;
    };
    // The positional form follows the record's order: id, enabled, source, target, macro. All five
    // places must be filled, with null for no macro, so ["r",true] is refused. Field names are
    // case-sensitive: "SourceKey" counts as unknown and the source stays A. `enabled` may be
    // missing, but an explicit null is an error.
    const Row rules[] = {
        {R"({"id":"r","sourceKey":"A"})", R"({"id":"r","enabled":true,"sourceKey":"A","targetShortcut":""})"},
        {R"({"id":"r","enabled":false,"sourceKey":"A","targetShortcut":"Ctrl+B"})",
         R"({"id":"r","enabled":false,"sourceKey":"A","targetShortcut":"Ctrl+B"})"},
        {R"(["r",false,"A","Ctrl+B",null])", R"({"id":"r","enabled":false,"sourceKey":"A","targetShortcut":"Ctrl+B"})"},
        {R"(["m",true,"B","",{"steps":[["C",0]]}])",
         R"({"id":"m","enabled":true,"sourceKey":"B","targetShortcut":"","macro":{"steps":[{"shortcut":"C","delayAfterMs":0}]}})"},
        {R"({"id":"r","sourceKey":"A","SourceKey":"B"})",
         R"({"id":"r","enabled":true,"sourceKey":"A","targetShortcut":""})"},
        {R"(["r",true])", "struct SoftwareRemapRule with 5 elements", false},
        {R"({"id":"r","id":"s","sourceKey":"A"})", "duplicate field `id`", false},
        {R"({"id":"r","sourceKey":"A","enabled":null})", "invalid type: null", false},
        {R"({"id":"r","sourceKey":"A","enabled":"yes"})", "invalid type", false},
        {R"({"id":"r"})", "missing field `sourceKey`", false},
        {R"("r")", "invalid type", false},
    };
    for (const Row& row : rules) {
        auto read = json::from_text<SoftwareRemapRule>(row.text);
        if (!row.ok) {
            ASSERT_FALSE(read) << row.text;
            EXPECT_NE(read.error().message().find(row.written), std::string::npos)
                << row.text << ": " << read.error().message();
            // A refused row has no value, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(read) << row.text << ": " << read.error().message();
        EXPECT_EQ(json::to_text(*read), row.written) << row.text;
        // The written form and its value tree read back to the same rule.
        EXPECT_EQ(json::from_text<SoftwareRemapRule>(row.written).value(), *read) << row.text;
        EXPECT_EQ(json::from_value<SoftwareRemapRule>(json::to_value(*read)).value(), *read) << row.text;
    }

    // In [[["A",25]]] the outer array is the macro, the middle one its list of steps and the inner
    // one a step's shortcut and delay. 18446744073709551615 is 2^64 - 1, so the delay needs an
    // unsigned 64-bit field to survive the round trip. A whole number below zero is an invalid
    // value, while a fraction or null is an invalid type.
    const Row macros[] = {
        {R"({"steps":[{"shortcut":"A","delayAfterMs":0}]})", R"({"steps":[{"shortcut":"A","delayAfterMs":0}]})"},
        {R"([[["A",25]]])", R"({"steps":[{"shortcut":"A","delayAfterMs":25}]})"},
        // The reader takes the delay and the shortcut as given; the limits are the remap's check.
        {R"({"steps":[{"shortcut":"not a key","delayAfterMs":18446744073709551615}]})",
         R"({"steps":[{"shortcut":"not a key","delayAfterMs":18446744073709551615}]})"},
        {R"({"steps":[]})", R"({"steps":[]})"},
        {"{}", "missing field `steps`", false},
        {R"({"steps":[["A"]]})", "struct SoftwareMacroStep with 2 elements", false},
        {R"({"steps":[{"shortcut":"A"}]})", "missing field `delayAfterMs`", false},
        {R"({"steps":[{"shortcut":"A","delayAfterMs":-1}]})", "invalid value", false},
        {R"({"steps":[{"shortcut":"A","delayAfterMs":1.5}]})", "invalid type", false},
        {R"({"steps":[{"shortcut":"A","delayAfterMs":null}]})", "invalid type: null", false},
    };
    for (const Row& row : macros) {
        auto read = json::from_text<SoftwareMacro>(row.text);
        if (!row.ok) {
            ASSERT_FALSE(read) << row.text;
            EXPECT_NE(read.error().message().find(row.written), std::string::npos)
                << row.text << ": " << read.error().message();
            continue;
        }
        ASSERT_TRUE(read) << row.text << ": " << read.error().message();
        EXPECT_EQ(json::to_text(*read), row.written) << row.text;
    }

    // Too many positional values: from text the surplus is trailing; from a value tree the
    // expectation is "fewer elements in array".
    auto surplus = json::from_value<SoftwareMacroStep>(nlohmann::json::parse(R"(["A",1,2])"));
    ASSERT_FALSE(surplus);
    EXPECT_NE(surplus.error().message().find("fewer elements in array"), std::string::npos)
        << surplus.error().message();
    EXPECT_FALSE(json::from_text<SoftwareMacroStep>(R"(["A",1,2])"));

    // A rule that fails makes the whole configuration fail; {} is a configuration with no rules.
    EXPECT_FALSE(json::from_text<SoftwareRemapConfig>(R"({"rules":[{"id":"a","sourceKey":"A"},{"id":"b"}]})"));
    // The missing list is written back as an empty array, so the stored form always has `rules`.
    EXPECT_EQ(json::to_text(json::from_text<SoftwareRemapConfig>("{}").value()), R"({"rules":[]})");

    // Through a value tree, as the settings store saves, a rule's keys come out sorted.
    const auto with_macro =
        json::from_text<SoftwareRemapRule>(R"({"id":"m","sourceKey":"B","macro":{"steps":[]}})").value();
    // The JSON library's objects sort their keys by default, whereas to_text keeps the record's
    // own order. The same rule thus has two spellings, and stored text should be compared as
    // records and not as strings.
    EXPECT_EQ(json::to_value(with_macro).dump(),
              R"({"enabled":true,"id":"m","macro":{"steps":[]},"sourceKey":"B","targetShortcut":""})");
}

}  // namespace
}  // namespace orvane::voice_keyboard
