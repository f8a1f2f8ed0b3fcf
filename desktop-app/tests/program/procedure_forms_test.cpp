// The input forms of the procedures built here, row by row: each input read by the decoder the
// procedure runs, with the record it gives (written back in its member order) or the rejection's
// exact text.
#include <gtest/gtest.h>

#include "domain_router.hpp"
#include "base/json/procedure_input.hpp"
#include "base/json/record.hpp"
#include "pet_floating/pet_config.hpp"
#include "polish/polish_config.hpp"
#include "quor_provider_catalog/llm_provider_catalog.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_data/voice_inbox.hpp"
#include "voice_data_support.hpp"

namespace orvane::record_forms {
namespace {

// Both members are views. Several tables below build expected texts as temporary strings, which
// live until the end of the full expression, so such a table has to be passed straight into the
// call that checks it. Storing those rows in a named vector first would leave the views pointing
// at destroyed strings.
struct FormCase {
    std::string_view input;
    std::string_view expected;  // "ok <record as written>" or the rejection's text
};

// Parses the text to a tree, decodes the tree as T, and writes the record back out. Writing it
// back makes defaults visible: a member absent from the input still shows up with the value the
// decoder gave it. The "ok " prefix keeps an accepted record from being mistaken for a rejection's
// message.
template <class T>
std::string read_form(std::string_view input) {
    // The decoder is the shared procedure entry point, so a rule changed there shows up in the
    // rows of several records at once.
    auto decoded = json::decode_procedure_input<T>(json::parse_tree(input));
    if (!decoded) return decoded.error().message;
    return "ok " + json::to_text(*decoded);
}

// T appears nowhere in the parameters, so each call must name the record type. A mismatch is
// recorded without stopping the loop, so one run reports each wrong row.
template <class T>
void expect_form_rows(const std::vector<FormCase>& cases) {
    for (const FormCase& c : cases) {
        // Adds the row's input to the failure output, as the rows share a single assertion line.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(read_form<T>(c.input), c.expected);
    }
}

// The twelve members after the two required ones, in the order they are written. Tests cut this
// text at a quoted key to swap one member, so the spelling, the order and the absence of outer
// braces all matter. A new member of the record has to be added here in its written position.
constexpr std::string_view kPetDefaults =
    R"("displayMode":"follow_cursor","monitorId":"","size":"small","margin":"tight","renderEngine":"pixel","pixelCompanion":"cube","videoCompanion":"milo","spritesheetCompanion":"","circleMenuItems":[],"manualPosition":null,"anchorEdge":null,"anchorOffset":null)";

// Joins the leading members to the remaining ones and adds the braces and the comma between them.
// Neither part may bring its own outer braces or a comma at the seam, or the text would no longer
// match the written record.
std::string pet_ok(std::string_view head, std::string_view rest = kPetDefaults) {
    return "ok {" + std::string(head) + "," + std::string(rest) + "}";
}

// An absent optional member takes its default, unknown keys are skipped, and a member may come
// under its camelCase or its snake_case key. Giving both spellings counts as a duplicate even
// though the keys differ. Null is accepted for anchorEdge but refused for members such as
// monitorId, size and circleMenuItems, whose defaults apply only when the key is absent.
TEST(PetFloatingConfigForm, KeysAliasesAndAbsentValues) {
    // Serves as the expected text for the shortest accepted object: two members given, twelve
    // filled in.
    const std::string only_required = pet_ok(R"("enabled":true,"position":"bottom_right")");
    // An array is read by position: [true,"top_left"] is enough because the other twelve members
    // have defaults, while [true] stops at length 1 for want of a position, and fifteen elements
    // are one too many for fourteen members. An x of 2147483648 is one above the largest i32, so
    // it is an invalid value, while 1.5 is an invalid type. The rows that replace a member cut the
    // defaults just before its key, which leaves the preceding comma in place for the replacement.
    // An anchor_offset of 1 comes back as 1.0 because the member is floating point.
    expect_form_rows<pet_floating::PetFloatingConfig>({
        {R"({"enabled":true,"position":"bottom_right"})", only_required},
        {R"({})", "missing field `enabled`"},
        {R"({"position":"x"})", "missing field `enabled`"},
        {R"({"enabled":true})", "missing field `position`"},
        {R"({"enabled":true,"position":"p","display_mode":"manual_position"})",
         "ok {\"enabled\":true,\"position\":\"p\",\"displayMode\":\"manual_position\"," +
             std::string(kPetDefaults.substr(kPetDefaults.find("\"monitorId\""))) + "}"},
        {R"({"enabled":true,"position":"p","display_mode":"a","displayMode":"b"})", "duplicate field `displayMode`"},
        {R"({"enabled":true,"position":"p","unknown":{"a":[1,{}]},"more":[null]})",
         pet_ok(R"("enabled":true,"position":"p")")},
        {R"({"enabled":true,"position":"p","anchorEdge":"Left"})",
         "unknown variant `Left`, expected one of `left`, `right`, `top`, `bottom`"},
        {R"({"enabled":true,"position":"p","anchorEdge":null})", pet_ok(R"("enabled":true,"position":"p")")},
        {R"({"enabled":true,"position":"p","manualPosition":{"x":-5,"y":-7}})",
         "ok {\"enabled\":true,\"position\":\"p\"," +
             std::string(kPetDefaults.substr(0, kPetDefaults.find("\"manualPosition\""))) +
             R"("manualPosition":{"x":-5,"y":-7},"anchorEdge":null,"anchorOffset":null})"},
        {R"({"enabled":true,"position":"p","manual_position":{"x":1}})", "missing field `y`"},
        {R"({"enabled":true,"position":"p","manualPosition":{"x":2147483648,"y":0}})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"enabled":true,"position":"p","manualPosition":[3,4]})",
         "ok {\"enabled\":true,\"position\":\"p\"," +
             std::string(kPetDefaults.substr(0, kPetDefaults.find("\"manualPosition\""))) +
             R"("manualPosition":{"x":3,"y":4},"anchorEdge":null,"anchorOffset":null})"},
        {R"({"enabled":true,"position":"p","manualPosition":[3]})",
         "invalid length 1, expected struct PetFloatingManualPosition with 2 elements"},
        {R"({"enabled":true,"position":"p","manualPosition":"here"})",
         R"(invalid type: string "here", expected struct PetFloatingManualPosition)"},
        {R"({"enabled":true,"position":"p","monitorId":null})", "invalid type: null, expected a string"},
        {R"({"enabled":null,"position":"p"})", "invalid type: null, expected a boolean"},
        {R"({"enabled":true,"position":"p","circleMenuItems":null})", "invalid type: null, expected a sequence"},
        {R"([true,"top_left"])", pet_ok(R"("enabled":true,"position":"top_left")")},
        {R"([true])", "invalid length 1, expected struct PetFloatingConfig with 14 elements"},
        {R"("on")", R"(invalid type: string "on", expected struct PetFloatingConfig)"},
        {R"(null)", "invalid type: null, expected struct PetFloatingConfig"},
        {R"([])", "invalid length 0, expected struct PetFloatingConfig with 14 elements"},
        {R"([true,"p","d","m","s","g","r","c","v","w",[],null,null,null,1])",
         "invalid length 15, expected fewer elements in array"},
        {R"({"enabled":true,"position":"p","size":3})", "invalid type: integer `3`, expected a string"},
        {R"({"enabled":true,"position":"p","size":null})", "invalid type: null, expected a string"},
        {R"({"enabled":true,"position":"p","manualPosition":{"x":1.5,"y":0}})",
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"enabled":true,"position":"p","anchorEdge":{"top":null},"anchor_offset":1})",
         "ok {\"enabled\":true,\"position\":\"p\"," +
             std::string(kPetDefaults.substr(0, kPetDefaults.find("\"anchorEdge\""))) +
             R"("anchorEdge":"top","anchorOffset":1.0})"},
        {R"({"enabled":true,"position":"p","circle_menu_items":[["a","b","c"]]})",
         "ok {\"enabled\":true,\"position\":\"p\"," +
             std::string(kPetDefaults.substr(0, kPetDefaults.find("\"circleMenuItems\""))) +
             R"("circleMenuItems":[{"id":"a","label":"b","icon":"c"}],"manualPosition":null,"anchorEdge":null,"anchorOffset":null})"},
        {R"({"enabled":true,"position":"p","circleMenuItems":[],"circle_menu_items":[]})",
         "duplicate field `circleMenuItems`"},
    });
}

