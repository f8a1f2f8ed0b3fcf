// The program's voice road through its real pieces on a private display (Xvfb with openbox): the
// voice core over a scripted dictation pipeline, the process's delivery state with the real
// delivery backend, the shortcut service on a serial main thread, and an xterm that writes what it
// receives to a file. A page's stop of the turn goes through the real command bridge.

#include "lib/voice_setup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "../commands/bridge_fixture.hpp"
#include "commands/page_commands.hpp"
#include "commands/rpc.hpp"
#include "lib/app_identity.hpp"
#include "lib/managed_state.hpp"
#include "lib/serial_thread_poster.hpp"
#include "lib/shortcut_setup.hpp"
#include "platform/directories.hpp"
#include "support.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/session.hpp"
#include "x11_fixture.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
namespace qp = quor::pipeline;
namespace ev = quor::pipeline::event;
using namespace std::chrono_literals;
using desktop::testing::eventually;
using voice_input::testing::FixedCloudVoice;
using voice_input::testing::ScriptedPipeline;
using voice_input::testing::ScriptedPipelines;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class VoiceRoadX11 : public desktop::testing::X11Session {
  protected:
    void SetUp() override {
        start_display();
        home_ = fs::temp_directory_path() / ("orvane-voice-road-" + std::to_string(::getpid()));
        fs::create_directories(home_);
        // The program's desktop objects and folders are the process's own: this display, this home.
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);

        register_managed_state(*registry_);
        main_thread_ = make_serial_thread_poster("voice-road-main");
        voice_input::VoiceNeighbours given;
        given.pipelines = pipelines_;
        given.cloud_voice = cloud_;
        road_ =
            assemble_voice_road(*registry_, runtime_, main_thread_,
                                std::make_shared<settings_store::SettingsStore>(
                                    platform::make_app_directories(std::string(kAppIdentifier))),
                                given);
        shortcuts_ =
            register_shortcut_service(*registry_, main_thread_, runtime_,
                                      [](const shortcut::AppEvent&) { return Result<void>{}; });
        finish(voice_input::init_voice_engine(*road_.app));
    }
    void TearDown() override {
        road_.delivery->drain_clipboard_restores();
        // The shortcut service lets go of its display connection while the display is still up.
        shortcuts_.reset();
        registry_.reset();
        runtime_.stop();
        road_ = VoiceRoad{};
        desktop::testing::X11Session::TearDown();
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    template <class T>
    T finish(boost::asio::awaitable<T> task) {
        auto future =
            boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future);
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the operation did not finish within 60 s";
            std::abort();
        }
        return future.get();
    }

    // Brings the xterm titled `title` to the front.
    void bring_to_front(const std::string& title) {
        ASSERT_TRUE(eventually([&] {
            const std::string found = run("xdotool", {"search", "--name", "^" + title + "$"});
            if (found.empty()) return false;
            const std::uint64_t window = std::stoull(found);
            (void)run("xdotool", {"windowactivate", std::to_string(window)});
            return active_by_xdotool() == window;
        })) << title
            << " never came to the front";
    }

    // Starts a turn as a shortcut would: a new Voice surface generation holding the lease of the
    // application in front. Answers the generation.
    std::uint64_t start_turn(std::optional<std::string> client = std::nullopt) {
        delivery::DeliveryState& state = road_.delivery->state();
        const std::uint64_t generation = road_.app->surface().begin_generation();
        delivery::DeliveryGate gate;
        gate.surface_generation = generation;
        gate = state.hold_active_target_lease(state.capture_active_target_lease(false), generation,
                                              gate);
        voice_input::StartVoiceSessionRequest request;
        request.expected_surface_generation = generation;
        request.delivery_gate = gate;
        request.source_window = "main";
        request.client_id = std::move(client);
        request.audio_source = voice_input::VoiceAudioSource::remote;
        auto started = finish(voice_input::start_voice_session(*road_.app, request));
        EXPECT_TRUE(started) << started.error().display();
        pipeline_.emplace(pipelines_->take());
        EXPECT_TRUE(std::holds_alternative<qp::command::UpdateContext>(next_command()));
        EXPECT_TRUE(std::holds_alternative<qp::command::StartTurn>(next_command()));
        return generation;
    }

    voice_input::PipelineCommand next_command() {
        auto got = finish(pipeline_->commands.recv());
        EXPECT_TRUE(got) << "the pipeline's command channel closed";
        return got ? std::move(*got) : voice_input::PipelineCommand{};
    }
    // The stop has committed the turn: the recognition service answers with its final text.
    void answer_commit(const std::string& text) {
        EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(next_command()));
        EXPECT_TRUE(finish(
            pipeline_->events.send(voice_input::PipelineEvent(ev::AsrTurnFinal{"turn-1", text}))));
    }

    fs::path home_;
    Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 2}};
    std::optional<StateRegistry> registry_{std::in_place};
    std::shared_ptr<platform::MainThreadPoster> main_thread_;
    std::shared_ptr<ScriptedPipelines> pipelines_ = std::make_shared<ScriptedPipelines>();
    std::shared_ptr<FixedCloudVoice> cloud_ = std::make_shared<FixedCloudVoice>();
    VoiceRoad road_;
    std::shared_ptr<shortcut::ShortcutService> shortcuts_;
    std::optional<ScriptedPipeline> pipeline_;
};

