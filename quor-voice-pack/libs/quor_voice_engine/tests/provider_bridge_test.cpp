#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "platform/testing/log_capture.hpp"
#include "quor_voice_engine/asr/provider_bridge.hpp"

namespace {
using namespace quor::voice;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Log lines of the bridge ("LEVEL message"), captured for the tests that check them.
std::vector<std::string> bridge_log_lines() {
    std::vector<std::string> lines;
    for (const auto& record : orvane::testing_support::LogCapture::all()) {
        if (record.target == "quor_voice_engine::asr::provider_bridge")
            lines.push_back(std::string(orvane::log::level_name_upper(record.level)) + " " + record.message);
    }
    return lines;
}

// What the fake provider saw of one session.
struct SeenSession {
    AsrSessionOptions options;
    std::vector<std::size_t> blocks;  // sizes of the audio blocks, in order
};

enum class Script { echo, fail_after_audio, silent, throws, ends_early, refuses };

// A provider whose sessions follow a script, recording what they receive.
class FakeProvider : public AsrStreamProvider {
public:
    FakeProvider(Script script, bool reusable) : script_(script), reusable_(reusable) {}

    asio::awaitable<ProviderResult> open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                AsrSessionOptions options) const override {
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            index = sessions_.size();
            sessions_.push_back({std::move(options), {}});
        }
        if (script_ == Script::throws) throw std::runtime_error("kaboom");
        if (script_ == Script::refuses) co_return std::unexpected(ProviderError::connection("Connection refused"));
        if (script_ == Script::ends_early) {
            (void)event_tx.try_send(AsrFinal{"early"});
            co_return ProviderResult{};
        }
        std::size_t count = 0;
        for (;;) {
            auto chunk = co_await audio_rx.recv();
            if (!chunk) break;
            ++count;
            {
                std::lock_guard lock(mutex_);
                sessions_[index].blocks.push_back(chunk->samples.size());
            }
            if (script_ == Script::echo) {
                (void)event_tx.try_send(AsrPartial{"p" + std::to_string(chunk->samples.size())});
            }
        }
        if (script_ == Script::fail_after_audio) co_return std::unexpected(ProviderError::connection("boom"));
        if (script_ == Script::echo) (void)event_tx.try_send(AsrFinal{"done " + std::to_string(count)});
        co_return ProviderResult{};
    }

    bool supports_reusable_stream() const override { return reusable_; }

    asio::awaitable<ProviderResult> close() const override {
        ++closes_;
        co_return ProviderResult{};
    }

    std::vector<SeenSession> sessions() const {
        std::lock_guard lock(mutex_);
        return sessions_;
    }
    int closes() const { return closes_.load(); }

private:
    Script script_;
    bool reusable_;
    mutable std::mutex mutex_;
    mutable std::vector<SeenSession> sessions_;
    mutable std::atomic<int> closes_{0};
};

AsrAudioChunk block(std::size_t n) { return {std::vector<float>(n, 0.1f)}; }

class BridgeTest : public ::testing::Test {
protected:
    void start(Script script, bool reusable = false) {
        provider_ = std::make_shared<FakeProvider>(script, reusable);
        start_with(provider_);
    }
    void start_with(std::shared_ptr<const AsrStreamProvider> provider) {
        log_.emplace(orvane::log::Level::info);
        auto [cmd_tx, cmd_rx] = orvane::async::make_unbounded_channel<AsrEngineCommand>();
        auto [ev_tx, ev_rx] = make_engine_event_channel();
        commands_.emplace(std::move(cmd_tx));
        events_.emplace(std::move(ev_rx));
        handle_.emplace(spawn_asr_provider_bridge(context_.get_executor(), std::move(provider), std::move(cmd_rx),
                                                  std::move(ev_tx)));
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
    }

    void TearDown() override {
        commands_.reset();
        if (handle_) wait_engine_end();
        work_.reset();
        for (auto& t : threads_) t.join();
        log_.reset();
    }