// The three members have no defaults, so both forms need all of them. Extra content is treated
// differently by form: an unknown key in an object is dropped, while a fourth array element is a
// rejection. The last check nests a good item in array form before an object without an icon; the
// whole configuration is refused, and the message is the item's own, with no index or path.
TEST(PetCircleMenuItemForm, ThreeRequiredTexts) {
    // A missing key is named in the message, but a short array can only report its length: two
    // elements against the three needed.
    expect_form_rows<pet_floating::PetCircleMenuItem>({
        {R"({"id":"voice","label":"Voice","icon":"mic"})", R"(ok {"id":"voice","label":"Voice","icon":"mic"})"},
        {R"({"id":"voice","label":"Voice","icon":"mic","extra":[1]})",
         R"(ok {"id":"voice","label":"Voice","icon":"mic"})"},
        {R"({"label":"Voice","icon":"mic"})", "missing field `id`"},
        {R"({"id":"voice","icon":"mic"})", "missing field `label`"},
        {R"({"id":"voice","label":"Voice"})", "missing field `icon`"},
        {R"(["a","b","c"])", R"(ok {"id":"a","label":"b","icon":"c"})"},
        {R"(["a","b"])", "invalid length 2, expected struct PetCircleMenuItem with 3 elements"},
        {R"(["a","b","c","d"])", "invalid length 4, expected fewer elements in array"},
        {R"({"id":"a","label":"b","icon":7})", "invalid type: integer `7`, expected a string"},
        {R"(3)", "invalid type: integer `3`, expected struct PetCircleMenuItem"},
    });
    // Inside the configuration, the first failing element ends the reading.
    EXPECT_EQ(read_form<pet_floating::PetFloatingConfig>(
                  R"({"enabled":true,"position":"p","circleMenuItems":[["a","b","c"],{"id":"x","label":"y"}]})"),
              "missing field `icon`");
}

