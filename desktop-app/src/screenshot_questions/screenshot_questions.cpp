/*
 * Carries a screenshot question between the shortcut flows, the companion window and the page's
 * commands, with one shared session holding its state. Opening stores the record in the session,
 * posts the window work to the main thread and waits for its outcome; the page then works on that
 * session through the commands. The session reaches back to the window and the flows through
 * hooks, which find the view by a weak pointer because the view already owns the session. Calls on
 * the companion window are made from tasks posted to the main thread, while the session is called
 * from handlers, blocking jobs and coroutines.
 */
#include "screenshot_questions/screenshot_questions.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "base/async/oneshot.hpp"
#include "base/json/record.hpp"
#include "base/log.hpp"
#include "pet_floating/companion.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/main_thread.hpp"
#include "screenshot_quick_ask/page_requests.hpp"
#include "local_assistant/screenshot_question_turn.hpp"
#include "shell/page_origin.hpp"
#include "shell/screenshot_texts.hpp"
#include "surfaces/blocking_job.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::screenshot_questions {

namespace {

constexpr std::string_view kScreenshotSetupLog = "app_lib::screenshot_quick_ask";

using screenshot_quick_ask::QuickAskSession;
using surfaces::CommandInvocation;
using surfaces::Json;
using surfaces::ReplyFn;

// A failure reaches the page as a bare JSON string holding the message, not as an object.
Json error_json(const Error& error) { return Json(error.message()); }

}  // namespace

nlohmann::json screenshot_opened_payload(const std::string& capture_id) { return nlohmann::json(capture_id); }

// Stops at the first step that fails and returns its text, before `show()` has been called.
// Nothing is rolled back here: the caller must tell the session to give up the presentation.
std::optional<std::string> present_screenshot_overlay(
    platform::CompanionWindow& window, const platform::MonitorInfo& monitor, const std::string& capture_id,
    const std::function<Result<void>(std::string_view name, const nlohmann::json& payload)>& emit_companion) {
    if (!window.exists()) return std::string(kCompanionNotReady);
    if (auto taken = window.clear_input_shape(); !taken)
        return std::string(kEnableInteractionFailed) + taken.error().message();
    // The overlay covers the whole monitor, panels included, in the monitor's physical pixels: the
    // capture's monitor says nothing of the scale the toolkit draws the window at (GDK_SCALE), so
    // the window takes the physical size as it is. The page picks regions as fractions of itself,
    // which are then the capture's.
    window.set_physical_size(monitor.bounds.width, monitor.bounds.height);
    // A monitor to the right of a 1920 pixel wide one may have its origin at x = 1920, so the
    // overlay takes the monitor's own origin rather than 0,0.
    window.set_position(monitor.bounds.x, monitor.bounds.y);
    if (emit_companion) {
        if (auto sent = emit_companion(screenshot_quick_ask::kOpenedEvent, screenshot_opened_payload(capture_id));
            !sent)
            return std::string(kActivateFailed) + sent.error().message();
    }
    window.show();
    // Typing the question needs the focus; without it the overlay still takes the pointer.
    if (auto focused = window.focus(); !focused)
        log::write(log::Level::warn, kScreenshotSetupLog,
                   "[ScreenshotQuickAsk] focusing the companion window failed: " + focused.error().message());
    // Empty means success here, the reverse of the usual reading: a value is the refusal to show
    // the user.
    return std::nullopt;
}

