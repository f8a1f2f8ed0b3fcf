/*
 * Forwards page calls to the port given to bind. Until then events are only logged, while
 * page-gone listeners queue up for bind to hand over; the mutex guards the pointer and the queue.
 */
#include "surfaces/page_relay.hpp"

#include "base/logging.hpp"

namespace orvane::surfaces {

namespace {
constexpr std::string_view kPageRelayLog = "app_lib::pages";
}

void PageRelay::bind(PagePort& pages) {
    std::vector<PageGoneListener> waiting;
    {
        std::lock_guard lock(mutex_);
        pages_ = &pages;
        // Emptied under the lock but registered after its release, so a port that calls back into
        // the relay does not deadlock.
        waiting.swap(waiting_);
    }
    for (auto& listener : waiting) pages.on_page_gone(std::move(listener));
}

PagePort* PageRelay::bound() {
    std::lock_guard lock(mutex_);
    return pages_;
}

void PageRelay::emit(std::string_view event, const Json& payload, std::optional<std::string_view> target) {
    if (auto* pages = bound()) return pages->emit(event, payload, target);
    ORVANE_LOG_DEBUG(kPageRelayLog, "[Pages] no page for event {}", event);
}

void PageRelay::emit_from_any_thread(std::string event, Json payload, std::optional<std::string> target) {
    if (auto* pages = bound())
        return pages->emit_from_any_thread(std::move(event), std::move(payload), std::move(target));
    ORVANE_LOG_DEBUG(kPageRelayLog, "[Pages] no page for event {}", event);
}

void PageRelay::on_page_gone(PageGoneListener listener) {
    {
        std::lock_guard lock(mutex_);
        if (!pages_) {
            // Test and push share one lock with the swap in bind, so no listener is queued after
            // the queue was drained.
            waiting_.push_back(std::move(listener));
            return;
        }
    }
    pages_->on_page_gone(std::move(listener));
}

WindowHost* PageRelay::windows() {
    auto* pages = bound();
    return pages ? pages->windows() : nullptr;
}

}  // namespace orvane::surfaces
