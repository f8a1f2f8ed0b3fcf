/*
 * Checks how the provider family records read from JSON text: which keys may be left off, which
 * accept null, what the defaults are and how errors are worded. Most tests hand a table of rows to
 * run_table, which reads each text as one record type and compares the error. A table only proves
 * that a text is accepted or refused, so field values are checked by separate reads through
 * read_ok. The records also read from a JSON array, where position takes the place of the key, and
 * the tables cover both forms. The tests share only constant text and can run in any order.
 */
#include "quor_provider_catalog/family_records.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "record_test_support.hpp"

namespace quor::catalog::famcat {
namespace {

using testing::read_error_head;
using testing::read_ok;

// One row of a reading table. The members are borrowed pointers, so text built at run time must
// stay alive and unchanged until run_table returns.
struct Case {
    const char* name;
    const char* text;
    const char* error;  // "" when the text reads
};

// T appears only in the body and cannot be deduced from the rows, so the caller names the record
// type. EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after one of them fails.
template <class T>
void run_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // All rows fail at the same source line, so the row name in the trace is what tells them
        // apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_error_head<T>(c.text), c.error) << c.text;
    }
}

TEST(FamilyRecordsTest, CredentialRequirementReadingRules) {
    // Leaving a field off and writing null are different things: scope may be absent, yet null is
    // refused. A missing field is reported in declaration order, so {"required":true} complains
    // about key although four other texts and lists are also absent or defaulted. In array form
    // scope is the last of 6 elements, so 5 are enough and 4 are not; the message still quotes the
    // full 6.
    run_table<ProviderCredentialRequirement>({
        {"complete",
         R"({"key":"api_key","display_name":"API key","env":["A"],"required_for":["llm.chat"],"required":true,"scope":"provider"})",
         ""},
        {"scope has a default", R"({"key":"k","display_name":"d","env":[],"required_for":[],"required":true})", ""},
        {"env is required", R"({"key":"k","display_name":"d","required_for":[],"required":true})",
         "missing field `env`"},
        {"required_for is required", R"({"key":"k","display_name":"d","env":[],"required":true})",
         "missing field `required_for`"},
        {"required is required", R"({"key":"k","display_name":"d","env":[],"required_for":[]})",
         "missing field `required`"},
        {"first missing field in declaration order", R"({"required":true})", "missing field `key`"},
        {"null for a required text", R"({"key":null,"display_name":"d","env":[],"required_for":[],"required":true})",
         "invalid type: null, expected a string"},
        {"null for a defaulted field",
         R"({"key":"k","display_name":"d","env":[],"required_for":[],"required":true,"scope":null})",
         "invalid type: null, expected a string"},
        {"repeated key", R"({"key":"k","key":"k","display_name":"d","env":[],"required_for":[],"required":true})",
         "duplicate field `key`"},
        {"array form", R"(["k","d",[],[],true])", ""},
        {"array form too short", R"(["k","d",[],[]])",
         "invalid length 4, expected struct ProviderCredentialRequirement with 6 elements"},
    });
    // The table row for the missing scope shows only that the text reads. This second read shows
    // which value the default supplies.
    auto requirement = read_ok<ProviderCredentialRequirement>(
        R"({"key":"k","display_name":"d","env":[],"required_for":[],"required":true})");
    EXPECT_EQ(requirement.scope, "capability");
}

TEST(FamilyRecordsTest, ConfigFieldReadingRules) {
    // Only the first two of the 8 fields are required, so a two-element array reads and a
    // one-element array does not. Too few elements are reported with a count, while a ninth
    // element is reported as "trailing characters". The fields with defaults can be left off, but
    // ui and required_for still refuse null.
    run_table<ProviderConfigField>({
        {"key and display name only", R"({"key":"api_key","display_name":"API key"})", ""},
        {"display name missing", R"({"key":"api_key"})", "missing field `display_name`"},
        {"ui twice", R"({"key":"k","display_name":"d","ui":true,"ui":false})", "duplicate field `ui`"},
        {"null ui", R"({"key":"k","display_name":"d","ui":null})", "invalid type: null, expected a boolean"},
        {"null required_for", R"({"key":"k","display_name":"d","required_for":null})",
         "invalid type: null, expected a sequence"},
        {"array with defaults", R"(["api_key","API key"])", ""},
        {"array too short", R"(["api_key"])", "invalid length 1, expected struct ProviderConfigField with 8 elements"},
        {"array too long", R"(["k","d","string",[],null,[],true,true,1])", "trailing characters"},
    });

    // Both forms must end with the same defaults: the object leaves the keys out, the array simply
    // stops after two elements.
    for (const char* text : {R"({"key":"api_key","display_name":"API key"})", R"(["api_key","API key"])"}) {
        auto field = read_ok<ProviderConfigField>(text);
        EXPECT_EQ(field.field_type, "string");
        EXPECT_TRUE(field.required_for.empty());
        EXPECT_FALSE(field.default_value.has_value());
        EXPECT_TRUE(field.env.empty());
        // Both flags are on unless the text says otherwise, so a zero-initialised bool would be
        // the wrong default here.
        EXPECT_TRUE(field.ui);
        EXPECT_TRUE(field.runtime);
    }
}

