// What an outside caller and the pages see of the public contract and the first block of
// procedures in a real `orvane --headless` with a home of its own, over a real socket.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../local_api/loopback_client.hpp"
#include "../support/declared_type_check.hpp"
#include "headless_program.hpp"
#include "surfaces/public_api.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::local_api::testing::LoopbackClient;

struct RunningHeadless {
    orvane::platform::fakes::TempDir home;
    std::unique_ptr<orvane::platform::ChildProcess> child;
    std::uint16_t port = 0;

    bool start() {
        child = orvane::testing_headless::start_headless(
            home.path(), orvane::testing_headless::headless_home_environment(home.path()));
        if (!child) return false;
        auto found = orvane::testing_headless::local_api_port_in(orvane::testing_headless::log_of(home.path()));
        if (!found) return false;
        port = *found;
        return true;
    }
    ~RunningHeadless() {
        if (child) orvane::testing_headless::stop_headless(*child);
    }
};

TEST(PublicContractEndToEnd, TheDocumentTheProfileAndTheCatalogueAsCurlSeesThem) {
    RunningHeadless program;
    ASSERT_TRUE(program.start()) << orvane::testing_headless::log_of(program.home.path());
    LoopbackClient client(program.port);
    ASSERT_TRUE(client.connected());

    // GET /openapi.json, twice: the one document of this start, its server the bound address.
    auto first = client.call("GET", "/openapi.json", "", "");
    auto second = client.call("GET", "/openapi.json", "", "");
    ASSERT_EQ(first.status, 200u);
    EXPECT_EQ(first.body, second.body);
    const nlohmann::json document = nlohmann::json::parse(first.body);
    EXPECT_EQ(document["servers"][0]["url"], "http://127.0.0.1:" + std::to_string(program.port) + "/api");
    EXPECT_EQ(document["paths"].size(), 21u);
    // The served document, with the answers' schemas its modules declared, is valid OpenAPI 3.1.
    const std::filesystem::path validator =
        std::filesystem::path(ORVANE_SOURCE_DIR) / "desktop-app/tests/local_api/openapi_validator/validate.mjs";
    if (std::filesystem::exists(validator.parent_path() / "node_modules")) {
        const auto file = program.home.path() / "served-openapi.json";
        std::ofstream(file, std::ios::binary) << first.body;
        auto run = orvane::platform::make_process_spawner()->run(
            {.program = "node", .args = {validator.string(), file.string()}, .deadline = 60s});
        ASSERT_TRUE(run) << run.error().message();
        EXPECT_EQ(run->stdout_text, "{\"valid\":true,\"version\":\"3.1\",\"errors\":[]}\n") << run->stderr_text;
    }
    EXPECT_TRUE(document["components"]["schemas"].contains("AgentSessionConversation"));
    EXPECT_EQ(document["paths"]["/agentSessions/getConversation"]["post"]["responses"]["200"]["content"]
                      ["application/json"]["schema"],
              nlohmann::json({{"$ref", "#/components/schemas/AgentSessionConversation"}}));

    // POST /api/memoryProfile/getProfile: the bare profile of a fresh installation.
    auto profile = client.call("POST", "/api/memoryProfile/getProfile", "");
    ASSERT_EQ(profile.status, 200u) << profile.body;
    const nlohmann::json read = nlohmann::json::parse(profile.body);
    EXPECT_EQ(read["settings"]["enabled"], true);
    EXPECT_EQ(read["items"], nlohmann::json::array());
    auto updated = client.call("POST", "/api/memoryProfile/updateSettings", R"({"polishEnabled":false})");
    EXPECT_EQ(nlohmann::json::parse(updated.body)["settings"]["polishEnabled"], false);

    // /rpc/models/listLlmProviders lists the catalogue in its envelope.
    auto providers = client.call("POST", "/rpc/models/listLlmProviders", "");
    ASSERT_EQ(providers.status, 200u);
    const nlohmann::json listed = nlohmann::json::parse(providers.body)["json"];
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0]["id"], "orvane-cloud");
}

