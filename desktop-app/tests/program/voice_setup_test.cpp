// The program's voice road through its real pieces on a private display (Xvfb with openbox): the
// voice core over a scripted dictation pipeline, the process's delivery state with the real
// delivery backend, the shortcut service on a serial main thread, and an xterm that writes what it
// receives to a file. A page's stop of the turn goes through the real command bridge.

#include "delivery/delivery_commands.hpp"
#include "keyflows/library.hpp"
#include "program/flows_setup.hpp"
#include "program/voice_setup.hpp"
#include "shortcut_flows/voice_floater_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "../commands/bridge_fixture.hpp"
#include "surfaces/page_commands.hpp"
#include "commands/rpc_call.hpp"
#include "voice_input/voice_params.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"
#include "voice_input/module.hpp"
#include "session_location/desktop_locations.hpp"
#include "voice_input/voice_procedures.hpp"
#include "app_core/app_identity.hpp"
#include "base/json/tree_text.hpp"
#include "program/managed_state.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "program/shortcut_setup.hpp"
#include "platform/directories.hpp"
#include "platform/global_hotkeys.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "support.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/session.hpp"
#include "x11_fixture.hpp"
#include "keys_down_x11.hpp"
#include "base/json/record.hpp"
#include "keyflows/keyflow_forms.hpp"
#include "shortcut_flows/workflow_roads.hpp"
#include "../voice_input/seams_doubles.hpp"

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

using orvane::testing_support::read_file_bytes;

// Where a test's voice road sends its window events: to whichever listener the test points it at
// (none at first).
struct WindowEventsForward {
    std::mutex mutex;
    voice_input::ListenerVoiceEventSink::WindowListener listener;
    void point_at(voice_input::ListenerVoiceEventSink::WindowListener to) {
        std::lock_guard lock(mutex);
        listener = std::move(to);
    }
    voice_input::ListenerVoiceEventSink::WindowListener into() {
        return [self = this](std::string_view name, const std::string& payload) {
            voice_input::ListenerVoiceEventSink::WindowListener held;
            {
                std::lock_guard lock(self->mutex);
                held = self->listener;
            }
            if (held) held(name, payload);
        };
    }
};

