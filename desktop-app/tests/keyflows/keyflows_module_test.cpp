// The keyflows module over the router the program makes: its five procedures answer from the
// store.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_keyflow_store.hpp"
#include "keyflows/module.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::keyflows {
namespace {

constexpr std::array<std::string_view, 5> kKeyflowProcedureNames{"list", "create", "update", "delete", "validate"};

struct KeyflowModuleTables {
    surfaces::PageCommandDispatcher page_commands{[](std::function<void()> work) { work(); }};
    surfaces::RpcDispatcher in_app_rpc{{}};
    surfaces::ProcedureRouter local_api;
    surfaces::SetupOwners setup;
    surfaces::ExitTasks exit_tasks;
    surfaces::Surfaces tables() { return {page_commands, in_app_rpc, local_api, setup, exit_tasks}; }
};

surfaces::ProcedureOutcome call_keyflow_procedure(const surfaces::ProcedureRouter& router, std::string_view name,
                                                  nlohmann::json input) {
    const auto* entry = router.find("keyflows." + std::string(name));
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return std::unexpected(surfaces::RpcError{"MISSING", std::string(name)});
    return testing_support::run_awaitable(surfaces::call_procedure(*entry, {}, std::move(input)));
}

TEST(KeyflowsModule, TheProceduresAnswerFromTheStore) {
    KeyflowModuleTables made;
    auto tables = made.tables();
    auto store = std::make_shared<testing::FakeKeyflowStore>();
    KeyflowsModule({.store = store}).install(tables);
    for (std::string_view name : kKeyflowProcedureNames)
        EXPECT_TRUE(made.local_api.find("keyflows." + std::string(name))->provided) << name;

    auto created = call_keyflow_procedure(
        made.local_api, "create",
        nlohmann::json{{"name", " Mine "}, {"description", ""}, {"steps", {{{"type", "wait"}, {"millis", 5}}}}});
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_EQ(store->saved().size(), 1u);
    auto listed = call_keyflow_procedure(made.local_api, "list", nullptr);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_NE(listed->find(store->saved().front().id), std::string::npos) << *listed;
}

TEST(KeyflowsModule, NoInputMethodIsOfferedToTheKeyflowEditor) {
    KeyflowModuleTables made;
    auto tables = made.tables();
    KeyflowsModule({.store = std::make_shared<testing::FakeKeyflowStore>()}).install(tables);
    const surfaces::Json args = surfaces::Json::object();
    auto answer = made.page_commands.run_now({.command = "list_keyflow_input_methods", .args = &args});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, surfaces::Json::array());
}

}  // namespace
}  // namespace orvane::keyflows
