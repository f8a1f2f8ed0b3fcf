/*
 * Drives the voice session's start, stop, cancel and retry clearing, and the choice of its audio
 * host, through a harness whose pipelines, clock, delivery and event sink are doubles. A test
 * starts a session or installs a ready-made one, reads the commands the core sends to the
 * pipeline, and feeds events back as a recognition service would. Work goes on in the background,
 * so effects that no future reports are awaited with `eventually`, and deadlines are reached by
 * moving a manual clock. Commands are read in order: a started turn gets its context, then
 * StartTurn, and both must be taken off before a stop's Commit shows.
 */
#include "voice_input/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "log_capture.hpp"
#include "platform/testing/audio_fakes.hpp"
#include "quor_voice_pipeline/external_audio.hpp"
#include "support.hpp"
#include "voice_input/pipeline_host.hpp"
#include "counting_voice_surface.hpp"
#include "seams_doubles.hpp"

namespace {
using namespace orvane;
using namespace orvane::voice_input;
using namespace orvane::voice_input::testing;
namespace ev = quor::pipeline::event;

using StartResult = std::expected<std::string, VoiceInputOperationError>;

// A start whose audio is pushed in from outside, so the tests that use it unchanged set up no
// microphone. The owner defaults to client page-1 in window main, the pair that the later stops
// name; nullopt makes a start without a client.
StartVoiceSessionRequest remote_request(std::optional<std::string> client = "page-1", std::string window = "main") {
    StartVoiceSessionRequest request;
    request.client_id = std::move(client);
    request.source_window = std::move(window);
    request.audio_source = VoiceAudioSource::remote;
    return request;
}

// A start that succeeds against expectation reads as "<started>", so comparing it with an expected
// error fails with a readable text. Calling error() on a result that holds a value would be
// undefined behaviour.
std::string error_text(const StartResult& result) {
    return result ? std::string("<started>") : result.error().display();
}

// Receives the next command the core sent to a scripted pipeline.
PipelineCommand next_command(Harness& h, ScriptedPipeline& pipeline) {
    // Waits until a command arrives. A closed channel marks the test as failed but does not stop
    // it: the caller gets a default command, so its own check of the command type still has a
    // value to look at.
    auto got = h.run(pipeline.commands.recv());
    EXPECT_TRUE(got) << "the pipeline's command channel closed";
    return got ? std::move(*got) : PipelineCommand{};
}

void send_event(Harness& h, ScriptedPipeline& pipeline, PipelineEvent event) {
    EXPECT_TRUE(h.run(pipeline.events.send(std::move(event))));
}

// ---- admission -------------------------------------------------------------------------------

TEST(StartVoiceSession, RefusalsBeforeAnythingIsBuilt) {
    // `arrange` brings a fresh harness to the state in which the start must be refused. After the
    // refusal the loop checks that no pipeline was built and no session became active, so a failed
    // start leaves nothing behind that would block the next one.
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
        StartVoiceSessionRequest request;
        std::string error;
    };
    auto polish = remote_request();
    polish.polish = PolishRequest{"t1", std::nullopt, false};
    auto gated = remote_request();
    // The gate names voice process 9, which is not active in the case that uses this request. The
    // start therefore counts as cancelled, although the engine is ready.
    gated.delivery_gate.voice_process_generation = 9;
    const Case cases[] = {
        {"engine never initialised", [](Harness&) {}, remote_request(),
         "ASR engine status is unknown. Engine is loading."},
        {"shortcut process active, page start",
         [](Harness& h) {
             h.init_engine();
             // Shortcut process 3 is active while the page's request names no voice process, so
             // the page may not start over it.
             h.process->set_active(3);
         },
         remote_request(), "Voice input operation cancelled"},
        {"gate of a process that ended", [](Harness& h) { h.init_engine(); }, gated, "Voice input operation cancelled"},
        {"polish not yet available", [](Harness& h) { h.init_engine(); }, polish, "polish is not available"},
        {"recognition settings refused",
         [](Harness& h) {
             h.init_engine();
             h.cloud->answer = std::unexpected(std::string("Sign in to use cloud voice"));
         },
         remote_request(), "Failed to build ASR config: Sign in to use cloud voice"},
    };
    for (const auto& c : cases) {
        // The harness is made anew for each case because the arrangements change lasting state,
        // such as the active process or the answer of the recognition settings.
        Harness h;
        c.arrange(h);
        EXPECT_EQ(error_text(h.run(start_voice_session(h.app, c.request))), c.error) << c.name;
        EXPECT_TRUE(h.pipelines->built.empty()) << c.name;
        EXPECT_FALSE(h.active_copy()) << c.name;
    }
}

