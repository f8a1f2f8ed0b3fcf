// The five keyflow procedures on a real socket on 127.0.0.1, over the in-memory store: what each
// answers, what reaches the store and what does not, and two clients changing the list at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "fake_keyflow_store.hpp"
#include "keyflows/keyflow_procedures.hpp"
#include "local_api/server.hpp"
#include "loopback_client.hpp"
#include "platform/testing/eventually.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::keyflows::api {

using surfaces::ProcedureRouter;
namespace {

using keyflows::testing::FakeKeyflowStore;
using local_api::testing::LoopbackClient;

class KeyflowProcedures : public ::testing::Test {
protected:
    void start(KeyflowStepConversions conversions = {}) {
        auto router = std::make_shared<ProcedureRouter>();
        router->provide("keyflows", keyflow_procedures(store_, std::move(conversions)));
        auto running = local_api::start_local_api_server(runtime_, 0, {router, nullptr, {}});
        ASSERT_TRUE(running) << running.error();
        running_ = *running;
    }
    void TearDown() override {
        if (!running_.server) return;
        running_.server->stop();
        EXPECT_TRUE(testing_support::eventually([&] { return running_.server->open_connections() == 0; }));
    }
    // One call; the answer's status and its "json" member.
    std::pair<unsigned, nlohmann::json> call(std::string_view procedure, std::string_view input_json = "") {
        LoopbackClient client(running_.port);
        const std::string body = input_json.empty() ? "" : "{\"json\":" + std::string(input_json) + "}";
        auto answer = client.call("POST", "/rpc/keyflows/" + std::string(procedure), body);
        auto envelope = json::parse_tree_or_discarded(answer.body);
        return {answer.status, envelope.is_object() ? envelope["json"] : nlohmann::json("unreadable: " + answer.body)};
    }
    static nlohmann::json failure(std::string_view message, std::string_view code = "INTERNAL_SERVER_ERROR",
                                  int status = 500) {
        return {{"code", code}, {"message", message}, {"status", status}, {"defined", false}};
    }

    std::shared_ptr<FakeKeyflowStore> store_ = std::make_shared<FakeKeyflowStore>();
    Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 2}};
    local_api::RunningLocalApi running_;
};

const char* const kKeyflowCreateInput =
    R"({"name":"Open code","description":"  wakes the editor  ","logoId":"lucide:code",)"
    R"("steps":[{"type":"wake_app","app":{"windowsExe":"code.exe"}},{"type":"send_system_hotkey","shortcut":"Ctrl+K",)"
    R"("behavior":"single_press"},{"type":"if_frontmost","app":{"displayName":"Code"},"thenSteps":[{"type":"screenshot"}]}]})";

TEST_F(KeyflowProcedures, ListOnAnEmptyProfileIsTheBuiltInsAndNeverWrites) {
    start();
    auto [status, answer] = call("list");
    ASSERT_EQ(status, 200u) << answer;
    EXPECT_EQ(
        json::dump_tree(answer),
        R"([{"builtIn":true,"createdAtMs":0,"description":"","id":"builtin-open-terminal","libraryCategories":["app"],)"
        R"("name":"builtin-open-terminal","steps":[{"type":"screenshot"}],"updatedAtMs":0},)"
        R"({"builtIn":true,"createdAtMs":0,"description":"","id":"builtin-screenshot","libraryCategories":["app"],)"
        R"("name":"builtin-screenshot","steps":[{"type":"screenshot"}],"updatedAtMs":0}])");
    EXPECT_EQ(store_->saves(), 0);
    // A list call takes no input.
    auto [bad_status, bad] = call("list", R"({"x":1})");
    EXPECT_EQ(bad_status, 400u) << bad;
}