class VoiceRoadX11 : public desktop::testing::X11Session {
protected:
    // The voice core's page commands as the program installs them, through its module entry.
    void install_voice_road_page_commands(surfaces::PageCommandDispatcher& dispatcher, surfaces::PagePort& pages) {
        surfaces::RpcDispatcher rpc{voice_input::in_app_rpc_checks()};
        surfaces::ProcedureRouter local_api;
        surfaces::SetupOwners setup;
        surfaces::ExitTasks exit_tasks;
        surfaces::Surfaces tables{dispatcher, rpc, local_api, setup, exit_tasks};
        voice_input::VoiceInputModule(
            {.app = road_.app, .turns = road_.turns, .control = road_.control, .executor = runtime_.executor()})
            .install(tables);
        // The voice core's window events go to the pages, as the program's page relay sends them.
        window_events_->point_at([&pages](std::string_view name, const std::string& payload_json) {
            pages.emit_from_any_thread(std::string(name), orvane::json::parse_tree_or_discarded(payload_json));
        });
    }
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
        // As the program does: the shortcut registry and the gestures' voice process before the
        // voice road that reads them.
        auto base = register_shortcut_base(*registry_, main_thread_, runtime_);
        const auto& process = base.process;
        std::shared_ptr<const platform::AppDirectories> directories =
            platform::make_app_directories(std::string(kAppIdentifier));
        auto settings = std::make_shared<settings_store::SettingsStore>(directories);
        // The program's own neighbours, with a scripted pipeline and recognition in their place.
        auto neighbours = program_voice_neighbours(
            *registry_, runtime_,
            {.main_thread = main_thread_,
             .settings = settings,
             .directories = directories,
             .process = process,
             .shortcut_keys = base.keys,
             .voice_data = install_voice_data(*registry_, runtime_, settings),
             .terminals = session_location::make_desktop_session_locations(settings).terminals,
             .composer_probe = session_location::make_desktop_session_locations(settings).composer_probe,
             .keyboard_profiles = std::make_shared<voice_input::UnmanagedKeyboardProfiles>(),
             .window_events = window_events_->into()});
        neighbours.pipelines = pipelines_;
        neighbours.cloud_voice = cloud_;
        neighbours.keyboard_microphone = std::make_shared<voice_input::NoKeyboardMicrophone>(neighbours.audio_input);
        road_ = assemble_voice_road(*registry_, runtime_, std::move(neighbours));
        keyflow_library_ = std::make_shared<keyflows::KeyflowLibrary>(keyflows::KeyflowLibrary::Parts{
            .settings = settings, .now_ms = keyflows::keyflow_clock_ms, .new_id = keyflows::new_keyflow_id});
        shortcuts_ = register_shortcut_service(
            *registry_, runtime_, [](const shortcut::AppEvent&) { return Result<void>{}; }, road_, base,
            keyflow_library_);
        finish(voice_input::init_voice_engine(*road_.app));
    }
    void TearDown() override {
        road_.delivery->drain_clipboard_restores();
        // The shortcut service lets go of its display connection while the display is still up.
        shortcuts_.reset();
        keyflow_library_.reset();
        // Work already posted to the main thread (a floater's hiding, which tells the pages through
        // the registry) ends before the registry goes.
        if (main_thread_) {
            std::promise<void> drained;
            main_thread_->post([&drained] { drained.set_value(); });
            drained.get_future().wait();
        }
        registry_.reset();
        runtime_.stop();
        road_ = VoiceRoad{};
        desktop::testing::X11Session::TearDown();
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    template <class T>
    T finish(boost::asio::awaitable<T> task) {
        return testing_support::run_awaitable_on(runtime_.executor(), std::move(task));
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
        gate = state.hold_active_target_lease(state.capture_active_target_lease(false), generation, gate);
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
        EXPECT_TRUE(finish(pipeline_->events.send(voice_input::PipelineEvent(ev::AsrTurnFinal{"turn-1", text}))));
    }

    // One page call through `page`'s bridge; its reply comes back on the page's main thread, which
    // the test runs by hand.
    surfaces::Json page_call(commands::testing::BridgeFixture& page, const std::string& command, surfaces::Json args) {
        std::optional<std::string> reply;
        surfaces::PageCall call{"main", std::string(shell::kPageOrigin) + "/index.html", command, &args};
        page.bridge.handle_async(call, [&reply](std::string text) { reply = std::move(text); });
        EXPECT_TRUE(eventually([&] {
            page.loop.run_pending();
            return reply.has_value();
        })) << command
            << " never answered";
        return reply ? surfaces::Json::parse(*reply) : surfaces::Json("no reply");
    }

    // The payloads of the window events named `name` the voice road sends from now on.
    struct HeardEvents {
        std::mutex mutex;
        std::vector<nlohmann::json> payloads;
        std::vector<nlohmann::json> taken() {
            std::lock_guard lock(mutex);
            return payloads;
        }
    };
    std::shared_ptr<HeardEvents> hear_window_events(std::string name) {
        auto heard = std::make_shared<HeardEvents>();
        window_events_->point_at([heard, name](std::string_view event, const std::string& payload) {
            if (event != name) return;
            std::lock_guard lock(heard->mutex);
            heard->payloads.push_back(nlohmann::json::parse(payload));
        });
        return heard;
    }

    fs::path home_;
    // Outlives the runtime's workers, which send the events through it.
    std::unique_ptr<WindowEventsForward> window_events_ = std::make_unique<WindowEventsForward>();
    Runtime runtime_{Runtime::Options{.workers = 2, .blocking_threads = 2}};
    std::optional<StateRegistry> registry_{std::in_place};
    std::shared_ptr<platform::MainThreadPoster> main_thread_;
    std::shared_ptr<ScriptedPipelines> pipelines_ = std::make_shared<ScriptedPipelines>();
    std::shared_ptr<FixedCloudVoice> cloud_ = std::make_shared<FixedCloudVoice>();
    VoiceRoad road_;
    std::shared_ptr<keyflows::KeyflowLibrary> keyflow_library_;
    std::shared_ptr<shortcut::ShortcutService> shortcuts_;
    std::optional<ScriptedPipeline> pipeline_;
};

TEST_F(VoiceRoadX11, AStoppedTurnIsPastedIntoTheFocusedTerminal) {
    const fs::path out = home_ / "out.txt";
    start_xterm("OrvaneVoiceTerm", {"-e", "sh", "-c", "cat > " + out.string()});
    bring_to_front("OrvaneVoiceTerm");
    // A page's composer that registered itself as the voice shortcut's target hears of the delivery.
    ASSERT_TRUE(shortcuts_->targets().set_voice_shortcut_target_for_window("main", "composer", "chat", 5, true));
    auto heard = hear_window_events("voice-input-done");
    const std::uint64_t generation = start_turn();

    auto stopping = boost::asio::co_spawn(
        runtime_.executor(), road_.control->stop_voice_input("main", true, generation), boost::asio::use_future);
    answer_commit("hello world");
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
    auto stopped = stopping.get();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, "hello world");
    // The text and the confirmation key reached the terminal.
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == "hello world\n"; })) << read_file_bytes(out);
    {
        const auto done = heard->taken();
        const bool reported = std::any_of(done.begin(), done.end(), [&](const nlohmann::json& event) {
            return event["committedToTarget"] == true && event["sourceWindow"] == "chat" &&
                   event["text"] == "hello world" && event["surfaceGeneration"] == std::to_string(generation);
        });
        EXPECT_TRUE(reported) << nlohmann::json(done).dump();
    }
    // The lease and the gate went with the delivery: nothing waits for confirmation.
    EXPECT_FALSE(road_.delivery->state().pending_result());
    EXPECT_FALSE(road_.delivery->state().lease_holder());
}

