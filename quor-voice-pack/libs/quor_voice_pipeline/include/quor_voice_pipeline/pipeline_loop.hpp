#pragma once

// The task loop both pipelines follow: wait for a command or a merged node output (in random
// order), let the pipeline handle it, emit the result through the event sink.

#include <variant>

#include "quor_voice_pipeline/runner.hpp"
#include "quor_voice_pipeline/select.hpp"

namespace quor::pipeline {

// `State` offers handle_command(PipelineCommand, TurnTracker&) and handle_output(Output,
// TurnTracker&), each an awaitable PipelineResult<std::vector<PipelineEvent>>.
template <class State, class Output>
asio::awaitable<void> run_pipeline_loop(State state, Receiver<PipelineCommand> commands, Receiver<Output> outputs,
                                        Sender<PipelineEvent> events) {
    TurnTracker tracker;
    struct Ended {};
    using Item = std::variant<PipelineCommand, Output, Ended>;
    {
        Selector<Item, 2> select({
            branch_of<Item>(
                commands, [](PipelineCommand c) { return Item(std::in_place_index<0>, std::move(c)); },
                [] { return Item(Ended{}); }),
            branch_of<Item>(
                outputs, [](Output o) { return Item(std::in_place_index<1>, std::move(o)); },
                [] { return Item(Ended{}); }),
        });
        for (;;) {
            Item item = co_await select.next();
            if (std::holds_alternative<Ended>(item)) break;
            const auto turn_id = tracker.current_turn();
            bool shutdown = false;
            PipelineResult<std::vector<PipelineEvent>> result;
            if (auto* command = std::get_if<0>(&item)) {
                shutdown = std::holds_alternative<command::Shutdown>(*command);
                result = co_await state.handle_command(std::move(*command), tracker);
            } else {
                result = co_await state.handle_output(std::move(std::get<1>(item)), tracker);
            }
            auto sent = co_await send_pipeline_event(events, std::move(result), turn_id);
            if (!sent || shutdown) break;
        }
    }
    // Leaving drops the state with its node handles, and the queues; the nodes end on their own.
}

}  // namespace quor::pipeline