TEST_F(KeyflowProcedures, ListShowsTheSavedKeyflowsAfterTheBuiltInsAsTheMigrationLeftThem) {
    keyflows::Keyflow mine{.id = "keyflow-mine", .name = "Mine", .created_at_ms = 5, .updated_at_ms = 6};
    mine.steps.push_back(
        {keyflows::TypeTextStep{.text = "t", .voice_preflight = keyflows::TypeTextVoicePreflight::skip}});
    keyflows::Keyflow stale{.id = "builtin-old", .name = "Old", .built_in = true};
    store_ = std::make_shared<FakeKeyflowStore>(std::vector<keyflows::Keyflow>{stale, mine});
    start();
    EXPECT_EQ(store_->migration_saves(), 1);
    for (int i = 0; i < 2; ++i) {
        auto [status, list] = call("list");
        ASSERT_EQ(status, 200u) << list;
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(json::dump_tree(list[2]),
                  R"({"createdAtMs":5,"description":"","id":"keyflow-mine","name":"Mine",)"
                  R"("steps":[{"text":"t","type":"type_text","voicePreflight":"skip"}],"updatedAtMs":6})");
    }
    EXPECT_EQ(store_->saves(), 0);
}

TEST_F(KeyflowProcedures, CreateAnswersTheSavedKeyflowWithTheStoredDefaultsFilledIn) {
    start();
    auto [status, created] = call("create", kKeyflowCreateInput);
    ASSERT_EQ(status, 200u) << created;
    EXPECT_TRUE(
        std::regex_match(created["id"].get<std::string>(),
                         std::regex("keyflow-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << created["id"];
    EXPECT_EQ(created["createdAtMs"], created["updatedAtMs"]);
    EXPECT_FALSE(created.contains("builtIn"));
    EXPECT_FALSE(created.contains("libraryCategories"));
    EXPECT_EQ(created["description"], "wakes the editor");
    EXPECT_EQ(created["logoId"], "lucide:code");
    EXPECT_EQ(
        json::dump_tree(created["steps"]),
        R"([{"app":{"windowsExe":"code.exe"},"timeoutMs":5000,"type":"wake_app"},)"
        R"({"debounceMs":120,"shortcut":"Ctrl+K","timeoutMs":1000,"type":"send_system_hotkey","waitForTriggerRelease":true},)"
        R"({"app":{"displayName":"Code"},"elseSteps":[],"thenSteps":[{"type":"screenshot"}],"timeoutMs":250,)"
        R"("titleKeywords":[],"type":"if_frontmost"}])");
    EXPECT_EQ(store_->saves(), 1);
    ASSERT_EQ(store_->saved().size(), 1u);
    EXPECT_EQ(store_->saved()[0].id, created["id"]);

    // The list shows it after the built-ins, as created.
    auto [list_status, list] = call("list");
    ASSERT_EQ(list_status, 200u);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2], created);
    EXPECT_EQ(store_->saves(), 1);
}

TEST_F(KeyflowProcedures, TheCallersMistakesAnswerTheirOwn4xxWithTheStoresTextAndStoreNothing) {
    start();
    const std::string one_wait = R"([{"type":"wait","millis":5}])";
    struct Case {
        std::string procedure, input, message;
        std::string code;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"create", R"({"name":"   ","description":"","steps":)" + one_wait + "}", "name is required", "BAD_REQUEST",
         400},
        {"create", R"({"name":"n","description":"","steps":[]})", "Keyflow must include at least one step",
         "BAD_REQUEST", 400},
        {"create", R"({"name":"n","description":"","steps":[{"type":"repeat","count":1,"steps":[]}]})",
         "repeat count must be between 2 and 20", "BAD_REQUEST", 400},
        {"update", R"({"keyflowId":" builtin-screenshot ","name":"n","description":"","steps":)" + one_wait + "}",
         "System Smart Keys are read-only", "CONFLICT", 409},
        {"update", R"({"keyflowId":"keyflow-none","name":"n","description":"","steps":)" + one_wait + "}",
         "Keyflow not found", "NOT_FOUND", 404},
        {"delete", R"({"keyflowId":"builtin-open-terminal"})", "System Smart Keys are read-only", "CONFLICT", 409},
        {"validate", R"({"name":"","steps":)" + one_wait + "}", "name is required", "BAD_REQUEST", 400},
        {"validate", R"({"name":"n","steps":[{"type":"repeat","count":1,"steps":[{"type":"screenshot"}]}]})",
         "repeat count must be between 2 and 20", "BAD_REQUEST", 400},
    };
    for (const auto& c : cases) {
        auto [status, answer] = call(c.procedure, c.input);
        EXPECT_EQ(status, c.status) << c.procedure << " " << c.input;
        EXPECT_EQ(answer, failure(c.message, c.code, static_cast<int>(c.status))) << c.procedure << " " << c.input;
    }
    EXPECT_EQ(store_->saves(), 0);

    // An input that does not decode never reaches the store.
    const std::vector<std::tuple<std::string, std::string, std::string>> rejected = {
        {"create", R"({"name":"n","description":"","steps":[{"type":"wait","millis":1},{"type":"nope"}]})",
         "Bad request: unknown variant `nope`, expected one of `wake_app`, `verify_frontmost`, `send_system_hotkey`, "
         "`key_event`, `ensure_input_method`, `wait`, `comment`, `type_text`, `delivery_text_prefix`, "
         "`delivery_text_suffix`, `open_url`, `clipboard_text`, `screenshot`, `mouse_click`, `mouse_scroll`, "
         "`repeat`, `if_frontmost`"},
        {"create", R"({"name":"n","steps":[]})", "Bad request: missing field `description`"},
        {"create", R"({"description":7,"steps":null})", "Bad request: invalid type: integer `7`, expected a string"},
        {"create", R"(["n",""])", "Bad request: invalid length 3, expected struct CreateKeyflowInput with 4 elements"},
        {"create", R"(["n","",null,[],1])", "Bad request: invalid length 5, expected fewer elements in array"},
        {"update", R"(["id","n",""])",
         "Bad request: invalid length 4, expected struct UpdateKeyflowInput with 5 elements"},
        {"delete", R"("id")", R"(Bad request: invalid type: string "id", expected struct DeleteKeyflowInput)"},
        {"delete", R"([])", "Bad request: invalid length 0, expected struct DeleteKeyflowInput with 1 element"},
        {"validate", R"({"name":null,"steps":[]})", "Bad request: invalid type: null, expected a string"},
        {"validate", R"({"name":"n","steps":null})", "Bad request: invalid type: null, expected a sequence"},
    };
    for (const auto& [procedure, input, message] : rejected) {
        auto [status, answer] = call(procedure, input);
        EXPECT_EQ(status, 400u) << procedure << " " << input;
        EXPECT_EQ(answer["message"], message) << procedure << " " << input;
    }
    EXPECT_EQ(store_->saves(), 0);
    EXPECT_TRUE(store_->saved().empty());
}

