#pragma once

// Screenshot questions in the program: the question's record and flags (`QuickAskSession`), the
// companion window's view of it (the overlay on the captured monitor, then the composer beside
// the selection), the six page commands the companion page sends, the image the page loads over
// the page scheme, and the close rule of the companion window while a question is shown.
//
// The flows' screenshot start captures the monitor and hands the capture to the view; the view
// stores the record and presents it on the main thread. Every end of the question (cancel, the
// 300 s expiry, a close request, an answered submission) goes through the session, which gives
// the companion back and releases the shortcut's voice process through the flows.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/runtime.hpp"
#include "local_assistant/assistant_turns.hpp"
#include "platform/main_thread.hpp"
#include "surfaces/page_commands.hpp"
#include "platform/companion_window.hpp"
#include "screenshot_quick_ask/quick_ask_session.hpp"
#include "shortcut_flows/screenshot_start.hpp"

namespace orvane::pet_floating {
class PetCompanion;
}
namespace orvane::screenshot_questions {

// The window a screenshot question is shown in, and the page its events go to.
inline constexpr std::string_view kCompanionWindowLabel = "companion";

inline constexpr std::string_view kCompanionNotReady = "Orvane 浮窗尚未就绪，请稍后重试";
inline constexpr std::string_view kEnableInteractionFailed = "启用截屏交互失败：";
inline constexpr std::string_view kResizeFailed = "设置截屏窗口大小失败：";
inline constexpr std::string_view kMoveFailed = "设置截屏窗口位置失败：";
inline constexpr std::string_view kActivateFailed = "激活截屏界面失败：";

// The overlay on the companion window (main thread): the pointer taken back, the window over the
// whole monitor, the opened event, shown, focused. None once shown, else the user's text.
std::optional<std::string> present_screenshot_overlay(
    platform::CompanionWindow& window, const platform::MonitorInfo& monitor, const std::string& capture_id,
    const std::function<Result<void>(std::string_view name, const nlohmann::json& payload)>& emit_companion);

// The opened event's payload: the capture id as a JSON string.
nlohmann::json screenshot_opened_payload(const std::string& capture_id);

class CompanionScreenshotView final : public shortcut_flows::ScreenshotQuestionView {
public:
    struct Parts {
        std::shared_ptr<screenshot_quick_ask::QuickAskSession> session;
        std::shared_ptr<platform::CompanionWindow> window;
        std::shared_ptr<pet_floating::PetCompanion> companion;
        // Runs a task on the window's main thread.
        std::function<void(std::function<void()>)> post_main;
        std::function<Result<void>(std::string_view name, const nlohmann::json& payload)> emit_companion;
        std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    };
    explicit CompanionScreenshotView(Parts parts) : parts_(std::move(parts)) {}

    bool screenshot_quick_ask_open() const override { return parts_.session->open(); }
    boost::asio::awaitable<std::optional<std::string>> open_screenshot_quick_ask_window(
        shortcut_flows::PendingScreenshotQuestion question) override;
    void expire_screenshot_quick_ask(const std::string& capture_id) override { parts_.session->expire(capture_id); }

    // Before the capture: true when the pet is shown (it is collapsed again if the start fails);
    // the companion window is built if it was not yet.
    bool prepare_companion_for_capture();
    // The companion back to the pet, or hidden with the pet switched off; it refuses the focus again.
    void present_companion_collapsed();

    // The flows whose question a closing ends (set once they exist).
    void bind_questions(std::weak_ptr<shortcut_flows::ScreenshotQuestions> questions);
    // The session let the question of `capture_id` go: its voice process goes back.
    void question_closed(const std::string& capture_id);

private:
    Parts parts_;
    std::mutex mutex_;
    std::weak_ptr<shortcut_flows::ScreenshotQuestions> questions_;
};

struct ScreenshotQuestionsNeighbours {
    // Where the companion window is presented.
    std::shared_ptr<platform::MainThreadPoster> main_thread;
    std::shared_ptr<platform::CompanionWindow> window;
    std::shared_ptr<pet_floating::PetCompanion> companion;
    // An event to the companion window's page.
    std::function<Result<void>(std::string_view name, const nlohmann::json& payload)> emit_companion;
};

struct ScreenshotQuestionParts {
    std::shared_ptr<screenshot_quick_ask::QuickAskSession> session;
    std::shared_ptr<CompanionScreenshotView> view;
};

// The session and the view (made before the flows, which take the view).
ScreenshotQuestionParts make_screenshot_questions(ScreenshotQuestionsNeighbours neighbours);

// The six page commands over `session`; a submitted question's turn runs in `assistant`.
void install_screenshot_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                      std::shared_ptr<screenshot_quick_ask::QuickAskSession> session, Runtime& runtime,
                                      local_assistant::AssistantEnvironment assistant);

// A close request on window `label`: true when an open question keeps the window; the closing
// then runs on `executor` unless a question is being answered.
bool screenshot_close_taken_over(std::shared_ptr<screenshot_quick_ask::QuickAskSession> session,
                                 boost::asio::any_io_executor executor, std::string_view label);

}  // namespace orvane::screenshot_questions