    void send(AsrEngineCommand command) { ASSERT_TRUE(commands_->try_send(std::move(command))); }

    // The next event as a short text; "timeout" catches a hang.
    std::string next_event() {
        auto future = asio::co_spawn(context_, events_->recv(), asio::use_future);
        if (future.wait_for(10s) != std::future_status::ready) return "timeout";
        auto event = future.get();
        if (!event) return "closed";
        return std::visit(
            [](const auto& e) -> std::string {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, AsrEnginePartial>) return "partial " + e.text;
                if constexpr (std::is_same_v<T, AsrEngineFinal>) return "final " + e.text;
                if constexpr (std::is_same_v<T, AsrSessionEnded>) return "ended";
                if constexpr (std::is_same_v<T, AsrEngineError>) return "error " + e.text;
                return "other";
            },
            *event);
    }

    void wait_engine_end() {
        auto future = asio::co_spawn(context_, handle_->wait(), asio::use_future);
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        handle_.reset();
    }

    // Nothing further is queued once the engine has ended.
    std::vector<std::string> remaining_events() {
        std::vector<std::string> out;
        while (auto e = events_->try_recv()) {
            out.push_back(std::holds_alternative<AsrSessionEnded>(*e) ? "ended" : "event");
        }
        return out;
    }

    std::vector<std::string> log_lines() { return bridge_log_lines(); }

    // The last log line; "none" when nothing was logged (never reads past an empty list).
    std::string last_log_line() {
        const auto lines = bridge_log_lines();
        return lines.empty() ? "none" : lines.back();
    }

    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{context_.get_executor()};
    std::vector<std::thread> threads_;
    std::shared_ptr<FakeProvider> provider_;
    std::optional<EngineCommandSender> commands_;
    std::optional<EngineEventReceiver> events_;
    std::optional<AsrEngineHandle> handle_;
    std::optional<orvane::testing_support::LogCapture> log_;
};

TEST_F(BridgeTest, AudioAndCommitBeforeStartAreDropped) {
    start(Script::echo);
    send(AsrAudio{block(5)});
    send(AsrCommit{});
    send(AsrShutdown{});
    wait_engine_end();
    EXPECT_TRUE(remaining_events().empty());
    EXPECT_TRUE(provider_->sessions().empty());
    EXPECT_EQ(provider_->closes(), 1);
}

TEST_F(BridgeTest, SessionForwardsResultsAndEndsAfterCommit) {
    start(Script::echo);
    send(AsrStartWithAudio{block(3)});
    send(AsrAudio{block(4)});
    send(AsrStart{});  // changes nothing while a session runs
    send(AsrAudio{block(5)});
    send(AsrCommit{});
    EXPECT_EQ(next_event(), "partial p3");
    EXPECT_EQ(next_event(), "partial p4");
    EXPECT_EQ(next_event(), "partial p5");
    EXPECT_EQ(next_event(), "final done 3");
    EXPECT_EQ(next_event(), "ended");
    ASSERT_EQ(provider_->sessions().size(), 1u);
    EXPECT_EQ(provider_->sessions()[0].blocks, (std::vector<std::size_t>{3, 4, 5}));
    EXPECT_EQ(last_log_line(), "INFO ASR session ended");
}

TEST_F(BridgeTest, ConfigureAppliesToTheNextSession) {
    start(Script::silent);
    send(AsrConfigure{{.text_hints = {{"app", "first"}}}});
    send(AsrStart{});
    send(AsrConfigure{{.text_hints = {{"app", "second"}}}});
    send(AsrSetHotwords{AsrHotwordList{.entries = {{.word = "w"}}}});
    send(AsrCommit{});
    EXPECT_EQ(next_event(), "ended");
    send(AsrStart{});
    send(AsrCommit{});
    EXPECT_EQ(next_event(), "ended");
    const auto sessions = provider_->sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].options.text_hints[0].text, "first");
    EXPECT_FALSE(sessions[0].options.hotwords);
    EXPECT_EQ(sessions[1].options.text_hints[0].text, "second");
    EXPECT_EQ(sessions[1].options.hotwords->entries[0].word, "w");
}

