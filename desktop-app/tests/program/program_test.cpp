#include "program/program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "app_core/app_identity.hpp"
#include "app_core/async_runtime.hpp"
#include "platform/directories.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "pet_activity/activity_tracker.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "platform/testing/secret_fakes.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/rpc.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

// A program assembled into a home of its own. Kept for the life of the test process: the
// runtime's jobs may still reach the registry after a test ends.
struct AssembledProgram {
    StateRegistry registry;
    std::unique_ptr<ProgramSurface> surface;
};

AssembledProgram& assemble_in_fresh_home(std::string_view thread_name) {
    static const fs::path home = [] {
        std::string pattern = (fs::temp_directory_path() / "orvane-program-XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        ::setenv("HOME", made, 1);
        ::setenv("XDG_CONFIG_HOME", (fs::path(made) / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (fs::path(made) / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (fs::path(made) / "cache").c_str(), 1);
        return fs::path(made);
    }();
    auto* program = new AssembledProgram;
    program->surface = assemble_program({
        .runtime = bounded_async_runtime(),
        .registry = program->registry,
        .main_thread = make_serial_thread_poster(std::string(thread_name)),
        .settings = std::make_shared<settings_store::SettingsStore>(
            platform::make_app_directories(std::string(kAppIdentifier))),
        .secrets = std::make_shared<platform::fakes::MemorySecretStore>(),
        .directories = platform::make_app_directories(std::string(kAppIdentifier)),
    });
    return *program;
}

std::set<std::string> filled_steps(const SetupOwners& owners) {
    std::set<std::string> filled;
    for (const SetupStep& step : setup_steps())
        if (owners.*step.slot) filled.emplace(step.name);
    return filled;
}

// Both programs come from one assembly, so they answer the same page commands (headless has no
// bridge to install them on, but the table is there for the local API) and run the same setup
// steps; the only steps the window adds are the table's window-only rows, which the shell owns.
TEST(ProgramAssembly, BothProgramsBuildTheSameCommandsAndSteps) {
    AssembledProgram& window = assemble_in_fresh_home("orvane-window-test");
    AssembledProgram& headless = assemble_in_fresh_home("orvane-headless-test");

    const auto names = window.surface->page_commands.provided_names();
    EXPECT_EQ(names, headless.surface->page_commands.provided_names());
    // Every body answers a row of the command table.
    for (const auto& name : names) EXPECT_NE(surfaces::find_page_command(name), nullptr) << name;
    for (const char* landed : {"get_voice_engine_status", "get_shortcut_actions", "get_llm_config",
                               "get_permission_status", "clear_local_data", "rpc_call", "get_orvane_device_config",
                               "set_orvane_device_config", "list_audio_input_devices"}) {
        EXPECT_TRUE(window.surface->page_commands.provided(landed)) << landed;
    }

    const auto steps = filled_steps(window.surface->setup);
    EXPECT_EQ(steps, filled_steps(headless.surface->setup));
    for (const SetupStep& step : setup_steps()) {
        if (step.scope == StepScope::window_only) {
            EXPECT_FALSE(steps.contains(std::string(step.name))) << step.name;
        }
    }
    EXPECT_TRUE(steps.contains("reconcile_global_shortcuts"));
    EXPECT_TRUE(steps.contains("start_polish_template_hydration"));
    EXPECT_TRUE(steps.contains("start_hook_daemon"));
}

// The pet's reads answer from the program's one tracker, keys in byte order: an empty feed and no
// activity at first, then what the agents' hooks reported.
TEST(ProgramAssembly, ThePetReadsAnswerFromTheProgramsTracker) {
    AssembledProgram& program = assemble_in_fresh_home("orvane-pet-reads-test");
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
    auto read = [&](const char* method) {
        surfaces::InAppRpcRequest request;
        request.method = method;
        return testing_support::run_awaitable_on(
            runtime.executor(), program.surface->procedures->dispatch({"page-1", "main"}, std::move(request)));
    };
    EXPECT_EQ(read("pet.companion_feed"), surfaces::RpcResult(nlohmann::json{{"items", nlohmann::json::array()}}));
    EXPECT_EQ(read("pet.activity_context"), surfaces::RpcResult(nullptr));
    // No hook daemon has seen a session: none is running.
    EXPECT_EQ(read("pet.active_sessions"), surfaces::RpcResult(nlohmann::json::array()));

    auto tracker = program.registry.get<pet_activity::PetActivityTracker>();
    config::CompanionMessage message;
    message.id = "m1";
    message.provider = "codex";
    message.session_id = "s1";
    message.text = "Build passed";
    tracker->push_companion_feed_item(message);
    tracker->update_pet_activity("codex", "s1", pet_activity::PetState::busy);

    const auto feed = read("pet.companion_feed");
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->at("items").size(), 1U);
    EXPECT_EQ(feed->at("items")[0].at("text"), "Build passed");
    const auto activity = read("pet.activity_context");
    ASSERT_TRUE(activity && activity->is_object()) << (activity ? activity->dump() : activity.error().message);
    EXPECT_NE(activity->dump().find("s1"), std::string::npos) << activity->dump();
    runtime.stop();
}

}  // namespace
}  // namespace orvane::app
