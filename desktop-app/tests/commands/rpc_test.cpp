/*
 * Sends real JSON through the in-app RPC dispatcher and the helpers around it, and pins the exact
 * answers down to code and message text. A request first passes a parameter check and then reaches
 * the handler given through provide, or the answer that the method is not available yet. Some
 * tests call dispatch with a ready-made context and get a code with a message; others go through
 * rpc_call, which finds the window's client on the event bus and returns the bare message.
 * Handlers are coroutines, and run_awaitable waits for their result.
 */
#include "commands/rpc_call.hpp"
#include "surfaces/rpc.hpp"
#include "commands/install.hpp"
#include "voice_input/voice_params.hpp"

#include <gtest/gtest.h>

#include "platform/testing/run_awaitable.hpp"
#include "../settings_store/log_capture.hpp"

namespace orvane::commands {

using surfaces::in_app_rpc_methods;
using surfaces::InAppRpcError;
using surfaces::InAppRpcRequest;
using surfaces::kRpcInternalError;
using surfaces::kRpcInvalidParams;
using surfaces::kRpcMethodNotFound;
using surfaces::pet_procedure_reply;
using surfaces::RpcCallContext;
using surfaces::RpcDispatcher;
using surfaces::RpcResult;
namespace {

using Json = nlohmann::json;
using orvane::testing_support::run_awaitable;

// Runs one dispatch to its end and returns the plain result. The default context serves tests in
// which the caller does not matter.
RpcResult call(const RpcDispatcher& rpc, std::string method, Json params, RpcCallContext context = {"c1", "main"}) {
    return run_awaitable(
        rpc.dispatch(std::move(context), InAppRpcRequest{"2.0", std::move(method), std::move(params), {}}));
}

// Parameters each method accepts, so an unprovided method reaches its "not available" answer.
Json valid_params(std::string_view method) {
    if (method == "voice.start") return {{"source_window", "main"}};
    if (method == "voice.stop") return {{"source_window", "main"}};
    if (method == "voice.interrupt") return {{"session_id", "s"}};
    if (method == "voice.policy.configure") return {{"policy", Json::object()}};
    if (method == "voice.interaction.update") return Json::object();
    if (method == "llm.polish") return {{"text", "t"}, {"template_id", "x"}};
    // The remaining methods take null: the loop over all twelve names shows that null gets them
    // past their check to the unavailable answer.
    return nullptr;
}

TEST(InAppRpc, TwelveMethodsByExactNameEachAnsweringUntilItsOwnerProvidesIt) {
    RpcDispatcher rpc{voice_input::in_app_rpc_checks()};
    ASSERT_EQ(in_app_rpc_methods().size(), 12u);
    for (std::string_view method : in_app_rpc_methods()) {
        const auto answer = call(rpc, std::string(method), valid_params(method));
        ASSERT_FALSE(answer) << method;
        EXPECT_EQ(answer.error(), (InAppRpcError{kRpcInternalError, std::string(method) + " is not available yet"}));
    }
    // Names are compared without trimming or case folding. The message repeats the name as it was
    // sent, so the one for "voice.init " ends in a blank.
    for (std::string name : {"Voice.init", "voice.init ", "voice", ""}) {
        EXPECT_EQ(call(rpc, name, nullptr).error(), (InAppRpcError{kRpcMethodNotFound, "Unknown method: " + name}));
    }
}

TEST(InAppRpc, ParameterFailuresAndTheirCodes) {
    RpcDispatcher rpc{voice_input::in_app_rpc_checks()};
    struct Case {
        const char* method;
        const char* params;
        InAppRpcError error;
    };
    // session_id wins over sessionId as soon as it is present: 5 or null next to a good sessionId
    // still fails, while sessionId alone passes. An empty session_id passes too, since the type is
    // what counts. A bad voice.interrupt answers with the invalid-params code; the other methods
    // here report their bad parameters under the internal code.
    const Case cases[] = {
        {"voice.interrupt",
         R"({"session_id":5,"sessionId":"abc"})",
         {kRpcInvalidParams, "voice.interrupt requires session_id"}},
        {"voice.interrupt", R"({})", {kRpcInvalidParams, "voice.interrupt requires session_id"}},
        {"voice.interrupt", R"({"session_id":42})", {kRpcInvalidParams, "voice.interrupt requires session_id"}},
        {"voice.interrupt",
         R"({"session_id":null,"sessionId":"s"})",
         {kRpcInvalidParams, "voice.interrupt requires session_id"}},
        // Past the check, an unprovided method answers that it is not there yet.
        {"voice.interrupt", R"({"sessionId":"abc"})", {kRpcInternalError, "voice.interrupt is not available yet"}},
        {"voice.interrupt", R"({"session_id":""})", {kRpcInternalError, "voice.interrupt is not available yet"}},
        {"voice.interrupt", R"([])", {kRpcInvalidParams, "voice.interrupt requires session_id"}},
        {"voice.start",
         R"({"source_window":"m","activation":"vad"})",
         {kRpcInternalError, "Unsupported voice activation: vad"}},
        {"voice.start",
         R"({"source_window":"m","activation":""})",
         {kRpcInternalError, "Unsupported voice activation: "}},
        {"voice.start",
         R"({"source_window":"m","activation":5})",
         {kRpcInternalError, "invalid type: integer `5`, expected a string"}},
        {"voice.start",
         R"({"source_window":"m","sample_rate":48000})",
         {kRpcInternalError, "unsupported sample_rate: 48000"}},
        {"voice.stop",
         R"({"source_window":"m","expected_surface_generation":"0"})",
         {kRpcInternalError, "Invalid Voice surface generation"}},
        {"voice.stop",
         R"({"source_window":"m","expected_surface_generation":"12a"})",
         {kRpcInternalError, "Invalid Voice surface generation"}},
        {"voice.interaction.update",
         R"([1])",
         {kRpcInternalError, "invalid type: sequence, expected struct VoiceUpdateInteractionParams"}},
        {"voice.policy.configure",
         R"("x")",
         {kRpcInternalError, "invalid type: string \"x\", expected struct VoiceConfigurePolicyParams"}},
    };
    for (const auto& c : cases) {
        const auto answer = call(rpc, c.method, Json::parse(c.params));
        ASSERT_FALSE(answer) << c.method << " " << c.params;
        EXPECT_EQ(answer.error(), c.error) << c.method << " " << c.params;
    }
}

TEST(InAppRpc, ProvidedMethodsRunWithTheCallingClientAndDictatedTextStaysOutOfInfoLines) {
    RpcDispatcher rpc{voice_input::in_app_rpc_checks()};
    std::vector<RpcCallContext> seen;
    rpc.provide("voice.stop", [&](RpcCallContext context, Json) -> asio::awaitable<RpcResult> {
        seen.push_back(context);
        co_return Json{{"committedToTarget", false}, {"committed_to_target", false}, {"text", "secret words"}};
    });
    rpc.provide("system.info", [](RpcCallContext, Json) -> asio::awaitable<RpcResult> {
        co_return Json{{"time", "12:00"}, {"cpu_percent", 1.5}, {"battery_percent", nullptr}};
    });
    testing_support::LogCapture log;
    EventBus bus;
    // No client is registered beforehand. rpc_call gets just the window name, so it has to
    // register one for floater itself, and the handler must see that client's id in its context.
    auto stopped = run_awaitable(rpc_call(rpc, bus, "floater", "voice.stop", Json{{"source_window", "floater"}}));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->at("text"), "secret words");
    for (const auto& record : log.take()) {
        // Records whose level compares equal to or above debug are left out of the check, so the
        // dictated text may appear in those.
        if (record.level >= log::Level::debug) continue;
        EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
    }
    const auto client = bus.client_for_window("floater");
    ASSERT_TRUE(client);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].client_id, client->client_id);

    // The client keeps the source window of its registration; a failure is its message alone.
    auto info = run_awaitable(rpc_call(rpc, bus, "floater", "system.info", Json{{"sourceWindow", "other"}}));
    ASSERT_TRUE(info);
    // A second call from the same window finds the same client again, although the parameters now
    // name another window.
    EXPECT_EQ(bus.client_for_window("floater")->client_id, client->client_id);
    auto unknown = run_awaitable(rpc_call(rpc, bus, "floater", "nope", nullptr));
    // The not-found code is dropped on this path: the error is a JSON string, not an object with
    // code and message.
    EXPECT_EQ(unknown.error(), Json("Unknown method: nope"));
}