TEST(FamilyRecordsTest, ConfigFieldDefaultKeepsAnyJsonValue) {
    // A row pairs the JSON written for "default" with what the field must hold afterwards; nullopt
    // means that no default is held.
    struct Row {
        const char* written;
        std::optional<nlohmann::json> stored;
    };
    // Only null counts as "no default". The rows 0 and false guard against treating an
    // empty-looking value as absent. In the last row nlohmann turns nested pairs that start with a
    // string into objects, which gives {"x":{"y":2}}.
    for (const Row& row : std::vector<Row>{{"null", std::nullopt},
                                           {"0", nlohmann::json(0)},
                                           {"false", nlohmann::json(false)},
                                           {R"("pcm")", nlohmann::json("pcm")},
                                           {"[1,\"a\"]", nlohmann::json::array({1, "a"})},
                                           {R"({"x":{"y":2}})", nlohmann::json{{"x", {{"y", 2}}}}}}) {
        SCOPED_TRACE(row.written);
        // The written value is pasted in unquoted, so each row must be valid JSON by itself; that
        // is why the text row carries its own quotes.
        auto field = read_ok<ProviderConfigField>(std::string(R"({"key":"k","display_name":"d","default":)") +
                                                  row.written + "}");
        // Comparing the optionals separates an absent default from a held JSON null: a field that
        // stored null as a value would fail the first row.
        EXPECT_EQ(field.default_value, row.stored);
    }
}

TEST(FamilyRecordsTest, UnknownKeysAreSkippedWhateverTheirValue) {
    // The unknown key comes first, so the reader must step over its whole value before it reaches
    // the known ones. The last value has a "key" of its own inside, which must not be taken for
    // the record's key.
    for (const char* value : {"1", "null", "\"x\"", "[1,[2]]", R"({"deep":{"key":[]}})"}) {
        SCOPED_TRACE(value);
        auto field =
            read_ok<ProviderConfigField>(std::string(R"({"comment":)") + value + R"(,"key":"k","display_name":"d"})");
        EXPECT_EQ(field.key, "k");
    }
}

// The required members of a model except sample_rates, without the braces. A test adds
// sample_rates, and description if it wants one, through model_with.
constexpr const char* kModelHead =
    R"("id":"p/m","provider_id":"p","upstream_model_id":"m","display_name":"M","capability":"asr.stream",)"
    R"("aliases":[],"features":[],"default":true,"requires_api_key":false,"voices":[],"notes":[])";

// rest is joined behind a comma, so it must hold at least one member and must not start with a
// comma itself; an empty rest would give ",}", which is not JSON.
std::string model_with(const std::string& rest) { return "{" + std::string(kModelHead) + "," + rest + "}"; }