// A second start joins the running session only if both its client and its window equal those of
// the first, page-1 in main; it then gets the first session's id back. A start without a client
// does not count as the owner, even from the same window.
TEST(StartVoiceSession, OwnershipOfASecondStart) {
    struct Case {
        std::optional<std::string> client;
        std::string window;
        bool joins;
    };
    const Case cases[] = {
        {"page-1", "main", true},
        {"page-2", "main", false},
        {"page-1", "floater", false},
        {std::nullopt, "main", false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.init_engine();
        auto first = h.run(start_voice_session(h.app, remote_request()));
        ASSERT_TRUE(first) << first.error().display();
        auto second = h.run(start_voice_session(h.app, remote_request(c.client, c.window)));
        if (c.joins) {
            ASSERT_TRUE(second);
            EXPECT_EQ(*second, *first);
        } else {
            EXPECT_EQ(error_text(second), "Voice input is already active for another client");
        }
        // Joined or refused, the second start builds no pipeline of its own, so the count stays at
        // the one made for the first.
        EXPECT_EQ(h.pipelines->built.size(), 1u);
    }
}

// A starting turn's sender reaches only the session it was started for; whichever sender is not
// kept is released, so a channel whose last sender went reads as closed.
TEST(AttachTurnHandle, OnlyTheSameSessionKeepsTheSenderAndTheOtherIsReleased) {
    // True only when the channel is empty and its last sender is gone. An open channel with
    // nothing queued also makes try_recv fail, but with another code, so the code has to be
    // compared and not just the failure.
    auto closed = [](async::Receiver<PipelineCommand>& rx) {
        auto got = rx.try_recv();
        return !got && got.error().code == async::AsyncErrc::closed;
    };
    struct Case {
        const char* name;
        bool active;
        bool held_before;
        std::string id;
        bool attached;
    };
    // The length is given because the constructor would otherwise stop at the NUL and yield plain
    // "s-1", which matches. With 4 bytes the string differs from the session's id only after its
    // third character, which a comparison of C strings would miss.
    const std::string zero_inside("s-1\0", 4);
    const Case cases[] = {
        {"no active session", false, false, "s-1", false},
        {"another session", true, true, "s-2", false},
        {"a longer id", true, true, "s-10", false},
        {"a shorter id", true, true, "s-", false},
        {"other case", true, true, "S-1", false},
        {"a NUL after the id", true, true, zero_inside, false},
        {"the same session, first sender", true, false, "s-1", true},
        {"the same session, a sender before", true, true, "s-1", true},
    };
    for (const auto& c : cases) {
        // The old channel belongs to the sender the session may already hold, the new one to the
        // sender being offered. Watching both receivers shows which of the two senders survived
        // the call.
        auto [old_tx, old_rx] = async::make_channel<PipelineCommand>(4);
        auto [new_tx, new_rx] = async::make_channel<PipelineCommand>(4);
        std::optional<ActiveVoiceSession> active;
        if (c.active) {
            active.emplace();
            active->session_id = "s-1";
            // This stores a copy, so the test's own `old_tx` has to go as well before the old
            // channel can ever read as closed.
            if (c.held_before) active->host_commands = old_tx;
        }
        old_tx = async::make_channel<PipelineCommand>(1).first;  // only the session holds the old channel now
        EXPECT_EQ(attach_turn_handle_if_id_matches(active, c.id, std::move(new_tx)), c.attached) << c.name;
        // A refused sender must be destroyed within the call, which closes the new channel at
        // once. An accepted one lives on in the session, so its channel stays open.
        EXPECT_EQ(closed(new_rx), !c.attached) << c.name;
        if (c.held_before) {
            // Replacing a sender releases the earlier one and closes its channel. After a refusal
            // the session still holds the earlier sender, and that channel must remain open.
            EXPECT_EQ(closed(old_rx), c.attached) << c.name;
        }
        if (c.attached) {
            ASSERT_TRUE(active && active->host_commands) << c.name;
            // Sending through the session's handle and reading at the new receiver proves that the
            // stored sender is the one offered, not merely that some sender is there.
            ASSERT_TRUE(active->host_commands->try_send(qp::command::Shutdown{})) << c.name;
            auto got = new_rx.try_recv();
            EXPECT_TRUE(got && std::holds_alternative<qp::command::Shutdown>(*got)) << c.name;
        } else if (active) {
            EXPECT_EQ(active->host_commands.has_value(), c.held_before) << c.name;
        }
    }
}

TEST(StartVoiceSession, ASupersededSurfaceGenerationStopsTheStart) {
    Harness h;
    h.init_engine();
    auto request = remote_request();
    // The request expects surface generation 77, which the harness's fresh surface has not
    // reached. The start is stopped as superseded, an error of its own beside the "cancelled" that
    // an inactive voice process gives.
    request.expected_surface_generation = 77;
    EXPECT_EQ(error_text(h.run(start_voice_session(h.app, request))), "Voice input operation superseded");
}

// A recognition runtime that lets another Voice surface claim begin while the start is under way,
// then refuses.
class ClaimingThenRefusingCloudVoice final : public CloudVoiceRuntime {
public:
    // The surface is held by reference and not owned, so the test has to keep it alive for as long
    // as a start may ask this double for its settings.
    explicit ClaimingThenRefusingCloudVoice(shortcut::VoiceSurface& surface) : surface_(surface) {}
    std::expected<quor::voice::AsrEngineConfig, std::string> resolve_cloud_voice_runtime(
        const std::optional<std::string>&) override {
        (void)surface_.begin_generation();
        return std::unexpected(std::string("Sign in to use cloud voice"));
    }

private:
    shortcut::VoiceSurface& surface_;
};

TEST(StartVoiceSession, AReservedSurfaceGenerationIsGivenBackUnlessTheSessionIsAdmitted) {
    struct Case {
        const char* name;
        std::function<void(Harness&, shortcut::VoiceSurface&)> arrange;
        bool polish;
        std::string outcome;  // empty: started
        // The surface's generation once the start has returned. 1 means that the reserved 2 was
        // given back, 2 that the admitted session keeps it, and 3 that another claim came during
        // the start, which giving back 2 must not undo.
        std::uint64_t current_after;
    };
    // The surface is at generation 1 before each start, which reserves generation 2.
    const Case cases[] = {
        {"engine never initialised", [](Harness&, shortcut::VoiceSurface&) {}, false,
         "ASR engine status is unknown. Engine is loading.", 1},
        {"polish not available",
         [](Harness& h, shortcut::VoiceSurface&) {
             h.init_engine();
             h.app.polish_context = std::make_shared<UnavailablePolish>();
         },
         true, "polish is not available", 1},
        {"recognition settings refused",
         [](Harness& h, shortcut::VoiceSurface&) {
             h.init_engine();
             h.cloud->answer = std::unexpected(std::string("Sign in to use cloud voice"));
         },
         false, "Failed to build ASR config: Sign in to use cloud voice", 1},
        {"a later claim keeps the surface",
         [](Harness& h, shortcut::VoiceSurface& surface) {
             h.init_engine();
             h.app.cloud_voice = std::make_shared<ClaimingThenRefusingCloudVoice>(surface);
         },
         false, "Failed to build ASR config: Sign in to use cloud voice", 3},
        {"admitted", [](Harness& h, shortcut::VoiceSurface&) { h.init_engine(); }, false, "", 2},
    };
    for (const auto& c : cases) {
        Harness h;
        auto surface = std::make_shared<CountingVoiceSurface>(h.sink);
        // The harness's events are replaced before the case is arranged and the start runs, so
        // that the start reserves its generation on this surface, the one whose numbers are
        // checked below.
        h.app.events = std::make_shared<VoiceEvents>(h.sink, surface);
        ASSERT_EQ(surface->begin_generation(), 1u);
        c.arrange(h, *surface);
        auto request = remote_request();
        if (c.polish) request.polish = PolishRequest{"t1", std::nullopt, false};
        const auto started = h.run(start_voice_session(h.app, request));
        // For the admitted case this compares two empty strings and so cannot fail; its success is
        // asserted a few lines further down.
        EXPECT_EQ(c.outcome.empty() ? std::string() : error_text(started), c.outcome) << c.name;
        EXPECT_EQ(surface->current_generation(), c.current_after) << c.name;
        if (c.outcome.empty()) {
            ASSERT_TRUE(started) << c.name << ": " << started.error().display();
            EXPECT_EQ(h.active_copy()->surface_generation, 2u) << c.name;
        }
        // A number given back is never handed out again.
        EXPECT_EQ(surface->begin_generation(), std::max<std::uint64_t>(c.current_after, 2) + 1) << c.name;
    }
}

TEST(RemoteDictation, TheInterfaceLanguageGivesTheLanguageHint) {
    const std::pair<std::string, std::string> cases[] = {
        {"zh", "Chinese primary; English product names and technical terms may appear"},
        {"en", "English primary; Chinese product names and mixed-language terms may appear"},
    };
    for (const auto& [locale, hint] : cases) {
        Harness h;
        // The lambda keeps its own copy of the locale and is put in place before the start, since
        // the context that carries the hint is the first command the started pipeline receives.
        h.app.interface_locale = [locale] { return std::optional<std::string>(locale); };
        h.init_engine();
        ASSERT_TRUE(h.run(start_voice_session(h.app, remote_request())));
        auto pipeline = h.pipelines->take();
        auto seed = next_command(h, pipeline);
        ASSERT_TRUE(std::holds_alternative<qp::command::UpdateContext>(seed));
        const auto& hints = std::get<qp::command::UpdateContext>(seed).context->hints;
        // The language hint comes second, after the hint that names the surface. Where a test sets
        // no interface language, as in the next one, the surface hint is sent alone.
        ASSERT_EQ(hints.size(), 2u) << locale;
        EXPECT_EQ(hints[1], std::make_pair(std::string("language_hint"), hint)) << locale;
    }
}

// ---- one remote dictation, start to stop --------------------------------------------------------

TEST(RemoteDictation, RunsFromStartToStopWithEventsInOrder) {
    Harness h;
    h.init_engine();
    auto started = h.run(start_voice_session(h.app, remote_request()));
    ASSERT_TRUE(started) << started.error().display();
    auto pipeline = h.pipelines->take();
    EXPECT_EQ(h.pipelines->built_options.at(0), (qp::PipelineOptions{std::nullopt, std::nullopt, 700}));
    auto seed = next_command(h, pipeline);
    ASSERT_TRUE(std::holds_alternative<qp::command::UpdateContext>(seed));
    const auto& hints = std::get<qp::command::UpdateContext>(seed).context->hints;
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0], std::make_pair(std::string("surface"), std::string("source_window=main; mode=voice")));
    EXPECT_TRUE(std::holds_alternative<qp::command::StartTurn>(next_command(h, pipeline)));
    ASSERT_TRUE(h.active_copy()->host_commands);

    send_event(h, pipeline, ev::TurnStateChanged{qp::turn_state::kListening});
    send_event(h, pipeline, ev::AsrPartial{"turn-1", "hel"});
    // The five are two engine statuses, the listening state, the start and the first partial.
    // Waiting for them keeps the stop from overtaking the partial, which would upset the orders of
    // events and stages compared at the end.
    ASSERT_TRUE(Harness::eventually([&] { return h.sink->sent().size() >= 5; }));

    // The stop waits; the final wakes it without the clock moving.
    auto stop = h.launch(stop_voice_session(h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
    // The Commit is read before the final is sent, so the final answers a turn that is already
    // committed and a stop that is already under way.
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(next_command(h, pipeline)));
    send_event(h, pipeline, ev::AsrTurnFinal{"turn-1", "hello world"});
    // The 30 s are real time and only keep a broken stop from hanging the test. The manual clock
    // stands still, so no poll and no deadline can have ended the wait.
    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
    auto stopped = stop.get();
    ASSERT_TRUE(stopped) << stopped.error().display();
    EXPECT_EQ(stopped->text, "hello world");
    EXPECT_EQ(stopped->asr_text, "hello world");
    EXPECT_FALSE(h.active_copy());

    // The pipeline is shut down once the session and the stop's caller let go of its channel.
    stopped->host_commands.reset();
    EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(next_command(h, pipeline)));
    EXPECT_EQ(h.sink->methods(), (std::vector<std::string>{"voice.engine_status", "voice.engine_status",
                                                           "voice.turn_state_changed", "voice.started", "voice.partial",
                                                           "voice.partial", "voice.turn_state_changed"}));
    std::vector<std::string> stages;
    // The stages are picked out by name from the window events and kept in the order they were
    // sent, since the comparison below checks their sequence as well as their presence.
    for (auto& [name, payload] : h.sink->windows()) {
        if (name == "voice-latency-marked") stages.push_back(nlohmann::json::parse(payload)["stage"]);
    }
    EXPECT_EQ(stages,
              (std::vector<std::string>{"voice_start_requested", "asr_context_ready", "recording_started",
                                        "first_asr_partial", "commit_requested", "asr_turn_final", "voice_done"}));
}

