#pragma once

// The two slots that hand one spoken question from its start to its stop or cancel, each naming
// its turn by the Voice surface generation the start claimed, so a late stop or cancel of an older
// turn never touches a newer one:
// - the frozen-turn slot: what the start captured (selection, source application) and the turn
//   gate, kept until the stop or cancel takes it. An async mutex: the start holds it across the
//   capture and the voice session's start, so a stop that arrives meanwhile waits for it.
// - the retained-session slot: the one turn whose answer is being produced or shown, with the
//   abort of its task. A blocking mutex held only inside each operation.
// A screenshot question runs the same turn and uses the same slots.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/async_mutex.hpp"
#include "delivery/gate.hpp"
#include "orvane_desktop/desktop_primitives.hpp"

namespace orvane::ask_anything {

namespace asio = boost::asio;

struct FrozenTurnContext {
    // The Voice surface generation claimed for the turn; none in a freshly captured context.
    std::optional<std::uint64_t> surface_revision;
    delivery::DeliveryGate gate;
    std::optional<std::string> selected_text;  // exactly as captured, untrimmed
    std::optional<desktop::FrontmostApp> source_app;
};

// Aborting a turn task: the model turn the task is awaiting is cancelled at once (its request
// stopped, its session hold given back), and the task ends, running its guards. Copies share one
// state; abort may come from any thread.
class TurnAbort {
public:
    void abort() const;
    bool aborted() const;
    // The task's way of being told: `waker` runs once, on the first abort (at once when the turn
    // is aborted already). The task clears it before it ends, so an abort that comes later calls
    // into nothing of a task that is gone.
    void set_waker(std::function<void()> waker) const;
    void clear_waker() const;

private:
    struct State {
        std::mutex mutex;
        bool aborted = false;
        std::function<void()> waker;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct RetainedTerminalSession {
    delivery::DeliveryGate gate;
    TurnAbort task;
    std::uint64_t surface_generation = 0;
    // False while the model runs; set once the outcome is committed and shown (a cancel then no
    // longer aborts it).
    bool retained = false;
};

// What a cancel found in the retained-session slot.
struct RetainedTake {
    enum class Kind : std::uint8_t { Nothing, Committing, Taken };
    Kind kind = Kind::Nothing;
    std::uint64_t surface_generation = 0;            // Committing, Taken
    std::optional<RetainedTerminalSession> session;  // Taken
};

class AskAnythingTurnSlots {
public:
    // ---- the frozen-turn slot
    class FrozenGuard {
    public:
        FrozenGuard(async::AsyncMutex::Guard guard, std::optional<FrozenTurnContext>* slot)
            : guard_(std::move(guard)), slot_(slot) {}
        std::optional<FrozenTurnContext>& slot() { return *slot_; }
        void store(FrozenTurnContext context) { *slot_ = std::move(context); }
        void clear() { slot_->reset(); }
        std::optional<FrozenTurnContext> take() { return std::exchange(*slot_, std::nullopt); }
        // Whether the slot holds a context of exactly this revision.
        bool holds_revision(std::uint64_t revision) const {
            return slot_->has_value() && (*slot_)->surface_revision == revision;
        }
        void unlock() { guard_.unlock(); }
        bool owns_lock() const { return guard_.owns_lock(); }

    private:
        async::AsyncMutex::Guard guard_;
        std::optional<FrozenTurnContext>* slot_;
    };
    // None only when the wait itself was cancelled.
    asio::awaitable<std::optional<FrozenGuard>> lock_frozen_turn_slot();

    // ---- the retained-session slot
    // Stores only into an empty slot; false (the session's task not aborted) otherwise.
    bool store_retained_terminal_session(RetainedTerminalSession session);
    bool is_retained_terminal_session_current(std::uint64_t surface_generation) const;
    bool mark_terminal_session_retained(std::uint64_t surface_generation);
    // With a generation only that turn matches; without one any turn.
    RetainedTake take_retained_terminal_session(std::optional<std::uint64_t> surface_generation);
    // Empties the slot when it holds that generation and answers what it held.
    std::optional<RetainedTerminalSession> clear_retained_terminal_session(std::uint64_t surface_generation);
    // The surface generation of the turn whose model still answers (stored, not yet retained).
    std::optional<std::uint64_t> answering_terminal_session() const;

private:
    async::AsyncMutex frozen_mutex_;
    std::optional<FrozenTurnContext> frozen_;
    mutable std::mutex retained_mutex_;
    std::optional<RetainedTerminalSession> retained_;
};

}  // namespace orvane::ask_anything
