// The keyflow procedures of a real `orvane --headless` with a home of its own, reached as a local
// script reaches them: the built-ins are listed, a created keyflow is kept in settings.json under
// "keyflows" and listed again after a restart, and each mistake of the caller is refused with its
// text and its own 4xx; the largest keyflows fill the store to its bound and the one past it is
// refused, the settings file staying within it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../local_api/loopback_client.hpp"
#include "headless_program.hpp"
#include "platform/testing/fakes.hpp"

namespace {

using namespace std::chrono_literals;
namespace headless = orvane::testing_headless;

// Takes the value out of the "json" member that an /rpc answer wraps it in, for a refusal as for a
// success. Parsing runs without exceptions, and a body that is no JSON object, or lacks the
// member, gives null. The size of null is 0, so a count check such as the one for 15 then fails
// with the body printed.
nlohmann::json keyflow_answer_json(const orvane::local_api::testing::LoopbackAnswer& answer) {
    auto body = nlohmann::json::parse(answer.body, nullptr, false);
    return body.is_object() ? body.value("json", nlohmann::json()) : nlohmann::json();
}

// Two starts share one home. `created_id` is declared outside the block of the first run so that
// the second run can be checked against it, and the block ends that run's client and child before
// the file is read and the program started again.
TEST(KeyflowsHeadless, TheBuiltInsAreListedAndACreatedKeyflowSurvivesARestart) {
    orvane::platform::fakes::TempDir home;
    const auto settings = home.path() / "config" / "com.quor.orvane" / "settings.json";
    std::string created_id;
    {
        auto child = headless::start_headless(home.path(), headless::headless_home_environment(home.path()));
        ASSERT_TRUE(child);
        const auto port = headless::local_api_port_in(headless::log_of(home.path()));
        ASSERT_TRUE(port) << headless::log_of(home.path());
        orvane::local_api::testing::LoopbackClient client(*port);
        ASSERT_TRUE(client.connected());

        auto listed = client.call("POST", "/rpc/keyflows/list", "");
        EXPECT_EQ(listed.status, 200u);
        // On a fresh home the built-ins stand alone, and the later counts build on this one: with
        // one created keyflow the list has 16 entries, and the new one, coming after the
        // built-ins, is at index 15.
        ASSERT_EQ(keyflow_answer_json(listed).size(), 15u) << listed.body;

        // The name is sent with a space on either side while the settings file must hold "Greet",
        // so the trimming is checked on what was stored.
        auto created = client.call(
            "POST", "/rpc/keyflows/create",
            R"({"json":{"name":" Greet ","description":"","steps":[{"type":"type_text","text":"héllo"}]},"meta":[]})");
        EXPECT_EQ(created.status, 200u) << created.body;
        created_id = keyflow_answer_json(created).value("id", "");
        EXPECT_TRUE(created_id.starts_with("keyflow-")) << created.body;

        // 11 clicks is one past the upper limit. The count of one saved keyflow further down also
        // shows that this refused one was not stored.
        auto refused = client.call(
            "POST", "/rpc/keyflows/validate",
            R"({"json":{"name":"n","steps":[{"type":"mouse_click","button":"left","clicks":11}]},"meta":[]})");
        EXPECT_EQ(refused.status, 400u);
        EXPECT_EQ(keyflow_answer_json(refused).value("message", ""), "mouse_click clicks must be between 1 and 10");
        headless::stop_headless(*child);
    }
    std::ifstream in(settings);
    const auto saved = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(saved.is_object());
    ASSERT_EQ(saved["keyflows"].size(), 1u);
    EXPECT_EQ(saved["keyflows"][0]["id"], created_id);
    EXPECT_EQ(saved["keyflows"][0]["name"], "Greet");

    // The next start writes a log of its own, so that its port is the one read.
    std::filesystem::remove(home.path() / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    auto child = headless::start_headless(home.path(), headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    const auto port = headless::local_api_port_in(headless::log_of(home.path()));
    ASSERT_TRUE(port) << headless::log_of(home.path());
    orvane::local_api::testing::LoopbackClient client(*port);
    auto listed = keyflow_answer_json(client.call("POST", "/rpc/keyflows/list", ""));
    ASSERT_EQ(listed.size(), 16u);
    EXPECT_EQ(listed[15]["id"], created_id);
    auto deleted = client.call("POST", "/rpc/keyflows/delete", R"({"json":{"keyflowId":"builtin-ai-status"}})");
    EXPECT_EQ(deleted.status, 409u);
    EXPECT_EQ(keyflow_answer_json(deleted).value("message", ""), "System Smart Keys are read-only");
    auto missing =
        client.call("POST", "/rpc/keyflows/update",
                    R"({"json":{"keyflowId":"keyflow-gone","name":"n","description":"","steps":[["screenshot"]]}})");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(keyflow_answer_json(missing).value("message", ""), "Keyflow not found");
    // A name of two spaces counts as no name, in line with the trimming seen at the first create.
    auto unnamed = client.call("POST", "/rpc/keyflows/create",
                               R"({"json":{"name":"  ","description":"","steps":[["screenshot"]]}})");
    EXPECT_EQ(unnamed.status, 400u);
    EXPECT_EQ(keyflow_answer_json(unnamed).value("message", ""), "name is required");
    headless::stop_headless(*child);
}

TEST(KeyflowsHeadless, TheLargestKeyflowsAreKeptUpToTheBoundAndTheOnePastItIsRefused) {
    orvane::platform::fakes::TempDir home;
    const auto settings = home.path() / "config" / "com.quor.orvane" / "settings.json";
    auto child = headless::start_headless(home.path(), headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    const auto port = headless::local_api_port_in(headless::log_of(home.path()));
    ASSERT_TRUE(port) << headless::log_of(home.path());
    orvane::local_api::testing::LoopbackClient client(*port);
    // 200 steps of 4,000 "é": the largest keyflow there may be, 1.6 MB of text.
    nlohmann::json steps = nlohmann::json::array();
    std::string text;
    // "é" takes two bytes in UTF-8, so a step holds 8,000 bytes and 200 steps hold 1,600,000. One
    // such keyflow fits under the 2 MB the store may hold; a second would bring it to 3,200,000
    // and pass it.
    for (int i = 0; i < 4000; ++i) text += "é";
    for (int i = 0; i < 200; ++i) steps.push_back({{"type", "type_text"}, {"text", text}});
    const std::string body =
        nlohmann::json{{"json", {{"name", "largest"}, {"description", ""}, {"steps", steps}}}}.dump();
    auto first = client.call("POST", "/rpc/keyflows/create", body);
    EXPECT_EQ(first.status, 200u) << first.body.substr(0, 300);
    // The file's size after the one accepted create. The refused creates are measured against it,
    // and an exact match shows that they added nothing.
    const auto kept = std::filesystem::file_size(settings);
    // A refusal leaves the store as it was, so the same body meets the same held text three times
    // and must get the same answer each time.
    for (int i = 0; i < 3; ++i) {
        auto past = client.call("POST", "/rpc/keyflows/create", body);
        EXPECT_EQ(past.status, 409u) << past.body.substr(0, 300);
        EXPECT_EQ(keyflow_answer_json(past).value("message", ""),
                  "Keyflows can hold at most 2 MB of saved text in all; this change would pass it");
    }
    // The second bound is 3,145,728 bytes: room for one keyflow's 1.6 MB, its JSON and the other
    // settings, but not for the text of two.
    EXPECT_EQ(std::filesystem::file_size(settings), kept);
    EXPECT_LT(kept, 3u * 1024u * 1024u);
    auto listed = keyflow_answer_json(client.call("POST", "/rpc/keyflows/list", ""));
    EXPECT_EQ(listed.size(), 16u);
    headless::stop_headless(*child);
}

}  // namespace