TEST_F(VoiceRoadX11, APageStopThroughTheBridgeAnswersTheTextAndACancelEndsTheNextTurn) {
    commands::testing::BridgeFixture page;
    surfaces::PageCommandDispatcher dispatcher{
        [this](std::function<void()> work) { boost::asio::post(runtime_.executor(), std::move(work)); }};
    install_voice_road_page_commands(dispatcher, page.bridge);
    dispatcher.install(page.bridge);
    auto call = [&](const std::string& command, surfaces::Json args) {
        return page_call(page, command, std::move(args));
    };

    EXPECT_EQ(call("get_voice_engine_status", surfaces::Json::object())["ok"], true);
    start_turn();
    std::optional<surfaces::Json> stopped;
    std::thread page_thread([&] { stopped = call("stop_voice_input", {{"shouldType", false}}); });
    answer_commit("kept on the page");
    page_thread.join();
    EXPECT_EQ(*stopped, (surfaces::Json{{"ok", true}, {"value", "kept on the page"}}));

    const std::uint64_t next = start_turn();
    EXPECT_EQ(call("cancel_voice_input", {{"expectedSurfaceGeneration", std::to_string(next)}}),
              (surfaces::Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(call("stop_voice_input", surfaces::Json::object()),
              (surfaces::Json{{"ok", false}, {"error", "Not recording"}}));
}

TEST_F(VoiceRoadX11, TheVoiceProceduresInitialiseAndStopTheCallersTurn) {
    surfaces::RpcDispatcher rpc{voice_input::in_app_rpc_checks()};
    voice_input::provide_voice_procedures(rpc, road_.app, road_.turns);
    auto call = [&](std::string method, nlohmann::json params) {
        surfaces::InAppRpcRequest request;
        request.method = std::move(method);
        request.params = std::move(params);
        return rpc.dispatch(surfaces::RpcCallContext{"page-1", "main"}, std::move(request));
    };
    EXPECT_EQ(finish(call("voice.init", nullptr)), surfaces::RpcResult(nlohmann::json{{"ok", true}}));

    start_turn("page-1");
    auto stopping = boost::asio::co_spawn(runtime_.executor(),
                                          call("voice.stop", {{"source_window", "main"}, {"should_type", false}}),
                                          boost::asio::use_future);
    answer_commit("not typed");
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(stopping.get(),
              surfaces::RpcResult(
                  nlohmann::json{{"committedToTarget", false}, {"committed_to_target", false}, {"text", "not typed"}}));
    // The turn is over: a second stop finds nothing to stop.
    auto again = finish(call("voice.stop", {{"source_window", "main"}}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Not recording");
}

// A workflow whose step before the delivery fails shows the failure on the terminal Voice surface:
// an error for the floater, the surface staged so that Escape dismisses it.
// A tap of a workflow whose first step (the app in front) cannot hold.
void tap_failing_workflow(shortcut::ShortcutService& shortcuts) {
    shortcut::VerifyFrontmost verify;
    verify.app.macos_bundle_id = "com.example.nowhere";
    shortcut::ShortcutAction action;
    action.id = "workflow";
    action.shortcut = "F9";
    action.activation_mode = shortcut::VoiceShortcutActivationMode::short_press;
    action.steps = {shortcut::ShortcutWorkflowStep{verify}, shortcut::ShortcutWorkflowStep{shortcut::VoiceInput{}}};
    action.target = shortcut::ShortcutActionTarget{shortcut::VoiceInput{}};
    ASSERT_TRUE(shortcuts.routing().route_action_tap(action));
}

TEST_F(VoiceRoadX11, AFailedWorkflowStepIsShownOnTheTerminalVoiceSurface) {
    auto heard = hear_window_events("voice-input-error");
    tap_failing_workflow(*shortcuts_);

    ASSERT_TRUE(eventually([&] { return !heard->taken().empty(); })) << "no error reached the floater";
    const auto errors = heard->taken();
    EXPECT_EQ(errors[0]["sourceWindow"], "floater");
    EXPECT_FALSE(errors[0]["message"].get<std::string>().empty());
    const auto staged = registry_->get<shortcut_flows::ShortcutFlowRunner>()->staged_terminal_surface();
    ASSERT_TRUE(staged);
    EXPECT_EQ(errors[0]["surfaceGeneration"], std::to_string(*staged));
}

// The floater and pet message-box commands over the program's shortcut objects, through a real
// bridge. The shortcut service's main thread here is a serial thread of its own, so registry work
// is posted there and waited for.
class VoiceFloaterCommands : public VoiceRoadX11 {
protected:
    void SetUp() override {
        VoiceRoadX11::SetUp();
        auto parts = program_voice_floater_parts(*registry_, road_.app, runtime_.executor());
        parts.on_shortcut_thread = [service = shortcuts_](const std::function<void(shortcut::ShortcutService&)>& work) {
            on_service_thread(*service, work);
        };
        parts.read_pet_presentation = [this] { return pet_presentation_; };
        dispatcher_.emplace(
            [this](std::function<void()> work) { boost::asio::post(runtime_.executor(), std::move(work)); });
        shortcut_flows::install_voice_floater_page_commands(*dispatcher_, std::move(parts));
        install_voice_road_page_commands(*dispatcher_, page_->bridge);
        delivery::install_delivery_page_commands(*dispatcher_, {road_.delivery->state(), road_.delivery->lifecycle(),
                                                                road_.delivery->confirmation(), runtime_.executor()});
        dispatcher_->install(page_->bridge);
        process_ = registry_->get<shortcut_flows::VoiceProcessRuntime>();
    }
    void TearDown() override {
        // The commands hold the shortcut service, which must go while the display is still up.
        page_.reset();
        dispatcher_.reset();
        process_.reset();
        VoiceRoadX11::TearDown();
    }
    static void on_service_thread(shortcut::ShortcutService& service,
                                  const std::function<void(shortcut::ShortcutService&)>& work) {
        std::promise<void> done;
        service.on_main_thread([&](shortcut::ShortcutService& s) {
            work(s);
            done.set_value();
        });
        done.get_future().wait();
    }
    surfaces::Json call(const std::string& command, surfaces::Json args = surfaces::Json::object()) {
        return page_call(*page_, command, std::move(args));
    }
    // A voice process of the dictation shortcut in `phase`, showing surface generation `surface`.
    void hold_voice_process(shortcut_flows::VoiceProcessPhase phase, std::uint64_t surface) {
        shortcut_flows::ActiveVoiceProcess process;
        process.action.id = "dictate";
        process.action.shortcut = "F9";
        process.action.target = {shortcut::VoiceInput{}};
        process.generation = 41;
        process.surface_generation = surface;
        process.phase = phase;
        process.started_at = process.moved_at = std::chrono::steady_clock::now();
        process_->install_process_for_test(process);
    }

    std::optional<commands::testing::BridgeFixture> page_{std::in_place};
    std::optional<surfaces::PageCommandDispatcher> dispatcher_;
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process_;
    std::optional<std::pair<std::string, std::uint64_t>> pet_presentation_;
};

surfaces::Json failed(const std::string& text) { return {{"ok", false}, {"error", text}}; }
surfaces::Json answered(surfaces::Json value) { return {{"ok", true}, {"value", std::move(value)}}; }

TEST_F(VoiceFloaterCommands, GenerationTextsAreCheckedBeforeAnythingIsTouched) {
    for (const char* text : {"0", "-3", "12a", "+", "", "123456789012345678901"}) {
        EXPECT_EQ(call("finish_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", text}}),
                  failed("Invalid Voice surface generation"))
            << text;
        EXPECT_EQ(call("cancel_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", text}}),
                  failed("Invalid Voice surface generation"))
            << text;
    }
    EXPECT_EQ(call("cancel_active_voice_floater_lifecycle"),
              failed("Voice Floater dismissal requires expectedSurfaceGeneration"));
    EXPECT_EQ(call("cancel_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", nullptr}}),
              failed("Voice Floater dismissal requires expectedSurfaceGeneration"));
}