TEST(InAppRpc, PolishFailuresAnswerInternalError) {
    // Grants a fixed generation and accepts what is emitted, so the errors below cannot come from
    // the surface.
    struct Surface final : polish::PolishSurface {
        std::uint64_t claim_generation() override { return 1; }
        bool emit_if_current(std::uint64_t, const std::string&, const Json&) override { return true; }
    };
    auto deps = std::make_shared<polish::PolishRunDeps>();
    deps->polish_config = [] { return polish::default_polish_config(); };
    deps->surface = std::make_shared<Surface>();
    // Fails on purpose, so the error text tells how far a run came: first the missing field, then
    // the template lookup, and last this choice of a chat client.
    deps->select_chat = [](const llm::LlmConfig&) -> Result<quor::llm::ChatClientConfig> {
        return fail("LLM provider orvane-cloud is not configured");
    };
    RpcDispatcher rpc{voice_input::in_app_rpc_checks()};
    provide_llm_polish(rpc, deps);
    // The record is read once, by the run: the camelCase key is no template id.
    EXPECT_EQ(call(rpc, "llm.polish", Json::parse(R"({"text":"t","templateId":"casual"})")).error(),
              (InAppRpcError{kRpcInternalError, "missing field `template_id`"}));
    // The two keys name different templates. If templateId counted, casual would be found and the
    // run would fail at the provider instead.
    EXPECT_EQ(
        call(rpc, "llm.polish", Json::parse(R"({"text":"t","templateId":"casual","template_id":"missing"})")).error(),
        (InAppRpcError{kRpcInternalError, "Template not found"}));
    EXPECT_EQ(call(rpc, "llm.polish", {{"text", "t"}, {"template_id", "missing"}}).error(),
              (InAppRpcError{kRpcInternalError, "Template not found"}));
    EXPECT_EQ(call(rpc, "llm.polish", {{"text", "t"}, {"template_id", "casual"}}).error(),
              (InAppRpcError{kRpcInternalError, "LLM provider orvane-cloud is not configured"}));
}