TEST(RemoteDictation, APipelineErrorEndsTheSessionAndReleasesItsHold) {
    Harness h;
    h.init_engine();
    // Process 5 has to be active before the start, because a gate that names an inactive process
    // is refused as cancelled. The same number must later appear among the released shortcut
    // holds.
    h.process->set_active(5);
    auto request = remote_request();
    request.delivery_gate.voice_process_generation = 5;
    ASSERT_TRUE(h.run(start_voice_session(h.app, request)));
    auto pipeline = h.pipelines->take();
    (void)next_command(h, pipeline);
    (void)next_command(h, pipeline);
    send_event(h, pipeline, ev::Error{"websocket closed", std::nullopt});
    // Nobody calls stop here: the pipeline's error event alone must take the session down, after
    // which the pipeline still gets its Shutdown.
    ASSERT_TRUE(Harness::eventually([&] { return !h.active_copy(); }));
    EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(next_command(h, pipeline)));
    // The session's removal and the sending of the error event are separate steps, so seeing the
    // first does not yet promise the second; it gets a wait of its own. The empty check protects
    // back().
    ASSERT_TRUE(Harness::eventually([&] {
        auto m = h.sink->methods();
        return !m.empty() && m.back() == "voice.error";
    }));
    EXPECT_EQ(params(h.sink->sent().back().event)["message"], "websocket closed");
    // Ending on an error has to undo what the voice process held: its temporary shortcuts are
    // released once, for generation 5, and the delivery lease is taken over once.
    EXPECT_EQ(h.shortcut_layer->released, std::vector<std::uint64_t>{5});
    EXPECT_EQ(h.delivery->takes(), 1);
}

TEST(RemoteDictation, AnAsrDiagnosticAloneFailsTheTurnAndAPrefixOfWordsSurvives) {
    Harness h;
    h.init_engine();
    ASSERT_TRUE(h.run(start_voice_session(h.app, remote_request())));
    auto pipeline = h.pipelines->take();
    (void)next_command(h, pipeline);
    (void)next_command(h, pipeline);
    // This final holds a diagnostic and no spoken words. It therefore ends the session as an
    // error, with the diagnostic as the message, instead of being kept as text for a later stop.
    send_event(h, pipeline, ev::AsrTurnFinal{"turn-1", "ASR error: engine refused"});
    ASSERT_TRUE(Harness::eventually([&] { return !h.active_copy(); }));
    ASSERT_TRUE(Harness::eventually([&] {
        auto m = h.sink->methods();
        return !m.empty() && m.back() == "voice.error";
    }));
    EXPECT_EQ(params(h.sink->sent().back().event)["message"], "ASR error: engine refused");
}

// A guess the service took back (an empty partial) leaves what the user reads, and the session
// keeps no words of it for a turn that then ends without a final.
TEST(RemoteDictation, AGuessTheServiceTookBackIsNeitherShownNorKept) {
    Harness h;
    h.init_engine();
    ASSERT_TRUE(h.run(start_voice_session(h.app, remote_request())));
    auto pipeline = h.pipelines->take();
    (void)next_command(h, pipeline);
    (void)next_command(h, pipeline);
    send_event(h, pipeline, ev::AsrPartial{"turn-1", "um"});
    // Waits until the guess is really stored. Otherwise the final check for an absent partial
    // could pass simply because "um" had not yet been handled.
    ASSERT_TRUE(Harness::eventually([&] {
        auto copy = h.active_copy();
        return copy && copy->partial_text == "um";
    }));
    // The empty partial is still sent on, with empty text, so that the page can clear what it
    // shows. In the session the slot goes back to nullopt rather than to an empty string.
    send_event(h, pipeline, ev::AsrPartial{"turn-1", ""});
    ASSERT_TRUE(Harness::eventually([&] {
        auto m = h.sink->methods();
        return std::count(m.begin(), m.end(), "voice.partial") == 2;
    }));
    EXPECT_EQ(params(h.sink->sent().back().event)["text"], "");
    ASSERT_TRUE(h.active_copy());
    EXPECT_FALSE(h.active_copy()->partial_text);
}

