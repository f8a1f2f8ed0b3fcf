#include "shortcut_flows/screenshot_start.hpp"

#include "base/log.hpp"
#include "orvane_desktop/monitor_resolver.hpp"

namespace orvane::shortcut_flows {
namespace {

constexpr std::string_view kScreenshotLog = "shortcut::screenshot";

std::string display_name_of(const platform::MonitorInfo& monitor) {
    return monitor.name.value_or(desktop::monitor_id(monitor));
}

std::optional<platform::MonitorInfo> monitor_named(platform::Monitors& monitors, const std::string& name) {
    auto all = monitors.monitors();
    if (!all) return std::nullopt;
    for (const auto& m : *all)
        if (display_name_of(m) == name) return m;
    return std::nullopt;
}

}  // namespace

void ScreenshotQuestions::mark(std::string_view stage, std::chrono::steady_clock::time_point since,
                               const std::optional<std::string>& capture_id) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(parts_.clock() - since).count();
    log::write(log::Level::info, kScreenshotLog,
               "[OrvaneCapture] Screenshot latency stage=" + std::string(stage) +
                   " capture_id=" + capture_id.value_or("-") + " elapsed_ms=" + std::to_string(elapsed));
}

std::optional<PendingScreenshotQuestion> ScreenshotQuestions::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::optional<std::string> ScreenshotQuestions::fail_after_change(std::string error, bool companion_changed,
                                                                  const delivery::DeliveryGate& gate) {
    if (companion_changed && parts_.present_companion_collapsed) parts_.present_companion_collapsed();
    if (parts_.release_voice_shortcuts) parts_.release_voice_shortcuts(gate);
    active_.store(false);
    return error;
}

asio::awaitable<std::optional<std::string>> ScreenshotQuestions::start_screenshot_question(
    std::string action_id, delivery::DeliveryGate gate) {
    // One start at a time: the mark is taken here, before anything changes.
    bool expected = false;
    if (!active_.compare_exchange_strong(expected, true)) co_return std::string(kScreenshotInProgress);
    {
        std::lock_guard lock(mutex_);
        if (pending_) {
            active_.store(false);
            co_return std::string(kScreenshotInProgress);
        }
    }
    const auto started = parts_.clock();
    const bool changed = parts_.prepare_companion_for_capture && parts_.prepare_companion_for_capture();
    co_await parts_.sleep(kCompanionSettle);
    mark("anchor_hidden", started, std::nullopt);

    std::optional<platform::MonitorInfo> monitor;
    if (parts_.monitors) {
        monitor = desktop::resolve_monitor_for_cursor(*parts_.monitors, "screenshot quick ask");
        if (!monitor) {
            if (auto all = parts_.monitors->monitors(); all && !all->empty()) monitor = all->front();
        }
    }
    if (!monitor) co_return fail_after_change(std::string(kNoMonitor), changed, gate);
    const std::string name = display_name_of(*monitor);
    const auto captured_at = parts_.clock();
    auto frame = std::make_shared<desktop::CapturedFrame>();
    BlockingStepJob job = [screen = parts_.screen, region = monitor->bounds,
                           frame](const std::atomic<bool>&) -> Result<void> {
        if (!screen) return fail("screen capture is not available");
        auto captured = desktop::capture_region(*screen, region);
        if (!captured) return fail(captured.error().display_text());
        *frame = std::move(*captured);
        return {};
    };
    auto capturing = parts_.blocking(std::move(job), std::chrono::seconds(60));
    const std::optional<Result<void>> done = co_await std::move(capturing);
    if (!done) co_return fail_after_change(std::string(kScreenshotTaskEnded) + "timed out", changed, gate);
    if (!*done) co_return fail_after_change(done->error().message(), changed, gate);
    const std::string capture_id = action_id + "-" + parts_.new_uuid();
    mark("capture_ready", started, capture_id);
    log::write(log::Level::info, kScreenshotLog,
               "[OrvaneCapture] Screenshot captured capture_id=" + capture_id + " monitor=" + name +
                   " width=" + std::to_string(frame->width) + " height=" + std::to_string(frame->height));

    if (!parts_.monitors || !monitor_named(*parts_.monitors, name))
        co_return fail_after_change(std::string(kMonitorGone), changed, gate);
    PendingScreenshotQuestion question{capture_id, std::move(*frame), *monitor, name, gate, started, captured_at};
    {
        std::lock_guard lock(mutex_);
        pending_ = question;
    }
    std::optional<std::string> refused =
        parts_.view ? parts_.view->open_screenshot_quick_ask_window(question) : std::string("no screenshot view");
    if (refused) {
        {
            std::lock_guard lock(mutex_);
            pending_.reset();
        }
        co_return fail_after_change(std::move(*refused), changed, gate);
    }
    // The view takes its keys: Enter and the arrows are nobody's any more, Escape closes the view.
    if (parts_.release_navigation_keys) parts_.release_navigation_keys();
    if (parts_.hold_escape) parts_.hold_escape(true);
    mark("floater_visible", started, capture_id);
    if (parts_.spawn) parts_.spawn(expire_later(capture_id));
    co_return std::nullopt;
}

asio::awaitable<void> ScreenshotQuestions::expire_later(std::string capture_id) {
    co_await parts_.sleep(kScreenshotQuestionLifetime);
    close_screenshot_question(capture_id);
}

void ScreenshotQuestions::close_screenshot_question(std::optional<std::string> capture_id) {
    std::optional<PendingScreenshotQuestion> closed;
    {
        std::lock_guard lock(mutex_);
        if (!pending_ || (capture_id && pending_->capture_id != *capture_id)) return;
        closed = std::exchange(pending_, std::nullopt);
    }
    if (parts_.hold_escape) parts_.hold_escape(false);
    if (parts_.release_voice_shortcuts) parts_.release_voice_shortcuts(closed->gate);
    active_.store(false);
    log::write(log::Level::info, kScreenshotLog,
               "[OrvaneCapture] Screenshot question closed capture_id=" + closed->capture_id);
}

}  // namespace orvane::shortcut_flows