// A null member stands for a switch that was not given, so an absent key, an explicit null and a
// position past the end of a short array all read the same. The snake_case keys are not aliases
// here, unlike in the pet configuration: they are skipped as unknown and change nothing. No
// conversion to boolean takes place, so the text "false" and the number 0 are refused.
TEST(MemoryProfileSettingsPatchForm, ThreeOptionalSwitches) {
    // The result for a patch that sets nothing. It differs from switches set to false, which are
    // written as false.
    constexpr std::string_view kNone = R"(ok {"enabled":null,"learningEnabled":null,"polishEnabled":null})";
    // By position, [null,true] skips the first switch and sets the second, and [false] sets the
    // first alone. Four elements are refused because there are just three switches.
    expect_form_rows<voice_data::MemoryProfileSettingsPatch>({
        {"{}", kNone},
        {"[]", kNone},
        {R"({"learning_enabled":true,"polish_enabled":false})", kNone},
        {R"({"enabled":false})", R"(ok {"enabled":false,"learningEnabled":null,"polishEnabled":null})"},
        {R"({"enabled":null})", kNone},
        {R"({"polishEnabled":"false"})", R"(invalid type: string "false", expected a boolean)"},
        {R"({"polishEnabled":0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"polishEnabled":{}})", "invalid type: map, expected a boolean"},
        {R"([null,true])", R"(ok {"enabled":null,"learningEnabled":true,"polishEnabled":null})"},
        {R"([false])", R"(ok {"enabled":false,"learningEnabled":null,"polishEnabled":null})"},
        {R"([true,true,true,true])", "invalid length 4, expected fewer elements in array"},
        {R"("x")", R"(invalid type: string "x", expected struct MemoryProfileSettingsPatch)"},
        {R"(true)", "invalid type: boolean `true`, expected struct MemoryProfileSettingsPatch"},
        {R"(null)", "invalid type: null, expected struct MemoryProfileSettingsPatch"},
    });
}

// Members stand in written order with both nulls spelled out, so the same text can be used as
// input and as expected output.
constexpr std::string_view kTemplate =
    R"({"id":"t1","name":"One","icon":null,"prompt":"p","systemReserved":false,"output":"text","aliases":[],"jsonSchemaJson":null})";