TEST_F(BridgeTest, FailedSessionYieldsErrorThenSessionEnded) {
    start(Script::fail_after_audio);
    send(AsrStart{});
    send(AsrCommit{});
    EXPECT_EQ(next_event(), "error connection error: boom");
    EXPECT_EQ(next_event(), "ended");
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "ERROR ASR provider error: connection error: boom");
    EXPECT_EQ(lines.back(), "INFO ASR session ended");
}

TEST_F(BridgeTest, PanickingSessionIsReportedAsTaskPanic) {
    start(Script::throws);
    send(AsrStart{});
    send(AsrCommit{});
    EXPECT_EQ(next_event(), "error task panic: kaboom");
    EXPECT_EQ(next_event(), "ended");
}

// A provider whose service ended the recognition by itself before the audio did (a session cap,
// its own end of speech): its end is told at once, not at the commit, so that the turn can go on
// on a new session; the audio and commit meanwhile go nowhere, and the next start opens it.
TEST_F(BridgeTest, ASessionTheServiceEndsBeforeItsCommitIsToldAtOnce) {
    start(Script::ends_early);
    send(AsrStart{});
    EXPECT_EQ(next_event(), "final early");
    EXPECT_EQ(next_event(), "ended");
    send(AsrAudio{block(2)});  // dropped: nobody reads audio any more
    send(AsrCommit{});
    send(AsrStart{});
    EXPECT_EQ(next_event(), "final early");
    EXPECT_EQ(next_event(), "ended");
    EXPECT_EQ(provider_->sessions().size(), 2u);
}

// A provider that fails before the audio ends (the service refused the connection): the error
// and the session's end are told at once, not at the commit; the session's later audio and commit
// go nowhere, and the next start opens a session of its own.
TEST_F(BridgeTest, ASessionThatFailsBeforeItsCommitIsToldAtOnce) {
    start(Script::refuses);
    send(AsrStart{});
    EXPECT_EQ(next_event(), "error connection error: Connection refused");
    EXPECT_EQ(next_event(), "ended");
    send(AsrAudio{block(2)});
    send(AsrCommit{});
    send(AsrStart{});
    EXPECT_EQ(next_event(), "error connection error: Connection refused");
    EXPECT_EQ(next_event(), "ended");
    EXPECT_EQ(provider_->sessions().size(), 2u);
}

TEST_F(BridgeTest, ShutdownDuringSessionSendsNoSessionEnded) {
    start(Script::silent);
    send(AsrStart{});
    send(AsrAudio{block(2)});
    send(AsrShutdown{});
    wait_engine_end();
    EXPECT_TRUE(remaining_events().empty());
    EXPECT_EQ(provider_->closes(), 1);
}

TEST_F(BridgeTest, ClosedCommandChannelEndsTheEngine) {
    start(Script::echo);
    send(AsrStart{});
    commands_.reset();
    wait_engine_end();
    EXPECT_EQ(provider_->closes(), 1);
}

// A session that never ends on its own (a service that never answers): shutdown during the
// commit drain still ends the engine.
class HangingProvider : public AsrStreamProvider {
public:
    explicit HangingProvider(std::chrono::milliseconds budget = kPostCommitDeadline) : budget_(budget) {}
    std::chrono::milliseconds post_commit_budget() const override { return budget_; }
    std::chrono::milliseconds budget_;

    asio::awaitable<ProviderResult> open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                AsrSessionOptions) const override {
        auto [tx, rx] = orvane::async::make_channel<int>(1);
        (void)audio_rx;
        (void)event_tx;
        (void)co_await rx.recv();  // tx is held below, so this waits until cancelled
        (void)tx;
        co_return ProviderResult{};
    }
};

