/*
 * Pins down the family catalog, which is built from one embedded JSON document per provider
 * family. The tests first tie the embedded text to the data files, then the parsed families to
 * expected counts, and finally single fields to their values. kCatalogOrder links these steps,
 * since its entries serve as file names, as family ids and as the expected order. Most numbers
 * describe the shipped data, so an edit to a family document usually needs an edit here.
 */
#include "quor_provider_catalog/family_catalog.hpp"

#include <gtest/gtest.h>

#include <set>

#include "record_test_support.hpp"

namespace quor::catalog::famcat {
namespace {

// Position matters: entry i is compared with embedded document i and with loaded family i. A new
// family has to be inserted at the place it takes in the catalog, not simply appended.
const std::vector<std::string> kCatalogOrder = {"openai",       "xai",        "google",      "deepseek",  "ollama",
                                                "azure_openai", "aliyun",     "kimi",        "zhipu",     "volcengine",
                                                "xiaomi",       "minimax",    "msedge",      "microsoft", "elevenlabs",
                                                "local_sherpa", "local_kiln", "voice_server"};

// Returns a reference into the caller's vector, so that vector must outlive it. An unknown id
// throws, which Google Test reports as a failure of the test, so callers need no null check.
const ProviderFamily& family(const std::vector<ProviderFamily>& families, std::string_view id) {
    for (const ProviderFamily& f : families)
        if (f.id == id) return f;
    throw std::runtime_error("no family " + std::string(id));
}

TEST(FamilyCatalogTest, EmbeddedDocumentsAreTheDataFilesByteForByte) {
    const auto& documents = embedded_provider_json();
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(documents.size(), kCatalogOrder.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(kCatalogOrder[i]);
        const std::string file =
            testing::file_bytes(std::string(CATALOG_DATA_DIR) + "/families/" + kCatalogOrder[i] + ".json");
        // Two empty texts would compare equal, so an empty file is ruled out first.
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(documents[i], file);
        // The documents end in a Windows line break. A tool that converts line endings would alter
        // the file and the embedded copy alike and still pass the comparison above, but not this
        // check.
        EXPECT_TRUE(documents[i].ends_with("}\r\n"));
    }
}

TEST(FamilyCatalogTest, LoadsEighteenFamiliesInCatalogOrderWithTheirCounts) {
    const std::vector<ProviderFamily> families = load_provider_families();
    std::vector<std::string> ids;
    std::size_t endpoints = 0, credentials = 0, fields = 0, models = 0, voices = 0;
    for (const ProviderFamily& f : families) {
        ids.push_back(f.id);
        endpoints += f.endpoints.size();
        credentials += f.credential_requirements.size();
        fields += f.config_fields.size();
        models += f.models.size();
        for (const ProviderModel& m : f.models) voices += m.voices.size();
    }
    EXPECT_EQ(ids, kCatalogOrder);
    EXPECT_EQ(endpoints, 26u);
    EXPECT_EQ(credentials, 17u);
    EXPECT_EQ(fields, 20u);
    EXPECT_EQ(models, 36u);
    EXPECT_EQ(voices, 8u);
}

TEST(FamilyCatalogTest, CachedCatalogIsParsedOnceAndEqualsAFreshParse) {
    const std::vector<ProviderFamily>& first = provider_families();
    // The same address shows that the second call did not parse again; the next line shows that
    // the cached content equals a new parse.
    EXPECT_EQ(&first, &provider_families());
    EXPECT_EQ(first, load_provider_families());
}

TEST(FamilyCatalogTest, CatalogContentAtFamilyLevel) {
    const std::vector<ProviderFamily>& families = provider_families();
    // These sets are compared for equality with what each family holds, so they work in both
    // directions: a family named here must have an empty list, and a family not named must have a
    // filled one.
    const std::set<std::string> without_endpoints = {"azure_openai", "zhipu",        "msedge",    "microsoft",
                                                     "elevenlabs",   "local_sherpa", "local_kiln"};
    const std::set<std::string> without_credentials = {"ollama", "msedge", "local_sherpa", "local_kiln"};
    const std::set<std::string> without_models = {"azure_openai", "zhipu", "microsoft", "elevenlabs"};
    for (const ProviderFamily& f : families) {
        SCOPED_TRACE(f.id);
        EXPECT_EQ(f.endpoints.empty(), without_endpoints.contains(f.id));
        EXPECT_EQ(f.credential_requirements.empty(), without_credentials.contains(f.id));
        EXPECT_EQ(f.models.empty(), without_models.contains(f.id));
        const bool described = f.id == "deepseek" || f.id == "volcengine";
        EXPECT_EQ(f.description.has_value(), described);
        EXPECT_EQ(f.docs_url.has_value(), described);
        for (const ProviderEndpoint& e : f.endpoints) {
            EXPECT_TRUE(e.is_default);
            // Tests both directions at once: chat endpoints must name a protocol and all others
            // must leave it out.
            EXPECT_EQ(e.protocol.has_value(), e.capability == "llm.chat_stream");
        }
        for (const ProviderModel& m : f.models) {
            EXPECT_EQ(m.provider_id, f.id);
            EXPECT_TRUE(m.id.starts_with(f.id + "/"));
        }
    }
    // Every document writes its required keys, so the empty lists above are written ones.
    for (std::string_view document : embedded_provider_json()) {
        // Searches the raw text, because an empty list in a parsed family does not by itself show
        // that the key was written.
        EXPECT_NE(document.find("\"credential_requirements\""), std::string_view::npos);
        EXPECT_NE(document.find("\"models\""), std::string_view::npos);
    }

    // Picked by position, so reordering the xai endpoints in the data file breaks these checks.
    const ProviderEndpoint& xai_asr = family(families, "xai").endpoints.at(1);
    EXPECT_EQ(xai_asr.capability, "asr.stream");
    EXPECT_FALSE(xai_asr.protocol.has_value());
    EXPECT_EQ(xai_asr.transport, "websocket");
    EXPECT_FALSE(xai_asr.model_list.has_value());

    const ProviderEndpoint& volc_chat = family(families, "volcengine").endpoints.at(0);
    ASSERT_TRUE(volc_chat.model_list.has_value());
    // A model_list can be present and still say that listing is unsupported, so callers have to
    // read the flag and not just test for presence.
    EXPECT_FALSE(volc_chat.model_list->supported);
    EXPECT_FALSE(volc_chat.model_list->url.has_value());
    EXPECT_EQ(volc_chat.model_list->mode, "static_catalog_only");
    EXPECT_TRUE(volc_chat.model_list->env.empty());

    std::size_t model_lists = 0;
    // Adds a bool, which counts as 0 or 1, so the sum is the number of endpoints that have a model
    // list.
    for (const ProviderFamily& f : families)
        for (const ProviderEndpoint& e : f.endpoints) model_lists += e.model_list.has_value();
    EXPECT_EQ(model_lists, 5u);

    std::size_t realtime_endpoints = 0;
    for (const ProviderFamily& f : families)
        for (const ProviderEndpoint& e : f.endpoints) realtime_endpoints += e.capability == "voice.realtime";
    EXPECT_EQ(realtime_endpoints, 2u);
}

TEST(FamilyCatalogTest, CatalogContentOfRequirementsFieldsAndVoices) {
    const std::vector<ProviderFamily>& families = provider_families();
    // A scope other than "provider" is counted as capability-scoped. The expected 8 and 9 add up
    // to the 17 credentials counted in the loading test.
    std::size_t provider_scoped = 0, capability_scoped = 0, secrets = 0;
    for (const ProviderFamily& f : families) {
        for (const auto& r : f.credential_requirements) {
            EXPECT_TRUE(r.required);
            (r.scope == "provider" ? provider_scoped : capability_scoped) += 1;
        }
        for (const auto& c : f.config_fields) {
            // Only the api_key fields are held to the rules below. A secret is offered to the user
            // but has no default and is kept out of the runtime settings.
            if (c.key != "api_key") continue;
            ++secrets;
            EXPECT_EQ(c.field_type, "secret");
            EXPECT_TRUE(c.ui);
            EXPECT_FALSE(c.runtime);
            EXPECT_FALSE(c.default_value.has_value());
        }
        for (const auto& m : f.models)
            for (const auto& v : m.voices) EXPECT_TRUE(v.is_default) << m.id;
    }
    EXPECT_EQ(provider_scoped, 8u);
    EXPECT_EQ(capability_scoped, 9u);
    EXPECT_EQ(secrets, 8u);
    EXPECT_EQ(family(families, "google").credential_requirements.at(0).scope, "capability");
    EXPECT_EQ(family(families, "openai").credential_requirements.at(0).scope, "provider");
}

TEST(FamilyCatalogDeathTest, AnInvalidDocumentStopsTheProgramWithTheReadersError) {
    // A valid document goes first, so the error has to come from a later element of the list. The
    // broken one lacks notes, which is noticed at its closing brace: character 41 of its second
    // line.
    const std::string_view good = embedded_provider_json()[0];
    const std::string_view broken = R"({"id":"x","display_name":"X","aliases":[],"capabilities":[],
"credential_requirements":[],"models":[]})";
    const std::vector<std::string_view> documents = {good, broken};
    EXPECT_DEATH(load_provider_families(documents),
                 "embedded provider JSON must be valid: missing field `notes` at line 2 column 41");
}

}  // namespace
}  // namespace quor::catalog::famcat