// Splices the argument in unquoted, so it must be a complete JSON value, such as an array with its
// brackets. The members around it are in written order, which lets a caller compare the result
// with the record written back.
std::string polish_config_with(std::string_view templates) {
    return R"({"shortcut":"Ctrl+Shift+P","provider":"openai","llmProviderId":"openai","llmModel":"gpt","polishConfirmationTimeoutSeconds":10,"templates":)" +
           std::string(templates) + R"(,"activeTemplateId":"t1"})";
}

// A template reads the same from an object or from an array. The object form may leave out icon:
// the row without icon and aliases is rejected for aliases alone. The array form needs all eight
// positions, so leaving off the final null gives a length of 7 and a rejection. The row with an
// empty template list is accepted while activeTemplateId is still "t1", so decoding does not check
// that the active template exists.
TEST(PolishConfigForm, EveryKeyRequiredAndTemplatesInBothForms) {
    // Used on both sides of the first row, and as the result of the second, where the template is
    // given by position.
    const std::string full = polish_config_with("[" + std::string(kTemplate) + "]");
    // The timeout is a u32. 4294967296 is one above its maximum and -1 is below its minimum, so
    // both are invalid values, whereas 10.0 is an invalid type even though it has no fraction. The
    // JSON schema is carried as text, so giving it as an object is refused.
    expect_form_rows<polish::PolishConfigDto>({
        {full, "ok " + full},
        {polish_config_with(R"([["t1","One",null,"p",false,"text",[],null]])"), "ok " + full},
        {polish_config_with(R"([["t1","One",null,"p",false,"text",[]]])"),
         "invalid length 7, expected struct PolishTemplateDto with 8 elements"},
        {polish_config_with(R"([{"id":"t1","name":"One","prompt":"p","systemReserved":false,"output":"text"}])"),
         "missing field `aliases`"},
        {polish_config_with(
             R"([{"id":"t1","name":"One","prompt":"p","systemReserved":false,"output":"Text","aliases":[]}])"),
         "unknown variant `Text`, expected `text` or `json`"},
        {polish_config_with(
             R"([{"id":"t1","name":"One","prompt":"p","systemReserved":false,"output":"json","aliases":[],"jsonSchemaJson":{"type":"object"}}])"),
         "invalid type: map, expected a string"},
        {polish_config_with("[]"),
         R"(ok {"shortcut":"Ctrl+Shift+P","provider":"openai","llmProviderId":"openai","llmModel":"gpt","polishConfirmationTimeoutSeconds":10,"templates":[],"activeTemplateId":"t1"})"},
        {R"({"shortcut":"a"})", "missing field `provider`"},
        {R"({"shortcut":"a","provider":"b","llmProviderId":"c","llmModel":"d","polishConfirmationTimeoutSeconds":10.0,"templates":[],"activeTemplateId":"e"})",
         "invalid type: floating point `10.0`, expected u32"},
        {R"({"shortcut":"a","provider":"b","llmProviderId":"c","llmModel":"d","polishConfirmationTimeoutSeconds":4294967296,"templates":[],"activeTemplateId":"e"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"shortcut":"a","provider":"b","llmProviderId":"c","llmModel":"d","polishConfirmationTimeoutSeconds":-1,"templates":[],"activeTemplateId":"e"})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"shortcut":"a","provider":"b","llmProviderId":"c","llmModel":"d","polishConfirmationTimeoutSeconds":1,"templates":null,"activeTemplateId":"e"})",
         "invalid type: null, expected a sequence"},
        {R"(["a","b","c","d",1,[]])", "invalid length 6, expected struct PolishConfigDto with 7 elements"},
        {R"("a")", R"(invalid type: string "a", expected struct PolishConfigDto)"},
    });
}

