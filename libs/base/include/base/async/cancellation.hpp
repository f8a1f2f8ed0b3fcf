#pragma once

// A cancellation token shared by the owner of background work and the work itself. Cancelling a
// token cancels all its children; a child made from a cancelled token starts cancelled. Dropping
// the owner's `CancellationDropGuard` cancels the token, so work stops when whoever started it goes away.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "base/async/wait_queue.hpp"

namespace orvane::async {

class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;
    CancellationToken child() const;

    // Completes once the token is cancelled (or when this wait itself is cancelled).
    asio::awaitable<void> cancelled() const;

private:
    struct State {
        mutable std::mutex mutex;
        bool cancelled = false;
        std::vector<std::weak_ptr<State>> children;
        WaitQueue waiting;
    };
    static void cancel_state(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

// Cancels the token when it goes away: the owner of background work keeps one.
class CancellationDropGuard {
public:
    explicit CancellationDropGuard(CancellationToken token) : token_(std::move(token)) {}
    CancellationDropGuard(CancellationDropGuard&&) noexcept = default;
    CancellationDropGuard& operator=(CancellationDropGuard&&) noexcept = default;
    ~CancellationDropGuard() { token_.cancel(); }
    const CancellationToken& token() const { return token_; }

private:
    CancellationToken token_;
};

}  // namespace orvane::async
