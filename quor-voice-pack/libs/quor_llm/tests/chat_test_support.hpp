/*
 * Lets a plain test thread drive an asynchronous chat client and compare its events as short
 * strings. ActorUnderTest spawns the actor and keeps the sending end for commands and the
 * receiving end for events; next(), answer() and join() each block through run_blocking.
 * ManualClock supplies a time that moves only when a test advances it.
 */
#pragma once

// Running chat client actors from a test thread: a runtime, a hand-moved clock, and blocking
// reads of the event channel with a generous deadline.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_llm/chat_client.hpp"

namespace quor::llm::testing {

// Applies to each blocking wait on its own, so answer() gets a fresh 60 seconds for every event.
inline constexpr std::chrono::seconds kEventually{60};

class ManualClock {
public:
    // The returned function holds a pointer to this clock, so the clock must outlive whatever uses
    // it.
    net::SteadyClock function() {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load())); };
    }
    void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

private:
    // Atomic, so a test can advance it while other threads read it. It starts at one second;
    // advancing by 500 ms gives 1.5 s.
    std::atomic<std::int64_t> now_{1'000'000'000};
};

inline std::string describe(const ChatClientEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // The final branch takes all other events as errors, so a new event type without an
            // error member fails to compile here.
            if constexpr (std::is_same_v<E, chat_event::Delta>)
                return "delta:" + e.text;
            else if constexpr (std::is_same_v<E, chat_event::ToolCall>)
                return "tool:" + e.id + "/" + e.name + "/" + e.arguments;
            else if constexpr (std::is_same_v<E, chat_event::Done>)
                return "done";
            else if constexpr (std::is_same_v<E, chat_event::Cancelled>)
                return "cancelled";
            else
                return "error:" + e.error.message();
        },
        event);
}

template <class T>
T run_blocking(orvane::Runtime& runtime, asio::awaitable<T> work) {
    return orvane::testing_support::run_awaitable_on(runtime.executor(), std::move(work), kEventually);
}

// One actor and both ends of its channels, held by the test.
class ActorUnderTest {
public:
    ActorUnderTest(orvane::Runtime& runtime, ChatClientConfig config, ChatClientLimits limits = {})
        : runtime_(runtime) {
        auto [command_tx, command_rx] = orvane::async::make_unbounded_channel<ChatClientCommand>();
        auto [event_tx, event_rx] = orvane::async::make_unbounded_channel<ChatClientEvent>();
        commands.emplace(std::move(command_tx));
        events.emplace(std::move(event_rx));
        handle.emplace(spawn_chat_client_actor(runtime.executor(), std::move(config), std::move(command_rx),
                                               std::move(event_tx), std::move(limits)));
    }

    // Must not be called after join(), which empties the sender.
    bool send(ChatClientCommand command) { return commands->try_send(std::move(command)).has_value(); }

    // The next event, "closed" when the channel closed.
    std::string next() {
        // The receiver is passed as a parameter because parameters are stored in the coroutine's
        // own frame, while a capture would live in the lambda object.
        auto* rx = &*events;
        auto got = run_blocking(runtime_,
                                [](orvane::async::Receiver<ChatClientEvent>* r)
                                    -> asio::awaitable<std::expected<ChatClientEvent, orvane::async::AsyncError>> {
                                    co_return co_await r->recv();
                                }(rx));
        return got ? describe(*got) : "closed";
    }

    // Events up to and including the end of an answer (done, cancelled) or the channel's close.
    std::vector<std::string> answer() {
        std::vector<std::string> out;
        for (;;) {
            out.push_back(next());
            // An error event does not end the loop; reading goes on until one of these three.
            if (out.back() == "done" || out.back() == "cancelled" || out.back() == "closed") return out;
        }
    }

    orvane::Result<void> join() {
        // The sender goes first, so that the test no longer holds the command channel open while
        // it waits for the actor.
        commands.reset();
        return run_blocking(runtime_, handle->join());
    }

    std::optional<CommandSender> commands;
    std::optional<EventReceiver> events;
    std::optional<ChatClientJoinHandle> handle;

private:
    orvane::Runtime& runtime_;
};

// Skips other events; the 6 is the length of "delta:" as describe() writes it.
inline std::string joined_deltas(const std::vector<std::string>& events) {
    std::string text;
    for (const auto& e : events)
        if (e.starts_with("delta:")) text += e.substr(6);
    return text;
}

}  // namespace quor::llm::testing