TEST_F(VoiceRoadX11, AStoppedTurnIsPastedIntoTheFocusedTerminal) {
    const fs::path out = home_ / "out.txt";
    start_xterm("OrvaneVoiceTerm", {"-e", "sh", "-c", "cat > " + out.string()});
    bring_to_front("OrvaneVoiceTerm");
    const std::uint64_t generation = start_turn();

    auto stopping = boost::asio::co_spawn(runtime_.executor(),
                                          road_.control->stop_voice_input("main", true, generation),
                                          boost::asio::use_future);
    answer_commit("hello world");
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
    auto stopped = stopping.get();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, "hello world");
    // The text and the confirmation key reached the terminal.
    EXPECT_TRUE(eventually([&] { return read_file(out) == "hello world\n"; })) << read_file(out);
    // The lease and the gate went with the delivery: nothing waits for confirmation.
    EXPECT_FALSE(road_.delivery->state().pending_result());
    EXPECT_FALSE(road_.delivery->state().lease_holder());
}

TEST_F(VoiceRoadX11, APageStopThroughTheBridgeAnswersTheTextAndACancelEndsTheNextTurn) {
    commands::testing::BridgeFixture page;
    commands::PageCommandDispatcher dispatcher{[this](std::function<void()> work) {
        boost::asio::post(runtime_.executor(), std::move(work));
    }};
    install_voice_road_page_commands(dispatcher, page.bridge, road_, runtime_);
    dispatcher.install(page.bridge);
    // A reply comes back on the page's main thread, which this test runs by hand.
    auto call = [&](const std::string& command, shell::Json args) {
        std::optional<std::string> reply;
        shell::PageCall page_call{"main", std::string(shell::kPageOrigin) + "/index.html", command,
                                  &args};
        page.bridge.handle_async(page_call,
                                 [&reply](std::string text) { reply = std::move(text); });
        EXPECT_TRUE(eventually([&] {
            page.loop.run_pending();
            return reply.has_value();
        })) << command
            << " never answered";
        return reply ? shell::Json::parse(*reply) : shell::Json("no reply");
    };

    EXPECT_EQ(call("get_voice_engine_status", shell::Json::object())["ok"], true);
    start_turn();
    std::optional<shell::Json> stopped;
    std::thread page_thread([&] { stopped = call("stop_voice_input", {{"shouldType", false}}); });
    answer_commit("kept on the page");
    page_thread.join();
    EXPECT_EQ(*stopped, (shell::Json{{"ok", true}, {"value", "kept on the page"}}));

    const std::uint64_t next = start_turn();
    EXPECT_EQ(call("cancel_voice_input", {{"expectedSurfaceGeneration", std::to_string(next)}}),
              (shell::Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(call("stop_voice_input", shell::Json::object()),
              (shell::Json{{"ok", false}, {"error", "Not recording"}}));
}

TEST_F(VoiceRoadX11, TheVoiceProceduresInitialiseAndStopTheCallersTurn) {
    commands::RpcDispatcher rpc;
    provide_voice_procedures(rpc, road_);
    auto call = [&](std::string method, nlohmann::json params) {
        commands::InAppRpcRequest request;
        request.method = std::move(method);
        request.params = std::move(params);
        return rpc.dispatch(commands::RpcCallContext{"page-1", "main"}, std::move(request));
    };
    EXPECT_EQ(finish(call("voice.init", nullptr)),
              commands::RpcResult(nlohmann::json{{"ok", true}}));

    start_turn("page-1");
    auto stopping = boost::asio::co_spawn(
        runtime_.executor(),
        call("voice.stop", {{"source_window", "main"}, {"should_type", false}}),
        boost::asio::use_future);
    answer_commit("not typed");
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(stopping.get(), commands::RpcResult(nlohmann::json{{"committedToTarget", false},
                                                                 {"committed_to_target", false},
                                                                 {"text", "not typed"}}));
    // The turn is over: a second stop finds nothing to stop.
    auto again = finish(call("voice.stop", {{"source_window", "main"}}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Not recording");
}

}  // namespace
}  // namespace orvane::app