TEST_F(KeyflowProcedures, UpdateKeepsTheCreationTimeAndDeleteAndValidateAnswerNull) {
    start();
    auto [created_status, created] = call("create", kKeyflowCreateInput);
    ASSERT_EQ(created_status, 200u) << created;
    const std::string id = created["id"];
    auto [status, updated] =
        call("update", R"({"keyflowId":"  )" + id +
                           R"(  ","name":" Renamed ","description":"","steps":[["type_text","hi","skip"]]})");
    ASSERT_EQ(status, 200u) << updated;
    EXPECT_EQ(updated["id"], id);
    EXPECT_EQ(updated["name"], "Renamed");
    EXPECT_FALSE(updated.contains("logoId"));
    EXPECT_EQ(updated["createdAtMs"], created["createdAtMs"]);
    EXPECT_GT(updated["updatedAtMs"].get<std::uint64_t>(), created["updatedAtMs"].get<std::uint64_t>());
    EXPECT_EQ(json::dump_tree(updated["steps"]), R"([{"text":"hi","type":"type_text","voicePreflight":"skip"}])");

    auto [valid_status, valid] = call("validate", R"({"name":"n","steps":[{"type":"comment","text":"c"}]})");
    EXPECT_EQ(valid_status, 200u);
    EXPECT_TRUE(valid.is_null()) << valid;
    // A screenshot step given with more than its tag is the plain screenshot step.
    auto [shot_status, shot] = call("validate", R"({"name":"n","steps":[["screenshot",1]]})");
    EXPECT_EQ(shot_status, 200u) << shot;
    EXPECT_TRUE(shot.is_null()) << shot;
    EXPECT_EQ(store_->saves(), 2);

    // Deleting what does not exist succeeds and leaves the list as it was.
    auto [none_status, none] = call("delete", R"({"keyflowId":"keyflow-none"})");
    EXPECT_EQ(none_status, 200u);
    EXPECT_TRUE(none.is_null());
    EXPECT_EQ(store_->saved().size(), 1u);
    auto [gone_status, gone] = call("delete", R"({"keyflowId":")" + id + R"("})");
    EXPECT_EQ(gone_status, 200u);
    EXPECT_TRUE(store_->saved().empty());
}