TEST(RemoteDictation, AFinalWithoutPartialsIsKeptWhenTheTurnEnds) {
    Harness h;
    h.init_engine();
    ASSERT_TRUE(h.run(start_voice_session(h.app, remote_request())));
    auto pipeline = h.pipelines->take();
    (void)next_command(h, pipeline);
    (void)next_command(h, pipeline);
    send_event(h, pipeline, ev::AsrTurnFinal{"turn-1", "hello"});
    // The turn ends by itself before any stop is asked for. The session must stay, with the final
    // in its slot, so that the stop below can still return "hello" without a further event from
    // the pipeline.
    send_event(h, pipeline, ev::TurnEnded{"turn-1", qp::turn_outcome::kFinal});
    ASSERT_TRUE(Harness::eventually([&] { return h.sink->methods().size() >= 5; }));
    EXPECT_EQ(h.active_copy()->asr_final_text, "hello");
    auto stopped = h.run(stop_voice_session(h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->text, "hello");
}

// ---- stop ------------------------------------------------------------------------------------

ActiveVoiceSession session_of(std::optional<std::string> client, std::string window,
                              std::optional<std::uint64_t> generation) {
    // Builds a session as if it had been started, with the fixed id s-1. It has no command sender,
    // so a stop has no pipeline to wait for and answers from the text slots; tests that need the
    // wait add `host_commands` themselves.
    ActiveVoiceSession s;
    s.session_id = "s-1";
    s.client_id = std::move(client);
    s.source_window = std::move(window);
    s.surface_generation = generation;
    return s;
}

TEST(StopVoiceSession, FindingTheSession) {
    // A stop that names a client finds the session by client alone: page-1 succeeds even from
    // window "other". Without a client the window has to match. An expected generation must then
    // equal the session's, and a session that has none fails this just as one with another number
    // does.
    struct Case {
        const char* name;
        bool engine;
        std::optional<ActiveVoiceSession> session;
        StopVoiceSessionRequest request;
        std::string error;  // empty: found
    };
    const Case cases[] = {
        {"no engine", false, std::nullopt, {"main", std::nullopt, std::nullopt, {}}, "Voice engine not initialized"},
        {"idle", true, std::nullopt, {"main", std::nullopt, std::nullopt, {}}, "Not recording"},
        {"idle, generation expected",
         true,
         std::nullopt,
         {"main", std::nullopt, 7, {}},
         "Voice input operation cancelled"},
        {"client wanted, none",
         true,
         session_of(std::nullopt, "main", 1),
         {"main", "page-1", std::nullopt, {}},
         "No active voice session for client"},
        {"other window",
         true,
         session_of(std::nullopt, "main", 1),
         {"floater", std::nullopt, std::nullopt, {}},
         "No active voice session for source_window: floater"},
        {"other generation",
         true,
         session_of(std::nullopt, "main", 8),
         {"main", std::nullopt, 7, {}},
         "Voice input operation superseded"},
        {"no generation",
         true,
         session_of(std::nullopt, "main", std::nullopt),
         {"main", std::nullopt, 7, {}},
         "Voice input operation superseded"},
        {"client selects alone", true, session_of("page-1", "main", 1), {"other", "page-1", std::nullopt, {}}, ""},
        {"window", true, session_of(std::nullopt, "main", 1), {"main", std::nullopt, 1, {}}, ""},
    };
    for (const auto& c : cases) {
        Harness h;
        if (c.engine) h.init_engine();
        if (c.session) h.install_session(*c.session);
        auto result = h.run(stop_voice_session(h.app, c.request));
        if (c.error.empty()) {
            // error() is streamed only when the expectation fails, which is when the result does
            // hold an error.
            EXPECT_TRUE(result) << c.name << ": " << result.error().display();
            EXPECT_FALSE(h.active_copy()) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().display(), c.error) << c.name;
            // A refused stop must not touch the session: one that was there is still there, and
            // the idle cases have none before or after.
            EXPECT_EQ(h.active_copy().has_value(), c.session.has_value()) << c.name;
        }
    }
}

TEST(StopVoiceSession, ResolvesTheTextFromTheSessionsSlots) {
    struct Case {
        // The slots in order of precedence. An absent final falls through to the segment final and
        // then to the partial. A final that is only a diagnostic falls through too, and becomes
        // the error if no other text is found. An empty final is an answer and ends the search, so
        // "" with the partial "um" gives "".
        std::optional<std::string> asr_final, segment, partial;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"hello ASR error: x", std::nullopt, std::nullopt, "hello", ""},
        {"ASR error: x", "hi", std::nullopt, "hi", ""},
        {"ASR error: x", std::nullopt, std::nullopt, "", "ASR error: x"},
        {std::nullopt, "seg", "part", "seg", ""},
        {"", std::nullopt, std::nullopt, "", ""},
        // The service took its guess back: its empty final is the answer, the old partial is not.
        {"", std::nullopt, "um", "", ""},
        {std::nullopt, std::nullopt, "part", "part", ""},
    };
    for (const auto& c : cases) {
        Harness h;
        h.init_engine();
        auto s = session_of(std::nullopt, "main", 1);
        s.asr_final_text = c.asr_final;
        s.segment_final_text = c.segment;
        s.partial_text = c.partial;
        h.install_session(s);
        auto result = h.run(stop_voice_session(h.app, {"main", std::nullopt, std::nullopt, {}}));
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().display();
            EXPECT_EQ(result->text, c.text);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().display(), c.error);
            // A stop that fails still has to let go of the delivery gate, exactly once, as a
            // successful one would; otherwise the gate would outlive the session that held it.
            EXPECT_EQ(h.delivery->released_gates().size(), 1u);
        }
    }
}

// Moves the manual clock on in poll-sized steps until the stop returns (or a generous real-time
// limit passes): however late the stop registers its wakes, time keeps moving past them.
template <class T>
bool advance_until_ready(Harness& h, std::future<T>& stop) {
    // Real time bounds the loop while manual time drives the stop: each pass gives the stop 5 ms
    // to finish before the clock takes another step.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        if (stop.wait_for(5ms) == std::future_status::ready) return true;
        h.clock->advance(kStopFallbackPoll);
    }
    // False means the future is still pending. Callers assert on it before get(), which would
    // otherwise block with nothing left to move the clock.
    return false;
}

// Both ends of a session's command channel. A test gives the session a copy of the sender and
// reads at the receiver what the session sends. As `sender` itself stays here, dropping the
// session does not close the channel, so a Shutdown seen at the receiver was really sent.
struct HostEnd {
    async::Sender<PipelineCommand> sender;
    async::Receiver<PipelineCommand> receiver;
};
HostEnd host_channel(std::size_t capacity = 64) {
    auto [tx, rx] = async::make_channel<PipelineCommand>(capacity);
    return {std::move(tx), std::move(rx)};
}

TEST(StopVoiceSession, GivesUpAtItsDeadlineAndReleasesEverything) {
    Harness h;
    h.init_engine();
    auto host = host_channel();
    auto s = session_of(std::nullopt, "main", 1);
    s.host_commands = host.sender;
    h.install_session(s);
    // Launched instead of run, because the stop waits on the manual clock and this thread has to
    // stay free to move it.
    auto stop = h.launch(stop_voice_session(h.app, {"main", std::nullopt, std::nullopt, {}}));
    // Taking the Commit off first shows that the stop got its request through and that what
    // follows is the wait for an answer, which never comes here.
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(*h.run(host.receiver.recv())));
    ASSERT_TRUE(advance_until_ready(h, stop));
    auto result = stop.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Voice turn did not finish within 15 s");
    EXPECT_FALSE(h.active_copy());
    EXPECT_EQ(h.delivery->released_gates().size(), 1u);
    // Shutdown follows the Commit directly, so a pipeline that never answered is still told to end
    // after the stop has given up on it.
    EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(*h.run(host.receiver.recv())));
}

TEST(StopVoiceSession, AFullHostChannelCannotHoldTheStopPastItsDeadline) {
    Harness h;
    h.init_engine();
    auto host = host_channel(1);
    // The one place in the channel is taken and nobody reads it, so the stop cannot even queue its
    // Commit. The deadline has to cover the sending as well as the wait for the final; a send
    // without a limit would hold the stop for good.
    ASSERT_TRUE(host.sender.try_send(qp::command::StartTurn{}));
    auto s = session_of(std::nullopt, "main", 1);
    s.host_commands = host.sender;
    h.install_session(s);
    auto stop = h.launch(stop_voice_session(h.app, {"main", std::nullopt, std::nullopt, {}}));
    ASSERT_TRUE(advance_until_ready(h, stop));
    auto result = stop.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Voice turn did not finish within 15 s");
    EXPECT_FALSE(h.active_copy());
    EXPECT_EQ(h.delivery->released_gates().size(), 1u);
}

