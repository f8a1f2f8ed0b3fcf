/*
 * Checks the application provider catalog from three sides: the built-in document as shipped, the
 * lookups by provider, model and endpoint, and the reader that turns JSON text into a
 * ProviderCatalog. The built-in catalog is loaded on demand and then shared by the whole process,
 * so a test can't assume that it is still unloaded. Lookup rules that need special data run over a
 * small document built by catalog_with and passed to the overloads that take a catalog. Expected
 * ids and counts mirror provider_catalog.json and must change along with it.
 */
#include "quor_provider_catalog/app_catalog.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "record_test_support.hpp"

namespace quor::catalog::appcat {
namespace {

using testing::read_error_head;

// The argument is pasted unescaped between the brackets of the providers list, so it must be JSON
// text: objects separated by commas. The schema version is fixed at 1; cases about that field
// write out the whole document instead.
std::string catalog_with(const std::string& providers) {
    return R"({"schema_version":1,"providers":[)" + providers + "]}";
}

TEST(AppCatalogTest, BuiltInDocumentIsTheDataFileAndHoldsTheCatalog) {
    // A byte comparison, so even a change of white space in one of the two makes it fail.
    EXPECT_EQ(provider_catalog_json(), testing::file_bytes(std::string(CATALOG_DATA_DIR) + "/provider_catalog.json"));
    const ProviderCatalog& catalog = app_provider_catalog();
    EXPECT_TRUE(app_provider_catalog_loaded());
    // Compares addresses, not contents: repeated calls must hand back the same object rather than
    // a fresh parse.
    EXPECT_EQ(&catalog, &app_provider_catalog());
    EXPECT_EQ(catalog.schema_version, 1u);
    std::vector<std::string> ids;
    // Totals over the whole catalog. Adding or removing one item in the data file changes a number
    // below, while moving a voice from one model to another does not.
    std::size_t endpoints = 0, models = 0, voices = 0, credentials = 0;
    for (const ProviderCatalogEntry& entry : catalog.providers) {
        ids.push_back(entry.id);
        endpoints += entry.endpoints.size();
        credentials += entry.credential_requirements.size();
        models += entry.models.size();
        for (const ProviderModel& model : entry.models) {
            voices += model.voices.size();
            // A model repeats the id of the provider that holds it; the two are separate strings
            // in the document and can drift apart.
            EXPECT_EQ(model.provider_id, entry.id);
        }
        // Since the shipped endpoints are all defaults, choosing between a default and a plain one
        // is tested over a made-up document in LookupOrderRulesOverAGivenDocument.
        for (const ProviderEndpoint& endpoint : entry.endpoints) EXPECT_TRUE(endpoint.is_default);
    }
    // Vector equality includes order, so moving a provider in the data file fails here. The check
    // on providers[0] below also needs orvane-cloud to stay first.
    EXPECT_EQ(
        ids, (std::vector<std::string>{"orvane-cloud", "openai", "deepseek", "volcengine", "aliyun", "google", "ollama",
                                       "xai", "xiaomi", "minimax", "msedge", "local_sherpa", "local_kiln"}));
    EXPECT_EQ(endpoints, 12u);
    EXPECT_EQ(models, 29u);
    EXPECT_EQ(voices, 4u);
    EXPECT_EQ(credentials, 11u);
    EXPECT_EQ(catalog.providers[0].description,
              "First-party Orvane Cloud provider. Runtime calls use the user's Orvane session token.");
}

// The vector gets its full size before any thread starts and each thread writes its own element,
// so the writes need no lock and no reallocation can move a slot while it is in use.
TEST(AppCatalogTest, ConcurrentFirstUseSeesOneCatalog) {
    std::vector<const ProviderCatalog*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &app_provider_catalog(); });
    // Joining makes the stored pointers visible to this thread before they are compared. A
    // std::thread destroyed while still joinable would end the program.
    for (auto& thread : threads) thread.join();
    for (const ProviderCatalog* catalog : seen) EXPECT_EQ(catalog, seen[0]);
}

