/*
 * Opens the engine's event channel with a fixed backlog and sends events through a merge step. In
 * that step a diagnostics record is dropped and a partial gives way to a newer one, while other
 * kinds of event stay queued in their order. Each loss is counted in the caller's
 * EngineEventLosses.
 */
#include "quor_voice_engine/engine_protocol.hpp"

#include <deque>

namespace quor::voice {

namespace {

bool is_engine_partial(const AsrEngineEvent& event) { return std::holds_alternative<AsrEnginePartial>(event); }
bool is_engine_diagnostics(const AsrEngineEvent& event) { return std::holds_alternative<AsrEngineDiagnostics>(event); }

// Removes every queued partial that a newer partial follows directly, and every diagnostics record.
void coalesce_queued_events(std::deque<AsrEngineEvent>& queue, EngineEventLosses& losses) {
    // Compacts in place. `kept` never passes `i`, so the look-ahead at `i + 1` still sees an
    // unmoved event. P1 P2 F P3 D P4 becomes P2 F P3 P4: D stands between P3 and P4, so P3 stays.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (is_engine_diagnostics(queue[i])) {
            ++losses.dropped_diagnostics;
            continue;
        }
        if (is_engine_partial(queue[i]) && i + 1 < queue.size() && is_engine_partial(queue[i + 1])) {
            ++losses.coalesced_partials;
            continue;
        }
        if (kept != i) queue[kept] = std::move(queue[i]);
        ++kept;
    }
    queue.resize(kept);
}

}  // namespace

std::pair<EngineEventSender, EngineEventReceiver> make_engine_event_channel() {
    return orvane::async::make_channel<AsrEngineEvent>(kEngineEventBacklog);
}

bool send_engine_event(EngineEventSender& events, AsrEngineEvent event, EngineEventLosses& losses) {
    auto sent = events.try_send_or_merge(
        std::move(event), [&losses](std::deque<AsrEngineEvent>& queue, AsrEngineEvent& incoming) {
            if (is_engine_diagnostics(incoming)) {
                ++losses.dropped_diagnostics;
                return false;
            }
            coalesce_queued_events(queue, losses);
            // Replacing the last entry keeps the order, as nothing was queued after it.
            if (is_engine_partial(incoming) && !queue.empty() && is_engine_partial(queue.back())) {
                queue.back() = std::move(incoming);
                ++losses.coalesced_partials;
                return false;
            }
            return true;
        });
    return sent.has_value();
}

// Out of line: a coroutine body in the header would be transformed again in every file that
// includes it.
asio::awaitable<void> AsrEngineHandle::wait() { (void)co_await done_->recv(); }

}  // namespace quor::voice