TEST_F(KeyflowProcedures, AFailedConversionComesBeforeTheStoreIsCalled) {
    KeyflowStepConversions failing;
    failing.to_api = [](std::vector<keyflows::KeyflowStep>) -> Result<std::vector<KeyflowStep>> {
        return fail("deserialize Keyflow API value: forced");
    };
    start(std::move(failing));
    // An existing keyflow to update, put there before the server runs its procedures.
    auto seeded = store_->create_keyflow("seed", "", std::nullopt, {{keyflows::ScreenshotStep{}}});
    ASSERT_TRUE(seeded);
    const int saves_before = store_->saves();
    auto [status, answer] = call("create", kKeyflowCreateInput);
    EXPECT_EQ(status, 500u);
    EXPECT_EQ(answer, failure("deserialize Keyflow API value: forced"));
    auto [update_status, update_answer] =
        call("update", R"({"keyflowId":")" + seeded->id + R"(","name":"x","description":"","steps":[["screenshot"]]})");
    EXPECT_EQ(update_status, 500u);
    EXPECT_EQ(update_answer, failure("deserialize Keyflow API value: forced"));
    EXPECT_EQ(store_->saves() - saves_before, 0);
    EXPECT_EQ(store_->saved().at(0).name, "seed");
}

std::string keyflow_python_output(const std::string& script) {
    FILE* pipe = popen(("/usr/bin/python3 -c '" + script + "' 2>&1").c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    return out;
}

TEST_F(KeyflowProcedures, TwoClientsCreatingAtOnceBothSurvive) {
    start();
    // Two scripts' clients at once, then the list read back by a third.
    const std::string base = running_.base_url;
    const std::string script =
        "import json, threading, urllib.request\n"
        "base = \"" +
        base +
        "\"\n"
        "def call(proc, payload):\n"
        "    req = urllib.request.Request(base + \"/rpc/keyflows/\" + proc, data=json.dumps(payload).encode(),\n"
        "        headers={\"content-type\": \"application/json\"}, method=\"POST\")\n"
        "    with urllib.request.urlopen(req) as r:\n"
        "        return json.load(r)[\"json\"]\n"
        "start = threading.Barrier(8)\n"
        "def create(i):\n"
        "    start.wait()\n"
        "    call(\"create\", {\"json\": {\"name\": \"k%d\" % i, \"description\": \"\", \"steps\": [{\"type\": "
        "\"wait\", "
        "\"millis\": i}]}})\n"
        "threads = [threading.Thread(target=create, args=(i,)) for i in range(8)]\n"
        "[t.start() for t in threads]\n"
        "[t.join() for t in threads]\n"
        "names = sorted(k[\"name\"] for k in call(\"list\", {}) if not k.get(\"builtIn\"))\n"
        "print(\" \".join(names))\n";
    EXPECT_EQ(keyflow_python_output(script), "k0 k1 k2 k3 k4 k5 k6 k7\n");
    EXPECT_EQ(store_->saves(), 8);
}

}  // namespace
}  // namespace orvane::keyflows::api