TEST_F(VoiceFloaterCommands, FinishConfirmsTheFloatersVoiceProcessAsEnterWould) {
    // Nothing to confirm.
    EXPECT_EQ(call("finish_active_voice_floater_lifecycle"), answered(false));
    EXPECT_EQ(call("finish_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", nullptr}}), answered(false));

    const std::uint64_t surface = road_.app->surface().begin_generation();
    hold_voice_process(shortcut_flows::VoiceProcessPhase::Recording, surface);
    // A generation that is no longer current changes nothing.
    EXPECT_EQ(call("finish_active_voice_floater_lifecycle",
                   {{"expectedSurfaceGeneration", std::to_string(surface - 1 == 0 ? surface + 5 : surface - 1)}}),
              answered(false));
    ASSERT_TRUE(process_->snapshot());
    EXPECT_FALSE(process_->snapshot()->stop_requested);

    // The current one, written with a sign and spaces, stops the recording.
    EXPECT_EQ(call("finish_active_voice_floater_lifecycle",
                   {{"expectedSurfaceGeneration", " +" + std::to_string(surface) + " "}}),
              answered(true));
    // The stop is under way (or already done): a second Enter confirms nothing.
    EXPECT_EQ(call("finish_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", std::to_string(surface)}}),
              answered(false));

    // Without a generation, a ready result is confirmed, once.
    process_->reset_active_voice_process();
    hold_voice_process(shortcut_flows::VoiceProcessPhase::ResultReady, surface);
    EXPECT_EQ(call("finish_active_voice_floater_lifecycle"), answered(true));
    EXPECT_EQ(call("finish_active_voice_floater_lifecycle"), answered(false));
}

