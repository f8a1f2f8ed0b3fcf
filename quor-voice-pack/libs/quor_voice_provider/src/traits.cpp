/*
 * Moves recognition events from a provider session to its receiver, and holds the error texts and
 * sample conversion that go with it. Sessions report through send_result on a channel from
 * make_result_channel, whose backlog is bounded. The merge callback folds superseded partials
 * together and keeps count of them in `replaced`, while other events stay in order.
 */
#include <algorithm>
#include <cmath>
#include <deque>

#include "quor_voice_provider/traits.hpp"

namespace quor::voice {

namespace {

// Removes every queued partial that a newer partial follows directly; the newer one takes its count.
void coalesce_queued_results(std::deque<AsrProviderEvent>& queue) {
    // Compacts in place; the write position never passes the read position. Three partials in a
    // row, each with replaced 0, leave the last one with 2.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        auto* partial = std::get_if<AsrPartial>(&queue[i]);
        if (partial && i + 1 < queue.size()) {
            // Only direct neighbours merge, so a partial before a final result stays in its place.
            if (auto* next = std::get_if<AsrPartial>(&queue[i + 1])) {
                next->replaced += partial->replaced + 1;
                continue;
            }
        }
        if (kept != i) queue[kept] = std::move(queue[i]);
        ++kept;
    }
    queue.resize(kept);
}

}  // namespace

std::pair<ResultSender, ResultReceiver> make_result_channel() {
    return orvane::async::make_channel<AsrProviderEvent>(kResultBacklog);
}

bool send_result(ResultSender& results, AsrProviderEvent event) {
    auto sent = results.try_send_or_merge(
        std::move(event), [](std::deque<AsrProviderEvent>& queue, AsrProviderEvent& incoming) {
            coalesce_queued_results(queue);
            auto* partial = std::get_if<AsrPartial>(&incoming);
            auto* last = queue.empty() ? nullptr : std::get_if<AsrPartial>(&queue.back());
            // The incoming partial takes over the slot of the last queued one: if that had
            // replaced 2, the new one carries at least 3. False says the event is already placed,
            // true that it still needs a slot.
            if (partial && last) {
                partial->replaced += last->replaced + 1;
                queue.back() = std::move(incoming);
                return false;
            }
            return true;
        });
    return sent.has_value();
}

std::string ProviderError::display() const {
    switch (kind_) {
        case Kind::request_failed: return "upstream request failed: " + text_;
        case Kind::upstream_status: return "upstream returned error: " + std::to_string(status_) + " " + text_;
        case Kind::connection: return "connection error: " + text_;
        case Kind::protocol: return "protocol error: " + text_;
        case Kind::unsupported: return "unsupported operation: " + text_;
        case Kind::rate_limited: return "rate limited by upstream";
    }
    return text_;
}

std::string f32_to_pcm16le(std::span<const float> samples) {
    std::string out;
    out.reserve(samples.size() * 2);
    for (float sample : samples) {
        std::int16_t value = 0;
        // NaN becomes silence: clamp would let it through, and converting it to an integer is
        // undefined.
        if (!std::isnan(sample)) {
            // Full scale is symmetric and fractions are cut off: 1.0 gives 32767, -1.0 gives
            // -32767 and 0.5 gives 16383.
            const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
            value = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
        }
        const auto bits = static_cast<std::uint16_t>(value);
        out.push_back(static_cast<char>(bits & 0xFF));
        out.push_back(static_cast<char>(bits >> 8));
    }
    return out;
}

}  // namespace quor::voice
