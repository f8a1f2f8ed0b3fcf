/*
 * Checks and logs a request on the calling coroutine, then passes the real work to a blocking job.
 * A hotkey first waits for the tracked gesture to end and then for its debounce, using timers that
 * hold no thread, and its job runs on the runtime's blocking pool. A key event skips both waits
 * and goes through the runner its caller supplies. Refused input, a stop and a time-out come back
 * as failed results, before anything is sent.
 */
#include "shortcut/system_send.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>

#include "base/error.hpp"
#include "base/log.hpp"

namespace orvane::shortcut {
namespace {

constexpr std::string_view kSystemSendLog = "shortcut::system_send";

// The timer lives in this coroutine's frame, so it outlasts the wait, and it uses the awaiting
// coroutine's own executor.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Takes the job by value because the coroutine starts later, on another executor, and its frame
// must own what it calls.
asio::awaitable<Result<void>> run_job(std::function<Result<void>()> job) { co_return job(); }

// The job on the blocking pool. Arguments reach the coroutines outside any co_await expression:
// GCC 12 destroys a temporary made inside one twice.
asio::awaitable<Result<void>> run_blocking(Runtime& runtime, std::function<Result<void>()> job) {
    try {
        auto task = asio::co_spawn(runtime.blocking_executor(), run_job(std::move(job)), asio::use_awaitable);
        Result<void> result = co_await std::move(task);
        co_return result;
    } catch (const std::exception& e) {
        // An exception from the job is rethrown at the co_await above and becomes a failure with
        // its text.
        co_return fail(e.what());
    }
}

}  // namespace

// Both references are read again after each pause, so they must outlive the coroutine.
asio::awaitable<Result<void>> wait_for_shortcut_trigger_release(const GestureRuntime& gestures,
                                                                std::uint64_t timeout_ms,
                                                                const std::function<bool()>& stop_requested) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The gesture is asked about first, so with none in progress the wait succeeds even at a zero
    // timeout. With 25 ms, the checks fall near 0, 10, 20 and 30 ms, and the last one times out.
    while (gestures.gesture_in_progress()) {
        if (stop_requested && stop_requested()) co_return fail(std::string(kSystemHotkeyStopped));
        if (std::chrono::steady_clock::now() >= deadline) co_return fail(std::string(kTriggerReleaseTimedOut));
        auto pause = sleep_for(std::chrono::milliseconds(10));
        co_await std::move(pause);
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> send_system_hotkey(Runtime& runtime, SystemInput input, const GestureRuntime& gestures,
                                                 SystemHotkeyRequest request) {
    ORVANE_CO_TRY_VOID(validate_system_hotkey_shortcut(request.shortcut));
    log::write(log::Level::info, kSystemSendLog,
               "[SystemHotkey] send requested behavior=" + std::string(behavior_log_name(request.behavior)) +
                   " shortcut=" + request.shortcut +
                   " wait_for_trigger_release=" + (request.wait_for_trigger_release ? "true" : "false") +
                   " debounce_ms=" + std::to_string(request.debounce_ms) +
                   " timeout_ms=" + std::to_string(request.timeout_ms));
    if (request.wait_for_trigger_release) {
        auto wait = wait_for_shortcut_trigger_release(gestures, request.timeout_ms, request.stop_requested);
        const Result<void> released = co_await std::move(wait);
        if (!released) co_return released;
    }
    // The debounce in slices of 10 ms when the send can be stopped, so a stop ends it at once.
    const auto debounce_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.debounce_ms);
    // The debounce counts from the release, not from the request. With debounce_ms 25 and a stop
    // callback, the pauses are about 10, 10 and 5 ms. Cutting the rest to whole milliseconds can
    // wake early; the loop then goes round again.
    for (auto now = std::chrono::steady_clock::now(); now < debounce_end; now = std::chrono::steady_clock::now()) {
        if (request.stop_requested && request.stop_requested()) co_return fail(std::string(kSystemHotkeyStopped));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(debounce_end - now);
        auto pause = sleep_for(request.stop_requested ? std::min(left, std::chrono::milliseconds(10)) : left);
        co_await std::move(pause);
    }
    // Catches a stop raised during the last slice or when there is no debounce. Past this point
    // the callback is not asked again.
    if (request.stop_requested && request.stop_requested()) co_return fail(std::string(kSystemHotkeyStopped));
    std::function<Result<void>()> job = [input = std::move(input), shortcut = request.shortcut,
                                         behavior = request.behavior] {
        return send_system_hotkey_blocking(input, shortcut, behavior);
    };
    auto sent = run_blocking(runtime, std::move(job));
    co_return co_await std::move(sent);
}

asio::awaitable<Result<void>> send_system_key_event(const BlockingJobRunner& on_blocking, SystemInput input,
                                                    SystemKeyEventRequest request) {
    ORVANE_CO_TRY_VOID(validate_system_key_name(request.key));
    log::write(log::Level::info, kSystemSendLog,
               "[SystemKeyEvent] send requested event=" + std::string(key_event_log_name(request.event)) +
                   " key=" + request.key);
    // The job owns its key and input, as it may outlive this statement on another thread. Copies
    // of the input still point to the same HeldKeys.
    std::function<Result<void>()> job = [input = std::move(input), key = request.key, event = request.event] {
        return send_system_key_event_blocking(input, key, event);
    };
    auto sent = on_blocking(std::move(job));
    co_return co_await std::move(sent);
}

}  // namespace orvane::shortcut
