// Task joins, the pipeline handle, the event sink and the turn tracker.

#include "quor_voice_pipeline/runner.hpp"

#include <boost/asio/detached.hpp>
#include <stdexcept>

#include "quor_voice_pipeline/select.hpp"

namespace quor::pipeline {

// Rethrowing is how the type behind the pointer is found. The pointer must not be null; spawn_task
// calls this only when there is a failure. A runtime_error("x") gives "task failed: x".
std::string describe_task_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string("task failed: ") + e.what();
    } catch (...) {
        return "task failed with an unknown exception";
    }
}

// Tells three endings apart: no value means the sender went away without reporting, a text inside
// the value is the task's failure, and an empty optional is success.
asio::awaitable<std::expected<void, std::string>> TaskJoin::join() {
    auto outcome = co_await done_->recv();
    if (!outcome) co_return std::unexpected(std::string("task was cancelled"));
    if (*outcome) co_return std::unexpected(std::move(**outcome));
    co_return std::expected<void, std::string>{};
}

TaskJoin spawn_task(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    auto [tx, rx] = orvane::async::make_oneshot<std::optional<std::string>>();
    // Sending consumes the sender, but a lambda's captures are const, so it is held through a
    // shared pointer. If the handler is destroyed without running, the sender goes with it and
    // join reports a cancelled task.
    auto sender = std::make_shared<decltype(tx)>(std::move(tx));
    asio::co_spawn(executor, std::move(task), [sender](std::exception_ptr failure) {
        std::optional<std::string> text;
        if (failure) text = describe_task_failure(failure);
        (void)std::move(*sender).send(std::move(text));
    });
    return TaskJoin(std::move(rx));
}

asio::awaitable<PipelineResult<void>> PipelineHandle::send_command(PipelineCommand command) {
    // A missing sender and a closed channel give the caller the same error.
    if (!commands_) co_return std::unexpected(PipelineError::command_channel_closed());
    auto sent = co_await commands_->send(std::move(command));
    if (!sent) co_return std::unexpected(PipelineError::command_channel_closed());
    co_return PipelineResult<void>{};
}

asio::awaitable<std::optional<PipelineEvent>> PipelineHandle::next_event() {
    auto next = co_await events_.recv();
    if (!next) co_return std::nullopt;
    co_return std::move(*next);
}

asio::awaitable<PipelineResult<void>> PipelineHandle::join() {
    if (!runner_) co_return PipelineResult<void>{};
    auto runner = std::move(*runner_);
    // Cleared before the wait, so a second join returns success at once, even if the first one
    // reported a failure.
    runner_.reset();
    auto joined = co_await runner.join();
    if (!joined) co_return std::unexpected(PipelineError::join_failed(joined.error()));
    co_return PipelineResult<void>{};
}

// Replaces any open turn without events for it. The counter rises before use, so a count of 0
// gives "turn-1".
std::string TurnTracker::next_turn_id() {
    ++turn_counter_;
    std::string id = "turn-" + std::to_string(turn_counter_);
    current_turn_ = id;
    return id;
}

// Whole seconds and the rest are converted apart, and fractions of a millisecond are cut off:
// 2.3456 s gives 2000 + 345 = 2345.
std::uint64_t TurnTracker::elapsed_ms() const {
    const auto elapsed = std::chrono::steady_clock::now() - started_at_;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
    return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::vector<PipelineEvent> TurnTracker::end_turn(const std::string& turn_id, std::uint8_t mark_value,
                                                 std::uint8_t outcome, std::optional<std::uint8_t> state) {
    // The turn is closed first, so turn_id must not refer to current_turn_ itself.
    current_turn_.reset();
    std::vector<PipelineEvent> events;
    events.emplace_back(mark(turn_id, mark_value));
    events.emplace_back(event::TurnEnded{turn_id, outcome});
    if (state) events.emplace_back(event::TurnStateChanged{*state});
    return events;
}

// A failed result becomes an Error event and still counts as success here; the one error returned
// is a closed channel. Events go out in order, and the first failed send drops the rest. turn_id
// is used only for the Error event.
asio::awaitable<PipelineResult<void>> send_pipeline_event(Sender<PipelineEvent>& events,
                                                          PipelineResult<std::vector<PipelineEvent>> result,
                                                          std::optional<std::string> turn_id) {
    const auto closed = [] { return std::unexpected(PipelineError::other("pipeline event channel closed")); };
    if (result) {
        for (auto& event : *result) {
            auto sent = co_await events.send(std::move(event));
            if (!sent) co_return closed();
        }
        co_return PipelineResult<void>{};
    }
    event::Error error{result.error().display(), std::move(turn_id)};
    PipelineEvent error_event(std::move(error));
    auto sent = co_await events.send(std::move(error_event));
    if (!sent) co_return closed();
    co_return PipelineResult<void>{};
}

}  // namespace quor::pipeline