TEST(FamilyRecordsTest, ModelReadingRules) {
    // The long texts are named locals because the rows keep only pointers to them, and two of them
    // are read again after the table.
    const std::string voices_missing =
        R"({"id":"p/m","provider_id":"p","upstream_model_id":"m","display_name":"M","capability":"c",)"
        R"("aliases":[],"features":[],"default":true,"requires_api_key":false,"sample_rates":[],"notes":[]})";
    const std::string text_notes =
        R"({"id":"p/m","provider_id":"p","upstream_model_id":"m","display_name":"M","capability":"c",)"
        R"("aliases":[],"features":[],"default":true,"requires_api_key":false,"voices":[],"sample_rates":[],"notes":"x"})";
    const std::string null_description = model_with(R"("sample_rates":[],"description":null)");
    // The two ends of the u32 range: 0 and 4294967295, which is 2^32 - 1. One more, 4294967296,
    // must be refused.
    const std::string rates_ok = model_with(R"("sample_rates":[0,4294967295])");
    const std::string rate_fraction = model_with(R"("sample_rates":[16000.0])");
    const std::string rate_negative = model_with(R"("sample_rates":[-1])");
    const std::string rate_large = model_with(R"("sample_rates":[4294967296])");
    // An exponent makes the number floating point even when its value is whole. The error shows
    // the parsed number, 1000.0, and not the spelling 1e3.
    const std::string rate_exponent = model_with(R"("sample_rates":[1e3])");
    // A number of the wrong kind, such as 16000.0, is an "invalid type", while an integer outside
    // the range, such as -1, is an "invalid value". The array form cannot stop early here, because
    // notes is its last element and is required: 13 elements fail and 14 read.
    run_table<ProviderModel>({
        {"voices missing", voices_missing.c_str(), "missing field `voices`"},
        {"notes as one text", text_notes.c_str(), "invalid type: string \"x\", expected a sequence"},
        {"null description", null_description.c_str(), ""},
        {"u32 bounds", rates_ok.c_str(), ""},
        {"fraction", rate_fraction.c_str(), "invalid type: floating point `16000.0`, expected u32"},
        {"negative", rate_negative.c_str(), "invalid value: integer `-1`, expected u32"},
        {"beyond u32", rate_large.c_str(), "invalid value: integer `4294967296`, expected u32"},
        {"exponent", rate_exponent.c_str(), "invalid type: floating point `1000.0`, expected u32"},
        {"array too short", R"(["p/m","p","m","M",null,null,"c",[],[],true,false,[],[]])",
         "invalid length 13, expected struct ProviderModel with 14 elements"},
        {"array complete", R"(["p/m","p","m","M",null,null,"c",[],[],true,false,[],[16000],[]])", ""},
    });
    EXPECT_FALSE(read_ok<ProviderModel>(null_description).description.has_value());
    EXPECT_EQ(read_ok<ProviderModel>(rates_ok).sample_rates, (std::vector<std::uint32_t>{0, 4294967295u}));
    // The JSON key is "default", while the member that receives it is is_default.
    EXPECT_TRUE(read_ok<ProviderModel>(model_with(R"("sample_rates":[])")).is_default);
}

TEST(FamilyRecordsTest, VoiceReadingRules) {
    // Here notes is a single text, the reverse of ProviderModel, where notes is a list and a
    // single text is refused. The last element, is_default, has no default, so five elements are
    // too few.
    run_table<VoiceCatalogEntry>({
        {"complete",
         R"({"id":"alloy","display_name":"Alloy","language":"en","gender":"neutral","notes":"n","is_default":true})",
         ""},
        {"notes as a list",
         R"({"id":"a","display_name":"A","language":"en","gender":"f","notes":["n"],"is_default":true})",
         "invalid type: sequence, expected a string"},
        {"every field required", R"({"id":"a","display_name":"A","language":"en","gender":"f","notes":"n"})",
         "missing field `is_default`"},
        {"array too short", R"(["a","A","en","f","n"])",
         "invalid length 5, expected struct VoiceCatalogEntry with 6 elements"},
    });
}