TEST_F(VoiceFloaterCommands, CancelEndsTheRecordingSessionOfItsGeneration) {
    const std::uint64_t generation = start_turn();
    EXPECT_EQ(
        call("cancel_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", std::to_string(generation)}}),
        answered(true));
    EXPECT_EQ(call("stop_voice_input"), failed("Not recording"));
}

TEST_F(VoiceFloaterCommands, CancelCancelsTheVoiceProcessOfTheCurrentSurface) {
    const std::uint64_t surface = road_.app->surface().begin_generation();
    hold_voice_process(shortcut_flows::VoiceProcessPhase::ResultReady, surface);
    EXPECT_EQ(call("cancel_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", std::to_string(surface)}}),
              answered(true));
    // The cancel is under way (or already done): Enter no longer confirms that result.
    EXPECT_EQ(call("finish_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", std::to_string(surface)}}),
              answered(false));
}

TEST_F(VoiceFloaterCommands, CancelOfAGenerationNoSessionCarriesFinishesTheDismissal) {
    const std::uint64_t surface = road_.app->surface().begin_generation();
    const auto expected = road_.delivery->lifecycle().finish_voice_floater_dismissal(
        surface + 7, delivery::CompanionSurfaceDismissReason::Lifecycle);
    ASSERT_TRUE(expected) << expected.error().message();
    EXPECT_EQ(
        call("cancel_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", std::to_string(surface + 7)}}),
        answered(*expected));
}

// The floater's close button on a failed workflow's error ends its terminal surface as well.
TEST_F(VoiceFloaterCommands, DismissingTheFloaterEndsTheStagedTerminalSurface) {
    auto flows = registry_->get<shortcut_flows::ShortcutFlowRunner>();
    tap_failing_workflow(*shortcuts_);
    ASSERT_TRUE(eventually([&] { return flows->staged_terminal_surface().has_value(); }));
    const std::string generation = std::to_string(*flows->staged_terminal_surface());

    EXPECT_EQ(call("dismiss_voice_floater_lifecycle",
                   {{"expectedSurfaceGeneration", generation}, {"reason", "close_button"}}),
              answered(true));
    EXPECT_FALSE(flows->staged_terminal_surface()) << "the terminal surface outlived its floater";
}