TEST(BridgeShutdown, CommitDrainHonoursShutdown) {
    asio::io_context context;
    auto [cmd_tx, cmd_rx] = orvane::async::make_unbounded_channel<AsrEngineCommand>();
    auto [ev_tx, ev_rx] = orvane::async::make_unbounded_channel<AsrEngineEvent>();
    auto handle = spawn_asr_provider_bridge(context.get_executor(), std::make_shared<HangingProvider>(),
                                            std::move(cmd_rx), std::move(ev_tx));
    ASSERT_TRUE(cmd_tx.try_send(AsrStart{}));
    ASSERT_TRUE(cmd_tx.try_send(AsrCommit{}));
    ASSERT_TRUE(cmd_tx.try_send(AsrStart{}));  // held back while the commit drains
    ASSERT_TRUE(cmd_tx.try_send(AsrShutdown{}));
    auto done = asio::co_spawn(context, handle.wait(), asio::use_future);
    std::thread runner([&] { context.run_for(10s); });
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
    context.stop();
    runner.join();
    EXPECT_FALSE(ev_rx.try_recv().has_value());
}

// A session that reads no audio (a connection still being opened): the bridge never waits for
// room, so Shutdown is heard at once; audio past the backlog is dropped and counted.
TEST_F(BridgeTest, AudioBackedUpBehindASessionNeverHoldsShutdownBack) {
    start_with(std::make_shared<HangingProvider>());
    send(AsrStart{});
    for (int i = 0; i < 4096 + 10; ++i) send(AsrAudio{block(1)});
    send(AsrShutdown{});
    wait_engine_end();
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN ASR audio blocks dropped in this session: 10"), lines.end());
}

// A provider that neither answers nor fails after the end of the audio is given up by the bridge
// itself, well after its own budget: the session ends with an error and the next one runs.
TEST_F(BridgeTest, SessionSilentPastItsBudgetIsGivenUp) {
    start_with(std::make_shared<HangingProvider>(10ms));
    send(AsrStart{});
    send(AsrCommit{});
    send(AsrStart{});  // held back behind the silent session
    send(AsrCommit{});
    EXPECT_EQ(next_event(), "error no final result within 2010 ms after the end of the audio");
    EXPECT_EQ(next_event(), "ended");
    EXPECT_EQ(next_event(), "error no final result within 2010 ms after the end of the audio");
    EXPECT_EQ(next_event(), "ended");
}

TEST_F(BridgeTest, ReusableStreamSpansLogicalSessions) {
    start(Script::echo, /*reusable=*/true);
    send(AsrStart{});
    send(AsrAudio{block(2)});
    EXPECT_EQ(next_event(), "partial p2");
    send(AsrCommit{});
    EXPECT_EQ(next_event(), "ended");
    send(AsrAudio{block(9)});  // between sessions: dropped
    send(AsrStartWithAudio{block(3)});
    EXPECT_EQ(next_event(), "partial p3");
    send(AsrCommit{});
    EXPECT_EQ(next_event(), "ended");
    ASSERT_EQ(provider_->sessions().size(), 1u);
    EXPECT_EQ(provider_->sessions()[0].blocks, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(last_log_line(), "INFO ASR logical session ended");

    // Configure between logical sessions closes the stream at once; the next Start reopens it.
    send(AsrConfigure{{.text_hints = {{"k", "new"}}}});
    send(AsrStart{});
    send(AsrAudio{block(4)});
    EXPECT_EQ(next_event(), "partial p4");
    const auto sessions = provider_->sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[1].options.text_hints[0].text, "new");
    EXPECT_EQ(provider_->closes(), 1);
    send(AsrShutdown{});
    wait_engine_end();
    EXPECT_EQ(provider_->closes(), 2);
}

TEST_F(BridgeTest, ReusableResultsAfterCommitAreDropped) {
    start(Script::echo, /*reusable=*/true);
    send(AsrStart{});
    send(AsrCommit{});
    EXPECT_EQ(next_event(), "ended");
    send(AsrShutdown{});  // the stream's final result arrives after the commit: dropped
    wait_engine_end();
    EXPECT_TRUE(remaining_events().empty());
}

