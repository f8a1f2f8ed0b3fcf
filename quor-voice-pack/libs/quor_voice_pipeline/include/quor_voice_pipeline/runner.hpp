#pragma once

// The plumbing every pipeline shares: task join handles, the caller's pipeline handle, node tasks
// behind bounded queues, the forwarders that merge node outputs, the event sink and the turn
// tracker.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/channel.hpp"
#include "base/async/oneshot.hpp"
#include "quor_voice_pipeline/types.hpp"

namespace quor::pipeline {

namespace asio = boost::asio;
using orvane::async::Receiver;
using orvane::async::Sender;

inline constexpr std::size_t kCommandQueueCapacity = 64;
inline constexpr std::size_t kEventQueueCapacity = 256;
inline constexpr std::size_t kMergedQueueCapacity = 256;
inline constexpr std::size_t kNodeInputCapacity = 64;
inline constexpr std::size_t kNodeOutputCapacity = 256;

// The join handle of a spawned task. Dropping it leaves the task running.
class TaskJoin {
public:
    explicit TaskJoin(orvane::async::OneshotReceiver<std::optional<std::string>> done)
        : done_(std::make_unique<orvane::async::OneshotReceiver<std::optional<std::string>>>(std::move(done))) {}
    TaskJoin(TaskJoin&&) noexcept = default;
    TaskJoin& operator=(TaskJoin&&) noexcept = default;

    // Waits for the task; fails with the description of an abnormal end.
    asio::awaitable<std::expected<void, std::string>> join();

private:
    std::unique_ptr<orvane::async::OneshotReceiver<std::optional<std::string>>> done_;
};

std::string describe_task_failure(std::exception_ptr failure);

// Spawns `task` on `executor` and returns its join handle.
TaskJoin spawn_task(const asio::any_io_executor& executor, asio::awaitable<void> task);

// The caller's side of a running pipeline. Dropping it closes the command queue, which ends the
// pipeline task.
class PipelineHandle {
public:
    PipelineHandle(Receiver<PipelineEvent> events, Sender<PipelineCommand> commands, TaskJoin runner)
        : events_(std::move(events)), commands_(std::move(commands)), runner_(std::move(runner)) {}
    // A moved-from handle has no command sender and no runner, like one already joined.
    PipelineHandle(PipelineHandle&& other) noexcept
        : events_(std::move(other.events_)),
          commands_(std::exchange(other.commands_, std::nullopt)),
          runner_(std::exchange(other.runner_, std::nullopt)) {}
    PipelineHandle& operator=(PipelineHandle&& other) noexcept {
        if (this != &other) {
            events_ = std::move(other.events_);
            commands_ = std::exchange(other.commands_, std::nullopt);
            runner_ = std::exchange(other.runner_, std::nullopt);
        }
        return *this;
    }

    // Waits for room; fails with "pipeline command channel closed" once the pipeline has ended.
    asio::awaitable<PipelineResult<void>> send_command(PipelineCommand command);
    // The next event in emission order; nothing once the pipeline ended and the queue is drained.
    asio::awaitable<std::optional<PipelineEvent>> next_event();
    // Waits for the pipeline task; succeeds at once when already joined.
    asio::awaitable<PipelineResult<void>> join();

    Receiver<PipelineEvent>& event_receiver() { return events_; }

private:
    Receiver<PipelineEvent> events_;
    std::optional<Sender<PipelineCommand>> commands_;
    std::optional<TaskJoin> runner_;
};

// A node task behind an input queue and an output queue. Dropping the handle closes the node's
// input, which lets the node end on its own.
template <class In, class Out>
struct NodeHandle {
    std::optional<Sender<In>> input;
    std::optional<Receiver<Out>> output;
    std::optional<TaskJoin> task;

    asio::awaitable<PipelineResult<void>> send(In value) {
        if (!input) co_return std::unexpected(PipelineError::command_channel_closed());
        auto sent = co_await input->send(std::move(value));
        if (!sent) co_return std::unexpected(PipelineError::command_channel_closed());
        co_return PipelineResult<void>{};
    }
};

// Creates the node's two queues and spawns `node(input_rx, output_tx)`.
template <class In, class Out, class NodeFn>
NodeHandle<In, Out> spawn_pipeline_node(const asio::any_io_executor& executor, std::size_t input_capacity,
                                        std::size_t output_capacity, NodeFn node) {
    auto [in_tx, in_rx] = orvane::async::make_channel<In>(input_capacity);
    auto [out_tx, out_rx] = orvane::async::make_channel<Out>(output_capacity);
    NodeHandle<In, Out> handle;
    handle.task = spawn_task(executor, node(std::move(in_rx), std::move(out_tx)));
    handle.input = std::move(in_tx);
    handle.output = std::move(out_rx);
    return handle;
}

// Moves a node's outputs into the merged queue, tagged by `tag`, until either side is gone.
template <class Out, class Merged, class Tag>
asio::awaitable<void> forward_node_outputs(Receiver<Out> outputs, Sender<Merged> merged, Tag tag) {
    for (;;) {
        auto next = co_await outputs.recv();
        if (!next) co_return;
        Merged item = tag(std::move(*next));
        auto sent = co_await merged.send(std::move(item));
        if (!sent) co_return;
    }
}

// The record of the current turn, owned by the pipeline task.
class TurnTracker {
public:
    TurnTracker() : started_at_(std::chrono::steady_clock::now()) {}

    const std::optional<std::string>& current_turn() const { return current_turn_; }
    void clear_turn() { current_turn_.reset(); }

    // "turn-1", "turn-2", ...: the counter never resets within one pipeline.
    std::string next_turn_id();
    // Whole milliseconds since the pipeline task started.
    std::uint64_t elapsed_ms() const;
    event::LatencyMark mark(const std::string& turn_id, std::uint8_t mark) const {
        return {turn_id, elapsed_ms(), mark};
    }
    // Clears the turn; returns LatencyMark, TurnEnded and, when given, TurnStateChanged.
    std::vector<PipelineEvent> end_turn(const std::string& turn_id, std::uint8_t mark, std::uint8_t outcome,
                                        std::optional<std::uint8_t> state);

private:
    std::optional<std::string> current_turn_;
    std::chrono::steady_clock::time_point started_at_;
    std::uint64_t turn_counter_ = 0;
};

// Emits a handler's result: its events in order, or one Error event carrying the error's display
// text and `turn_id`. Fails with "pipeline event channel closed" when nobody receives.
asio::awaitable<PipelineResult<void>> send_pipeline_event(Sender<PipelineEvent>& events,
                                                          PipelineResult<std::vector<PipelineEvent>> result,
                                                          std::optional<std::string> turn_id);

}  // namespace quor::pipeline
