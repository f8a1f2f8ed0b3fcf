// The local-agent events: their stream form, the order of the two audiences, lag notices and the
// keep-alive comment, with the stream's writer and clock in the test's hands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_api/events.hpp"
#include "net/http_server.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::local_api {
namespace {

// Records every write; reports the peer gone after `capacity` writes.
class RecordingStreamSink final : public net::TextStreamSink {
public:
    // The capacity is the number of writes the stream gets to make, and so what brings each run in
    // these tests to an end.
    explicit RecordingStreamSink(std::size_t capacity) : capacity_(capacity) {}
    asio::awaitable<bool> send(std::string text) override {
        writes.push_back(std::move(text));
        // The text is recorded before the size is compared, so the last write is kept too. With
        // capacity 3 the first two sends give true, and the third is stored and gives false.
        co_return writes.size() < capacity_;
    }
    std::vector<std::string> writes;

private:
    std::size_t capacity_;
};

// A keep-alive clock whose every period has already passed, noting the periods asked for.
struct ElapsedKeepAlive {
    // Shared, because the timer handed to the stream outlives the call to `timer()` and must add
    // to the same list that the test reads afterwards.
    std::shared_ptr<std::vector<std::chrono::milliseconds>> periods =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    KeepAliveTimer timer() const {
        return [periods = periods](std::chrono::milliseconds period) -> asio::awaitable<void> {
            periods->push_back(period);
            // Finishes without waiting, so a stream with nothing to send reaches its keep-alive at
            // once and the tests take no real time.
            co_return;
        };
    }
};

// The text is the number itself, so a test can tell from the output which of many events arrived.
event::LocalAgentDelta numbered_delta(int n) { return event::LocalAgentDelta{"s", "t", std::to_string(n)}; }

// All 300 events are sent before the stream runs, so nothing drains the receiver meanwhile. It
// keeps the newest 256, numbers 44 to 299, and the 44 oldest are lost. The subscription must come
// before the loop, or there would be nothing to lag behind.
TEST(LocalAgentStream, AReaderHeldBackGetsTheLagAndThenTheNewest) {
    auto receiver = local_agent_channel().subscribe();
    for (int n = 0; n < 300; ++n) local_agent_channel().send(numbered_delta(n));
    // One lag notice plus the 256 events kept. From index 1 on, write i carries number i + 43, so
    // write 256 carries 299.
    RecordingStreamSink sink(257);
    ElapsedKeepAlive clock;
    testing_support::run_awaitable(run_local_agent_stream(std::move(receiver), sink, clock.timer()));
    ASSERT_EQ(sink.writes.size(), 257u);
    // The lag notice has its own event name, and its data is the bare count of lost events, not a
    // JSON object.
    EXPECT_EQ(sink.writes[0], "event: lagged\ndata: 44\n\n");
    EXPECT_EQ(sink.writes[1],
              "event: delta\ndata: {\"kind\":\"delta\",\"session_id\":\"s\",\"turn_id\":\"t\",\"delta\":\"44\"}\n\n");
    EXPECT_EQ(sink.writes[256],
              "event: delta\ndata: {\"kind\":\"delta\",\"session_id\":\"s\",\"turn_id\":\"t\",\"delta\":\"299\"}\n\n");
}

// One queued event and then silence: the three writes are the event and two keep-alives.
TEST(LocalAgentStream, KeepsAliveEveryPeriodWithoutEvents) {
    auto receiver = local_agent_channel().subscribe();
    local_agent_channel().send(numbered_delta(1));
    RecordingStreamSink sink(3);
    ElapsedKeepAlive clock;
    testing_support::run_awaitable(run_local_agent_stream(std::move(receiver), sink, clock.timer()));
    ASSERT_EQ(sink.writes.size(), 3u);
    EXPECT_TRUE(sink.writes[0].starts_with("event: delta\n"));
    // In an event stream, a line that starts with a colon is a comment. The client drops it
    // without raising an event, yet the connection has carried data.
    EXPECT_EQ(sink.writes[1], ":\n\n");
    EXPECT_EQ(sink.writes[2], ":\n\n");
    // Two periods for three writes: the queued event went out without the timer being asked first.
    ASSERT_EQ(clock.periods->size(), 2u);
    EXPECT_EQ(clock.periods->front(), std::chrono::milliseconds(15'000));
}

// The tests use one shared channel, so events sent by an earlier test could otherwise leak into a
// later one. This rule is also why the other tests subscribe before they send.
TEST(LocalAgentStream, ASubscriberSeesOnlyWhatCameAfterIt) {
    local_agent_channel().send(numbered_delta(7));
    auto receiver = local_agent_channel().subscribe();
    EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST(LocalAgentEventJson, WritesEachKindInItsStreamForm) {
    struct Case {
        LocalAgentEvent event;
        std::string kind;
        std::string json;
    };
    // The leading "42" and "7" do not show up in the stream's JSON. The message object comes back
    // with its keys sorted, `content` before `id`, and a missing session is written as null, not
    // left out.
    const std::vector<Case> cases = {
        {event::LocalAgentTurnStarted{"42", "s1", "t1"}, "turnStarted",
         R"({"kind":"turnStarted","session_id":"s1","turn_id":"t1"})"},
        {event::LocalAgentToolActivity{"7", "s1", "t1", event::LocalAgentTool::flash_note,
                                       event::LocalAgentToolStatus::unavailable},
         "toolActivity",
         R"({"kind":"toolActivity","session_id":"s1","turn_id":"t1","tool":"flashNote","status":"unavailable"})"},
        {event::LocalAgentCompleted{"s1", "t1", nlohmann::json::parse(R"({"id":"m1","content":"hi"})")}, "completed",
         R"({"kind":"completed","session_id":"s1","turn_id":"t1","message":{"content":"hi","id":"m1"}})"},
        {event::LocalAgentFailed{std::nullopt, "t1", "boom"}, "failed",
         R"({"kind":"failed","session_id":null,"turn_id":"t1","message":"boom"})"},
    };
    // The kind appears twice on the stream, as the event name and inside the JSON, so both
    // functions must agree on it.
    for (const Case& c : cases) {
        EXPECT_EQ(local_agent_event_kind(c.event), c.kind);
        auto text = local_agent_event_json(c.event);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.json);
    }
    // Text that is not UTF-8 cannot be written: the stream sends the failure in its place.
    EXPECT_FALSE(local_agent_event_json(event::LocalAgentDelta{"s", "t", "\xff"}));
    auto receiver = local_agent_channel().subscribe();
    // The byte 0xff occurs in no valid UTF-8 text, so this event can be sent through the channel
    // but not serialized.
    local_agent_channel().send(event::LocalAgentDelta{"s", "t", "\xff"});
    RecordingStreamSink sink(1);
    ElapsedKeepAlive clock;
    testing_support::run_awaitable(run_local_agent_stream(std::move(receiver), sink, clock.timer()));
    ASSERT_EQ(sink.writes.size(), 1u);
    // The event name is still that of the original event, "delta"; only the data says "failed".
    // The middle of the message is the serializer's own wording, so just the start and the end are
    // compared.
    EXPECT_TRUE(sink.writes[0].starts_with(
        "event: delta\ndata: {\"kind\":\"failed\",\"message\":\"serialize local agent event: "));
    EXPECT_TRUE(sink.writes[0].ends_with(",\"turnId\":\"\"}\n\n"))
        << "the failure keys its turn \"turnId\", unlike an event's own form";
}

// The pages' side: each emit notes what the stream had received by then.
class OrderRecordingSink final : public commands::AppEventSink {
public:
    // Subscribes on construction, so the sink must exist before the first publish or it would miss
    // stream events.
    OrderRecordingSink() : receiver_(local_agent_channel().subscribe()) {}
    // Drains the stream before noting the page event. If a publisher reached the pages first,
    // "page x" would be listed ahead of "stream x", or the stream entry would be missing
    // altogether.
    Result<void> emit(std::string_view event, const Json& payload, std::optional<std::string_view>) override {
        while (auto item = receiver_.try_recv()) order.push_back("stream " + local_agent_event_kind(*item));
        order.push_back("page " + std::string(event));
        payloads.push_back(payload);
        return {};
    }
    std::vector<std::string> order;
    std::vector<Json> payloads;

private:
    async::BroadcastReceiver<LocalAgentEvent> receiver_;
};

// Four calls give five events, because the canonical final publishes a delta and then the
// completed message. The payload indexes below follow that order: 0 delta, 1 completed, 2 turn
// started, 3 tool activity, 4 failed.
TEST(LocalAgentPublishers, ReachTheStreamBeforeThePages) {
    StateRegistry registry;
    auto channel = std::make_shared<commands::AppEventChannel>();
    auto pages = std::make_shared<OrderRecordingSink>();
    channel->bind(pages);
    // The publishers are given only the registry, so the channel has to be registered there for
    // the pages to be reached.
    registry.manage<commands::AppEventChannel>(channel);
    publish_local_agent_canonical_final(registry, "s1", "t1", "", Json::object({{"id", "m1"}}));
    emit_local_agent_event(registry, "s1", "t2", 42);
    emit_local_agent_tool_activity(registry, "s1", "t2", event::LocalAgentTool::web_search,
                                   event::LocalAgentToolStatus::started, 7);
    emit_local_agent_text_event(registry, std::nullopt, "t2", "boom");
    EXPECT_EQ(pages->order,
              (std::vector<std::string>{"stream delta", "page local-agent-delta", "stream completed",
                                        "page local-agent-completed", "stream turnStarted",
                                        "page local-agent-turn-started", "stream toolActivity",
                                        "page local-agent-tool-activity", "stream failed", "page local-agent-failed"}));
    // An empty text is still published as a delta and is not skipped.
    EXPECT_EQ(pages->payloads[0]["delta"], "");
    // The generation goes in as the number 42 and reaches the pages as a string.
    EXPECT_EQ(pages->payloads[2]["surfaceGeneration"], "42");
    EXPECT_EQ(pages->payloads[3]["surfaceGeneration"], "7");
    // Page payloads spell this key `sessionId`, while the stream's JSON uses `session_id`.
    EXPECT_TRUE(pages->payloads[4]["sessionId"].is_null());
}

TEST(LocalAgentPublishers, WithoutStreamOrPageStillReturn) {
    // No pages: one program has no event channel at all, another one that no page is bound to.
    StateRegistry no_channel;
    StateRegistry unbound;
    unbound.manage<commands::AppEventChannel>(std::make_shared<commands::AppEventChannel>());
    // The loop has no assertions: it passes when every publisher returns normally for both
    // registries.
    for (const StateRegistry* registry : {&no_channel, &unbound}) {
        emit_local_agent_event(*registry, "s", "t", std::nullopt);
        auto reporter = make_tool_activity_reporter({registry, "s", "t", std::nullopt});
        (*reporter)(event::LocalAgentTool::web_search, event::LocalAgentToolStatus::completed);
        emit_local_agent_text_event(*registry, "s", "t", "boom");
        publish_local_agent_canonical_final(*registry, "s", "t", "answer", Json::object({{"id", "m"}}));
    }
    // No stream was open: nothing of those is kept for one that opens afterwards, which receives
    // what is published from then on, and only that.
    auto late = local_agent_channel().subscribe();
    // The registry without an event channel is used on purpose: the stream still gets the event,
    // so it does not depend on the registry.
    emit_local_agent_event(no_channel, "s", "after", std::nullopt);
    auto first = late.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(local_agent_event_kind(*first), "turnStarted");
    // The turn "after" tells this event from the loop's, which also include a "turnStarted" but
    // for turn "t". A serialization failure turns into empty text, in which nothing is found.
    EXPECT_NE(local_agent_event_json(*first).value_or("").find(R"("turn_id":"after")"), std::string::npos);
    EXPECT_FALSE(late.try_recv());
}

}  // namespace
}  // namespace orvane::local_api