// A keyflow target that holds Ctrl down through a long wait shows on the floater by its name; the
// floater's cancel of that generation (its Stop) ends the run as a second press of its trigger
// would: Ctrl goes up on the display, the floater hears the run stopped and goes away, and the
// shortcut's turn is free again.
TEST_F(VoiceFloaterCommands, StopOfARunningKeyflowEndsItWithItsKeysLetGoOf) {
    auto steps = json::from_value<std::vector<keyflows::KeyflowStep>>(
        nlohmann::json::parse(R"([{"type":"key_event","key":"Ctrl","event":"down"},{"type":"wait","millis":30000},)"
                              R"({"type":"wait","millis":30000},{"type":"key_event","key":"Ctrl","event":"up"}])"),
        keyflows::kStoredKeyflowReadOptions);
    ASSERT_TRUE(steps);
    auto created = keyflow_library_->create_keyflow("Hold Ctrl", "", std::nullopt, std::move(*steps));
    ASSERT_TRUE(created) << created.error().message;
    auto heard = hear_window_events(std::string(shortcut_flows::kKeyflowRunStateEvent));
    const auto states = [&] {
        std::vector<std::string> seen;
        for (const auto& payload : heard->taken()) seen.push_back(payload["status"].get<std::string>());
        return seen;
    };

    shortcut::ShortcutAction action;
    action.id = "hold-ctrl";
    action.shortcut = "F8";
    action.activation_mode = shortcut::VoiceShortcutActivationMode::short_press;
    action.steps = {shortcut::ShortcutWorkflowStep{shortcut::Keyflow{created->id}}};
    action = shortcut::normalize_shortcut_action_config(action);
    ASSERT_TRUE(shortcuts_->routing().route_action_tap(action));

    ASSERT_TRUE(eventually([&] { return !heard->taken().empty(); })) << "the floater never heard the run";
    const auto running = heard->taken().front();
    EXPECT_EQ(running["status"], "running");
    EXPECT_EQ(running["name"], "Hold Ctrl");
    EXPECT_EQ(running["keyflowId"], created->id);
    ASSERT_TRUE(eventually([&] { return testing_x::keys_down_on(display_) == 1; })) << "Ctrl never went down";

    const std::string generation = running["surfaceGeneration"].get<std::string>();
    // The floater's cancel of an older generation stops nothing; of the one it shows, the run.
    (void)call("cancel_active_voice_floater_lifecycle",
               {{"expectedSurfaceGeneration", std::to_string(std::stoull(generation) - 1)}});
    EXPECT_EQ(states(), std::vector<std::string>{"running"});
    EXPECT_EQ(testing_x::keys_down_on(display_), 1);
    EXPECT_EQ(call("cancel_active_voice_floater_lifecycle", {{"expectedSurfaceGeneration", generation}}),
              answered(true));

    ASSERT_TRUE(eventually([&] { return states().size() == 2; })) << "the floater never heard the end";
    EXPECT_EQ(states(), (std::vector<std::string>{"running", "stopped"}));
    EXPECT_EQ(heard->taken().back()["surfaceGeneration"], generation);
    EXPECT_EQ(testing_x::keys_down_on(display_), 0);
    EXPECT_TRUE(eventually([&] { return !process_->snapshot(); })) << "the keyflow's turn was never freed";
}

// Escape cancels a running keyflow as it cancels other flows, the key grabbed only while the run
// lasts; a keyflow that presses Escape itself is not ended by its own key and runs to its end.
TEST_F(VoiceFloaterCommands, EscapeCancelsARunningKeyflowThatNeverPressesEscapeItself) {
    struct Case {
        std::string name;
        std::string steps;
        bool user_escape;
        std::string end;
    };
    const Case cases[] = {
        {"holds a key through a long wait",
         R"([{"type":"key_event","key":"a","event":"down"},)"
         R"({"type":"wait","millis":30000},{"type":"wait","millis":30000},)"
         R"({"type":"key_event","key":"a","event":"up"}])",
         true, "stopped"},
        {"presses Escape itself",
         R"([{"type":"key_event","key":"a","event":"down"},{"type":"wait","millis":500},)"
         R"({"type":"key_event","key":"Esc","event":"tap"},{"type":"wait","millis":500},)"
         R"({"type":"key_event","key":"a","event":"up"}])",
         false, "completed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto steps = json::from_value<std::vector<keyflows::KeyflowStep>>(nlohmann::json::parse(c.steps),
                                                                          keyflows::kStoredKeyflowReadOptions);
        ASSERT_TRUE(steps);
        auto created = keyflow_library_->create_keyflow(c.name, "", std::nullopt, std::move(*steps));
        ASSERT_TRUE(created) << created.error().message;
        auto heard = hear_window_events(std::string(shortcut_flows::kKeyflowRunStateEvent));
        const auto last_state = [&] {
            const auto taken = heard->taken();
            return taken.empty() ? std::string() : taken.back()["status"].get<std::string>();
        };
        shortcut::ShortcutAction action;
        action.id = "kf-" + created->id;
        action.shortcut = "F8";
        action.activation_mode = shortcut::VoiceShortcutActivationMode::short_press;
        action.steps = {shortcut::ShortcutWorkflowStep{shortcut::Keyflow{created->id}}};
        action = shortcut::normalize_shortcut_action_config(action);
        ASSERT_TRUE(shortcuts_->routing().route_action_tap(action));
        ASSERT_TRUE(eventually([&] { return !last_state().empty(); })) << "the floater never heard the run";
        if (c.user_escape) {
            ASSERT_TRUE(eventually([&] { return testing_x::keys_down_on(display_) == 1; }));
            // The user's Escape, pressed again until the grab armed for the run has taken it.
            ASSERT_TRUE(eventually([&] {
                if (last_state() == "running") (void)run("xdotool", {"key", "Escape"});
                return last_state() != "running";
            })) << "Escape never reached the run";
        }
        ASSERT_TRUE(eventually([&] { return last_state() != "running"; }));
        EXPECT_EQ(last_state(), c.end);
        EXPECT_TRUE(eventually([&] { return testing_x::keys_down_on(display_) == 0; }));
        EXPECT_TRUE(eventually([&] { return !process_->snapshot(); })) << "the keyflow's turn was never freed";
        // Escape is the focus's again.
        EXPECT_TRUE(eventually([&] {
            bool held = false;
            on_service_thread(*shortcuts_, [&](shortcut::ShortcutService& service) {
                for (const auto& [accelerator, record] : service.registry().registered())
                    held |= record.layer == shortcut::TemporaryShortcutLayer::VoiceProcess;
            });
            return !held;
        })) << "the run's Escape stayed registered";
    }
}