// The record is stored before the window is touched, because the opened event carries nothing but
// the capture id and the page fetches the rest from the session. Once it is stored, a failure has
// to pass through `abandon_presentation()`, or the session would go on counting the question as
// open.
boost::asio::awaitable<std::optional<std::string>> CompanionScreenshotView::open_screenshot_quick_ask_window(
    shortcut_flows::PendingScreenshotQuestion question) {
    screenshot_quick_ask::QuickAskRecord record;
    record.capture_id = question.capture_id;
    record.monitor_key = question.monitor_key;
    // Frame, preview and window list are moved out of `question`; its id and monitor are copied,
    // since the posted task below still needs them.
    record.frame = std::move(question.capture.frame);
    record.preview = std::move(question.capture.preview);
    record.windows = std::move(question.capture.windows);
    record.created_at = parts_.clock();
    parts_.session->store_and_mark_open(std::move(record));
    if (!parts_.post_main || !parts_.window) {
        parts_.session->abandon_presentation();
        co_return std::string(kCompanionNotReady);
    }
    auto [sender, receiver] = async::make_oneshot<std::optional<std::string>>();
    // The poster takes a `std::function`, which needs a copyable callable, so the sender sits
    // behind a shared pointer that the lambda can copy.
    auto shared = std::make_shared<async::OneshotSender<std::optional<std::string>>>(std::move(sender));
    // The task owns all it uses, by copy or shared pointer, and so depends on neither this
    // coroutine's frame nor the view. An empty `emit` is allowed: the overlay is then shown
    // without the event.
    parts_.post_main([shared, window = parts_.window, monitor = question.monitor, id = question.capture_id,
                      emit = parts_.emit_companion] {
        (void)std::move(*shared).send(present_screenshot_overlay(*window, monitor, id, emit));
    });
    // Two layers: the outer result says whether an answer came at all, the inner optional whether
    // the overlay was refused. An answer holding nullopt is the success case.
    auto answer = co_await receiver.recv();
    std::optional<std::string> refused;
    if (!answer) {
        refused = shell::screenshot_window_show_failed_text(async::to_string(answer.error()));
    } else {
        refused = std::move(*answer);
    }
    if (refused) parts_.session->abandon_presentation();
    co_return refused;
}

// Does not wait for the window: creation is only posted, and its result is dropped. If it fails,
// the overlay step finds no window and answers with the not-ready text. The returned flag comes
// from the pet's setting and says nothing about the window.
bool CompanionScreenshotView::prepare_companion_for_capture() {
    if (parts_.post_main && parts_.window)
        parts_.post_main([window = parts_.window] {
            // Tested inside the task, so that of two preparations queued in a row the second sees
            // the window the first one made.
            if (!window->exists()) (void)window->create();
        });
    return parts_.companion && parts_.companion->get_config().enabled;
}

// Undoes what the overlay and composer did to the shared window. Focus is refused first, so that
// it holds for both the pet and the hidden window.
void CompanionScreenshotView::present_companion_collapsed() {
    if (!parts_.post_main || !parts_.window) return;
    parts_.post_main([window = parts_.window, companion = parts_.companion] {
        window->refuse_focus();
        if (companion && companion->get_config().enabled) {
            // The overlay and composer moved and resized the window behind this cache, so its
            // entry is dropped before the pet is placed again.
            companion->geometry_cache().forget(kCompanionWindowLabel);
            companion->present_collapsed();
        } else {
            window->hide();
        }
    });
}

// Held weakly, because the flows take this view; a strong pointer back could keep both alive for
// good.
void CompanionScreenshotView::bind_questions(std::weak_ptr<shortcut_flows::ScreenshotQuestions> questions) {
    std::lock_guard lock(mutex_);
    questions_ = std::move(questions);
}

// Does nothing while no flows are bound or once they are gone.
void CompanionScreenshotView::question_closed(const std::string& capture_id) {
    std::shared_ptr<shortcut_flows::ScreenshotQuestions> questions;
    {
        // The lock covers just the copy of the pointer. The flows are called after it is released,
        // so a call back into this view cannot block on the same mutex.
        std::lock_guard lock(mutex_);
        questions = questions_.lock();
    }
    // A record already gone (answered) names no capture: the flows closed that question then.
    if (questions && !capture_id.empty()) questions->close_screenshot_question(capture_id);
}