TEST(FamilyRecordsTest, EndpointAndModelListReadingRules) {
    // protocol and model_list accept null as "not given". transport and default may be left off as
    // well, but they have a plain default and refuse null. The rules for repeated and unknown keys
    // hold inside the nested model list too.
    run_table<ProviderEndpoint>({
        {"capability and url only", R"({"capability":"asr.stream","url":"wss://x"})", ""},
        {"url missing", R"({"capability":"asr.stream"})", "missing field `url`"},
        {"null protocol and model list", R"({"capability":"c","url":"u","protocol":null,"model_list":null})", ""},
        {"null transport", R"({"capability":"c","url":"u","transport":null})", "invalid type: null, expected a string"},
        {"null default", R"({"capability":"c","url":"u","default":null})", "invalid type: null, expected a boolean"},
        {"array with trailing fields left off", R"(["c","u","http"])", ""},
        {"array too short", R"(["c"])", "invalid length 1, expected struct ProviderEndpoint with 7 elements"},
        {"unknown key inside the model list", R"({"capability":"c","url":"u","model_list":{"extra":[1]}})", ""},
        {"model list key twice", R"({"capability":"c","url":"u","model_list":{"mode":"a","mode":"b"}})",
         "duplicate field `mode`"},
    });
    auto endpoint = read_ok<ProviderEndpoint>(R"({"capability":"asr.stream","url":"wss://x"})");
    EXPECT_EQ(endpoint.transport, "");
    EXPECT_FALSE(endpoint.protocol.has_value());
    EXPECT_TRUE(endpoint.env.empty());
    EXPECT_FALSE(endpoint.is_default);
    EXPECT_FALSE(endpoint.model_list.has_value());

    // supported is the first element of the array form and is true by default, so false here
    // proves that the element was used.
    EXPECT_FALSE(read_ok<ProviderModelListEndpoint>("[false]").supported);
    // An empty object reads, so this record has no required field, and the checks below pin down
    // its defaults.
    auto list = read_ok<ProviderModelListEndpoint>("{}");
    EXPECT_TRUE(list.supported);
    EXPECT_FALSE(list.url.has_value());
    EXPECT_EQ(list.mode, "openai_compatible");
    EXPECT_TRUE(list.env.empty());
    EXPECT_TRUE(list.notes.empty());
    EXPECT_FALSE(read_ok<ProviderModelListEndpoint>(R"({"url":null})").url.has_value());
}

TEST(FamilyRecordsTest, FamilyReadingRules) {
    // An error inside a nested record comes out with its own wording and no path to the outer
    // field. The count for a short array is the position of the first required element that is
    // absent, not the array's length: ["f","F"] lacks elements 2 and 3, which are optional, and
    // fails at element 4. A second value behind the family is refused.
    run_table<ProviderFamily>({
        {"smallest family",
         R"({"id":"f","display_name":"F","aliases":[],"capabilities":[],"credential_requirements":[],"models":[],"notes":[]})",
         ""},
        {"notes missing",
         R"({"id":"f","display_name":"F","aliases":[],"capabilities":[],"credential_requirements":[],"models":[]})",
         "missing field `notes`"},
        {"null aliases",
         R"({"id":"f","display_name":"F","aliases":null,"capabilities":[],"credential_requirements":[],"models":[],"notes":[]})",
         "invalid type: null, expected a sequence"},
        {"null description and docs",
         R"({"id":"f","display_name":"F","description":null,"docs_url":null,"aliases":[],"capabilities":[],"credential_requirements":[],"models":[],"notes":[]})",
         ""},
        {"repeated key deep inside",
         R"({"id":"f","display_name":"F","aliases":[],"capabilities":[],"credential_requirements":[],"notes":[],)"
         R"("config_fields":[{"key":"k","display_name":"d","runtime":true,"runtime":true}],"models":[]})",
         "duplicate field `runtime`"},
        {"unknown key deep inside",
         R"({"id":"f","display_name":"F","aliases":[],"capabilities":[],"credential_requirements":[],"notes":[],)"
         R"("endpoints":[{"capability":"c","url":"u","x":{"y":1}}],"models":[],"z":null})",
         ""},
        {"text after the object",
         R"({"id":"f","display_name":"F","aliases":[],"capabilities":[],"credential_requirements":[],"models":[],"notes":[]} {})",
         "trailing characters"},
        {"records in array form",
         R"({"id":"f","display_name":"F","aliases":[],"capabilities":[],"credential_requirements":[["k","d",[],["c"],true]],)"
         R"("config_fields":[["k","d"]],"models":[],"notes":[]})",
         ""},
        {"family as a short array (the optional texts counted as left off)", R"(["f","F"])",
         "invalid length 4, expected struct ProviderFamily with 11 elements"},
        {"family as a full array", R"(["f","F",null,null,[],[],[],[],[],[],[]])", ""},
    });
    // Windows line ends are accepted between members and behind the closing brace, so only text
    // other than white space counts as trailing. endpoints and config_fields are left out and must
    // come back as empty lists.
    auto family = read_ok<ProviderFamily>(
        "{\r\n  \"id\": \"f\", \"display_name\": \"F\", \"aliases\": [], \"capabilities\": [],\r\n"
        "  \"credential_requirements\": [], \"models\": [], \"notes\": []\r\n}\r\n");
    EXPECT_TRUE(family.endpoints.empty());
    EXPECT_TRUE(family.config_fields.empty());
    EXPECT_FALSE(family.description.has_value());
}

TEST(FamilyRecordsTest, ErrorsNameLineAndColumn) {
    // A missing field is known only once the object closes, so the position is that of the closing
    // brace: the first character of the third line.
    EXPECT_EQ(testing::read_error<ProviderEndpoint>("{\n  \"capability\": \"c\"\n}"),
              "missing field `url` at line 3 column 1");
}

}  // namespace
}  // namespace quor::catalog::famcat
