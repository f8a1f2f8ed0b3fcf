/*
 * Runs the analysis of played sound on its own thread and sends the results as events. The thread
 * repeatedly calls State::pass(), which drains the tap, cuts the samples into whole blocks and
 * carries the remainder over to the next pass. The working state is owned by the thread alone; the
 * outside reaches it through shared atomics, the tap and the event channel. Stopping sets a flag
 * and then joins.
 */
#include <chrono>

#include "base/log.hpp"
#include "platform/thread.hpp"
#include "quor_audio/playback.hpp"

namespace quor::audio {
namespace {

AudioEvent output_level(float level) { return {AudioEvent::Kind::output_level, {level, 0, 0, 0}}; }
AudioEvent viseme(const VisemeWeights& w) { return {AudioEvent::Kind::viseme, {w[0], w[1], w[2], w[3]}}; }
AudioEvent flag_changed(bool value) { return {AudioEvent::Kind::flag_changed, {value ? 1.0f : 0.0f, 0, 0, 0}}; }

}  // namespace

// The initialisers read parts_ and not the parameter, which has already been moved from; this
// relies on parts_ being declared first in State.
AnalysisWorker::State::State(AnalysisParts parts)
    : parts_(std::move(parts)),
      analyzer_(AnalyzerConfig{.frame_size = static_cast<std::size_t>(parts_.window),
                               .n_mels = 40,
                               .n_mfcc = 13,
                               .sample_rate = static_cast<float>(parts_.rate)}),
      visemes_(std::min(std::max(parts_.smoothing, 0.0f), 1.0f)) {
    pending_.reserve(2 * parts_.window);
}

bool AnalysisWorker::State::pass() {
    if (!parts_.tap) return false;
    const std::size_t available = parts_.tap->available();
    if (available == 0) return false;
    // The count taken above bounds the loop, so a producer that keeps writing cannot hold the pass
    // here.
    for (std::size_t i = 0; i < available; ++i) {
        auto sample = parts_.tap->pop();
        if (!sample) break;
        pending_.push_back(*sample);
    }
    const std::size_t size = static_cast<std::size_t>(parts_.window);
    std::size_t consumed = 0;
    // Blocks do not overlap. With a window of 1024, 300 samples left over plus 2000 new ones make
    // two blocks and leave 252. The offset lets the erase below shift the remainder once per pass,
    // not once per block.
    while (pending_.size() - consumed >= size) {
        const std::span<const float> block(pending_.data() + consumed, size);
        consumed += size;
        auto frame = analyzer_.process(block);
        if (!frame) continue;  // only a wrong block length, which cannot happen here
        // A gone receiver is not this worker's concern: it goes on until stopped.
        (void)parts_.events.try_send(output_level(std::min(std::max(5.0f * frame->rms, 0.0f), 1.0f)));
        (void)parts_.events.try_send(viseme(visemes_.update(*frame)));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    // Reached only when the tap held samples, so a flag change during silence in the tap is
    // reported with the next samples. As last_flag_ starts false, a flag that is already true
    // counts as a change.
    const bool flag = parts_.second_flag && parts_.second_flag->load();
    if (flag != last_flag_) {
        (void)parts_.events.try_send(flag_changed(flag));
        last_flag_ = flag;
    }
    return true;
}

AudioResult<std::unique_ptr<AnalysisWorker>> AnalysisWorker::start(AnalysisParts parts) {
    std::unique_ptr<AnalysisWorker> worker(new AnalysisWorker());
    // Copied out first, because the closure below takes parts by move.
    const auto rate = parts.rate;
    const auto window = parts.window;
    try {
        worker->thread_ = std::thread([parts = std::move(parts), stopping = worker->stopping_, rate, window]() mutable {
            orvane::platform::set_current_thread_name("QuorAudioAnalyz");
            if (orvane::log::enabled(orvane::log::Level::info)) {
                orvane::log::write(orvane::log::Level::info, kAnalyzerLogTarget,
                                   "AnalysisWorker started (sample_rate=" + std::to_string(rate) +
                                       ", frame_size=" + std::to_string(window) + ")");
            }
            // Take a copy of the shared flag before parts moves into the state, as the loop still
            // needs it.
            auto running = parts.running;
            State state(std::move(parts));
            // The loop ends only when the worker is stopped. While the manager is not running
            // (before its first start, or paused) the worker idles instead of ending, so a pause
            // or an early first look at the flag cannot end it for good.
            while (!stopping->load()) {
                if (running && !running->load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                // A short sleep after finding samples keeps latency low; an empty tap is polled
                // less often.
                const bool had_samples = state.pass();
                std::this_thread::sleep_for(std::chrono::milliseconds(had_samples ? 1 : 5));
            }
            orvane::log::write(orvane::log::Level::info, kAnalyzerLogTarget, "AnalysisWorker stopped");
        });
    } catch (const std::system_error& e) {
        return audio_error(std::string("failed to start the analysis thread: ") + e.what());
    }
    return worker;
}

AnalysisWorker::~AnalysisWorker() { stop(); }

void AnalysisWorker::stop() {
    // The flag must be set before the join, or the loop would never end. The wait lasts at most
    // about one pass and one sleep. A second call finds nothing to join, so the destructor may
    // follow an explicit stop. Never call this from the worker thread itself.
    stopping_->store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace quor::audio
