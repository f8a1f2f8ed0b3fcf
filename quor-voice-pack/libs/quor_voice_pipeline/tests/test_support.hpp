#pragma once

// Shared helpers of the pipeline tests: a small runtime, a scripted speech engine and a timer the
// test fires by hand.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "base/runtime.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_voice_pipeline/asr_node.hpp"
#include "quor_voice_pipeline/runner.hpp"
#include "quor_voice_pipeline/timer.hpp"

namespace quor::pipeline::testing {

namespace voice = quor::voice;

// Generous: only there to turn a hang into a failure.
inline constexpr auto kHangGuard = std::chrono::seconds(30);

class TestRuntime {
public:
    TestRuntime() : runtime_({.workers = 2, .blocking_threads = 2, .on_worker_start = {}, .on_blocking_start = {}}) {}
    ~TestRuntime() { runtime_.stop(); }
    orvane::Runtime& runtime() { return runtime_; }
    asio::any_io_executor executor() { return runtime_.executor(); }

    template <class T>
    T run(asio::awaitable<T> task) {
        return orvane::testing_support::run_awaitable_on(runtime_.executor(), std::move(task), kHangGuard);
    }

private:
    orvane::Runtime runtime_;
};

// Fires only when the test says so.
class ManualTimer final : public PipelineTimer {
public:
    ManualTimer() {
        auto [tx, rx] = orvane::async::make_channel<int>(16);
        tx_.emplace(std::move(tx));
        rx_.emplace(std::move(rx));
    }
    asio::awaitable<void> sleep_for(std::chrono::milliseconds) override { (void)co_await rx_->recv(); }
    void fire() { (void)tx_->try_send(1); }

private:
    std::optional<orvane::async::Sender<int>> tx_;
    std::optional<orvane::async::Receiver<int>> rx_;
};

// An engine whose answers are scripted per command. Every command is recorded.
class ScriptedEngine final : public AsrEngineFactory {
public:
    using Reaction = std::function<std::vector<voice::AsrEngineEvent>(const voice::AsrEngineCommand&)>;

    ScriptedEngine(asio::any_io_executor executor, Reaction reaction)
        : executor_(std::move(executor)), reaction_(std::move(reaction)) {}

    orvane::Result<voice::AsrEngineHandle> start(voice::EngineCommandReceiver commands,
                                                 voice::EngineEventSender events) override {
        if (refusal_) return orvane::fail(*refusal_);
        auto state = state_;
        auto reaction = reaction_;
        auto [done_tx, done_rx] = orvane::async::make_oneshot<std::monostate>();
        asio::co_spawn(
            executor_,
            [](voice::EngineCommandReceiver rx, voice::EngineEventSender tx, std::shared_ptr<State> state,
               Reaction reaction) -> asio::awaitable<void> {
                for (;;) {
                    auto command = co_await rx.recv();
                    if (!command) break;
                    std::vector<voice::AsrEngineEvent> events;
                    if (reaction) events = reaction(*command);
                    {
                        std::lock_guard lock(state->mutex);
                        state->commands.push_back(*command);
                        if (!state->held) {
                            for (auto& e : events) (void)tx.try_send(std::move(e));
                        } else {
                            for (auto& e : events) state->pending.push_back(std::move(e));
                        }
                    }
                    if (std::holds_alternative<voice::AsrShutdown>(*command)) break;
                }
                std::lock_guard lock(state->mutex);
                state->ended = true;
            }(std::move(commands), events, state, reaction),
            [done_tx = std::move(done_tx)](std::exception_ptr) mutable {
                (void)std::move(done_tx).send(std::monostate{});
            });
        std::lock_guard lock(state_->mutex);
        state_->events.emplace(std::move(events));
        return voice::AsrEngineHandle(std::move(done_rx), budget_);
    }

    // The post-commit budget the engine states.
    void state_budget(std::chrono::milliseconds budget) { budget_ = budget; }

    void refuse(std::string text) { refusal_ = std::move(text); }

    // Sends an event now, as if the provider produced it.
    void emit(voice::AsrEngineEvent event) {
        std::lock_guard lock(state_->mutex);
        (void)state_->events->try_send(std::move(event));
    }
    // Holds scripted answers back until release(), to model late results.
    void hold() {
        std::lock_guard lock(state_->mutex);
        state_->held = true;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->held = false;
        for (auto& e : state_->pending) (void)state_->events->try_send(std::move(e));
        state_->pending.clear();
    }
    std::vector<voice::AsrEngineCommand> commands() {
        std::lock_guard lock(state_->mutex);
        return state_->commands;
    }
    std::size_t command_count() {
        std::lock_guard lock(state_->mutex);
        return state_->commands.size();
    }
    bool ended() {
        std::lock_guard lock(state_->mutex);
        return state_->ended;
    }
    // Drops the engine's side of the event channel, as an engine that went away.
    void vanish() {
        std::lock_guard lock(state_->mutex);
        state_->events.reset();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<voice::AsrEngineCommand> commands;
        std::optional<voice::EngineEventSender> events;
        std::vector<voice::AsrEngineEvent> pending;
        bool held = false;
        bool ended = false;
    };
    asio::any_io_executor executor_;
    Reaction reaction_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::optional<std::string> refusal_;
    std::chrono::milliseconds budget_ = voice::kPostCommitDeadline;
};

// Answers Commit with `events`; every other command with nothing.
inline ScriptedEngine::Reaction on_commit(std::vector<voice::AsrEngineEvent> events) {
    return [events](const voice::AsrEngineCommand& c) {
        if (std::holds_alternative<voice::AsrCommit>(c)) return events;
        return std::vector<voice::AsrEngineEvent>{};
    };
}

// A local microphone frame of the given samples and format.
inline AudioFrame frame(std::vector<float> samples, std::uint32_t rate, std::uint16_t channels) {
    return AudioFrame{std::nullopt, "local", std::move(samples), rate, channels};
}

// 32 ms of silence from the local microphone.
inline AudioFrame silent_frame() { return AudioFrame{std::nullopt, "local", std::vector<float>(512, 0.0f), 16000, 1}; }

// Waits (polling, bounded by the hang guard) until `condition` holds.
template <class F>
bool eventually(F condition) {
    return orvane::testing_support::eventually(std::move(condition), kHangGuard, std::chrono::milliseconds(2));
}

// A pipeline whose queues the test holds: it sees every command and emits whatever it is told.
struct FakePipeline {
    FakePipeline() {
        auto [cmd_tx, cmd_rx] = orvane::async::make_channel<PipelineCommand>(kCommandQueueCapacity);
        auto [evt_tx, evt_rx] = orvane::async::make_channel<PipelineEvent>(kEventQueueCapacity);
        auto [done_tx, done_rx] = orvane::async::make_oneshot<std::optional<std::string>>();
        commands.emplace(std::move(cmd_rx));
        events.emplace(std::move(evt_tx));
        done.emplace(std::move(done_tx));
        handle.emplace(std::move(evt_rx), std::move(cmd_tx), TaskJoin(std::move(done_rx)));
    }
    void finish() {
        if (done) {
            (void)std::move(*done).send(std::nullopt);
            done.reset();
        }
    }
    std::optional<Receiver<PipelineCommand>> commands;
    std::optional<Sender<PipelineEvent>> events;
    std::optional<orvane::async::OneshotSender<std::optional<std::string>>> done;
    std::optional<PipelineHandle> handle;
};

}  // namespace quor::pipeline::testing
