#pragma once

// One screenshot question's record and its two flags, behind the commands the companion page
// sends: the record is stored when the view opens, a confirmed selection is cropped into the
// thumbnail (and the full frame and preview are let go), the page reads the preview or the
// thumbnail and the snapshot, and a question is submitted once. Closing (cancel, the 300 s
// watchdog, a close request on the companion window) drops the record and gives the companion
// back. The window and the model turn are the caller's, reached through `Hooks` and the turn.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "screenshot_quick_ask/quick_ask_core.hpp"

namespace orvane::screenshot_quick_ask {

inline constexpr std::string_view kOpenedEvent = "screenshot-quick-ask-opened";
inline constexpr std::string_view kClosedEvent = "screenshot-quick-ask-closed";
inline constexpr std::string_view kQuestionBlank = "请输入要问的问题";
inline constexpr std::string_view kAlreadySubmitted = "这张截屏已经提交";
inline constexpr std::string_view kSelectFirst = "请先选择截屏区域";
inline constexpr std::string_view kNoThumbnail = "截屏缩略图不存在";

struct QuickAskSelection {
    desktop::NormalizedBounds bounds;
    desktop::EncodedCapture thumbnail;
};

struct QuickAskRecord {
    std::string capture_id;
    std::string monitor_key;
    desktop::CapturedFrame frame;
    desktop::EncodedCapture preview;
    std::vector<ScreenshotWindow> windows;
    std::optional<QuickAskSelection> selection;
    std::chrono::steady_clock::time_point created_at;
    bool submitted = false;
};

enum class QuickAskImageKind { Preview, Thumbnail };

class QuickAskSession {
public:
    struct Hooks {
        std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
        // The monitors as they are now, for the key lookup.
        std::function<std::vector<platform::MonitorInfo>()> monitors;
        // The companion window: logical size first, then the physical position, then the focus.
        std::function<void(const ComposerPlacement&)> place_composer;
        std::function<void(std::string_view name, const nlohmann::json& payload)> emit_companion;
        std::function<void()> present_companion_collapsed;
        // The temporary Voice shortcuts of the question's gate go back.
        std::function<void(const std::string& capture_id)> release_voice_shortcuts;
        std::function<void(std::string_view stage, std::chrono::milliseconds elapsed,
                           const std::optional<std::string>& capture_id)>
            latency;
    };
    // How the turn failed: the model call with the chat client's text, or a text the user sees
    // unchanged (recording the answer failed, or nobody is signed in).
    struct TurnFailure {
        std::string error;
        bool model_call = true;
    };
    // Answers the question about the PNG.
    using Turn = std::function<boost::asio::awaitable<std::expected<std::string, TurnFailure>>(std::string question,
                                                                                               std::string png)>;

    explicit QuickAskSession(Hooks hooks) : hooks_(std::move(hooks)) {}

    bool open() const { return open_.load(); }
    bool question_in_flight() const { return in_flight_.load(); }

    // Stores the record (dropping any other) and sets the open flag, before the window shows it.
    void store_and_mark_open(QuickAskRecord record);
    // The window could not show it: the flag clears and the record goes.
    void abandon_presentation();

    Result<nlohmann::json> confirm_selection(const std::string& capture_id, const desktop::NormalizedBounds& bounds);
    Result<std::string> image(const std::string& capture_id, QuickAskImageKind kind);
    Result<nlohmann::json> session() const;
    std::optional<std::string> active_capture_id() const;

    // Never fails; a second close changes nothing and sends no second event.
    void close();
    // The watchdog's end: closes only when the record is still this capture's.
    void expire(const std::string& capture_id);
    // Closes the question whose monitor is no longer there as it was captured (switched off,
    // unplugged): it could only fail there. A question in flight is left to its answer. True when
    // it closed.
    bool close_if_monitor_gone();
    // A close request on the companion window: true when it is to be prevented. `close_later`
    // runs the closing when no question is in flight.
    bool take_over_close(const std::function<void()>& close_later) const;

    // The answer, or the user text of the failure.
    boost::asio::awaitable<std::expected<std::string, std::string>> submit(std::string capture_id, std::string question,
                                                                           Turn turn);

    // Whether the record still holds the full frame's pixels (for the memory checks).
    bool holds_frame() const;

private:
    nlohmann::json snapshot_locked() const;

    Hooks hooks_;
    std::atomic<bool> open_{false};
    std::atomic<bool> in_flight_{false};
    mutable std::mutex mutex_;
    std::optional<QuickAskRecord> record_;
};

}  // namespace orvane::screenshot_quick_ask