ScreenshotQuestionParts make_screenshot_questions(ScreenshotQuestionsNeighbours n) {
    auto main_thread = n.main_thread;
    auto post_main = [main_thread](std::function<void()> task) { main_thread->post(std::move(task)); };
    auto emit_companion = n.emit_companion;
    // The hooks need the view, but the view needs the finished session, so they share this slot,
    // filled once both exist. It is weak because the view owns the session and the session owns
    // the hooks. With an empty or expired slot, the hooks that read it do nothing.
    auto view_slot = std::make_shared<std::weak_ptr<CompanionScreenshotView>>();
    auto window = n.window;
    auto companion = n.companion;
    QuickAskSession::Hooks hooks;
    // A failed monitor query is passed on as an empty list, so the session sees no monitors rather
    // than an error.
    hooks.monitors = [] {
        auto all = platform::shared_monitors()->monitors();
        return all ? std::move(*all) : std::vector<platform::MonitorInfo>{};
    };
    // Sizes here are logical, unlike the overlay's physical ones. `placed` is captured by copy, as
    // the reference may be gone when the task runs.
    hooks.place_composer = [post_main, window](const screenshot_quick_ask::ComposerPlacement& placed) {
        post_main([window, placed] {
            window->set_size(placed.logical_width, placed.logical_height);
            window->set_position(placed.left, placed.top);
            (void)window->focus();
        });
    };
    hooks.emit_companion = [emit_companion](std::string_view name, const nlohmann::json& payload) {
        (void)emit_companion(name, payload);
    };
    hooks.present_companion_collapsed = [view_slot] {
        if (auto view = view_slot->lock()) view->present_companion_collapsed();
    };
    hooks.release_voice_shortcuts = [view_slot](const std::string& capture_id) {
        if (auto view = view_slot->lock()) view->question_closed(capture_id);
    };
    hooks.latency = screenshot_quick_ask::log_screenshot_latency;
    auto session = std::make_shared<QuickAskSession>(std::move(hooks));
    auto view =
        std::make_shared<CompanionScreenshotView>(CompanionScreenshotView::Parts{.session = session,
                                                                                 .window = window,
                                                                                 .companion = companion,
                                                                                 .post_main = post_main,
                                                                                 .emit_companion = emit_companion});
    *view_slot = view;
    return {.session = session, .view = view};
}