TEST(StopVoiceSession, AHostThatIsGoneEndsTheSessionAtOnce) {
    Harness h;
    h.init_engine();
    auto s = session_of(std::nullopt, "main", 1);
    {
        // The receiver is destroyed at the end of this scope while the session keeps its copy of
        // the sender. Sending the Commit then fails as closed, and the stop returns without the
        // clock being moved, which is why a plain run is enough below.
        auto host = host_channel();
        s.host_commands = host.sender;
    }
    h.install_session(s);
    auto result = h.run(stop_voice_session(h.app, {"main", std::nullopt, std::nullopt, {}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Failed to stop voice turn: channel closed");
    EXPECT_FALSE(h.active_copy());
    EXPECT_EQ(h.delivery->released_gates().size(), 1u);
}

TEST(StopVoiceSession, TheFallbackPollSeesAHostThatEndsAfterTheCommit) {
    Harness h;
    h.init_engine();
    auto host = host_channel();
    auto s = session_of(std::nullopt, "main", 1);
    s.host_commands = host.sender;
    s.partial_text = "almost";
    h.install_session(s);
    auto stop = h.launch(stop_voice_session(h.app, {"main", std::nullopt, std::nullopt, {}}));
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(*h.run(host.receiver.recv())));
    // The Commit was already accepted, so no failed send can report the loss, and no event arrives
    // to wake the stop. It notices the closed channel at its next poll, for which the clock has to
    // move.
    host.receiver.close();
    ASSERT_TRUE(advance_until_ready(h, stop));
    auto result = stop.get();
    ASSERT_TRUE(result) << result.error().display();
    // With the pipeline gone and no final, the stored partial is the best text left, and the stop
    // returns it as a success rather than reporting the closed channel.
    EXPECT_EQ(result->text, "almost");
}

TEST(StopVoiceSession, DeadlineCoversTheServiceBudgetAndThePolishRun) {
    // The deadline is the service's budget plus 5 s, but not less than a floor for the kind of
    // session. A 12 s dictation budget gives 17 s and a 130 s polish budget gives 135 s. The
    // ordinary budget stays under both floors, 15 s for dictation and 125 s for polish.
    struct Case {
        StopSessionKind kind;
        std::chrono::milliseconds budget;
        std::chrono::seconds deadline;
    };
    const Case cases[] = {
        {StopSessionKind::dictation, quor::voice::kPostCommitDeadline, 15s},
        {StopSessionKind::dictation, 12s, 17s},
        {StopSessionKind::dictation, quor::voice::kUploadPostCommitBudget, 125s},
        {StopSessionKind::polish, quor::voice::kPostCommitDeadline, 125s},
        {StopSessionKind::polish, 130s, 135s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stop_wait_deadline(c.kind, c.budget), c.deadline)
            << static_cast<int>(c.kind) << " " << c.budget.count();
    }
}

// A started remote session whose engine reports the budget of a service that uploads the whole
// recording after the audio ends, stopped and waiting for its turn.
struct UploadServiceStop {
    // Declared first, so it is built before the pipeline and the future that come from it and is
    // destroyed after them.
    Harness h;
    std::optional<ScriptedPipeline> pipeline;
    std::future<std::expected<StoppedVoiceSession, VoiceInputOperationError>> stop;

    UploadServiceStop() {
        // Set before the engine and the session exist, because the started session carries the
        // budget it was given then; the check further down confirms that it arrived there.
        h.pipelines->post_commit_budget = quor::voice::kUploadPostCommitBudget;
        h.init_engine();
        auto started = h.run(start_voice_session(h.app, remote_request()));
        EXPECT_TRUE(started);
        pipeline.emplace(h.pipelines->take());
        (void)next_command(h, *pipeline);  // the context
        (void)next_command(h, *pipeline);  // the start of the turn
        auto session = h.active_copy();
        EXPECT_TRUE(session && session->post_commit_budget == quor::voice::kUploadPostCommitBudget);
        // The stop runs in the background for the rest of the test. Once its Commit has been read,
        // the object is ready: a turn that is committed, unanswered and waiting.
        stop = h.launch(stop_voice_session(h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
        EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(next_command(h, *pipeline)));
    }
    // Moves the clock on and waits until the stop has looked at the new time: it either ended
    // or registered its next poll beside its deadline.
    bool still_waiting_after(std::chrono::seconds by) {
        h.clock->advance(by);
        // Two pending wakes are the deadline and the next poll. Without this wait a test could
        // move the clock again, or read the stop as still waiting, before the stop had even looked
        // at the new time.
        EXPECT_TRUE(Harness::eventually(
            [&] { return stop.wait_for(0s) == std::future_status::ready || h.clock->pending_wakes() == 2; }));
        return stop.wait_for(0s) != std::future_status::ready;
    }
};

TEST(StopVoiceSession, AnUploadServiceTurnIsNotCutAtTheFloorAndEndsWithItsFinal) {
    UploadServiceStop s;
    // 30 s is already twice the 15 s floor of an ordinary dictation. Another 90 s make 120 s,
    // still 5 s short of the 125 s deadline, so the final that comes then must be accepted as the
    // turn's text.
    ASSERT_TRUE(s.still_waiting_after(30s));
    ASSERT_TRUE(s.still_waiting_after(90s));
    send_event(s.h, *s.pipeline, ev::AsrTurnFinal{"turn-1", "a long recording"});
    ASSERT_EQ(s.stop.wait_for(30s), std::future_status::ready);
    auto stopped = s.stop.get();
    ASSERT_TRUE(stopped) << stopped.error().display();
    EXPECT_EQ(stopped->text, "a long recording");
}

TEST(StopVoiceSession, AnUploadServiceTurnWithoutAnAnswerEndsAtItsBudgetAndMargin) {
    UploadServiceStop s;
    // At 124 s the stop must still wait, and the one second that follows brings it to its 125 s
    // limit. Together the two steps show that it ends neither early nor late. The clock is then
    // moved directly, since the stop is no longer expected to register another poll.
    ASSERT_TRUE(s.still_waiting_after(124s));
    s.h.clock->advance(1s);
    ASSERT_EQ(s.stop.wait_for(30s), std::future_status::ready);
    auto stopped = s.stop.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "Voice turn did not finish within 125 s");
    EXPECT_FALSE(s.h.active_copy());
    EXPECT_EQ(s.h.delivery->released_gates().size(), 1u);
}

// ---- cancel ----------------------------------------------------------------------------------

TEST(CancelVoiceSession, FindingTheSession) {
    // The search works as for a stop, but two answers differ. With a generation and no session a
    // cancel says "Not recording" where a stop says cancelled, and a wrong generation has a
    // message of its own instead of "superseded". The error is compared directly as text, not
    // through display().
    struct Case {
        const char* name;
        bool engine;
        std::optional<ActiveVoiceSession> session;
        std::optional<std::string> client;
        std::string window;
        std::optional<std::uint64_t> generation;
        std::string error;
    };
    const Case cases[] = {
        {"no engine", false, std::nullopt, std::nullopt, "main", std::nullopt, "Voice engine not initialized"},
        {"idle with generation", true, std::nullopt, std::nullopt, "main", 3, "Not recording"},
        {"client", true, session_of("a", "main", 1), "b", "main", std::nullopt, "No active voice session for client"},
        {"window", true, session_of(std::nullopt, "main", 1), std::nullopt, "pallo", std::nullopt,
         "No active voice session for source_window: pallo"},
        {"generation", true, session_of(std::nullopt, "main", 1), std::nullopt, "main", 2,
         "Voice surface generation does not match the active session"},
    };
    for (const auto& c : cases) {
        Harness h;
        if (c.engine) h.init_engine();
        if (c.session) h.install_session(*c.session);
        auto result = h.run(cancel_voice_session(h.app, c.window, c.client, c.generation));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        // A cancel that finds no match leaves another owner's session running.
        EXPECT_EQ(h.active_copy().has_value(), c.session.has_value()) << c.name;
    }
}

TEST(CancelVoiceSession, RemovesTheSessionAndTellsTheHostToCancelThenShutDown) {
    Harness h;
    h.init_engine();
    auto host = host_channel();
    auto s = session_of(std::nullopt, "main", 4);
    // The session has no final, so the segment final is the text that the cancel hands back to its
    // caller.
    s.segment_final_text = "hello";
    s.host_commands = host.sender;
    h.install_session(s);
    auto result = h.run(cancel_voice_session(h.app, "main", std::nullopt, std::nullopt));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "hello");
    EXPECT_EQ(result->surface_generation, 4u);
    EXPECT_FALSE(h.active_copy());
    // The order is part of the contract checked here: the pipeline first hears that the turn is
    // cancelled and only then that it should end. Both are sent as commands, since the test's own
    // sender keeps the channel from closing.
    auto first = h.run(host.receiver.recv());
    ASSERT_TRUE(std::holds_alternative<qp::command::Cancel>(*first));
    EXPECT_EQ(std::get<qp::command::Cancel>(*first).reason, 0);
    EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(*h.run(host.receiver.recv())));
    EXPECT_EQ(h.delivery->released_gates().size(), 1u);
}