// A service that answers a session's first audio with a burst of results, then ends with the audio.
class BurstProvider : public AsrStreamProvider {
public:
    explicit BurstProvider(std::vector<AsrProviderEvent> burst) : burst_(std::move(burst)) {}

    asio::awaitable<ProviderResult> open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                AsrSessionOptions) const override {
        bool first = true;
        while (auto chunk = co_await audio_rx.recv()) {
            if (!std::exchange(first, false)) continue;
            for (const auto& event : burst_) (void)send_result(event_tx, event);
        }
        co_return ProviderResult{};
    }

private:
    std::vector<AsrProviderEvent> burst_;
};

std::vector<AsrProviderEvent> hypotheses(const std::string& stem, int count) {
    std::vector<AsrProviderEvent> out;
    for (int i = 1; i <= count; ++i) out.push_back(AsrPartial{stem + std::to_string(i)});
    return out;
}

// The events as the pipeline would read them, each run of partials cut to its newest, with how
// many partials there were.
struct Condensed {
    std::vector<std::string> events;
    std::size_t partials = 0;
};
Condensed condense(const std::vector<std::string>& events) {
    Condensed out;
    for (const auto& event : events) {
        const bool partial = event.starts_with("partial ");
        if (partial) ++out.partials;
        if (partial && !out.events.empty() && out.events.back().starts_with("partial ")) {
            out.events.back() = event;
        } else {
            out.events.push_back(event);
        }
    }
    return out;
}

// The pipeline stops reading while the service floods hypotheses: what waits for it stays within
// the backlog, finals and the session's end all arrive in order, the partial each final follows is
// the newest one, and every partial it never sees is counted in the session's log line.
TEST_F(BridgeTest, UnreadEventsStayBoundedWithFinalsKeptAndCoalescingCounted) {
    struct Case {
        std::string name;
        std::vector<std::vector<AsrProviderEvent>> parts;
        std::vector<std::string> condensed;  // the burst's events with each run of partials cut to its newest
    };
    const std::vector<Case> cases{
        {"a flood of hypotheses, then the final",
         {hypotheses("h", 10'000), {AsrFinal{"done"}}},
         {"partial h10000", "final done", "ended"}},
        // A final without text commits the hypothesis before it: that one is never coalesced away.
        {"floods around a final without text",
         {hypotheses("a", 400), {AsrFinal{""}}, hypotheses("b", 400), {AsrFinal{"second"}}},
         {"partial a400", "final ", "partial b400", "final second", "ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AsrProviderEvent> burst;
        std::size_t sent_partials = 0, finals = 0;
        for (const auto& part : c.parts) {
            for (const auto& event : part) {
                (std::holds_alternative<AsrPartial>(event) ? sent_partials : finals) += 1;
                burst.push_back(event);
            }
        }
        start_with(std::make_shared<BurstProvider>(std::move(burst)));
        send(AsrStart{});
        send(AsrAudio{block(160)});
        send(AsrCommit{});
        // Nothing is read until the bridge has ended the session.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::ranges::count(log_lines(), "INFO ASR session ended") == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        std::vector<std::string> read;
        while (read.empty() || read.back() != "ended") {
            read.push_back(next_event());
            if (read.back() == "timeout") break;
        }
        EXPECT_LE(read.size(), kEngineEventBacklog + finals + 1);
        const auto condensed = condense(read);
        EXPECT_EQ(condensed.events, c.condensed);
        const auto lines = log_lines();
        const std::string count_line = "WARN ASR partial results coalesced in this session: " +
                                       std::to_string(sent_partials - condensed.partials) + " (diagnostics dropped: 0)";
        EXPECT_EQ(std::ranges::count(lines, count_line), 1) << count_line;
        EXPECT_EQ(std::ranges::count(lines,
                                     "WARN ASR events are not being read; coalescing partial results past a "
                                     "backlog of 256"),
                  1);
        send(AsrShutdown{});
        TearDown();
        threads_.clear();
        work_.emplace(context_.get_executor());
        context_.restart();
    }
}

}  // namespace
