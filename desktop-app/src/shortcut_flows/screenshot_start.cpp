#include "shortcut_flows/screenshot_start.hpp"

#include "base/log.hpp"
#include "orvane_desktop/monitor_resolver.hpp"
#include "orvane_desktop/operation_steps.hpp"

namespace orvane::shortcut_flows {
namespace {

constexpr std::string_view kScreenshotLog = "shortcut::screenshot";

// The captured monitor looked up again by its key (name, work area, scale), as the confirmation
// of the selection looks it up later; gone, the shared monitor-gone text.
std::expected<platform::MonitorInfo, std::string> monitor_still_there(platform::Monitors* monitors,
                                                                      const std::string& key) {
    std::optional<platform::MonitorInfo> found;
    if (monitors) {
        if (auto all = monitors->monitors()) found = screenshot_quick_ask::find_monitor_by_key(*all, key);
    }
    return desktop::screenshot_monitor_still_there(std::move(found));
}

}  // namespace

void ScreenshotQuestions::mark(std::string_view stage, std::chrono::steady_clock::time_point since,
                               const std::optional<std::string>& capture_id) const {
    screenshot_quick_ask::log_screenshot_latency(
        stage, std::chrono::duration_cast<std::chrono::milliseconds>(parts_.clock() - since), capture_id);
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
    if (parts_.view && parts_.view->screenshot_quick_ask_open()) {
        active_.store(false);
        co_return std::string(kScreenshotInProgress);
    }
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
    const std::string name = desktop::monitor_display_name(*monitor);
    const std::string key = screenshot_quick_ask::screenshot_monitor_key(*monitor);
    const auto captured_at = parts_.clock();
    // The frame is made and checked, its preview encoded and the windows listed on the blocking
    // pool; a failed check drops the frame there.
    auto capture = std::make_shared<screenshot_quick_ask::QuickAskCapture>();
    // A job that throws ended abnormally, unlike a capture that failed: its text says so.
    BlockingStepJob job = [screen = parts_.screen, list_windows = parts_.list_windows, clock = parts_.clock,
                           region = monitor->bounds, capture](const std::atomic<bool>&) -> Result<void> {
        try {
            if (!screen) return fail("screen capture is not available");
            auto stage = [](std::string_view name, std::chrono::milliseconds elapsed) {
                screenshot_quick_ask::log_screenshot_latency(name, elapsed, std::nullopt);
            };
            auto made =
                screenshot_quick_ask::capture_screenshot_for_quick_ask(*screen, list_windows, region, stage, clock);
            if (!made) return fail(std::move(made.error()));
            *capture = std::move(*made);
            return {};
        } catch (const std::exception& e) {
            return fail(std::string(kScreenshotTaskEnded) + e.what());
        } catch (...) {
            return fail(std::string(kScreenshotTaskEnded) + "unknown exception");
        }
    };
    std::optional<Result<void>> done;
    std::optional<std::string> task_ended;
    try {
        auto capturing = parts_.blocking(std::move(job), std::chrono::seconds(60));
        done = co_await std::move(capturing);
    } catch (const std::exception& e) {
        task_ended = e.what();
    }
    if (task_ended) co_return fail_after_change(std::string(kScreenshotTaskEnded) + *task_ended, changed, gate);
    if (!done) co_return fail_after_change(std::string(kScreenshotTaskEnded) + "timed out", changed, gate);
    if (!*done) co_return fail_after_change(done->error().message(), changed, gate);
    mark("capture_ready", captured_at, std::nullopt);
    const std::string capture_id = action_id + "-" + parts_.new_uuid();
    log::write(log::Level::info, kScreenshotLog,
               "[OrvaneCapture] Screenshot captured capture_id=" + capture_id + " monitor=" + name + " width=" +
                   std::to_string(capture->frame.width) + " height=" + std::to_string(capture->frame.height));

    auto still = monitor_still_there(parts_.monitors.get(), key);
    if (!still) co_return fail_after_change(std::move(still.error()), changed, gate);
    // The view opens on the monitor as it is now.
    PendingScreenshotQuestion question{capture_id, key, {}, std::move(*still), name, gate, started, captured_at};
    {
        std::lock_guard lock(mutex_);
        pending_ = question;
    }
    // The view takes the one copy of the frame.
    question.capture = std::move(*capture);
    capture.reset();
    std::optional<std::string> refused = std::string("no screenshot view");
    if (parts_.view) {
        auto opening = parts_.view->open_screenshot_quick_ask_window(std::move(question));
        refused = co_await std::move(opening);
    }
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
    if (parts_.start_watchdog) {
        auto cancel =
            parts_.start_watchdog(kScreenshotQuestionLifetime, [this, capture_id] { expire_now(capture_id); });
        std::function<void()> stale;
        {
            std::lock_guard lock(mutex_);
            // A question closed while the watchdog started has nothing left to watch.
            if (pending_ && pending_->capture_id == capture_id) {
                stale = std::exchange(cancel_watchdog_, std::move(cancel));
            } else {
                stale = std::move(cancel);
            }
        }
        if (stale) stale();
    } else if (parts_.spawn) {
        parts_.spawn(expire_later(capture_id));
    }
    co_return std::nullopt;
}

asio::awaitable<void> ScreenshotQuestions::expire_later(std::string capture_id) {
    co_await parts_.sleep(kScreenshotQuestionLifetime);
    expire_now(capture_id);
}

void ScreenshotQuestions::expire_now(const std::string& capture_id) {
    // The view closes its question, which comes back here through the release of the shortcuts;
    // the close below is for a view that had already let it go.
    if (parts_.view) parts_.view->expire_screenshot_quick_ask(capture_id);
    close_screenshot_question(capture_id);
}

void ScreenshotQuestions::close_screenshot_question(std::optional<std::string> capture_id) {
    std::optional<PendingScreenshotQuestion> closed;
    std::function<void()> cancel;
    {
        std::lock_guard lock(mutex_);
        if (!pending_ || (capture_id && pending_->capture_id != *capture_id)) return;
        closed = std::exchange(pending_, std::nullopt);
        cancel = std::exchange(cancel_watchdog_, nullptr);
    }
    if (cancel) cancel();
    if (parts_.hold_escape) parts_.hold_escape(false);
    if (parts_.release_voice_shortcuts) parts_.release_voice_shortcuts(closed->gate);
    active_.store(false);
    log::write(log::Level::info, kScreenshotLog,
               "[OrvaneCapture] Screenshot question closed capture_id=" + closed->capture_id);
}

}  // namespace orvane::shortcut_flows
