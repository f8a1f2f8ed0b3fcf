// The public contract: the operations outside callers may use, their reviewed input schemas, the
// declared types of every procedure, and the OpenAPI document built from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../support/declared_type_check.hpp"
#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "local_api/http_app.hpp"
#include "local_api/openapi.hpp"
#include "surfaces/declared_types.hpp"
#include "surfaces/public_api.hpp"
#include "surfaces/type_declarations.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "surfaces/procedures.hpp"

#ifndef ORVANE_OPENAPI_VALIDATOR
#error "ORVANE_OPENAPI_VALIDATOR names the validator script"
#endif
#ifndef ORVANE_LOCAL_API_GOLDEN_DIR
#error "ORVANE_LOCAL_API_GOLDEN_DIR names the folder of the golden documents"
#endif

namespace orvane::local_api {

using surfaces::DeclaredTypeShape;
using surfaces::find_public_api_row;
using surfaces::LocalApiContext;
using surfaces::procedure_catalogue;
using surfaces::procedure_type_declarations;
using surfaces::ProcedureRouter;
using surfaces::ProcedureTypeDeclarations;
using surfaces::ProcedureTypeSchema;
using surfaces::public_api_catalog;
using surfaces::public_api_group_order;
using surfaces::public_api_operation_examples;
using surfaces::public_api_route;
using surfaces::PublicApiCatalogRow;
using surfaces::PublicApiRoute;
namespace {

// The golden document is built from this address, so changing it changes the "servers" entry in
// the golden text. The serving test hands the same port, 17831, to the app and names it in the
// host header; the three must stay equal.
constexpr std::string_view kContractBaseUrl = "http://127.0.0.1:17831";

// Reads the golden file as raw bytes and cuts the newlines at its end, since the golden writer
// adds one that the dumped tree does not have. A file that cannot be opened reads as an empty
// string, so the comparison fails instead of the read throwing.
std::string golden_openapi_text() {
    std::ifstream in(std::filesystem::path(ORVANE_LOCAL_API_GOLDEN_DIR) / "openapi.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string out = text.str();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Builds from a fresh router to which no owner has described a type, so the answer schemas in this
// document are empty objects. The error text is evaluated when the expectation fails and not
// otherwise, so error() is not called on a result that holds a document.
nlohmann::json contract_document(std::string_view base_url = kContractBaseUrl) {
    ProcedureRouter router;
    auto document = build_openapi_document(router, base_url);
    EXPECT_TRUE(document) << document.error();
    return document ? *document : nlohmann::json();
}

// The JSON library keeps object members sorted by key, so the lists compared with this are written
// in alphabetical order. Comparing the whole list catches an extra member as well as a missing
// one.
std::vector<std::string> object_keys(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(PublicApiCatalog, HoldsTheTwentyOneOperationsOfTheCatalogueMarkedPublic) {
    // This has to stop the test on a wrong count: the lines below take the front, the back and the
    // row at index 6.
    ASSERT_EQ(public_api_catalog().size(), 21u);
    std::set<std::string> listed;
    // insert() gives false for a key already in the set, so a key listed twice fails here under
    // its own name rather than vanishing in the set comparison below.
    for (const auto& row : public_api_catalog()) EXPECT_TRUE(listed.insert(std::string(row.key)).second) << row.key;
    std::set<std::string> marked;
    for (const auto& entry : procedure_catalogue()) {
        if (entry.public_operation) marked.insert(std::string(entry.domain) + "." + std::string(entry.name));
    }
    // Equality of the two sets works both ways: a row whose procedure is not marked public fails,
    // and so does a marked procedure that has no row.
    EXPECT_EQ(listed, marked);
    // Rows in their fixed order: not sorted by domain, the quota overview last in its own group.
    EXPECT_EQ(public_api_catalog().front().key, "localAgent.listSessions");
    // Index 6 is the seventh row. With the first and last rows it pins the order, which the set
    // comparison above cannot see.
    EXPECT_EQ(public_api_catalog()[6].key, "memoryProfile.getProfile");
    EXPECT_EQ(public_api_catalog().back().key, "agentIntegrations.getQuotaOverview");
    EXPECT_EQ(public_api_catalog().back().group_id, "agent-quota");
}

// Rows are looked up by key, so this holds whatever their order. The description is checked for
// one row alone, after the loop, because the cases carry no field for it.
TEST(PublicApiCatalog, RowsCarryTheirChineseLabels) {
    struct Case {
        std::string_view key, group, label, summary;
    };
    const std::vector<Case> cases = {
        {"localAgent.listSessions", "smart-assistant", "智能助理", "列出智能助理会话"},
        {"memoryProfile.getProfile", "memory", "记忆", "读取个性化记忆"},
        {"memoryProfile.updateSettings", "memory", "记忆", "更新记忆设置"},
        {"memoryProfile.clearProfile", "memory", "记忆", "清空个性化记忆"},
        {"agentIntegrations.setTerminalEnabled", "agent", "Agent", "启停终端集成"},
        {"agentSessions.listObserved", "agent-sessions", "Agent Sessions", "列出本次运行观测到的 Agent Sessions"},
        {"agentIntegrations.getQuotaOverview", "agent-quota", "Agent Quota", "读取 Agent Quota"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const PublicApiCatalogRow* row = find_public_api_row(c.key);
        // Ends the test on an unknown key, before the pointer is followed.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->group_id, c.group);
        EXPECT_EQ(row->group_label, c.label);
        EXPECT_EQ(row->summary, c.summary);
    }
    EXPECT_EQ(find_public_api_row("memoryProfile.clearProfile")->description, "清空 profile items，同时保留记忆设置。");
    EXPECT_EQ(find_public_api_row("system.info"), nullptr);
    // The lookup takes letter case into account: "LocalAgent" finds nothing although
    // "localAgent.listSessions" has a row.
    EXPECT_EQ(find_public_api_row("LocalAgent.listSessions"), nullptr);
}

// The first route is compared as a whole value, so its tags, path, method and both texts are
// pinned together. The second check needs the tag alone, to show that the group comes from the row
// and not from the domain name: "agentIntegrations" gives "agent-quota" here.
TEST(PublicApiRoute, IsThePostOfTheDomainAndNameWithTheRowsTexts) {
    EXPECT_EQ(public_api_route("localAgent", "listSessions"),
              (PublicApiRoute{{"smart-assistant"},
                              "/localAgent/listSessions",
                              "POST",
                              "列出智能助理会话",
                              "返回 Orvane Dovuz Uvozeradi 的本地聊天会话。"}));
    EXPECT_EQ(public_api_route("agentIntegrations", "getQuotaOverview").tags, std::vector<std::string>{"agent-quota"});
}

// Each statement runs in a child process that must die with the given text on its error stream, so
// the test program itself goes on. A key that differs in letter case alone stops the assembly just
// as an unknown one does.
TEST(PublicApiRouteDeathTest, AKeyWithoutARowStopsTheAssembly) {
    EXPECT_DEATH(public_api_route("LocalAgent", "listSessions"),
                 "missing public API catalog entry for LocalAgent.listSessions");
    EXPECT_DEATH(public_api_route("system", "info"), "missing public API catalog entry for system.info");
}

// The result is optional, so an unknown group is told apart from the first group, whose order is
// 0. Ids match whole and by case: "translation-x" and "Memory" are both unknown.
TEST(PublicApiGroupOrder, KnowsTheSevenGroupsAndNothingElse) {
    EXPECT_EQ(public_api_group_order("smart-assistant"), 0);
    EXPECT_EQ(public_api_group_order("translation"), 1);
    EXPECT_EQ(public_api_group_order("memory"), 3);
    EXPECT_EQ(public_api_group_order("agent-quota"), 6);
    EXPECT_EQ(public_api_group_order("translation-x"), std::nullopt);
    EXPECT_EQ(public_api_group_order("Memory"), std::nullopt);
}

// The result is a pair: first the input schema, second an example input that fits it. Dumping them
// as text also pins the member order, which comparing JSON values would not show.
TEST(PublicApiExamples, SchemasAreWrittenWithSortedMembers) {
    auto send = public_api_operation_examples("localAgent.sendMessage");
    ASSERT_TRUE(send);
    EXPECT_EQ(
        json::dump_tree(send->first),
        R"({"additionalProperties":false,"properties":{"message":{"minLength":1,"type":"string"},"sessionId":{"type":["string","null"]},"title":{"type":["string","null"]}},"required":["message"],"type":"object"})");
    EXPECT_EQ(json::dump_tree(send->second),
              R"({"message":"你好，请介绍一下你自己。","sessionId":null,"title":"API Explorer"})");
    // The size counts UTF-8 bytes, not characters: twelve Chinese characters and marks of three
    // bytes each make 36. A text damaged in its encoding would change this number.
    EXPECT_EQ(send->second["message"].get<std::string>().size(), 36u);

    auto create = public_api_operation_examples("localAgent.createSession");
    ASSERT_TRUE(create);
    // With no member required, "required" is still written, as an empty array.
    EXPECT_EQ(create->first["required"], nlohmann::json::array());
    EXPECT_EQ(create->first["properties"]["title"]["description"], "Optional session title");

    auto surface = public_api_operation_examples("agentIntegrations.setSurfaceEnabled");
    ASSERT_TRUE(surface);
    // Sorting applies to object members alone. The array keeps its own order, here provider,
    // surface, enabled, which is not alphabetical.
    EXPECT_EQ(json::dump_tree(surface->first["required"]), R"(["provider","surface","enabled"])");
    auto conversation = public_api_operation_examples("agentSessions.getConversation");
    ASSERT_TRUE(conversation);
    EXPECT_EQ(json::dump_tree(conversation->first["properties"]["limit"]),
              R"({"maximum":100,"minimum":1,"type":["integer","null"]})");
    // The example has to lie within the schema's own bounds of 1 to 100 checked above.
    EXPECT_EQ(conversation->second["limit"], 40);

    // Two reasons lead to no example: a public operation that takes no input, such as
    // "localAgent.listSessions", and a procedure that is not public, such as "pet.setConfig", even
    // though that one does declare an input.
    for (std::string_view none :
         {"localAgent.listSessions", "memoryProfile.getProfile", "memoryProfile.clearProfile",
          "agentIntegrations.getConfig", "agentSessions.listActive", "system.info", "pet.setConfig"}) {
        EXPECT_FALSE(public_api_operation_examples(none)) << none;
    }
}

TEST(PublicApiExamples, EveryPublicOperationWithInputHasOneAndTheOthersNone) {
    for (const auto& row : public_api_catalog()) {
        const std::string key(row.key);
        const ProcedureTypeDeclarations declared = procedure_type_declarations(key);
        // The examples and the declared types are kept apart, so this ties them together: a new
        // public operation with an input fails here until it gets an example, and an example for
        // an operation without input fails too.
        EXPECT_EQ(public_api_operation_examples(key).has_value(), declared.input != nullptr) << key;
    }
}

// Which procedures declare an input and an output, against the catalogue: every procedure that
// takes input declares its type, the 23 others none; four declare no output.
TEST(ProcedureTypeDeclarations, EveryProcedureHoldsItsOwnDeclarations) {
    std::vector<std::string> without_input;
    std::vector<std::string> without_output;
    for (const auto& entry : procedure_catalogue()) {
        const std::string key = std::string(entry.domain) + "." + std::string(entry.name);
        const ProcedureTypeDeclarations declared = procedure_type_declarations(key);
        // The catalogue's own flag and the declaration table must agree for each procedure, in
        // both directions.
        EXPECT_EQ(declared.input != nullptr, entry.takes_input) << key;
        if (!declared.input) without_input.push_back(key);
        if (!declared.output) without_output.push_back(key);
        // A slot without a declaration is a null pointer and is passed over. A holder that is
        // present shows an empty schema here, because no owner has described its type; that holds
        // for the primitives too.
        for (const auto* holder : {declared.input.get(), declared.output.get()}) {
            if (holder) {
                EXPECT_EQ(holder->schema_json(), nlohmann::json::object()) << key;
            }
        }
    }
    EXPECT_EQ(without_input.size(), 23u);
    // A vector and not a set, so the order counts as well: the keys come in the order of the
    // catalogue.
    EXPECT_EQ(without_output, (std::vector<std::string>{"keyflows.delete", "keyflows.validate",
                                                        "activity.recordVoiceSession", "localAgent.deleteSession"}));
}

TEST(ProcedureTypeDeclarations, HoldersDescribeTheirShapes) {
    struct Case {
        std::string_view key;
        // Picks the slot to look at: true for the procedure's input, false for its output.
        // "agentIntegrations.discoverSurfaces" appears once with each.
        bool input;
        DeclaredTypeShape shape;
        std::string_view type_name;
    };
    const std::vector<Case> cases = {
        {"appSettings.getOnboardingStep", false, DeclaredTypeShape::nullable_u8, ""},
        {"appSettings.getOnboardingCompleted", false, DeclaredTypeShape::nullable_boolean, ""},
        {"appSettings.getTheme", false, DeclaredTypeShape::text, ""},
        {"appSettings.setOnboardingStep", false, DeclaredTypeShape::u8, ""},
        {"agentIntegrations.discoverSurfaces", true, DeclaredTypeShape::named, "DetectCliInput"},
        {"agentIntegrations.discoverSurfaces", false, DeclaredTypeShape::list_of_named, "AgentSurfaceStatus"},
        {"polish.getDefaultTemplates", false, DeclaredTypeShape::list_of_named, "PolishTemplateDto"},
        {"pet.setConfig", true, DeclaredTypeShape::named, "PetFloatingConfig"},
        {"memoryProfile.updateSettings", true, DeclaredTypeShape::named, "MemoryProfileSettingsPatch"},
        {"models.listLlmProviders", false, DeclaredTypeShape::list_of_named, "LlmProviderCatalogEntry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.input ? " input" : " output"));
        const ProcedureTypeDeclarations declared = procedure_type_declarations(c.key);
        const ProcedureTypeSchema* holder = c.input ? declared.input.get() : declared.output.get();
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->shape(), c.shape);
        EXPECT_EQ(holder->type_name(), c.type_name);
        // A name and a collection go together: primitive shapes have neither, and a list of a
        // named type carries the name of its element.
        EXPECT_EQ(holder->collection().empty(), c.type_name.empty());
    }
    // The primitives are described by the table itself; a named type only by its owner, so a bare
    // router knows its name alone.
    struct Primitive {
        std::string_view key;
        std::vector<nlohmann::json> valid;
        // One value just outside the type: 256 is one above the largest u8, and null is refused
        // where the shape is not nullable, as for "appSettings.setOnboardingStep".
        nlohmann::json invalid;
    };
    const std::vector<Primitive> primitives = {
        {"appSettings.getOnboardingCompleted", {true, nullptr}, 1},
        {"appSettings.getOnboardingStep", {0, 255, nullptr}, 256},
        {"appSettings.setOnboardingStep", {7}, nullptr},
        {"appSettings.getTheme", {"dark"}, 1},
        {"appSettings.resetOnboardingCompleted", {false}, nullptr},
    };
    for (const Primitive& p : primitives) {
        SCOPED_TRACE(p.key);
        const ProcedureTypeDeclarations declared = procedure_type_declarations(p.key);
        // Both conditions are needed before the verdicts: the first keeps a null holder from being
        // followed, the second says that the holder has a description to check values against.
        ASSERT_TRUE(declared.output && declared.output->described());
        EXPECT_EQ(testing_support::declared_type_verdict(*declared.output, p.valid), "ok");
        EXPECT_NE(testing_support::declared_type_verdict(*declared.output, {p.invalid}), "ok");
    }
    EXPECT_FALSE(procedure_type_declarations("pet.getConfig").output->described());

    // One type in both slots of one procedure: two holders, and a fresh pair for every router.
    ProcedureRouter first;
    ProcedureRouter second;
    const auto* pet = first.find("pet.setConfig");
    ASSERT_NE(pet, nullptr);
    // These compare the holders themselves, not what they say. Were one holder shared, a
    // description given to one slot, or to one router, would show up in the other.
    EXPECT_NE(pet->input_type, pet->output_type);
    EXPECT_NE(pet->input_type, second.find("pet.setConfig")->input_type);
}

TEST(OpenApiDocument, MatchesTheGoldenDocumentByteForByte) {
    const std::string text = json::dump_tree(contract_document());
    // Setting the variable to any value, even an empty one, rewrites the golden file before it is
    // read back, so such a run compares the new text with itself. The temporary stream closes at
    // the end of its statement, which puts the whole text on disk before the read below.
    if (std::getenv("ORVANE_WRITE_GOLDEN")) {
        std::ofstream(std::filesystem::path(ORVANE_LOCAL_API_GOLDEN_DIR) / "openapi.json", std::ios::binary)
            << text << "\n";
    }
    const std::string golden = golden_openapi_text();
    EXPECT_EQ(text, golden) << "regenerate tests/local_api/golden/openapi.json if the change is intended";
}

TEST(OpenApiDocument, ListsTheTwentyOnePublicPostsAndNothingElse) {
    const nlohmann::json document = contract_document();
    // There is no "components" member here because no type is described; it appears once an owner
    // describes one, as the test of declared answers shows.
    EXPECT_EQ(object_keys(document), (std::vector<std::string>{"info", "openapi", "paths", "servers", "tags",
                                                               "x-orvane-rpc-prefix", "x-orvane-schema-fidelity"}));
    EXPECT_EQ(document["openapi"], "3.1.0");
    EXPECT_EQ(document["x-orvane-rpc-prefix"], "/rpc");
    // With the count fixed at 21 and each of the 21 distinct keys found below, no other path can
    // be present.
    ASSERT_EQ(document["paths"].size(), 21u);
    for (const auto& row : public_api_catalog()) {
        const std::string key(row.key);
        // The key is split at its first dot: "localAgent.listSessions" becomes
        // "/localAgent/listSessions".
        const std::string path = "/" + key.substr(0, key.find('.')) + "/" + key.substr(key.find('.') + 1);
        SCOPED_TRACE(path);
        ASSERT_TRUE(document["paths"].contains(path));
        EXPECT_EQ(object_keys(document["paths"][path]), std::vector<std::string>{"post"});
        const nlohmann::json& post = document["paths"][path]["post"];
        EXPECT_EQ(post["operationId"], key);
        // The flag and the request body must say the same thing, so a client may rely on either.
        EXPECT_EQ(post["x-orvane-has-input"].get<bool>(), post.contains("requestBody"));
        EXPECT_EQ(post["responses"]["200"]["content"]["application/json"]["schema"], nlohmann::json::object());
        EXPECT_EQ(post["responses"]["default"]["content"]["application/json"]["schema"], nlohmann::json::object());
    }
    // Being in the procedure table is not enough to be listed: "pet.setConfig" and
    // "appSettings.getTheme" both have declared types and still stay out of the public document.
    for (std::string_view absent : {"/system/info", "/appSettings/getTheme", "/agentIntegrations/detectCodex",
                                    "/agentIntegrations/detectClaudeCode", "/pet/setConfig"}) {
        EXPECT_FALSE(document["paths"].contains(std::string(absent))) << absent;
    }
    const nlohmann::json& remove = document["paths"]["/localAgent/deleteSession"]["post"];
    EXPECT_EQ(remove["x-orvane-has-input"], true);
    // "localAgent.deleteSession" is one of the four procedures without a declared output. Its 200
    // answer is still listed with an empty schema, so this flag is what tells a client that
    // nothing comes back.
    EXPECT_EQ(remove["x-orvane-has-output"], false);
    EXPECT_EQ(remove["requestBody"]["content"]["application/json"]["schema"]["required"],
              nlohmann::json::array({"sessionId"}));
    EXPECT_EQ(remove["requestBody"]["required"], true);
    const nlohmann::json& list = document["paths"]["/localAgent/listSessions"]["post"];
    EXPECT_EQ(list["x-orvane-has-input"], false);
    EXPECT_FALSE(list.contains("requestBody"));
    const nlohmann::json& quota = document["paths"]["/agentIntegrations/getQuotaOverview"]["post"];
    EXPECT_EQ(quota["tags"], nlohmann::json::array({"agent-quota"}));
    EXPECT_EQ(quota["x-orvane-group-order"], 6);
    // The full member list of one operation, so a member added to the operations has to be entered
    // here as well as in the golden file.
    EXPECT_EQ(object_keys(document["paths"]["/memoryProfile/updateSettings"]["post"]),
              (std::vector<std::string>{"description", "operationId", "requestBody", "responses", "summary", "tags",
                                        "x-orvane-group-name", "x-orvane-group-order", "x-orvane-has-input",
                                        "x-orvane-has-output"}));
}

// Records of a module of this test's own, named as the declaration table names them.
namespace contract_records {
// Reached solely through the list inside MemoryProfile and not declared to the router by itself,
// so its schema appears in the document only if the builder follows nested types.
struct MemoryProfileItem {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(MemoryProfileItem, (), (text))
inline json::RecordSpec json_spec(const MemoryProfileItem*) { return json::RecordSpec("MemoryProfileItem"); }
struct MemoryProfile {
    std::vector<MemoryProfileItem> items;
};
BOOST_DESCRIBE_STRUCT(MemoryProfile, (), (items))
inline json::RecordSpec json_spec(const MemoryProfile*) { return json::RecordSpec("MemoryProfile"); }
// Publishes itself under the name "MemoryProfile" too, with a different member. The two records
// therefore clash as soon as both are described to one router.
struct AnotherMemoryProfile {
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(AnotherMemoryProfile, (), (enabled))
inline json::RecordSpec json_spec(const AnotherMemoryProfile*) { return json::RecordSpec("MemoryProfile"); }
}  // namespace contract_records

// A described answer shows its schema, the named types it reaches under the components; one
// name described two ways keeps the document from being built.
TEST(OpenApiDocument, AnswersShowTheSchemaTheirOwnerDeclared) {
    using namespace contract_records;
    ProcedureRouter router;
    // Describes the output slot alone; "getProfile" takes no input, hence the null in that place.
    // This has to happen before the document is built, since the builder reads what the router
    // holds at that moment.
    router.describe("memoryProfile", {{"getProfile", nullptr, surfaces::declared_type<MemoryProfile>()}});
    auto document = build_openapi_document(router, kContractBaseUrl);
    ASSERT_TRUE(document) << document.error();
    // The document is not const here, so a path that is missing is added as null and the
    // comparison fails with a readable message.
    auto answer = [&](std::string_view path) {
        return (
            *document)["paths"][std::string(path)]["post"]["responses"]["200"]["content"]["application/json"]["schema"];
    };
    EXPECT_EQ(answer("/memoryProfile/getProfile"), nlohmann::json({{"$ref", "#/components/schemas/MemoryProfile"}}));
    // Nobody has described this answer yet, so it stays the empty schema although its neighbour in
    // the same domain has one.
    EXPECT_EQ(answer("/memoryProfile/clearProfile"), nlohmann::json::object());
    const nlohmann::json& schemas = (*document)["components"]["schemas"];
    // Two schemas from one declaration: the declared type, and the item type its list refers to.
    EXPECT_EQ(object_keys(schemas), (std::vector<std::string>{"MemoryProfile", "MemoryProfileItem"}));
    EXPECT_EQ(schemas["MemoryProfile"]["properties"]["items"]["items"],
              nlohmann::json({{"$ref", "#/components/schemas/MemoryProfileItem"}}));

    // The earlier description of "getProfile" stays in the router, so the next build meets
    // "MemoryProfile" once with "items" and once with "enabled" and has to give up.
    router.describe("memoryProfile", {{"clearProfile", nullptr, surfaces::declared_type<AnotherMemoryProfile>()}});
    auto conflicting = build_openapi_document(router, kContractBaseUrl);
    ASSERT_FALSE(conflicting);
    EXPECT_EQ(conflicting.error(), "OpenAPI schema described twice differently: MemoryProfile");
}

// A group without a public operation gets no tag: orders 1 and 2 are missing between 0 and 3,
// though "translation" is a known group of order 1.
TEST(OpenApiDocument, TagsFollowTheGroupOrder) {
    const nlohmann::json document = contract_document();
    EXPECT_EQ(
        json::dump_tree(document["tags"]),
        R"([{"name":"smart-assistant","x-displayName":"智能助理","x-orvane-group-order":0},{"name":"memory","x-displayName":"记忆","x-orvane-group-order":3},{"name":"agent","x-displayName":"Agent","x-orvane-group-order":4},{"name":"agent-sessions","x-displayName":"Agent Sessions","x-orvane-group-order":5},{"name":"agent-quota","x-displayName":"Agent Quota","x-orvane-group-order":6}])");
}

// None, one or two slashes at the end of the base address must give the same server URL, with a
// single slash before "api".
TEST(OpenApiDocument, TheServerIsTheBaseAddressWithoutTrailingSlashesUnderApi) {
    for (std::string_view base : {"http://127.0.0.1:17831", "http://127.0.0.1:17831/", "http://127.0.0.1:17831//"}) {
        EXPECT_EQ(json::dump_tree(contract_document(base)["servers"]), R"([{"url":"http://127.0.0.1:17831/api"}])")
            << base;
    }
}

// The official OpenAPI 3.1 schema, through a validator that knows it offline.
TEST(OpenApiDocument, PassesTheOpenApiSchemaValidator) {
    const std::filesystem::path script(ORVANE_OPENAPI_VALIDATOR);
    // Looks for the installed packages beside the script, so a machine without them skips the test
    // instead of failing it.
    if (!std::filesystem::exists(script.parent_path() / "node_modules")) {
        GTEST_SKIP() << "the validator is not installed (scripts/setup installs it)";
    }
    platform::fakes::TempDir dir;
    const auto file = dir.path() / "openapi.json";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the validator opens it.
    std::ofstream(file, std::ios::binary) << json::dump_tree(contract_document());
    using namespace std::chrono_literals;
    auto run = platform::make_process_spawner()->run(
        {.program = "node", .args = {script.string(), file.string()}, .deadline = 60s});
    // Tells a validator that could not be run from one that ran and found errors. The latter shows
    // in the printed result compared below, which must match down to the line end.
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->stdout_text, "{\"valid\":true,\"version\":\"3.1\",\"errors\":[]}\n") << run->stderr_text;
}

// The document answers under "/openapi.json", built once: two GETs are byte-identical, and
// equal to the document the builder gives for the app's base address.
TEST(OpenApiDocument, IsServedAsOneCachedCopy) {
    auto router = std::make_shared<ProcedureRouter>();
    LocalApiHttpApp app(router, LocalApiContext{std::string(kContractBaseUrl)}, 17831,
                        [] { return EventStreamRunner{}; });
    ASSERT_FALSE(app.openapi_failure());
    // The host header carries the app's own address and port, and the head is checked before the
    // request is handled, in the order used for both fetches.
    net::HttpRequestHead get{"GET", "/openapi.json", {{"host", "127.0.0.1:17831"}}};
    const auto fetch = [&] {
        EXPECT_FALSE(app.check_head(get));
        auto reply = testing_support::run_awaitable(app.handle(net::HttpServerRequest{get, ""}));
        // Throws if the reply is of another kind than a plain response, for example a stream,
        // which ends the test with a failure.
        return std::get<net::HttpServerResponse>(std::move(reply));
    };
    const auto first = fetch();
    const auto second = fetch();
    EXPECT_EQ(first.status, 200u);
    EXPECT_EQ(first.body, second.body);
    // The golden text is read without its final newline, so the served body must not end in one.
    EXPECT_EQ(first.body, golden_openapi_text());
}

}  // namespace
}  // namespace orvane::local_api