TEST(CancelVoiceSession, WithoutSurfaceOwnershipTheGateAndHostAreStillReleased) {
    Harness h;
    h.init_engine();
    auto host = host_channel();
    // A session without a surface generation makes the cancel report an error, yet the pipeline
    // still gets Cancel and Shutdown and the gate is released. An error from this call therefore
    // does not mean that nothing was done.
    auto s = session_of(std::nullopt, "main", std::nullopt);
    s.host_commands = host.sender;
    h.install_session(s);
    auto result = h.run(cancel_voice_session(h.app, "main", std::nullopt, std::nullopt));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Voice input session is missing surface ownership");
    EXPECT_TRUE(std::holds_alternative<qp::command::Cancel>(*h.run(host.receiver.recv())));
    EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(*h.run(host.receiver.recv())));
    EXPECT_EQ(h.delivery->released_gates().size(), 1u);
}

// ---- the audio host loop ------------------------------------------------------------------------

class ScriptedHost final : public AudioHost {
public:
    // An audio host made of two channels. What the loop sends to the host comes out at `commands`,
    // and what a test puts into `events_tx` is what the loop receives as host events.
    ScriptedHost() {
        auto [cmd_tx, cmd_rx] = async::make_channel<PipelineCommand>(64);
        auto [evt_tx, evt_rx] = async::make_channel<LocalAudioHostEvent>(64);
        commands_tx.emplace(std::move(cmd_tx));
        commands.emplace(std::move(cmd_rx));
        events_tx.emplace(std::move(evt_tx));
        events.emplace(std::move(evt_rx));
    }
    asio::awaitable<qp::PipelineResult<void>> send_command(PipelineCommand command) override {
        auto sent = co_await commands_tx->send(std::move(command));
        // A failed send is passed on as the pipeline's own closed-channel error, the form in which
        // a caller of an audio host expects it.
        if (!sent) co_return std::unexpected(qp::PipelineError::command_channel_closed());
        co_return qp::PipelineResult<void>{};
    }
    // The pointer leads into this object, so it is valid only while the host lives and `events` is
    // neither reset nor moved out.
    async::Receiver<LocalAudioHostEvent>* event_receiver() override { return &*events; }
    // The ends are optionals so that a test can take one out and clear the member before the host
    // is moved into the loop, after which the test can no longer reach it.
    std::optional<async::Sender<PipelineCommand>> commands_tx;
    std::optional<async::Receiver<PipelineCommand>> commands;
    std::optional<async::Sender<LocalAudioHostEvent>> events_tx;
    std::optional<async::Receiver<LocalAudioHostEvent>> events;
};

TEST(AudioHostLoop, AMicrophoneThatEndsFailsTheTurnAndFreesTheManager) {
    Harness h;
    h.init_engine();
    auto [tx, rx] = async::make_channel<PipelineCommand>(kSessionCommandCapacity);
    // The generation comes from the harness's own surface and is passed on in the event context
    // too, so the session is the surface's current owner when the error arrives.
    auto s = session_of("page-1", "main", h.surface->begin_generation());
    s.host_commands = tx;
    h.install_session(s);
    auto host = std::make_unique<ScriptedHost>();
    // The test keeps a copy and drops the host's own sender, which leaves the test as the only
    // source of host events once the loop owns the host.
    auto events_tx = *host->events_tx;
    host->events_tx.reset();
    spawn_audio_host_loop(h.app, std::move(host), std::move(rx),
                          PipelineEventContext{"s-1", "main", "voice", *s.surface_generation, "page-1", false, false},
                          std::nullopt);
    ASSERT_TRUE(h.run(events_tx.send(qp::host_event::InputLevel{0.5f})));
    ASSERT_TRUE(h.run(events_tx.send(qp::host_event::Error{"input stream ended"})));
    // The host's error alone must end the session. Nobody stops it, and without this the manager
    // would stay busy with a turn whose microphone is gone.
    ASSERT_TRUE(Harness::eventually([&] { return !h.active_copy(); }));
    ASSERT_TRUE(Harness::eventually([&] { return h.sink->methods().size() >= 4; }));
    const auto methods = h.sink->methods();
    // The two events before these were sent while the session was being set up. The level has to
    // come before the error, as the host sent them in that order.
    EXPECT_EQ(methods[2], "voice.level");
    EXPECT_EQ(methods[3], "voice.error");
    EXPECT_EQ(params(h.sink->sent()[3].event)["message"], "input stream ended");
}

TEST(AudioHostLoop, DroppingTheSessionShutsTheHostDownOnce) {
    Harness h;
    auto [tx, rx] = async::make_channel<PipelineCommand>(kSessionCommandCapacity);
    auto host = std::make_unique<ScriptedHost>();
    // The receiver is moved out because the loop is about to own the host. It outlives the host
    // here, so the test can see both the Shutdown and the closing of the channel that follows.
    auto host_commands = std::move(*host->commands);
    host->commands.reset();
    spawn_audio_host_loop(h.app, std::move(host), std::move(rx), PipelineEventContext{"s-1", "main", "voice", 1},
                          std::nullopt);
    { auto dropped = std::move(tx); }
    // Letting go of the session's sender is the only signal the loop gets. It must answer with one
    // Shutdown; the second read then finds the channel closed rather than a repeated command.
    auto first = h.run(host_commands.recv());
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(*first));
    EXPECT_FALSE(h.run(host_commands.recv()));  // the host is dropped with the loop
}

// ---- audio host selection -----------------------------------------------------------------------

