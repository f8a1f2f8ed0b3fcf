#pragma once

// The start of a screenshot question: the monitor under the pointer is captured, kept as the
// pending question and shown in the question view, where the user selects a region and asks about
// it. One question at a time: the start takes the "active" mark by compare-and-exchange before
// anything else, so two starts racing each other cannot both pass, and every failure gives the
// mark back. The capture (frame, preview, snappable windows) is made on the blocking pool and
// handed to the view, which keeps the only copy of the frame. The voice process of the shortcut
// stays with the open view; closing the view (asked, cancelled or expired) releases it.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "delivery/gate.hpp"
#include "orvane_desktop/capture.hpp"
#include "platform/monitors.hpp"
#include "platform/screen_capture.hpp"
#include "screenshot_quick_ask/quick_ask_core.hpp"
#include "shortcut_flows/pre_actions.hpp"

namespace orvane::shortcut_flows {

namespace asio = boost::asio;

inline constexpr std::string_view kScreenshotInProgress = "已有截屏提问正在进行";
inline constexpr std::string_view kNoMonitor = "没有可用的显示器";
inline constexpr std::string_view kScreenshotTaskEnded = "截屏任务异常结束：";
inline constexpr std::chrono::milliseconds kCompanionSettle{24};
inline constexpr std::chrono::seconds kScreenshotQuestionLifetime{300};

struct PendingScreenshotQuestion {
    std::string capture_id;
    // The captured monitor's key: a change of its name, work area or scale makes it stop matching.
    std::string monitor_key;
    // The frame, its preview and the windows on it: moved into the view when it opens; the
    // question the flows keep holds none of it.
    screenshot_quick_ask::QuickAskCapture capture;
    platform::MonitorInfo monitor;
    std::string monitor_name;
    delivery::DeliveryGate gate;
    std::chrono::steady_clock::time_point started_at;
    std::chrono::steady_clock::time_point captured_at;
};

// The question view in the companion window.
class ScreenshotQuestionView {
public:
    virtual ~ScreenshotQuestionView() = default;
    // True while the view shows a question (also after it was answered, until it closes): a new
    // start is refused before it captures anything.
    virtual bool screenshot_quick_ask_open() const = 0;
    // Takes the question with its capture and shows it; an error text when it could not, and the
    // capture is gone then.
    virtual asio::awaitable<std::optional<std::string>> open_screenshot_quick_ask_window(
        PendingScreenshotQuestion question) = 0;
    // The question's lifetime is over: the view closes it if it still shows that capture.
    virtual void expire_screenshot_quick_ask(const std::string& capture_id) = 0;
};

class ScreenshotQuestions {
public:
    struct Parts {
        std::shared_ptr<platform::Monitors> monitors;
        std::shared_ptr<platform::ScreenCapture> screen;
        std::shared_ptr<ScreenshotQuestionView> view;
        // The desktop's windows, topmost first, for the overlay to snap to (blocking; none is fine).
        std::function<std::vector<desktop::DesktopWindowInfo>()> list_windows;
        // Readies the companion window for the capture; true when its presentation changed.
        std::function<bool()> prepare_companion_for_capture;
        std::function<void()> present_companion_collapsed;
        // Drops the temporary Voice shortcuts of the gate and its voice process.
        std::function<void(const delivery::DeliveryGate&)> release_voice_shortcuts;
        // Enter and the arrows given back once the view is open; Escape held while it is open.
        std::function<void()> release_navigation_keys;
        std::function<void(bool held)> hold_escape;
        std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
        std::function<asio::awaitable<std::optional<Result<void>>>(BlockingStepJob, std::chrono::milliseconds)>
            blocking;
        std::function<void(asio::awaitable<void>)> spawn;
        // Runs `expire` once `after` has passed, unless the returned cancel ran first. Without it
        // the expiry is a sleeping task of `spawn`, which outlives the question it was for.
        std::function<std::function<void()>(std::chrono::seconds after, std::function<void()> expire)> start_watchdog;
        std::function<std::string()> new_uuid;
        std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    };
    explicit ScreenshotQuestions(Parts parts) : parts_(std::move(parts)) {}

    // Ok (none) once the view shows the capture, else the error text.
    asio::awaitable<std::optional<std::string>> start_screenshot_question(std::string action_id,
                                                                          delivery::DeliveryGate gate);
    // The view closed: the question goes, and with it the shortcut's voice process. Only the
    // question of `capture_id` is closed; none closes whatever is pending.
    void close_screenshot_question(std::optional<std::string> capture_id);
    bool active() const { return active_.load(); }
    // The open question without its capture (which the view holds).
    std::optional<PendingScreenshotQuestion> pending() const;

private:
    std::optional<std::string> fail_after_change(std::string error, bool companion_changed,
                                                 const delivery::DeliveryGate& gate);
    asio::awaitable<void> expire_later(std::string capture_id);
    void expire_now(const std::string& capture_id);
    void mark(std::string_view stage, std::chrono::steady_clock::time_point since,
              const std::optional<std::string>& capture_id) const;

    Parts parts_;
    std::atomic<bool> active_{false};
    mutable std::mutex mutex_;
    std::optional<PendingScreenshotQuestion> pending_;
    // The open question's watchdog: cancelled when the question closes.
    std::function<void()> cancel_watchdog_;
};

}  // namespace orvane::shortcut_flows