TEST_F(VoiceFloaterCommands, PetMessageBoxSessionsFollowOneAnotherAndEndTheEarlierEscape) {
    const surfaces::Json first = call("begin_pet_message_box_escape_session");
    ASSERT_EQ(first["ok"], true) << first;
    const std::uint64_t revision = first["value"].get<std::uint64_t>();
    EXPECT_EQ(call("begin_pet_message_box_escape_session"), answered(revision + 1));

    // The message box of that session owns Escape; the next session releases it first.
    bool owned = false;
    on_service_thread(*shortcuts_, [&](shortcut::ShortcutService& service) {
        owned = service.registry().set_pet_escape_owner({revision + 1, 3});
        service.runtime().reconcile();
    });
    ASSERT_TRUE(owned);
    EXPECT_EQ(call("begin_pet_message_box_escape_session"), answered(revision + 2));
    std::optional<shortcut::PetEscapeOwner> owner{shortcut::PetEscapeOwner{}};
    on_service_thread(*shortcuts_,
                      [&](shortcut::ShortcutService& service) { owner = service.registry().pet_escape_owner(); });
    EXPECT_FALSE(owner);
    // An earlier session's message box can no longer take Escape.
    on_service_thread(*shortcuts_, [&](shortcut::ShortcutService& service) {
        owned = service.registry().set_pet_escape_owner({revision + 1, 4});
    });
    EXPECT_FALSE(owned);
}

// Escape dismisses a message box only for the current session and while the pet shows the agent
// presentation the page saw; the grab is real, on the test's display.
TEST_F(VoiceFloaterCommands, PetMessageBoxEscapeIsTakenOnlyForTheCurrentAgentPresentation) {
    const std::uint64_t session = call("begin_pet_message_box_escape_session")["value"].get<std::uint64_t>();
    auto dismissible = [&](std::uint64_t s, std::uint64_t presentation, bool on) {
        return call(
            "set_pet_message_box_escape_dismissible",
            {{"expectedSessionRevision", s}, {"expectedPresentationRevision", presentation}, {"dismissible", on}});
    };
    // Whether some client holds Escape: another grab of it is refused.
    auto probe = platform::make_global_hotkeys(nullptr, display_);
    ASSERT_TRUE(probe) << probe.error().message();
    auto escape_held = [&] {
        const platform::Hotkey escape{0, "Escape"};
        if (!(*probe)->grab(escape)) return true;
        (*probe)->release(escape);
        return false;
    };
    auto owner = [&] {
        std::optional<shortcut::PetEscapeOwner> seen;
        on_service_thread(*shortcuts_, [&](shortcut::ShortcutService& s) { seen = s.registry().pet_escape_owner(); });
        return seen;
    };

    pet_presentation_ = {"collapsed", 5};
    EXPECT_EQ(dismissible(session, 5, true), answered(false)) << "not the agent presentation";
    pet_presentation_ = {"agent", 6};
    EXPECT_EQ(dismissible(session, 5, true), answered(false)) << "a presentation the page has not seen";
    EXPECT_EQ(dismissible(session + 9, 6, true), answered(false)) << "another session";
    EXPECT_FALSE(owner());

    EXPECT_EQ(dismissible(session, 6, true), answered(true));
    EXPECT_EQ(owner(), (shortcut::PetEscapeOwner{session, 6}));
    EXPECT_TRUE(escape_held()) << "Escape is grabbed on the display";

    EXPECT_EQ(dismissible(session, 5, false), answered(false)) << "only its owner lets go";
    EXPECT_EQ(dismissible(session, 6, false), answered(true));
    EXPECT_FALSE(owner());
    EXPECT_FALSE(escape_held());
    EXPECT_EQ(call("set_pet_message_box_escape_dismissible",
                   {{"expectedSessionRevision", session}, {"expectedPresentationRevision", 6}})["ok"],
              false)
        << "the switch is required";
}