// Only phrase lacks a default. An absent boost is left out of the written record instead of being
// written as null; when given as 2 it appears as 2.0 between enabled and pinned.
TEST(VoiceDictionaryEntryForm, OnlyThePhraseIsNeeded) {
    // By position the id comes first and the phrase second, so ["i","x"] is the shortest accepted
    // array and ["i"] fails on length, although id on its own is optional. The nine elements in
    // that message count members that are not written when absent.
    expect_form_rows<voice_data::VoiceDictionaryConfig>({
        {"{}", R"(ok {"entries":[]})"},
        {R"({"entries":[{"phrase":"Orvane"}]})",
         R"(ok {"entries":[{"id":"","phrase":"Orvane","enabled":true,"pinned":false,"usageCount":0,"rankScore":0.0,"sortOrder":0}]})"},
        {R"({"entries":[{"id":"a"}]})", "missing field `phrase`"},
        {R"({"entries":[{"phrase":"x","boost":2}]})",
         R"(ok {"entries":[{"id":"","phrase":"x","enabled":true,"boost":2.0,"pinned":false,"usageCount":0,"rankScore":0.0,"sortOrder":0}]})"},
        {R"({"entries":[["i","x"]]})",
         R"(ok {"entries":[{"id":"i","phrase":"x","enabled":true,"pinned":false,"usageCount":0,"rankScore":0.0,"sortOrder":0}]})"},
        {R"({"entries":[["i"]]})", "invalid length 1, expected struct VoiceDictionaryEntry with 9 elements"},
        {R"({"entries":[{"phrase":"x","usageCount":2147483648}]})",
         "invalid value: integer `2147483648`, expected i32"},
    });
}

// An enumeration value may be a plain string or an object with the variant as its single key and
// null as its value; both give the same result and are written back as the string. Matching is
// case-sensitive, so "Task" is refused.
TEST(ProcedureEnumerationForms, ExactLowerCaseSpellings) {
    expect_form_rows<voice_data::VoiceInboxItemType>({
        {R"("task")", R"(ok "task")"},
        {R"({"note":null})", R"(ok "note")"},
        {R"("Task")", "unknown variant `Task`, expected one of `task`, `idea`, `draft`, `note`"},
    });
    // With two variants the message joins them with "or"; the four-variant list above uses "one
    // of" and commas. The texts are compared exactly, so both wordings are fixed here.
    expect_form_rows<voice_data::VoiceInboxExportTarget>({
        {R"("markdown")", R"(ok "markdown")"},
        {R"("pdf")", "unknown variant `pdf`, expected `clipboard` or `markdown`"},
    });
    // A number is neither of the two accepted forms, and the message names the forms instead of
    // the variants.
    expect_form_rows<polish::PolishTemplateOutput>({
        {R"("json")", R"(ok "json")"},
        {R"(1)", "invalid type: integer `1`, expected string or map"},
    });
}