TEST(AppCatalogTest, BlankProviderIdFindsNothingWithoutReadingTheCatalog) {
    // The state is compared before and after rather than expected to be false, because another
    // test in the same process may already have loaded the catalog.
    const bool loaded_before = app_provider_catalog_loaded();
    EXPECT_EQ(find_catalog_provider(""), nullptr);
    // U+3000 is the ideographic space: blank means blank after trimming Unicode white space, not
    // just ASCII spaces and tabs.
    EXPECT_EQ(find_catalog_provider(" \t\u3000"), nullptr);
    EXPECT_EQ(find_provider_catalog_model("  ", "llm.chat_stream"), nullptr);
    EXPECT_FALSE(find_catalog_endpoint_url("", "llm.chat_stream"));
    EXPECT_EQ(app_provider_catalog_loaded(), loaded_before);
}

TEST(AppCatalogTest, FindCatalogProvider) {
    struct Row {
        const char* given;
        const char* found;  // nullptr: none
    };
    // Names are trimmed and lower-cased, so " OpenAI " becomes "openai", but dashes and
    // underscores stay distinct: "local-sherpa" does not find local_sherpa, and "orvane_cloud"
    // does not find orvane-cloud. The family catalog's lookup differs here, as it maps dashes to
    // underscores.
    for (const Row& row : std::vector<Row>{{" OpenAI ", "openai"},
                                           {"DashScope", "aliyun"},
                                           {"alibaba", "aliyun"},
                                           {"gemini", "google"},
                                           {"grok", "xai"},
                                           {"volcano", "volcengine"},
                                           {"mimo", "xiaomi"},
                                           {"edge", "msedge"},
                                           {"MS-Edge", "msedge"},
                                           {"sherpa", "local_sherpa"},
                                           {"kiln", "local_kiln"},
                                           {"local-sherpa", nullptr},
                                           {"orvane_cloud", nullptr},
                                           {"nobody", nullptr}}) {
        SCOPED_TRACE(row.given);
        const ProviderCatalogEntry* entry = find_catalog_provider(row.given);
        if (row.found == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            // ASSERT leaves the test on failure, which keeps the next line from dereferencing a
            // null pointer.
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->id, row.found);
        }
    }
}

// Provider and model names are matched loosely, the capability exactly. An override that names no
// model of the capability gives null instead of falling back to the default.
TEST(AppCatalogTest, FindProviderCatalogModel) {
    struct Row {
        const char* provider;
        const char* capability;
        // Empty means that no model was asked for, and a blank string has the same effect: the
        // first two rows both get openai/gpt-5.5.
        std::optional<std::string_view> model;
        const char* found;
    };
    // "GPT-4O-Transcribe" is folded to lower case and leads to a model whose id is different, so a
    // match need not be on the id. "gpt-4o-mini-transcribe" exists under openai but serves another
    // capability, so asking for it under llm.chat_stream finds nothing. "LLM.CHAT_STREAM" fails
    // with and without a model, which shows that the capability is not folded on either path.
    for (const Row& row :
         std::vector<Row>{{"openai", "llm.chat_stream", std::nullopt, "openai/gpt-5.5"},
                          {"OpenAI", "llm.chat_stream", "   ", "openai/gpt-5.5"},
                          {"openai", "asr.transcribe", "GPT-4O-Transcribe", "openai/gpt-4o-mini-transcribe"},
                          {"volcano", "tts.stream", " SEED-TTS ", "volcengine/seed-tts"},
                          {"volcengine", "asr.stream", "volcano/seed-asr", "volcengine/seed-asr"},
                          {"google", "llm.chat_stream", std::nullopt, "google/gemini-2.5-flash"},
                          {"openai", "llm.chat_stream", "gpt-4o-mini-transcribe", nullptr},
                          {"openai", "LLM.CHAT_STREAM", std::nullopt, nullptr},
                          {"openai", "LLM.CHAT_STREAM", "gpt-5.5", nullptr},
                          {"aliyun", "llm.chat_stream", std::nullopt, nullptr},
                          {"nobody", "llm.chat_stream", std::nullopt, nullptr}}) {
        SCOPED_TRACE(std::string(row.provider) + " " + row.capability + " " + std::string(row.model.value_or("-")));
        const ProviderModel* model = find_provider_catalog_model(row.provider, row.capability, row.model);
        if (row.found == nullptr) {
            EXPECT_EQ(model, nullptr);
        } else {
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(model->id, row.found);
        }
    }
    // Dereferenced without a check: the loop has a row with the same arguments, and its ASSERT
    // would have left the test before this point if the result were null.
    EXPECT_EQ(find_provider_catalog_model("volcengine", "asr.stream", "volcano/seed-asr")->upstream_model_id,
              "volc.bigasr.sauc.duration");
}