TEST(SelectAudioHost, RefusalsAndTheKeyboardWithoutAMicrophone) {
    // The cancel flag is looked at before any device, so the first case never gets to a
    // microphone. A chosen keyboard that cannot be opened is an error, with no silent change to
    // another microphone. In the last case discovery completes without committing a route, and the
    // selection refuses rather than guesses one.
    struct Case {
        const char* name;
        std::shared_ptr<AudioInputPreference> preference;
        bool cancelled;
        std::string error;
    };
    const Case cases[] = {
        {"cancelled first", std::make_shared<FixedAudioInputPreference>(app_settings::AutomaticAudioInput{}), true,
         "voice startup cancelled before audio host selection"},
        {"keyboard not ready",
         std::make_shared<FixedAudioInputPreference>(app_settings::KeyboardAudioInput{"kb", "Keys", "p", "s"}), false,
         "open selected keyboard microphone: keyboard microphone is not ready"},
        {"routing never committed",
         std::make_shared<FixedAudioInputPreference>(app_settings::AutomaticAudioInput{}, false), false,
         "initialize keyboard audio routing before voice start: keyboard audio discovery completed "
         "without "
         "committing an effective input route"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.app.audio_input = c.preference;
        auto flag = std::make_shared<std::atomic<bool>>(c.cancelled);
        // Selecting a host takes the pipeline over by move, so each case builds one of its own.
        auto pipeline = h.pipelines->build_dictation_pipeline({}, quor::voice::VolcengineAsrConfig{}).pipeline;
        auto result = h.run(select_audio_host(h.app, {}, std::move(pipeline), "s-1", flag));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

class NoBluetoothKeyboard final : public KeyboardMicrophone {
public:
    asio::awaitable<std::expected<std::size_t, KeyboardDiscoveryFailure>> discover_orvane_devices() override {
        // Discovery fails because the BlueZ service is absent from D-Bus, unlike a discovery that
        // runs and finds nothing. The failure kind lets the selection tell the two from each
        // other.
        co_return std::unexpected(KeyboardDiscoveryFailure{KeyboardDiscoveryFailure::Kind::no_bluetooth,
                                                           "org.bluez was not provided by any .service files"});
    }
    asio::awaitable<std::expected<std::unique_ptr<KeyboardMicrophoneInput>, std::string>> open_keyboard_microphone(
        KeyboardMicrophoneIdentity, std::shared_ptr<std::atomic<bool>>) override {
        co_return std::unexpected(std::string("keyboard microphone is not ready"));
    }
};

// A discovery that finds no keyboard microphone commits the routing, so the selection goes on to
// the local host (which has no capture device here).
void expect_selection_past_the_routing(
    const std::function<std::shared_ptr<KeyboardMicrophone>(std::shared_ptr<AudioInputPreference>)>& keyboard) {
    Harness h;
    // The routing starts uncommitted, and the keyboard double is made with this same object, so a
    // discovery that reports to it is seen here. The check after the selection needs the flag to
    // have turned true.
    auto preference = std::make_shared<FixedAudioInputPreference>(app_settings::AutomaticAudioInput{}, false);
    h.app.audio_input = preference;
    h.app.keyboard_microphone = keyboard(preference);
    // The local audio system is made to fail, so the test needs no device. Its failure also marks
    // how far the selection came, because this function is asked for only on the way to a local
    // microphone.
    h.app.audio_deps.audio_host = []() -> Result<std::shared_ptr<platform::audio::AudioHost>> {
        return fail("no audio devices here");
    };
    auto pipeline = h.pipelines->build_dictation_pipeline({}, quor::voice::VolcengineAsrConfig{}).pipeline;
    auto result =
        h.run(select_audio_host(h.app, {}, std::move(pipeline), "s-1", std::make_shared<std::atomic<bool>>(false)));
    EXPECT_TRUE(preference->preferred_audio_input_routing_read());
    // A success would be accepted as well. What matters is that a failure, if there is one,
    // carries the local host's prefix and not that of the keyboard routing.
    if (!result) {
        EXPECT_TRUE(result.error().starts_with("start local audio pipeline host: ")) << result.error();
    }
}

// Without voice keyboard support the first turn's discovery finds none and says so to the
// routing, and the turn goes on to the local microphone.
TEST(SelectAudioHost, WithoutAVoiceKeyboardTheDiscoveryCommitsTheRoutingAndTheTurnGoesOn) {
    expect_selection_past_the_routing([](std::shared_ptr<AudioInputPreference> routing) {
        return std::make_shared<NoKeyboardMicrophone>(std::move(routing));
    });
}

TEST(SelectAudioHost, AMachineWithoutBluetoothHasNoKeyboardRatherThanAFailedDictation) {
    // This keyboard ignores the preference it is offered, so nothing in the double commits the
    // routing. It must be the selection itself that does so when discovery fails for want of
    // Bluetooth.
    expect_selection_past_the_routing(
        [](std::shared_ptr<AudioInputPreference>) { return std::make_shared<NoBluetoothKeyboard>(); });
}

}  // namespace

namespace {

// The driver names the device it opened; a stored System microphone is that device, not the
// system's default one.
TEST(SelectAudioHost, AStoredSystemMicrophoneIsTheOneRecordedFrom) {
    struct Case {
        app_settings::PreferredAudioInput preference;
        std::string opened;
    };
    const Case cases[] = {
        {app_settings::SystemAudioInput{"USB Mic", "USB Mic"}, "initialized: USB Mic"},
        {app_settings::AutomaticAudioInput{}, "initialized: Built-in"},
    };
    for (const auto& c : cases) {
        // Declared before the harness and so destroyed after it, which keeps the sink in place
        // while the harness shuts its work down. The level is info so that the line naming the
        // opened device is let through.
        LogCapture capture(log::Level::info);
        Harness h;
        h.app.audio_input = std::make_shared<FixedAudioInputPreference>(c.preference);
        h.app.audio_deps.audio_host = []() -> Result<std::shared_ptr<platform::audio::AudioHost>> {
            using platform::fakes::FakeAudioHost;
            const platform::audio::StreamConfig mono{16000, 1, platform::audio::SampleFormat::f32};
            // Index 0 makes "Built-in" the default device. Opening "USB Mic" can then only follow
            // from the stored preference, while the automatic choice has to end at the default.
            return std::make_shared<FakeAudioHost>(
                std::vector<FakeAudioHost::Device>{{"Built-in", mono, true}, {"USB Mic", mono, true}}, 0);
        };
        auto pipeline = h.pipelines->build_dictation_pipeline({}, quor::voice::VolcengineAsrConfig{}).pipeline;
        auto result =
            h.run(select_audio_host(h.app, {}, std::move(pipeline), "s-1", std::make_shared<std::atomic<bool>>(false)));
        ASSERT_TRUE(result) << result.error();
        // The log line is where this test sees which device was opened. It may be written after
        // the selection has returned, so the captured lines are searched until it appears.
        EXPECT_TRUE(Harness::eventually([&] {
            for (const auto& [level, line] : LogCapture::lines()) {
                if (line.find(c.opened) != std::string::npos) return true;
            }
            return false;
        })) << c.opened;
        // The lines live in static storage and outlast the capture, so they are removed before the
        // next case searches for its own device.
        LogCapture::clear();
    }
}

}  // namespace

namespace {

// ---- the voice keyboard's audio through the external host ---------------------------------------

// A keyboard microphone's PCM source: a few 10 ms frames, then nothing until it is let go.
class FramesThenSilence final : public qp::ExternalAudioSource {
public:
    // `released` is shared with the test, which watches it to learn when this source is destroyed;
    // the source itself is out of the test's reach once it has been handed over.
    FramesThenSilence(std::size_t frames, std::shared_ptr<std::atomic<bool>> released)
        : frames_(frames), released_(std::move(released)) {}
    ~FramesThenSilence() override { released_->store(true); }
    qp::PipelineResult<std::optional<qp::AudioFrame>> next_frame() override {
        // An empty optional is neither an error nor an end: it says that no audio is ready now,
        // and the host may ask again.
        if (frames_ == 0) return std::optional<qp::AudioFrame>{};
        --frames_;
        // 160 samples at 16,000 per second last 10 ms. The source name given here is checked again
        // on the audio that reaches the pipeline.
        return std::optional<qp::AudioFrame>(
            qp::AudioFrame{std::nullopt, "keyboard", std::vector<float>(160, 0.25f), 16000, 1});
    }

private:
    std::size_t frames_;
    std::shared_ptr<std::atomic<bool>> released_;
};

// The opened input: its frame source until the host takes it; its drop is the flow's end.
class HeldKeyboardInput final : public KeyboardMicrophoneInput {
public:
    HeldKeyboardInput(std::unique_ptr<qp::ExternalAudioSource> source, std::shared_ptr<std::atomic<bool>> given_back)
        : source_(std::move(source)), given_back_(std::move(given_back)) {}
    ~HeldKeyboardInput() override { given_back_->store(true); }
    // Hands the source out once: the move leaves the member null, so a second call would return
    // null. From then on the source and this input end separately, which is why each sets a flag
    // of its own.
    std::unique_ptr<qp::ExternalAudioSource> take_frame_source() override { return std::move(source_); }

private:
    std::unique_ptr<qp::ExternalAudioSource> source_;
    std::shared_ptr<std::atomic<bool>> given_back_;
};

class OneKeyboardMicrophone final : public KeyboardMicrophone {
public:
    asio::awaitable<std::expected<std::size_t, KeyboardDiscoveryFailure>> discover_orvane_devices() override {
        co_return 1;
    }
    asio::awaitable<std::expected<std::unique_ptr<KeyboardMicrophoneInput>, std::string>> open_keyboard_microphone(
        KeyboardMicrophoneIdentity identity, std::shared_ptr<std::atomic<bool>>) override {
        // Records the device id that was asked for, so the test can check that the stored keyboard
        // is the one opened, and that it is opened once.
        opened.push_back(identity.device_id);
        co_return std::make_unique<HeldKeyboardInput>(std::make_unique<FramesThenSilence>(3, released), given_back);
    }
    std::vector<std::string> opened;
    // The flags are shared with the source and the input instead of being members of them, so they
    // can still be read after both are destroyed.
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> given_back = std::make_shared<std::atomic<bool>>(false);
};

TEST(ExternalAudioHost, AKeyboardTurnFeedsItsFramesToThePipelineAndLetsTheSourceGoAtTheEnd) {
    Harness h;
    h.init_engine();
    auto keyboard = std::make_shared<OneKeyboardMicrophone>();
    h.app.keyboard_microphone = keyboard;
    h.app.audio_input = std::make_shared<FixedAudioInputPreference>(
        app_settings::KeyboardAudioInput{"kb-1", "Keys", "peripheral", "service"});
    auto request = remote_request();
    // Local audio makes the start choose a microphone from the stored preference, here the
    // keyboard; the remote audio of the other starts would not open it.
    request.audio_source = VoiceAudioSource::local;
    auto started = h.run(start_voice_session(h.app, request));
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_EQ(keyboard->opened, std::vector<std::string>{"kb-1"});
    auto pipeline = h.pipelines->take();
    EXPECT_TRUE(std::holds_alternative<qp::command::UpdateContext>(next_command(h, pipeline)));
    EXPECT_TRUE(std::holds_alternative<qp::command::StartTurn>(next_command(h, pipeline)));
    // The three frames come through the host's processing as keyboard audio, whatever their
    // grouping into commands.
    std::size_t samples = 0;
    // Three frames of 160 samples make 480. Counting samples instead of commands lets the host
    // join or split frames, and the check after the loop catches a total that overshoots.
    while (samples < 480) {
        auto command = next_command(h, pipeline);
        ASSERT_TRUE(std::holds_alternative<qp::command::Audio>(command)) << command.index();
        const auto& frame = std::get<qp::command::Audio>(command).frame;
        EXPECT_EQ(frame.source, "keyboard");
        EXPECT_EQ(frame.sample_rate, 16000u);
        samples += frame.samples.size();
    }
    EXPECT_EQ(samples, 480u);
    // The host's input levels reach the page as voice levels.
    ASSERT_TRUE(Harness::eventually([&] {
        auto methods = h.sink->methods();
        return std::find(methods.begin(), methods.end(), "voice.level") != methods.end();
    }));

    auto stop = h.launch(stop_voice_session(h.app, {"main", "page-1", std::nullopt, VoiceStopReason::ptt_release}));
    // The very next command has to be the Commit. The source has gone silent after its three
    // frames, so a further Audio command here would mean that samples were repeated or made up.
    EXPECT_TRUE(std::holds_alternative<qp::command::Commit>(next_command(h, pipeline)));
    send_event(h, pipeline, ev::AsrTurnFinal{"turn-1", "typed by voice"});
    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
    auto stopped = stop.get();
    ASSERT_TRUE(stopped) << stopped.error().display();
    EXPECT_EQ(stopped->text, "typed by voice");
    // The committed turn ends the keyboard's audio; the host ends once the stop's caller lets go.
    EXPECT_TRUE(Harness::eventually([&] { return keyboard->released->load(); }));
    // The stop's result still holds a sender of the host's command channel. Only when it is
    // dropped does the host end, which sends the Shutdown and then gives the opened input back.
    stopped->host_commands.reset();
    EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(next_command(h, pipeline)));
    // The opened input goes back with the host, once the flow is over.
    EXPECT_TRUE(Harness::eventually([&] { return keyboard->given_back->load(); }));
}

// ---- clearing a finished session before a shortcut's retry ---------------------------------------

TEST(ClearTerminalVoiceSession, OnlyAFinishedLocalSessionOfTheSameVoiceProcessIsCleared) {
    // Stands for the state of the session's pipeline: a closed channel is how a pipeline that
    // ended without leaving an error text looks to the session.
    enum class Channel { open, closed };
    struct Case {
        const char* name;
        std::function<void(ActiveVoiceSession&)> arrange;  // on a finished session of process 4
        Channel channel;
        std::optional<std::uint64_t> process;
        std::string window;
        // `other_operation` is the answer when the voice process asked for is not the session's,
        // or is not named at all. `not_terminal` covers a turn that still runs, but also a
        // finished session that belongs to a page, gets pushed audio or sits in another window.
        ClearForRetryOutcome outcome;
    };
    // An error text marks the turn as finished even while its command channel is still open.
    auto failed = [](ActiveVoiceSession& s) { s.error_text = "websocket closed"; };
    const Case cases[] = {
        {"failed turn", failed, Channel::open, 4, "main", ClearForRetryOutcome::cleared},
        {"ended pipeline", [](ActiveVoiceSession&) {}, Channel::closed, 4, "main", ClearForRetryOutcome::cleared},
        {"still running", [](ActiveVoiceSession&) {}, Channel::open, 4, "main", ClearForRetryOutcome::not_terminal},
        {"another voice process", failed, Channel::open, 5, "main", ClearForRetryOutcome::other_operation},
        {"no voice process asked", failed, Channel::open, std::nullopt, "main", ClearForRetryOutcome::other_operation},
        {"a page's session",
         [failed](ActiveVoiceSession& s) {
             failed(s);
             s.client_id = "page-1";
         },
         Channel::open, 4, "main", ClearForRetryOutcome::not_terminal},
        {"pushed audio",
         [failed](ActiveVoiceSession& s) {
             failed(s);
             s.audio_source = VoiceAudioSource::remote;
         },
         Channel::open, 4, "main", ClearForRetryOutcome::not_terminal},
        {"another window", failed, Channel::open, 4, "floater", ClearForRetryOutcome::not_terminal},
    };
    for (const auto& c : cases) {
        Harness h;
        h.init_engine();
        auto host = host_channel();
        auto s = session_of(std::nullopt, "main", 1);
        s.voice_process_generation = 4;
        s.host_commands = host.sender;
        // Runs after the common fields are set, so a case can override them, and before the
        // session is installed, since later changes to `s` would not reach the harness.
        c.arrange(s);
        if (c.channel == Channel::closed) host.receiver.close();
        h.install_session(std::move(s));
        const auto outcome = h.run(clear_terminal_voice_session_for_retry(h.app, c.window, c.process));
        EXPECT_EQ(outcome, c.outcome) << c.name;
        const bool cleared = outcome == ClearForRetryOutcome::cleared;
        EXPECT_EQ(h.active_copy().has_value(), !cleared) << c.name;
        // Clearing takes the delivery lease over exactly once. When the clear is refused the lease
        // belongs to a session that lives on and must not be touched.
        EXPECT_EQ(h.delivery->takes(), cleared ? 1 : 0) << c.name;
        // An open channel still has a pipeline behind it that must be told to end. With the
        // receiver closed there is nobody to tell and nothing to read.
        if (cleared && c.channel == Channel::open) {
            EXPECT_TRUE(std::holds_alternative<qp::command::Shutdown>(*h.run(host.receiver.recv()))) << c.name;
        }
        if (cleared) {
            // Any owner may start next.
            EXPECT_TRUE(h.run(start_voice_session(h.app, remote_request("page-2", "floater")))) << c.name;
        }
    }
    // With no session at all the answer is an outcome of its own, so a retry can tell that nothing
    // was in its way from a refusal to clear.
    Harness idle;
    idle.init_engine();
    EXPECT_EQ(idle.run(clear_terminal_voice_session_for_retry(idle.app, "main", 4)),
              ClearForRetryOutcome::no_active_session);
}

}  // namespace