// Covers two directions: how a profile is written, and how a text holding a list of mutations is
// read. The second part goes through its own reader, not the procedure decoder used above.
TEST(MemoryProfileForms, ItemsAndSwitchesAsThePagesReadThem) {
    voice_data::MemoryProfile profile;
    // A default-built profile has the three switches on, an empty updatedAt and no items.
    EXPECT_EQ(json::to_text(profile),
              R"({"settings":{"enabled":true,"learningEnabled":true,"polishEnabled":true,"updatedAt":""},"items":[]})");
    // Initialised by position, so the values must follow the order of the struct's members. The
    // short texts "c" and "u" end up as createdAt and updatedAt, which would reveal a swap of the
    // two.
    profile.items.push_back({"mpi_1",
                             voice_data::MemoryProfileKind::language_input_habit,
                             "Punctuation",
                             "full-width",
                             {},
                             voice_data::MemoryProfileSourceKind::local_agent_turn,
                             "turn-1",
                             "c",
                             "u"});
    // Enumerators are written in camelCase: language_input_habit becomes languageInputHabit and
    // local_agent_turn becomes localAgentTurn.
    EXPECT_EQ(
        json::to_text(profile.items[0]),
        R"({"id":"mpi_1","kind":"languageInputHabit","subject":"Punctuation","value":"full-width","aliases":[],"sourceKind":"localAgentTurn","sourceId":"turn-1","createdAt":"c","updatedAt":"u"})");
    // Here expected is a short summary built by the loop, not a written record.
    struct MutationCase {
        std::string_view text;
        std::string_view expected;
    };
    // An upsert may omit its id but not its kind. A remove works with an id alone, its reason then
    // being empty and its explicit-request flag false. That flag is spelled in snake_case in this
    // input.
    const std::vector<MutationCase> mutations = {
        {R"([{"operation":"upsert","kind":"terminology","subject":"Orvane","value":"the product"}])",
         "ok upsert no-id 0"},
        {R"([{"operation":"remove","id":"mpi_1"}])", "ok remove mpi_1 '' false"},
        {R"([{"operation":"remove","id":"mpi_1","explicit_user_request":true,"reason":"asked"}])",
         "ok remove mpi_1 'asked' true"},
        {R"([{"operation":"upsert","subject":"Orvane"}])", "missing field `kind`"},
        {R"([{"operation":"forget","id":"x"}])", "unknown variant `forget`, expected `upsert` or `remove`"},
    };
    // Reduces each outcome to one line so that upserts, removes and rejections share a single
    // comparison. An accepted row has to hold at least one mutation, because only the front
    // element is looked at.
    for (const MutationCase& c : mutations) {
        SCOPED_TRACE(c.text);
        auto read = voice_data::read_memory_mutations(c.text);
        std::string got;
        if (!read) {
            got = read.error().message();
            // Drops the position that the reader adds after the reason. If there is no such
            // suffix, find returns npos and substr keeps the whole message.
            got = got.substr(0, got.find(" at line"));
        } else if (const auto* up = std::get_if<voice_data::MemoryUpsert>(&read->front().value)) {
            // A missing id prints as "no-id", and the alias count shows that absent aliases became
            // an empty list.
            got = "ok upsert " + up->id.value_or("no-id") + " " + std::to_string(up->aliases.size());
        } else {
            // Reached only when the value is not an upsert; std::get throws if it is not a remove
            // either, so an unexpected alternative cannot pass unnoticed.
            const auto& rm = std::get<voice_data::MemoryRemove>(read->front().value);
            got = "ok remove " + rm.id + " '" + rm.reason + "' " + (rm.explicit_user_request ? "true" : "false");
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Nothing here falls back to a default: a missing flag is refused, and so is null for a text or a
// list. Empty values still count as present, such as an empty features list or an empty
// defaultBaseUrl.
TEST(LlmCatalogueForms, EveryMemberRequiredOnInput) {
    // By position the default flag is the fifth element, so an array that ends after features has
    // length 4 and is refused.
    expect_form_rows<quor::catalog::LlmModelCatalogEntry>({
        {R"({"id":"m","upstreamModelId":"u","displayName":"M","features":[],"default":true})",
         R"(ok {"id":"m","upstreamModelId":"u","displayName":"M","features":[],"default":true})"},
        {R"({"id":"m","upstreamModelId":"u","displayName":"M","features":[]})", "missing field `default`"},
        {R"({"id":"m","upstreamModelId":"u","displayName":null,"features":[],"default":true})",
         "invalid type: null, expected a string"},
        {R"(["m","u","M",[]])", "invalid length 4, expected struct LlmModelCatalogEntry with 5 elements"},
    });
    // The models list is the seventh member, so the six-element array fails for lack of it. A
    // provider with an empty models list is accepted.
    expect_form_rows<quor::catalog::LlmProviderCatalogEntry>({
        {R"({"id":"p","displayName":"P","aliases":[],"capabilities":["llm.chat_stream"],"requiresApiKey":false,"defaultBaseUrl":"","models":[]})",
         R"(ok {"id":"p","displayName":"P","aliases":[],"capabilities":["llm.chat_stream"],"requiresApiKey":false,"defaultBaseUrl":"","models":[]})"},
        {R"({"id":"p","displayName":"P","aliases":[],"capabilities":[],"defaultBaseUrl":"","models":[]})",
         "missing field `requiresApiKey`"},
        {R"({"id":"p","displayName":"P","aliases":null,"capabilities":[],"requiresApiKey":false,"defaultBaseUrl":"","models":[]})",
         "invalid type: null, expected a sequence"},
        {R"(["p","P",[],[],false,""])", "invalid length 6, expected struct LlmProviderCatalogEntry with 7 elements"},
    });
}

}  // namespace
}  // namespace orvane::record_forms