// The lookup returns an optional, so a missing URL is an empty result rather than an empty string.
TEST(AppCatalogTest, FindCatalogEndpointUrl) {
    EXPECT_EQ(find_catalog_endpoint_url("openai", "llm.chat_stream"), "https://api.openai.com/v1");
    EXPECT_EQ(find_catalog_endpoint_url("volcengine", "asr.stream"),
              "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel");
    // All three providers are in the catalog; what is lacking is a URL for the capability. For
    // openai, the chat endpoint checked above is not used as a substitute for asr.stream.
    EXPECT_FALSE(find_catalog_endpoint_url("orvane-cloud", "llm.chat_stream"));
    EXPECT_FALSE(find_catalog_endpoint_url("minimax", "tts.stream"));
    EXPECT_FALSE(find_catalog_endpoint_url("openai", "asr.stream"));
}

TEST(AppCatalogTest, LookupOrderRulesOverAGivenDocument) {
    // The name "shared" is both an alias of the first provider and the id of the second.
    // Capability c has a default endpoint in second place and d has none; capability m has two
    // default models after a plain one, and n has none.
    const std::string text = catalog_with(
        R"({"id":"first","display_name":"First","aliases":["shared"],
            "endpoints":[{"capability":"c","url":"one"},{"capability":"c","url":"two","default":true},
                         {"capability":"d","url":"three"},{"capability":"d","url":"four"}],
            "models":[{"id":"first/a","provider_id":"first","upstream_model_id":"a","display_name":"A","capability":"m"},
                      {"id":"first/b","provider_id":"first","upstream_model_id":"b","display_name":"B","capability":"m","default":true},
                      {"id":"first/c","provider_id":"first","upstream_model_id":"c","display_name":"C","capability":"m","default":true},
                      {"id":"first/d","provider_id":"first","upstream_model_id":"d","display_name":"D","capability":"n"},
                      {"id":"first/e","provider_id":"first","upstream_model_id":"e","display_name":"E","capability":"n"}]},
           {"id":"shared","display_name":"Shared"})");
    auto catalog = read_provider_catalog(text);
    ASSERT_TRUE(catalog) << catalog.error().message();
    // Catalog order decides, not the kind of match: the first entry wins through its alias
    // although a later entry has that very id. A search over all ids before any alias would return
    // "shared" instead.
    EXPECT_EQ(find_catalog_provider(*catalog, "shared")->id, "first");
    // A default beats an earlier plain endpoint, so c gives "two". With no default the first
    // listed one is taken, so d gives "three".
    EXPECT_EQ(find_catalog_endpoint_url(*catalog, "first", "c"), "two");
    EXPECT_EQ(find_catalog_endpoint_url(*catalog, "first", "d"), "three");
    // Models follow the same rule. Among a, b and c the first one marked default is b; c is marked
    // too but comes later. Neither d nor e is marked, so d wins by position.
    EXPECT_EQ(find_provider_catalog_model(*catalog, "first", "m")->id, "first/b");
    EXPECT_EQ(find_provider_catalog_model(*catalog, "first", "n")->id, "first/d");
}

