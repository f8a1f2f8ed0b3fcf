// The in-app procedures of a page's voice session, called through `rpc_call` as a page calls them:
// the voice core over a scripted dictation pipeline.

#include "voice_input/voice_procedures.hpp"

#include <gtest/gtest.h>

#include "app_core/event_bus.hpp"
#include "commands/rpc_call.hpp"
#include "voice_input/voice_params.hpp"
#include "surfaces/rpc.hpp"
#include "support.hpp"
#include "voice_input/session.hpp"

namespace orvane::app {
namespace {

namespace qp = quor::pipeline;
using Json = nlohmann::json;
using voice_input::testing::Harness;
using namespace std::chrono_literals;

// One in-app dispatcher and event bus over a voice harness. The order of the members matters: the
// constructor registers the procedures with a VoiceApp made from h.app, so h is built first and
// destroyed last. Sessions that a test installs through h are the ones the procedures see.
struct Procedures {
    Harness h;
    surfaces::RpcDispatcher rpc{voice_input::in_app_rpc_checks()};
    commands::EventBus bus;

    Procedures() {
        voice_input::provide_voice_session_procedures(rpc, std::make_shared<const voice_input::VoiceApp>(h.app));
    }
    std::expected<Json, Json> call(std::string method, Json params, std::string window = "main") {
        // Runs the call to its end on the harness, so a test gets a plain value: the answer, or
        // the refusal as JSON in the error.
        return h.run(commands::rpc_call(rpc, bus, std::move(window), std::move(method), std::move(params)));
    }
    std::string client_of(const std::string& window) {
        auto client = bus.client_for_window(window);
        return client ? client->client_id : std::string("<none>");
    }
};

// Gives the text of a refusal. An unexpected success becomes "<answered ...>", so a comparison
// with the expected refusal fails and prints the answer. The error has to be a JSON string, as get
// throws on another type.
std::string failure(const std::expected<Json, Json>& answer) {
    return answer ? "<answered " + answer->dump() + ">" : answer.error().get<std::string>();
}

// The start's parameters as a page spells them: the interaction settings under their camelCase
// alternates start a turn as the snake_case names do; both spellings of one member refuse it.
TEST(VoiceProcedures, StartTakesTheInteractionAlternates) {
    // The third row shows that a repeated member is refused under its snake_case name. The last
    // row shows that source_window has no camelCase alternate here: "sourceWindow" counts as
    // missing.
    const struct {
        const char* params;
        const char* refusal;  // empty: the turn starts
    } rows[] = {
        {R"({"source_window":"main","audio_source":"remote","bargeIn":true,"wakeWord":"hey"})", ""},
        {R"({"source_window":"main","audio_source":"remote","barge_in":true,"wake_word":"hey"})", ""},
        {R"({"source_window":"main","audio_source":"remote","bargeIn":true,"barge_in":false})",
         "duplicate field `barge_in`"},
        {R"({"sourceWindow":"main","audio_source":"remote"})", "missing field `source_window`"},
    };
    for (const auto& row : rows) {
        // A new set for each row, so a session started by one row cannot be joined by, or block,
        // the next.
        Procedures p;
        p.h.init_engine();
        auto answer = p.call("voice.start", Json::parse(row.params));
        if (std::string_view(row.refusal).empty()) {
            ASSERT_TRUE(answer) << row.params << ": " << answer.error();
            ASSERT_TRUE(p.h.active_copy()) << row.params;
            EXPECT_EQ(answer->at("voiceSessionId"), p.h.active_copy()->session_id) << row.params;
        } else {
            EXPECT_EQ(failure(answer), row.refusal) << row.params;
            EXPECT_FALSE(p.h.active_copy()) << row.params;
        }
    }
}

TEST(VoiceProcedures, StartOpensTheCallersSessionAndAnswersItsIdUnderBothKeys) {
    Procedures p;
    const Json remote{{"source_window", "main"}, {"audio_source", "remote"}};
    // The start does not initialise the engine itself.
    EXPECT_EQ(failure(p.call("voice.start", remote)), "ASR engine status is unknown. Engine is loading.");
    // A refused start leaves no session behind.
    EXPECT_FALSE(p.h.active_copy());

    p.h.init_engine();
    auto started = p.call("voice.start", remote);
    ASSERT_TRUE(started) << started.error();
    auto session = p.h.active_copy();
    ASSERT_TRUE(session);
    // The whole object is compared, so an additional key in the answer would fail too.
    EXPECT_EQ(*started,
              (Json{{"ok", true}, {"voiceSessionId", session->session_id}, {"voice_session_id", session->session_id}}));
    EXPECT_EQ(session->client_id, p.client_of("main"));
    EXPECT_EQ(session->source_window, "main");
    EXPECT_EQ(session->audio_source, voice_input::VoiceAudioSource::remote);

    // The same page joins its session; another page's start is refused.
    auto again = p.call("voice.start", remote);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at("voiceSessionId"), session->session_id);
    EXPECT_EQ(failure(p.call("voice.start", {{"source_window", "floater"}}, "floater")),
              "Voice input is already active for another client");
    // Neither the joining start nor the refused one built a second pipeline.
    EXPECT_EQ(p.h.pipelines->built.size(), 1u);
}

// A session with just the members these tests need. An empty `tx` gives a session whose command
// channel is not there yet.
voice_input::ActiveVoiceSession session_with_channel(std::string id, std::optional<voice_input::HostCommandSender> tx) {
    voice_input::ActiveVoiceSession s;
    s.session_id = std::move(id);
    s.source_window = "main";
    s.surface_generation = 1;
    s.host_commands = std::move(tx);
    return s;
}

// Each case calls voice.interrupt against a command channel with room for one command, then reads
// the channel to see what arrived. This separates an answer of ok with a Cancel queued from an
// answer of ok with nothing to send to.
TEST(VoiceProcedures, InterruptOffersTheRunningSessionACancelWithoutWaiting) {
    // The states of the session's sender: none leaves it out, open has its one place free, full
    // already holds a command, and closed has had its receiver closed.
    enum class Channel { none, open, full, closed };
    struct Case {
        const char* name;
        bool engine;
        std::optional<Channel> session;  // the active session "s-1" and its channel
        Json params;
        std::string error;  // empty: answered {"ok": true}
    };
    // In "a text id beside", session_id is the number 5 and sessionId a valid text. The call is
    // refused, so the camelCase key does not stand in for a session_id of the wrong type.
    const Case cases[] = {
        {"no engine", false, std::nullopt, {{"session_id", "s-1"}}, "Voice engine not initialized"},
        {"idle", true, std::nullopt, {{"sessionId", "abc"}}, "Unknown voice session: abc"},
        {"empty id", true, Channel::open, {{"session_id", ""}}, "Unknown voice session: "},
        {"a text id beside",
         true,
         Channel::open,
         {{"session_id", 5}, {"sessionId", "s-1"}},
         "voice.interrupt requires session_id"},
        {"other session", true, Channel::open, {{"session_id", "s-2"}}, "Unknown voice session: s-2"},
        {"running", true, Channel::open, {{"session_id", "s-1"}}, ""},
        {"camel key", true, Channel::open, {{"sessionId", "s-1"}}, ""},
        {"no channel yet", true, Channel::none, {{"session_id", "s-1"}}, ""},
        {"full",
         true,
         Channel::full,
         {{"session_id", "s-1"}},
         "Failed to interrupt voice session: no available capacity"},
        {"gone", true, Channel::closed, {{"session_id", "s-1"}}, "Failed to interrupt voice session: channel closed"},
    };
    for (const auto& c : cases) {
        Procedures p;
        if (c.engine) p.h.init_engine();
        // `rx` stays in scope until the end of the case, so the channel is closed only where the
        // case closes it.
        auto [tx, rx] = async::make_channel<voice_input::PipelineCommand>(1);
        if (c.session == Channel::full) {
            // A StartTurn takes the one place, so the Cancel finds no capacity and the StartTurn
            // is what try_recv returns later.
            ASSERT_TRUE(tx.try_send(qp::command::StartTurn{}));
        }
        if (c.session == Channel::closed) rx.close();
        if (c.session) {
            p.h.install_session(
                session_with_channel("s-1", c.session == Channel::none ? std::nullopt : std::make_optional(tx)));
        }
        auto answer = p.call("voice.interrupt", c.params);
        if (c.error.empty()) {
            EXPECT_EQ(answer, (std::expected<Json, Json>(Json{{"ok", true}}))) << c.name;
        } else {
            EXPECT_EQ(failure(answer), c.error) << c.name;
        }
        // An ok answer alone does not mean a command was sent: "no channel yet" is answered ok
        // too, but only an open channel receives the Cancel.
        const bool offered = c.error.empty() && c.session == Channel::open;
        auto received = rx.try_recv();
        // The "full" case also yields a command, the StartTurn put in above, which is why the
        // Cancel check below is limited to offered cases.
        EXPECT_EQ(received.has_value(), offered || c.session == Channel::full) << c.name;
        if (offered && received) {
            EXPECT_TRUE(std::holds_alternative<qp::command::Cancel>(*received)) << c.name;
        }
        // An interrupt never ends the session by itself.
        EXPECT_EQ(p.h.active_copy().has_value(), c.session.has_value()) << c.name;
    }
}

TEST(VoiceProcedures, PolicyConfigureInitialisesTheEngineAndAnswersAPalloPageAlone) {
    Procedures p;
    // No engine yet: the call initialises it first.
    EXPECT_EQ(p.call("voice.policy.configure", {{"policy", Json::object()}}),
              (std::expected<Json, Json>(Json{{"ok", true}})));
    // The app is passed as a parameter, not captured, so the coroutine's own frame holds it while
    // it waits for the manager's lock. A value in the manager shows that the engine now exists.
    EXPECT_TRUE(p.h.run([](voice_input::VoiceApp app) -> boost::asio::awaitable<bool> {
        auto manager = co_await voice_input::lock_manager(app);
        co_return manager->has_value();
    }(p.h.app)));

    // Reads everything the sink has recorded so far, so the counts below are cumulative over the
    // test.
    auto activation_events = [&] {
        std::vector<voice_input::testing::RecordingSink::Sent> found;
        for (auto& sent : p.h.sink->sent()) {
            if (sent.event.method == "voice.activation_state_changed") found.push_back(sent);
        }
        return found;
    };
    EXPECT_EQ(p.call("voice.policy.configure", {{"policy", Json::object()}, {"sourceWindow", "main"}}),
              (std::expected<Json, Json>(Json{{"ok", true}})));
    // Naming "main" as the source window is answered ok but sends no activation state.
    EXPECT_TRUE(activation_events().empty());

    EXPECT_EQ(p.call("voice.policy.configure", {{"policy", {{"duplex", "full"}}}, {"sourceWindow", "pallo"}}, "pallo"),
              (std::expected<Json, Json>(Json{{"ok", true}})));
    auto events = activation_events();
    // The earlier calls sent none, so this one event belongs to the "pallo" call. The assertion
    // also guards the indexing below.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].client, p.client_of("pallo"));
    EXPECT_EQ(voice_input::testing::params(events[0].event),
              (Json{{"source_window", "pallo"}, {"state", "kws_disabled"}}));
}

// Checks which session voice.interaction.update accepts: session_id and source_window, where
// given, must match the active one, and an empty object takes whichever session is active.
TEST(VoiceProcedures, InteractionUpdateNamesTheActiveSessionAndChangesNothing) {
    struct Case {
        const char* name;
        bool engine;
        bool session;
        Json params;
        std::string error;  // empty: answered with the session's id
    };
    // "not an object" has an empty error although it is refused, because its refusal is checked by
    // a branch of its own.
    const Case cases[] = {
        {"no engine", false, false, Json::object(), "Voice engine not initialized"},
        {"idle", true, false, Json::object(), "No active voice session"},
        {"other session", true, true, {{"session_id", "s-9"}}, "Unknown voice session: s-9"},
        {"other window",
         true,
         true,
         {{"source_window", "floater"}},
         "No active voice session for source_window: floater"},
        {"not an object", true, true, Json::array({1}), ""},
        {"empty", true, true, Json::object(), ""},
        {"the session, full duplex",
         true,
         true,
         {{"session_id", "s-1"}, {"source_window", "main"}, {"duplex", "full"}, {"barge_in", true}},
         ""},
    };
    for (const auto& c : cases) {
        Procedures p;
        if (c.engine) p.h.init_engine();
        // The session has no command channel, so the update is answered without one.
        if (c.session) p.h.install_session(session_with_channel("s-1", std::nullopt));
        auto answer = p.call("voice.interaction.update", c.params);
        // This branch has to come before the test for an empty error, or the array case would be
        // expected to succeed.
        if (!c.params.is_object()) {
            ASSERT_FALSE(answer) << c.name;
            // Only the name of the parameter type is looked for, so the rest of the parser's
            // message may change.
            EXPECT_NE(failure(answer).find("VoiceUpdateInteractionParams"), std::string::npos) << failure(answer);
        } else if (c.error.empty()) {
            EXPECT_EQ(answer, (std::expected<Json, Json>(Json{{"ok", true}, {"session_id", "s-1"}}))) << c.name;
        } else {
            EXPECT_EQ(failure(answer), c.error) << c.name;
        }
        // Cases without a session are left out, as active_copy() would then be empty and must not
        // be dereferenced.
        if (c.session) {
            EXPECT_EQ(p.h.active_copy()->session_id, "s-1") << c.name;
        }
    }
}

}  // namespace
}  // namespace orvane::app