// Each handler holds the session by shared pointer and so keeps it alive as long as the handler
// itself. Lookups and cancel reply at once; the selection replies from a blocking job and the
// submission from a coroutine, so their `reply` is moved along with the work.
void install_screenshot_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                      std::shared_ptr<QuickAskSession> session, Runtime& runtime,
                                      local_assistant::AssistantEnvironment assistant) {
    using screenshot_quick_ask::ScreenshotImageRequest;
    using screenshot_quick_ask::ScreenshotSelectionRequest;
    using screenshot_quick_ask::ScreenshotSubmitRequest;
    dispatcher.provide_task("cancel_screenshot_quick_ask", [session](CommandInvocation, ReplyFn reply) {
        session->close();
        reply(Json(nullptr));
    });
    // The crop and its PNG are blocking work.
    auto blocking = runtime.blocking_executor();
    dispatcher.provide_task(
        "confirm_screenshot_quick_ask_selection", [session, blocking](CommandInvocation call, ReplyFn reply) {
            // Read before the job is queued, so a malformed request is refused without taking up a
            // blocking thread.
            auto request = surfaces::read_argument<ScreenshotSelectionRequest>(call, "request");
            if (!request) return reply(std::unexpected(request.error()));
            surfaces::reply_from_blocking_job(blocking, call.command, std::move(reply),
                                              [session, request = std::move(*request)]() -> surfaces::CommandResult {
                                                  auto confirmed =
                                                      session->confirm_selection(request.capture_id, request.bounds);
                                                  if (!confirmed) return std::unexpected(error_json(confirmed.error()));
                                                  return std::move(*confirmed);
                                              });
        });
    // Bytes, never JSON: the shell serves them to the companion page over the page scheme.
    dispatcher.provide_task(shell::kScreenshotImagePageCommand, [session](CommandInvocation call, ReplyFn reply) {
        if (call.window_label != kCompanionWindowLabel)
            return reply(std::unexpected(
                Json(std::string(shell::kScreenshotImagePageCommand) + " answers only the companion window's page")));
        auto request = surfaces::read_argument<ScreenshotImageRequest>(call, "request");
        if (!request) return reply(std::unexpected(request.error()));
        auto bytes = session->image(request->capture_id, screenshot_quick_ask::session_image_kind(request->kind));
        if (!bytes) return reply(std::unexpected(error_json(bytes.error())));
        reply(Json::binary(Json::binary_t::container_type(bytes->begin(), bytes->end())));
    });
    // No active question is a normal answer here, null, whereas the session command below reports
    // its failure as an error.
    dispatcher.provide_task("get_screenshot_quick_ask_active_capture_id", [session](CommandInvocation, ReplyFn reply) {
        auto id = session->active_capture_id();
        reply(id ? Json(*id) : Json(nullptr));
    });
    dispatcher.provide_task("get_screenshot_quick_ask_session", [session](CommandInvocation, ReplyFn reply) {
        auto snapshot = session->session();
        if (!snapshot) return reply(std::unexpected(error_json(snapshot.error())));
        reply(std::move(*snapshot));
    });
    // Shared because the turn is copied into the submit handler and again for each submission; the
    // copies then use one environment.
    auto env = std::make_shared<local_assistant::AssistantEnvironment>(std::move(assistant));
    // A lambda coroutine reads its captures from the closure, not from its own frame, so the
    // `Turn` must outlive the run it starts.
    QuickAskSession::Turn turn =
        [env](std::string question,
              std::string png) -> boost::asio::awaitable<std::expected<std::string, QuickAskSession::TurnFailure>> {
        auto answering = local_assistant::run_screenshot_question_turn(*env, std::move(question), std::move(png));
        auto answered = co_await std::move(answering);
        if (!answered)
            co_return std::unexpected(
                QuickAskSession::TurnFailure{answered.error().error, answered.error().model_call});
        co_return std::move(*answered);
    };
    auto executor = runtime.executor();
    dispatcher.provide_task(
        "submit_screenshot_quick_ask", [session, turn, executor](CommandInvocation call, ReplyFn reply) {
            auto request = surfaces::read_argument<ScreenshotSubmitRequest>(call, "request");
            if (!request) return reply(std::unexpected(request.error()));
            // Captures nothing on purpose: the handler returns, and this lambda is destroyed,
            // while the coroutine may still be running. Parameters taken by value live in the
            // coroutine's frame and last until it ends.
            auto body = [](std::shared_ptr<QuickAskSession> session, QuickAskSession::Turn turn,
                           ScreenshotSubmitRequest request) -> boost::asio::awaitable<surfaces::CommandResult> {
                auto submitting = session->submit(request.capture_id, request.question, turn);
                auto answered = co_await std::move(submitting);
                if (!answered) co_return std::unexpected(Json(answered.error()));
                // The nested braces make an object: an answer of "42" is sent as {"answer":"42"}.
                co_return Json{{"answer", *answered}};
            };
            surfaces::reply_from_task(executor, "submit_screenshot_quick_ask", std::move(reply),
                                      body(session, turn, std::move(*request)));
        });
}

// False lets the close go on as usual, which is the case for other windows and when there is no
// session.
bool screenshot_close_taken_over(std::shared_ptr<QuickAskSession> session, boost::asio::any_io_executor executor,
                                 std::string_view label) {
    if (label != kCompanionWindowLabel) return false;
    if (!session) return false;
    // The closing is posted, not called in place, so it runs after this call has handed it over;
    // the lambda's shared pointer keeps the session alive until then.
    return session->take_over_close(
        [session, executor] { boost::asio::post(executor, [session] { session->close(); }); });
}

}  // namespace orvane::screenshot_questions