TEST(AppCatalogTest, ReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        // The expected message without its position; an empty string means that the document must
        // be accepted.
        const char* error;
    };
    // The five required model fields without the enclosing braces, so that a case can append one
    // more field before it closes the object.
    const std::string model5 =
        R"("id":"p/m","provider_id":"p","upstream_model_id":"m","display_name":"M","capability":"c")";
    // Null is accepted where a field is optional, as in description, but refused for a field that
    // merely has a default, such as default_base_url. Integers are judged by how they are written:
    // 1.0 and 1e0 are floating point even though they are whole. The largest u32 is 4294967295, so
    // 4294967296 is the first value refused. When several fields are missing, the error names one:
    // display_name, not capability. Unknown keys are skipped at each level, while a repeated known
    // key is an error.
    const std::vector<Case> cases = {
        {"entry with id and display name only", catalog_with(R"({"id":"p","display_name":"P"})"), ""},
        {"null description", catalog_with(R"({"id":"p","display_name":"P","description":null})"), ""},
        {"null default base url", catalog_with(R"({"id":"p","display_name":"P","default_base_url":null})"),
         "invalid type: null, expected a string"},
        {"schema version missing", R"({"providers":[]})", "missing field `schema_version`"},
        {"schema version negative", R"({"schema_version":-1,"providers":[]})",
         "invalid value: integer `-1`, expected u32"},
        {"schema version fraction", R"({"schema_version":1.0,"providers":[]})",
         "invalid type: floating point `1.0`, expected u32"},
        {"schema version exponent", R"({"schema_version":1e0,"providers":[]})",
         "invalid type: floating point `1.0`, expected u32"},
        {"schema version beyond u32", R"({"schema_version":4294967296,"providers":[]})",
         "invalid value: integer `4294967296`, expected u32"},
        {"schema version 2", R"({"schema_version":2,"providers":[]})", ""},
        {"unknown keys at every level",
         R"({"x":1,"schema_version":1,"providers":[{"id":"p","display_name":"P","y":[null],"endpoints":[{"capability":"c","url":"u","z":{}}],)"
         R"("models":[{)" +
             model5 + R"(,"w":null,"voices":[{"id":"v","display_name":"V","q":false}]}]}]})",
         ""},
        {"a second value after the object", R"({"schema_version":1,"providers":[]} {})", "trailing characters"},
        {"repeated key", R"({"schema_version":1,"schema_version":1,"providers":[]})",
         "duplicate field `schema_version`"},
        {"endpoint without url", catalog_with(R"({"id":"p","display_name":"P","endpoints":[{"capability":"c"}]})"),
         "missing field `url`"},
        {"model missing display name and capability",
         catalog_with(
             R"({"id":"p","display_name":"P","models":[{"id":"p/m","provider_id":"p","upstream_model_id":"m"}]})"),
         "missing field `display_name`"},
        {"null aliases in a model",
         catalog_with(R"({"id":"p","display_name":"P","models":[{)" + model5 + R"(,"aliases":null}]})"),
         "invalid type: null, expected a sequence"},
        {"sample rates at the bounds",
         catalog_with(R"({"id":"p","display_name":"P","models":[{)" + model5 + R"(,"sample_rates":[0,4294967295]}]})"),
         ""},
        {"sample rate beyond u32",
         catalog_with(R"({"id":"p","display_name":"P","models":[{)" + model5 + R"(,"sample_rates":[4294967296]}]})"),
         "invalid value: integer `4294967296`, expected u32"},
        {"sample rate with exponent",
         catalog_with(R"({"id":"p","display_name":"P","models":[{)" + model5 + R"(,"sample_rates":[1.6e4]}]})"),
         "invalid type: floating point `16000.0`, expected u32"},
        // The application catalog reads objects only.
        {"catalog as an array", R"([1,[]])", "invalid type: sequence, expected struct ProviderCatalog"},
        {"entry as an array", catalog_with(R"(["p","P"])"),
         "invalid type: sequence, expected struct ProviderCatalogEntry"},
        {"endpoint as an array", catalog_with(R"({"id":"p","display_name":"P","endpoints":[["c","u"]]})"),
         "invalid type: sequence, expected struct ProviderEndpoint"},
        {"model as an array",
         catalog_with(R"({"id":"p","display_name":"P","models":[["p/m","p","m","M",null,null,"c"]]})"),
         "invalid type: sequence, expected struct ProviderModel"},
        {"voice as an array",
         catalog_with(R"({"id":"p","display_name":"P","models":[{)" + model5 + R"(,"voices":[["v","V"]]}]})"),
         "invalid type: sequence, expected struct VoiceCatalogEntry"},
        {"credential as an array",
         catalog_with(R"({"id":"p","display_name":"P","credential_requirements":[["k","K"]]})"),
         "invalid type: sequence, expected struct ProviderCredentialRequirement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_error_head<ProviderCatalog>(c.text), c.error) << c.text;
    }
}