// The voice road's neighbours as the program makes them, over its shared objects in a folder of
// the test's own.
class VoiceRoadNeighboursTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto directories = std::make_shared<platform::fakes::FakeAppDirectories>(dir_.path());
        register_managed_state(registry_, directories);
        auto settings = std::make_shared<settings_store::SettingsStore>(directories);
        auto main_thread = make_serial_thread_poster("voice-neighbours-main");
        auto base = register_shortcut_base(registry_, main_thread, runtime_);
        neighbours_ = program_voice_neighbours(
            registry_, runtime_,
            {.main_thread = main_thread,
             .settings = settings,
             .directories = directories,
             .process = base.process,
             .shortcut_keys = base.keys,
             .voice_data = install_voice_data(registry_, runtime_, settings),
             .terminals = session_location::make_desktop_session_locations(settings).terminals,
             .composer_probe = session_location::make_desktop_session_locations(settings).composer_probe,
             .keyboard_profiles = std::make_shared<voice_input::UnmanagedKeyboardProfiles>(),
             .window_events = [](std::string_view, const std::string&) {}});
        // The program gives its keyboard devices' microphone; a machine without a keyboard here.
        neighbours_.keyboard_microphone = std::make_shared<voice_input::NoKeyboardMicrophone>(neighbours_.audio_input);
    }

    platform::fakes::TempDir dir_;
    Runtime runtime_{Runtime::Options{.workers = 1, .blocking_threads = 1}};
    StateRegistry registry_;
    VoiceRoadNeighbours neighbours_;
};

TEST_F(VoiceRoadNeighboursTest, TheProgramMakesEveryOneAndAMissingOneIsNamed) {
    EXPECT_EQ(missing_voice_road_neighbour(neighbours_), std::nullopt);
    using Take = void (*)(VoiceRoadNeighbours&);
    const std::pair<std::string_view, Take> cases[] = {
        {"main thread", [](VoiceRoadNeighbours& n) { n.base.main_thread.reset(); }},
        {"settings", [](VoiceRoadNeighbours& n) { n.base.settings.reset(); }},
        {"folders", [](VoiceRoadNeighbours& n) { n.base.directories.reset(); }},
        {"voice process", [](VoiceRoadNeighbours& n) { n.base.process.reset(); }},
        {"shortcut registry", [](VoiceRoadNeighbours& n) { n.base.shortcut_keys.reset(); }},
        {"terminal targets", [](VoiceRoadNeighbours& n) { n.base.terminals.reset(); }},
        {"composer probe", [](VoiceRoadNeighbours& n) { n.base.composer_probe.reset(); }},
        {"page events", [](VoiceRoadNeighbours& n) { n.base.window_events = nullptr; }},
        {"voice data", [](VoiceRoadNeighbours& n) { n.base.voice_data.reset(); }},
        {"voice data's recognition context",
         [](VoiceRoadNeighbours& n) {
             n.base.voice_data = std::make_shared<VoiceDataServices>(*n.base.voice_data);
             n.base.voice_data->asr.reset();
         }},
        {"event sink", [](VoiceRoadNeighbours& n) { n.sink.reset(); }},
        {"cloud voice runtime", [](VoiceRoadNeighbours& n) { n.cloud_voice.reset(); }},
        {"polish pipeline", [](VoiceRoadNeighbours& n) { n.polish_pipeline.reset(); }},
        {"preferred audio input", [](VoiceRoadNeighbours& n) { n.preferred_audio_input.reset(); }},
        {"audio input", [](VoiceRoadNeighbours& n) { n.audio_input.reset(); }},
        {"keyboard microphone", [](VoiceRoadNeighbours& n) { n.keyboard_microphone.reset(); }},
        {"keyboard profiles", [](VoiceRoadNeighbours& n) { n.keyboard_profiles.reset(); }},
        {"dictation pipelines", [](VoiceRoadNeighbours& n) { n.pipelines.reset(); }},
        {"clock", [](VoiceRoadNeighbours& n) { n.clock.reset(); }},
    };
    for (const auto& [name, take] : cases) {
        VoiceRoadNeighbours without = neighbours_;
        take(without);
        EXPECT_EQ(missing_voice_road_neighbour(without), name);
    }
}

using VoiceRoadNeighboursDeathTest = VoiceRoadNeighboursTest;

TEST_F(VoiceRoadNeighboursDeathTest, TheRoadStopsOnAMissingNeighbourInsteadOfMakingItsOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    neighbours_.pipelines.reset();
    EXPECT_DEATH((void)assemble_voice_road(registry_, runtime_, neighbours_),
                 "the voice road was assembled without its dictation pipelines");
}

}  // namespace
}  // namespace orvane::app