// Whether every answer fits the schema the document shows for it, judged by python3-jsonschema
// against the document's own components: "ok" or what failed.
std::string answers_fit_the_document(const nlohmann::json& document,
                                     const std::vector<std::pair<std::string, nlohmann::json>>& answers) {
    nlohmann::json cases = nlohmann::json::array();
    for (const auto& [path, answer] : answers) {
        nlohmann::json root = {
            {"$schema", "https://json-schema.org/draft/2020-12/schema"},
            {"components", document.value("components", nlohmann::json::object())},
            {"allOf", {document["paths"][path]["post"]["responses"]["200"]["content"]["application/json"]["schema"]}}};
        cases.push_back({{"path", path}, {"schema", root}, {"answer", answer}});
    }
    static int made = 0;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("answers-fit-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "cases.json") << cases.dump();
    return orvane::testing_support::python3_check_in(dir, R"(import json, sys
from jsonschema import Draft202012Validator
failures = []
for case in json.load(open(sys.argv[1] + "/cases.json")):
    Draft202012Validator.check_schema(case["schema"])
    for error in Draft202012Validator(case["schema"]).iter_errors(case["answer"]):
        failures.append(case["path"] + ": " + error.message)
print("ok" if not failures else "\n".join(failures))
)");
}

// Each public operation's example body from the document, posted to "/api": the decoders accept
// every example (an operation whose body has not landed answers 501, never 400), and every
// successful answer is what the document says it is.
TEST(PublicContractEndToEnd, EveryDocumentedExampleDecodes) {
    RunningHeadless program;
    ASSERT_TRUE(program.start()) << orvane::testing_headless::log_of(program.home.path());
    LoopbackClient client(program.port);
    auto fetched = client.call("GET", "/openapi.json", "", "");
    const nlohmann::json document = nlohmann::json::parse(fetched.body);
    std::size_t posted = 0;
    std::vector<std::pair<std::string, nlohmann::json>> answered;
    for (const auto& [path, item] : document["paths"].items()) {
        const nlohmann::json& post = item["post"];
        std::string body;
        if (post.contains("requestBody")) body = post["requestBody"]["content"]["application/json"]["example"].dump();
        // Operations that talk to outside programs (agents' CLIs, their quota) may be slow or
        // absent here: only their decoding is in question.
        auto answer = client.call("POST", "/api" + path, body);
        ++posted;
        EXPECT_NE(answer.status, 400u) << path << " " << answer.body;
        // A 404 of the operation itself (the example names a session that is not there) is an
        // answer; one of the router would mean the documented path is not served.
        EXPECT_EQ(answer.body.find("No route matches"), std::string::npos) << path << " " << answer.body;
        // Every operation with an answer shows its schema (deleteSession answers nothing).
        if (post["x-orvane-has-output"] == true) {
            EXPECT_NE(post["responses"]["200"]["content"]["application/json"]["schema"], nlohmann::json::object())
                << path;
        }
        if (answer.status == 200u) answered.emplace_back(path, nlohmann::json::parse(answer.body));
    }
    EXPECT_EQ(posted, 21u);
    EXPECT_GE(answered.size(), 10u);
    EXPECT_EQ(answers_fit_the_document(document, answered), "ok");
}

TEST(PublicContractEndToEnd, TheRealOrpcClientSetsTheProfileAndThePet) {
    const std::filesystem::path peer = std::filesystem::path(ORPC_PEER).parent_path() / "profile_pet_client.mjs";
    if (!std::filesystem::exists(peer.parent_path() / "node_modules")) {
        GTEST_SKIP() << "the oRPC client is not installed (scripts/setup installs it)";
    }
    RunningHeadless program;
    ASSERT_TRUE(program.start()) << orvane::testing_headless::log_of(program.home.path());
    auto run = orvane::platform::make_process_spawner()->run(
        {.program = "node",
         .args = {peer.string(), "http://127.0.0.1:" + std::to_string(program.port)},
         .deadline = 60s});
    ASSERT_TRUE(run) << run.error().message();
    std::map<std::string, nlohmann::json> calls;
    std::istringstream lines(run->stdout_text);
    for (std::string line; std::getline(lines, line);) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_object()) calls[value.value("call", "")] = value;
    }
    ASSERT_EQ(calls.size(), 5u) << run->stdout_text << run->stderr_text;
    EXPECT_EQ(calls["updateSettings"]["value"]["settings"]["learningEnabled"], false) << calls["updateSettings"];
    EXPECT_EQ(calls["updateSettingsRejected"]["status"], 400);
    EXPECT_EQ(calls["updateSettingsRejected"]["code"], "BAD_REQUEST");
    EXPECT_EQ(calls["updateSettingsRejected"]["message"],
              R"(Bad request: invalid type: string "no", expected a boolean)");
    EXPECT_EQ(calls["setPet"]["value"]["position"], "top_left") << calls["setPet"];
    EXPECT_EQ(calls["setPet"]["value"]["pixelCompanion"], "fox");
    EXPECT_EQ(calls["setPetRejected"]["message"], "Bad request: missing field `position`");
    EXPECT_EQ(calls["getPet"]["value"], calls["setPet"]["value"]);
}

}  // namespace
