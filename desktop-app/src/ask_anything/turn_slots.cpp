/*
 * Keeps the abort signal of a turn task and the two slots under separate locks. A retained session
 * is stored while its turn is answering; a cancel may take it out until it is marked retained, and
 * from then on only clearing by generation empties the slot. Each check and its change happen
 * under one hold of the mutex, so a stop and a cancel cannot both win.
 */
#include "ask_anything/turn_slots.hpp"

namespace orvane::ask_anything {

void TurnAbort::abort() const {
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->aborted) return;
        state_->aborted = true;
        // Taken under the lock but called after it is released: the mutex is not recursive, so a
        // waker that calls back into this object would otherwise deadlock.
        waker = std::exchange(state_->waker, nullptr);
    }
    if (waker) waker();
}

bool TurnAbort::aborted() const {
    std::lock_guard lock(state_->mutex);
    return state_->aborted;
}

void TurnAbort::set_waker(std::function<void()> waker) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->aborted) {
            state_->waker = std::move(waker);
            return;
        }
    }
    // Reached only when the abort came first. The waker then runs on the caller's thread,
    // unlocked, and must hold a callable.
    waker();
}

void TurnAbort::clear_waker() const {
    std::lock_guard lock(state_->mutex);
    state_->waker = nullptr;
}

asio::awaitable<std::optional<AskAnythingTurnSlots::FrozenGuard>> AskAnythingTurnSlots::lock_frozen_turn_slot() {
    auto guard = co_await frozen_mutex_.lock();
    if (!guard) co_return std::nullopt;
    co_return FrozenGuard(std::move(*guard), &frozen_);
}

bool AskAnythingTurnSlots::store_retained_terminal_session(RetainedTerminalSession session) {
    std::lock_guard lock(retained_mutex_);
    if (retained_) return false;
    retained_ = std::move(session);
    return true;
}

bool AskAnythingTurnSlots::is_retained_terminal_session_current(std::uint64_t surface_generation) const {
    std::lock_guard lock(retained_mutex_);
    return retained_ && retained_->surface_generation == surface_generation;
}

std::optional<std::uint64_t> AskAnythingTurnSlots::answering_terminal_session() const {
    std::lock_guard lock(retained_mutex_);
    if (!retained_ || retained_->retained) return std::nullopt;
    return retained_->surface_generation;
}

bool AskAnythingTurnSlots::mark_terminal_session_retained(std::uint64_t surface_generation) {
    std::lock_guard lock(retained_mutex_);
    if (!retained_ || retained_->surface_generation != surface_generation) return false;
    retained_->retained = true;
    return true;
}

RetainedTake AskAnythingTurnSlots::take_retained_terminal_session(std::optional<std::uint64_t> surface_generation) {
    std::lock_guard lock(retained_mutex_);
    if (!retained_ || (surface_generation && retained_->surface_generation != *surface_generation)) return {};
    // With generation 5 stored and retained, taking 5 reports Committing and leaves the slot
    // filled; taking 4 reports Nothing.
    if (retained_->retained) return {RetainedTake::Kind::Committing, retained_->surface_generation, std::nullopt};
    RetainedTake out{RetainedTake::Kind::Taken, retained_->surface_generation, std::move(retained_)};
    // Needed because a moved-from optional still counts as filled.
    retained_.reset();
    return out;
}

std::optional<RetainedTerminalSession> AskAnythingTurnSlots::clear_retained_terminal_session(
    std::uint64_t surface_generation) {
    std::lock_guard lock(retained_mutex_);
    if (!retained_ || retained_->surface_generation != surface_generation) return std::nullopt;
    return std::exchange(retained_, std::nullopt);
}

}  // namespace orvane::ask_anything