TEST(AppCatalogTest, AbsentFieldsTakeTheirDefaults) {
    const std::string model5 =
        R"("id":"p/m","provider_id":"p","upstream_model_id":"m","display_name":"M","capability":"c")";
    // The model writes "description":null while the provider leaves description out; both must end
    // up as an empty optional.
    auto catalog = read_provider_catalog(
        catalog_with(R"({"id":"p","display_name":"P","endpoints":[{"capability":"c","url":"u"}],)"
                     R"("credential_requirements":[{"key":"k","display_name":"K"}],)"
                     R"("models":[{)" +
                     model5 + R"(,"description":null,"voices":[{"id":"v","display_name":"V"}]}]})"));
    ASSERT_TRUE(catalog) << catalog.error().message();
    const ProviderCatalogEntry& entry = catalog->providers.at(0);
    EXPECT_FALSE(entry.description || entry.docs_url);
    EXPECT_TRUE(entry.aliases.empty() && entry.capabilities.empty() && entry.notes.empty());
    EXPECT_FALSE(entry.visible_in_integrations || entry.visible_in_llm || entry.requires_api_key);
    EXPECT_EQ(entry.default_base_url, "");
    // Comparing whole records covers every member that takes part in equality. The initialisers
    // are positional, so reordering the members of these types changes what is being compared.
    EXPECT_EQ(entry.endpoints.at(0), (ProviderEndpoint{"c", "u", "", {}, false}));
    // The last member is the exception among the defaults: when absent it becomes "capability"
    // rather than something empty or false.
    EXPECT_EQ(entry.credential_requirements.at(0),
              (ProviderCredentialRequirement{"k", "K", {}, {}, false, "capability"}));
    const ProviderModel& model = entry.models.at(0);
    EXPECT_FALSE(model.description || model.docs_url);
    EXPECT_TRUE(model.aliases.empty() && model.features.empty() && model.sample_rates.empty() && model.notes.empty());
    EXPECT_FALSE(model.is_default || model.requires_api_key);
    EXPECT_EQ(model.voices.at(0), (VoiceCatalogEntry{"v", "V", "", "", "", false}));
}

// A missing field is known only once the object closes, so the position is that of the closing
// brace: third line, first column.
TEST(AppCatalogTest, ErrorsNameLineAndColumn) {
    EXPECT_EQ(testing::read_error<ProviderCatalog>("{\n  \"providers\": []\n}"),
              "missing field `schema_version` at line 3 column 1");
}

// A death test runs the statement in a child process, so the stop does not end the test program.
// Google Test runs suites whose names end in DeathTest first, before the threads of the
// concurrency test exist. The document is 16 characters long and its last one is the closing
// brace, hence column 16.
TEST(AppCatalogDeathTest, AnInvalidBuiltInDocumentStopsTheProgram) {
    EXPECT_DEATH(read_provider_catalog_or_stop(R"({"providers":[]})"),
                 "provider catalog JSON must be valid: missing field `schema_version` at line 1 column 16");
}

}  // namespace
}  // namespace quor::catalog::appcat