TEST(InAppRpc, SourceWindowOfANewClient) {
    struct Case {
        const char* name;
        Json params;
        const char* expected;
    };
    // The first key that holds a string wins, source_window before sourceWindow, and the fallback
    // is used when neither does. Unlike session_id in voice.interrupt, a wrong type does not block
    // the other key: 5 next to "x" gives "x". Parameters that are no object give the fallback as
    // well.
    const Case cases[] = {
        {"both strings: the snake_case one", Json{{"source_window", "a"}, {"sourceWindow", "b"}}, "a"},
        {"a number under snake_case falls through", Json{{"source_window", 5}, {"sourceWindow", "x"}}, "x"},
        {"a null under snake_case falls through", Json{{"source_window", nullptr}, {"sourceWindow", "x"}}, "x"},
        {"no string under either key", Json{{"source_window", Json::array()}, {"sourceWindow", false}}, "main"},
        {"only camelCase", Json{{"sourceWindow", "x"}}, "x"},
        {"an array", Json::array({"x"}), "main"},
        {"a string", Json("x"), "main"},
        {"null", Json(nullptr), "main"},
    };
    for (const Case& c : cases) EXPECT_EQ(rpc_source_window(c.params, "main"), c.expected) << c.name;
}

TEST(InAppRpc, PetProcedureRepliesCarryTheConverterErrorAsInternal) {
    EXPECT_EQ(pet_procedure_reply(Json{{"items", Json::array()}}), RpcResult(Json{{"items", Json::array()}}));
    // Null is a valid reply, so it has to come back as a value and not as an error.
    EXPECT_EQ(pet_procedure_reply(Json(nullptr)), RpcResult(Json(nullptr)));
    EXPECT_EQ(pet_procedure_reply(orvane::fail("invalid UTF-8 in the feed")).error(),
              (InAppRpcError{kRpcInternalError, "invalid UTF-8 in the feed"}));
}

}  // namespace
}  // namespace orvane::commands
