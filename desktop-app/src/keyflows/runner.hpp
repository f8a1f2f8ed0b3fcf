#pragma once

// Runs one keyflow by id, step after step, for the shortcut flows (a keyflow target, or a
// workflow's keyflow step before a voice start). The keyflow is looked up in the whole library and
// checked again; `repeat` and `if_frontmost` are unrolled at the head of the run's queue as they
// come up; every other step goes to the service that owns its work. Keys a "down" step pressed
// and no "up" released are let go of when the run ends, newest first: on completion, on a failed
// step, and when the caller drops the run mid-step (the run's frame is destroyed).
//
//     keyflows::KeyflowStepRunner runner(parts);
//     auto ran = co_await runner.run_keyflow("builtin-ai-status", std::nullopt);

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "keyflows/keyflow_runner.hpp"
#include "keyflows/library.hpp"
#include "keyflows/validation.hpp"
#include "shortcut/system_input.hpp"
#include "shortcut/types.hpp"

namespace orvane::keyflows {

namespace asio = boost::asio;

// A key a run pressed down and has not let go of: the step's key trimmed, and its ASCII
// upper-cased form the "up" steps are matched by.
struct TrackedKeyEvent {
    std::string key;
    std::string normalized_key;
};

// The keys a run holds down. Whatever is still held when the holder goes away (a run dropped by
// its caller) is let go of there and then, on that thread.
class TrackedKeys {
public:
    explicit TrackedKeys(shortcut::SystemInput input) : input_(std::move(input)) {}
    TrackedKeys(const TrackedKeys&) = delete;
    TrackedKeys& operator=(const TrackedKeys&) = delete;
    ~TrackedKeys();

    // A "down" is held from before it is sent: a send that reported failure may still have
    // pressed the key.
    void pressing(std::string_view key);
    // An "up" that was sent: the newest matching entry goes.
    void released(std::string_view key);
    // Sends an "up" for each entry, newest first; stops at the first failure, keeping them all.
    Result<void> release_all_blocking();
    const std::vector<TrackedKeyEvent>& entries() const { return entries_; }
    void forget_all() { entries_.clear(); }

private:
    shortcut::SystemInput input_;
    std::vector<TrackedKeyEvent> entries_;
};

// Sends an "up" for each key, newest first; stops at the first failure.
Result<void> release_tracked_key_events(const shortcut::SystemInput& input, const std::vector<TrackedKeyEvent>& keys);

struct KeyflowRunnerParts {
    std::shared_ptr<const KeyflowLibrary> library;
    // The shortcut workflow executor for wake_app, verify_frontmost, send_system_hotkey and wait,
    // and the condition of if_frontmost; an error text on failure. With the run's stop, a step that
    // waits ends with kKeyflowStopped within a short slice of the stop's request.
    std::function<asio::awaitable<std::optional<std::string>>(shortcut::ShortcutWorkflowStep,
                                                              std::shared_ptr<const KeyflowStop>)>
        run_workflow_step;
    // Runs a blocking job on the blocking pool and hands back its outcome.
    std::function<asio::awaitable<Result<void>>(std::function<Result<void>()>)> on_blocking;
    shortcut::SystemInput input;
    // Opens an http, https, mailto or tel address with the desktop's handler (no shell).
    std::function<Result<void>(const std::string&)> open_url;
    std::function<Result<void>(std::string)> set_clipboard_text;
    // The clipboard's text for the "{{clipboard}}" placeholder.
    ClipboardTextReader read_clipboard_text;
    // Makes an input method the current one through the desktop's framework, within the limit
    // (blocking).
    std::function<Result<void>(const std::string&, std::chrono::milliseconds)> ensure_input_method;
    // Captures the screen under the pointer and puts the image on the clipboard (blocking).
    std::function<Result<void>()> capture_screen_to_clipboard;
    std::function<void(std::string)> set_delivery_prefix;
    std::function<void(std::string)> set_delivery_suffix;
    std::function<LocalTime()> local_now;
};

// The Codex desktop application is found under another executable name on Windows; an identity
// naming it by the old one is given the new one. Other identities come back as they are.
ShortcutAppTarget normalize_shortcut_app_target(ShortcutAppTarget app);

// The pointer steps: clicks at the pointer, and wheel notches (one press and release of the
// wheel's button per notch).
Result<void> run_mouse_click_step(const shortcut::SystemInput& input, MouseButton button, std::uint8_t clicks);
Result<void> run_mouse_scroll_step(const shortcut::SystemInput& input, MouseAxis axis, std::int32_t amount);

class KeyflowStepRunner final : public KeyflowRunner {
public:
    explicit KeyflowStepRunner(KeyflowRunnerParts parts) : parts_(std::move(parts)) {}

    asio::awaitable<Result<void>> run_keyflow(std::string keyflow_id,
                                              std::optional<bool> preflight_trigger_held) override;
    asio::awaitable<Result<void>> run_stoppable_keyflow(std::string keyflow_id,
                                                        std::optional<bool> preflight_trigger_held,
                                                        std::shared_ptr<const KeyflowStop> stop) override;
    std::optional<std::string> keyflow_name(const std::string& keyflow_id) const override;
    bool keyflow_may_press_escape(const std::string& keyflow_id) const override;

private:
    asio::awaitable<std::optional<std::string>> run_step(KeyflowStep step, std::optional<bool> preflight,
                                                         TrackedKeys& tracked,
                                                         const std::shared_ptr<const KeyflowStop>& stop);
    asio::awaitable<Result<void>> release_tracked(TrackedKeys& tracked);
    asio::awaitable<std::optional<std::string>> blocking_step(std::function<Result<void>()> job);
    asio::awaitable<std::optional<std::string>> workflow_step(shortcut::ShortcutWorkflowStep step,
                                                              std::shared_ptr<const KeyflowStop> stop);
    std::optional<std::string> set_delivery_affix(std::string_view text, Check (*check)(std::string_view),
                                                  bool preflight, std::string_view kind,
                                                  const std::function<void(std::string)>& set);

    KeyflowRunnerParts parts_;
};

}  // namespace orvane::keyflows
