/*
 * Runs one keyflow from start to finish: the keyflow is looked up, validated and copied into a
 * queue, and steps are taken from the front until the queue is empty or one fails. Repeats and
 * conditions put their inner steps back at the front of that queue; other kinds go to the step
 * dispatcher, which hands slow work to a blocking executor or a workflow engine supplied from
 * outside. Keys pressed down are recorded during the run and let go of on each way out, by an
 * awaited release or, if the coroutine is dropped, by the record's destructor. A stop request is
 * looked at between steps and after a failed one.
 */
#include "keyflows/runner.hpp"

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <variant>
#include <deque>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "shortcut/system_send.hpp"

namespace orvane::keyflows {

namespace {

constexpr std::string_view kKeyflowRunnerLog = "keyflows";

void runner_log(log::Level level, const std::string& text) { log::write(level, kKeyflowRunnerLog, text); }

// The tap case leaves the switch, so the return at the end serves both a tap and a value outside
// the enumerators.
shortcut::KeyflowKeyEvent system_key_event(KeyEvent event) {
    switch (event) {
        case KeyEvent::down: return shortcut::KeyflowKeyEvent::Down;
        case KeyEvent::up: return shortcut::KeyflowKeyEvent::Up;
        case KeyEvent::tap: break;
    }
    return shortcut::KeyflowKeyEvent::Tap;
}

// Turns a result into the form the step code passes around, where a set value is the error text
// and an empty one means success. The test is therefore the reverse of a Result's: `if (failed)`
// is the error path.
std::optional<std::string> step_failure(const Result<void>& done) {
    if (done) return std::nullopt;
    return done.error().message();
}

// The same conversion for the validation checks, whose error is already plain text.
std::optional<std::string> step_failure(const Check& done) {
    if (done) return std::nullopt;
    return done.error();
}

// Puts `steps` at the front of the queue, in their own order.
void prepend_keyflow_steps(std::deque<KeyflowStep>& queue, std::vector<KeyflowStep> steps) {
    // Walks backwards because each push lands in front of the one before: with C queued,
    // prepending A, B pushes B and then A, which leaves A, B, C.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) queue.push_front(std::move(*it));
}

// Builds the one check behind both verify_frontmost and if_frontmost, so the two match an app and
// its title keywords alike. They differ only in what the caller does with a failure.
shortcut::ShortcutWorkflowStep frontmost_check(const ShortcutAppTarget& app, std::vector<std::string> keywords,
                                               std::uint64_t timeout_ms) {
    shortcut::VerifyFrontmost verify;
    verify.app = normalize_shortcut_app_target(app);
    verify.title_keywords = std::move(keywords);
    verify.timeout_ms = timeout_ms;
    return {std::move(verify)};
}

}  // namespace

// ---- held keys -------------------------------------------------------------------------------------

TrackedKeys::~TrackedKeys() {
    // Entries are still here only when the run's frame was destroyed before its own release
    // succeeded. The release then blocks the destroying thread, and a failure can only be logged
    // because a destructor has nobody to return it to.
    if (entries_.empty()) return;
    if (auto released = release_all_blocking(); !released)
        runner_log(log::Level::error,
                   "[Keyflow] key_event cleanup failed after an abandoned run: " + released.error().message());
}

// Keeps two forms of the key: the trimmed spelling, which is sent again for the release, and the
// match name, which lets a later "up" find the entry even if it spells the key differently.
void TrackedKeys::pressing(std::string_view key) {
    std::string trimmed(utf8::trim_white_space(key));
    entries_.push_back({trimmed, keyflow_key_match_name(trimmed)});
}

// Drops one entry, the latest with this match name, so a key recorded twice needs two "up" steps
// before it is forgotten. A key that was never recorded changes nothing.
void TrackedKeys::released(std::string_view key) {
    const std::string normalized = keyflow_key_match_name(key);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->normalized_key == normalized) {
            // `erase` needs a forward iterator, and a reverse iterator's `base()` points one
            // element past the one it refers to; stepping on by one first makes it point at the
            // matched entry.
            entries_.erase(std::next(it).base());
            return;
        }
    }
}

// Takes the list as const and leaves it as it was, so the caller decides when the keys count as
// released. An empty list returns before the warning is logged.
Result<void> release_tracked_key_events(const shortcut::SystemInput& input, const std::vector<TrackedKeyEvent>& keys) {
    if (keys.empty()) return {};
    runner_log(log::Level::warn, "[Keyflow] releasing " + std::to_string(keys.size()) +
                                     " tracked key_event keys after interrupted macro");
    // Goes from the last pressed to the first, as a hand lets go of a chord: Ctrl then Shift down
    // gives Shift up, then Ctrl up.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        ORVANE_TRY(shortcut::send_system_key_event_blocking(input, it->key, shortcut::KeyflowKeyEvent::Up));
    }
    return {};
}

// The blocking counterpart of `release_tracked`, for places that cannot await, such as the
// destructor. The list is cleared after the release, not before, since the release reads it.
Result<void> TrackedKeys::release_all_blocking() {
    ORVANE_TRY(release_tracked_key_events(input_, entries_));
    entries_.clear();
    return {};
}

// ---- single steps ----------------------------------------------------------------------------------

ShortcutAppTarget normalize_shortcut_app_target(ShortcutAppTarget app) {
    // Both identifiers must be present and match, ignoring ASCII case, before the Windows name is
    // replaced. A target with only one of them, or with a different partner, comes back unchanged.
    if (app.macos_bundle_id && app.windows_exe && utf8::ascii_case_equal(*app.macos_bundle_id, "com.openai.codex") &&
        utf8::ascii_case_equal(*app.windows_exe, "codex.exe"))
        app.windows_exe = "ChatGPT.exe";
    return app;
}

Result<void> run_mouse_click_step(const shortcut::SystemInput& input, MouseButton button, std::uint8_t clicks) {
    // The range is checked before the input is opened, so a bad count fails without touching the
    // device.
    if (clicks < 1 || clicks > kMostMouseClicks)
        return fail("mouse_click clicks must be between 1 and " + std::to_string(kMostMouseClicks));
    auto handle = input.open();
    if (!handle) return fail("Failed to initialize mouse input: " + handle.error().message());
    const platform::PointerButton pressed = button == MouseButton::middle  ? platform::PointerButton::Middle
                                            : button == MouseButton::right ? platform::PointerButton::Right
                                                                           : platform::PointerButton::Left;
    // Clicks are sent one at a time; if the third of three fails, the first two have already
    // happened and are not undone.
    for (std::uint8_t i = 0; i < clicks; ++i) {
        if (auto clicked = (*handle)->click_pointer_button(pressed); !clicked)
            return fail("Failed to click mouse button: " + clicked.error().message());
    }
    return {};
}

Result<void> run_mouse_scroll_step(const shortcut::SystemInput& input, MouseAxis axis, std::int32_t amount) {
    // Zero is refused because it has no direction. The lower bound also matters for the negation
    // further down, which would overflow for the smallest 32-bit value.
    if (amount == 0 || amount < -kMostScrollNotches || amount > kMostScrollNotches)
        return fail("mouse_scroll amount must be between -" + std::to_string(kMostScrollNotches) + " and " +
                    std::to_string(kMostScrollNotches) + ", excluding 0");
    auto handle = input.open();
    if (!handle) return fail("Failed to initialize mouse input: " + handle.error().message());
    // A positive amount scrolls down on the vertical wheel and right on the horizontal one.
    const platform::PointerButton notch =
        axis == MouseAxis::vertical
            ? (amount > 0 ? platform::PointerButton::WheelDown : platform::PointerButton::WheelUp)
            : (amount > 0 ? platform::PointerButton::WheelRight : platform::PointerButton::WheelLeft);
    // The sign has already chosen the wheel button, so only the size is left to count: a vertical
    // amount of -3 becomes three WheelUp clicks.
    const std::int32_t notches = amount > 0 ? amount : -amount;
    for (std::int32_t i = 0; i < notches; ++i) {
        if (auto scrolled = (*handle)->click_pointer_button(notch); !scrolled)
            return fail("Failed to scroll mouse wheel: " + scrolled.error().message());
    }
    return {};
}

// ---- the run ---------------------------------------------------------------------------------------

// The text a voice start's delivery puts before or after its result: rendered and checked, and set
// only when the keyflow prepares a voice start.
std::optional<std::string> KeyflowStepRunner::set_delivery_affix(std::string_view text,
                                                                 Check (*check)(std::string_view), bool preflight,
                                                                 std::string_view kind,
                                                                 const std::function<void(std::string)>& set) {
    // Rendering and the length check come before the preflight test, so a text that cannot be
    // rendered or is refused fails the step even in a run where the affix would then be skipped.
    auto rendered = render_keyflow_text(text, parts_.local_now(), parts_.read_clipboard_text);
    if (!rendered) return std::move(rendered).error();
    if (auto too_long = step_failure(check(*rendered))) return too_long;
    // Outside a voice start there is no delivery to attach the text to. The step counts as done,
    // not failed, and the setter is not called.
    if (!preflight) {
        runner_log(log::Level::info, "[Keyflow] " + std::string(kind) + " skipped outside voice preflight context");
        return std::nullopt;
    }
    set(std::move(*rendered));
    return std::nullopt;
}

// Each call makes its awaitable as a named local first: GCC 12 destroys a temporary inside a
// co_await expression twice.
asio::awaitable<std::optional<std::string>> KeyflowStepRunner::blocking_step(std::function<Result<void>()> job) {
    // The job runs wherever `on_blocking` puts it, and several jobs capture `this`, so the runner
    // has to outlive any job it has handed over.
    auto running = parts_.on_blocking(std::move(job));
    auto done = co_await std::move(running);
    co_return step_failure(done);
}

asio::awaitable<std::optional<std::string>> KeyflowStepRunner::workflow_step(shortcut::ShortcutWorkflowStep step,
                                                                             std::shared_ptr<const KeyflowStop> stop) {
    // The stop travels with the step, so the workflow engine can see a request made while the step
    // is under way. The answer has the same shape as `step_failure`: empty for success.
    auto running = parts_.run_workflow_step(std::move(step), std::move(stop));
    co_return co_await std::move(running);
}

asio::awaitable<Result<void>> KeyflowStepRunner::release_tracked(TrackedKeys& tracked) {
    // With nothing held, the common case, no blocking job is started.
    if (tracked.entries().empty()) co_return Result<void>{};
    // The job works on a copy: a run dropped while it is under way lets go of the same keys
    // again from its own frame, never of a list the job is still walking.
    std::function<Result<void>()> job = [input = parts_.input, entries = tracked.entries()] {
        return release_tracked_key_events(input, entries);
    };
    auto releasing = parts_.on_blocking(std::move(job));
    auto released = co_await std::move(releasing);
    // The keys are forgotten only once the release succeeded. After a failure they stay recorded,
    // and the destructor tries them again when the run's frame goes away.
    if (released) tracked.forget_all();
    co_return released;
}

asio::awaitable<Result<void>> KeyflowStepRunner::run_keyflow(std::string keyflow_id,
                                                             std::optional<bool> preflight_trigger_held) {
    // A null stop means the run cannot be stopped; each test of it checks the pointer first.
    auto running = run_stoppable_keyflow(std::move(keyflow_id), preflight_trigger_held, nullptr);
    co_return co_await std::move(running);
}

std::optional<std::string> KeyflowStepRunner::keyflow_name(const std::string& keyflow_id) const {
    auto found = parts_.library->find_keyflow(utf8::trimmed(keyflow_id));
    if (!found) return std::nullopt;
    return found->name;
}

namespace {

// Any spelling of Escape in a key or chord ("Esc", "Escape", "Ctrl+ESC"); a near miss only keeps
// Escape from cancelling the run.
bool names_escape(std::string_view keys) {
    // Works on an upper-case copy and looks for "ESC" anywhere in it, so chords need no parsing.
    // The cast to unsigned char is required: `toupper` is undefined for negative values, which
    // non-ASCII bytes can be.
    std::string upper(keys);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("ESC") != std::string::npos;
}

// Answers for the whole tree of steps before anything runs. Both branches of a condition are
// searched, because which one will be taken is not known until then. A new step kind that can
// press keys needs its own case here, or it falls into the final `false`.
bool steps_may_press_escape(const std::vector<KeyflowStep>& steps) {
    for (const KeyflowStep& step : steps) {
        const bool may = std::visit(
            [](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                // `s` is a const reference, so its type has to be decayed before it compares equal
                // to a plain step type.
                if constexpr (std::is_same_v<S, KeyEventStep>)
                    return names_escape(s.key);
                else if constexpr (std::is_same_v<S, SendSystemHotkeyStep>)
                    return names_escape(s.shortcut);
                else if constexpr (std::is_same_v<S, TypeTextStep>)
                    return s.text.find('\x1b') != std::string::npos;
                // Switching the input method may press keys of the desktop's choosing.
                else if constexpr (std::is_same_v<S, EnsureInputMethodStep>)
                    return true;
                else if constexpr (std::is_same_v<S, RepeatStep>)
                    return steps_may_press_escape(s.steps);
                else if constexpr (std::is_same_v<S, IfFrontmostStep>)
                    return steps_may_press_escape(s.then_steps) || steps_may_press_escape(s.else_steps);
                else
                    return false;
            },
            step.value);
        if (may) return true;
    }
    return false;
}

}  // namespace

bool KeyflowStepRunner::keyflow_may_press_escape(const std::string& keyflow_id) const {
    auto found = parts_.library->find_keyflow(utf8::trimmed(keyflow_id));
    // A keyflow that is not found answers true, the cautious reply: the caller then treats Escape
    // as a key the run may press itself.
    return !found || steps_may_press_escape(found->steps);
}

asio::awaitable<Result<void>> KeyflowStepRunner::run_stoppable_keyflow(std::string keyflow_id,
                                                                       std::optional<bool> preflight_trigger_held,
                                                                       std::shared_ptr<const KeyflowStop> stop) {
    // The trimmed id is used for the lookup and the log, while the error returned to the caller
    // quotes the id as it was given.
    const std::string id = utf8::trimmed(keyflow_id);
    auto found = parts_.library->find_keyflow(id);
    if (!found) {
        runner_log(log::Level::error, "[Keyflow] run requested missing id=" + id);
        co_return fail("Keyflow not found: " + keyflow_id);
    }
    const Keyflow keyflow = std::move(*found);
    runner_log(log::Level::info, "[Keyflow] run requested id=" + keyflow.id + " name=" + keyflow.name +
                                     " steps=" + std::to_string(keyflow.steps.size()));
    // Validation comes before the queue is built, so a keyflow that does not pass sends no input
    // at all.
    if (auto valid = validate_keyflow(keyflow); !valid) co_return fail(std::move(valid).error());

    // The queue holds copies that are moved out and used up as the run goes on; `keyflow` stays
    // whole for the log lines.
    std::deque<KeyflowStep> queue(keyflow.steps.begin(), keyflow.steps.end());
    // Declared after the queue: if the run is dropped, its keys are let go of first.
    TrackedKeys tracked(parts_.input);
    // Counts finished steps, comments and skipped ones included. Repeats and conditions go round
    // the loop without adding to it; only the steps they expand into count.
    std::uint64_t executed = 0;
    while (!queue.empty()) {
        KeyflowStep step = std::move(queue.front());
        queue.pop_front();
        // The limit is tested while a step is still waiting, so a run of exactly
        // `kMostExpandedSteps` steps completes and one more fails. The steps before it have
        // already taken effect, which is why held keys are released first; if that release fails,
        // its error is returned instead.
        if (executed >= kMostExpandedSteps) {
            auto released = co_await release_tracked(tracked);
            if (!released) co_return released;
            co_return fail("Keyflow expanded steps must be " + std::to_string(kMostExpandedSteps) + " or less");
        }
        // Unrolled in place: a count of 3 over A, B with C behind it leaves A, B, A, B, A, B, C. A
        // repeat inside the body is copied as it is and unrolled when it reaches the front.
        if (auto* repeat = std::get_if<RepeatStep>(&step.value)) {
            std::vector<KeyflowStep> unrolled;
            // The body is copied for each round, not moved, since the next round needs it again.
            unrolled.reserve(repeat->steps.size() * repeat->count);
            for (std::uint8_t i = 0; i < repeat->count; ++i)
                unrolled.insert(unrolled.end(), repeat->steps.begin(), repeat->steps.end());
            prepend_keyflow_steps(queue, std::move(unrolled));
            continue;
        }
        if (auto* branch = std::get_if<IfFrontmostStep>(&step.value)) {
            shortcut::ShortcutWorkflowStep check =
                frontmost_check(branch->app, branch->title_keywords, branch->timeout_ms);
            // `condition` holds a failure text, so a set value means the check did not pass and
            // selects the else steps. A failed check, for whatever reason, is an answer here and
            // does not fail the run.
            auto condition = co_await workflow_step(std::move(check), stop);
            // A condition cut short by the stop chooses no branch.
            if (!(stop && stop->requested()))
                prepend_keyflow_steps(queue, condition ? std::move(branch->else_steps) : std::move(branch->then_steps));
            continue;
        }
        // Reached only by steps that act, after the expansions above. If the keys cannot be
        // released, that error is returned in place of `kKeyflowStopped`, so a caller comparing
        // against that text will not see it.
        if (stop && stop->requested()) {
            runner_log(log::Level::info, "[Keyflow] run stopped id=" + keyflow.id);
            if (auto released = co_await release_tracked(tracked); !released) co_return released;
            co_return fail(kKeyflowStopped);
        }
        // The tag is found by the variant's index, so the tag list must keep the order of the
        // variant's alternatives.
        const std::string kind(keyflow_step_tags()[step.value.index()]);
        const std::string where = " id=" + keyflow.id + " index=" + std::to_string(executed) + " type=" + kind;
        runner_log(log::Level::info, "[Keyflow] step start" + where);
        // `run_step` takes the tracked keys and the stop by reference; both live in this frame,
        // which stays suspended until the step is done.
        auto stepping = run_step(std::move(step), preflight_trigger_held, tracked, stop);
        std::optional<std::string> failed = co_await std::move(stepping);
        // A step that fails once a stop was requested is reported as stopped, not as an error of
        // its own. A step that succeeds despite the request is counted as done, and the stop is
        // noticed before the next acting step.
        if (failed && stop && stop->requested()) {
            runner_log(log::Level::info, "[Keyflow] run stopped" + where);
            if (auto released = co_await release_tracked(tracked); !released) co_return released;
            co_return fail(kKeyflowStopped);
        }
        if (failed) {
            runner_log(log::Level::error, "[Keyflow] step failed" + where + " error=" + *failed);
            // Unlike the other exits, a failed release is only logged here, so the caller still
            // gets the step's error, which came first.
            if (auto released = co_await release_tracked(tracked); !released)
                runner_log(log::Level::error,
                           "[Keyflow] key_event cleanup failed after step error: " + released.error().message());
            co_return fail(std::move(*failed));
        }
        runner_log(log::Level::info, "[Keyflow] step done" + where);
        ++executed;
    }
    // A keyflow may end with keys still down, for example a "down" without its "up". They are let
    // go of here, and the run counts as completed only if that works.
    if (auto released = co_await release_tracked(tracked); !released) co_return released;
    runner_log(log::Level::info, "[Keyflow] run completed id=" + keyflow.id);
    co_return Result<void>{};
}

// Carries out one step and answers empty for success or the error text. `preflight` has three
// states: absent outside a voice start, true when the trigger is still held, false when it is not.
// Delivery texts and type_text look only at whether it is present; the hotkey step also looks at
// its value.
asio::awaitable<std::optional<std::string>> KeyflowStepRunner::run_step(
    KeyflowStep step, std::optional<bool> preflight, TrackedKeys& tracked,
    const std::shared_ptr<const KeyflowStop>& stop) {
    // Placeholders are filled when the step runs, not when the keyflow starts, so the time is that
    // of the step.
    const auto rendered = [this](std::string_view text) {
        return render_keyflow_text(text, parts_.local_now(), parts_.read_clipboard_text);
    };

    if (auto* wake = std::get_if<WakeAppStep>(&step.value)) {
        shortcut::WakeApp workflow;
        workflow.app = normalize_shortcut_app_target(std::move(wake->app));
        workflow.timeout_ms = wake->timeout_ms;
        workflow.wait_ms = wake->wait_ms;
        shortcut::ShortcutWorkflowStep named{std::move(workflow)};
        co_return co_await workflow_step(std::move(named), stop);
    }
    if (auto* verify = std::get_if<VerifyFrontmostStep>(&step.value)) {
        shortcut::ShortcutWorkflowStep check =
            frontmost_check(verify->app, std::move(verify->title_keywords), verify->timeout_ms);
        // The failure goes straight back and ends the run, whereas the same check inside
        // if_frontmost only picks a branch.
        co_return co_await workflow_step(std::move(check), stop);
    }
    if (auto* hotkey = std::get_if<SendSystemHotkeyStep>(&step.value)) {
        // Logs the wait flag as saved in the step; the one passed on below can be false where this
        // says true.
        runner_log(log::Level::info,
                   "[Keyflow] send_system_hotkey requested behavior=" +
                       std::string(shortcut::behavior_log_name(hotkey->behavior)) + " shortcut=" + hotkey->shortcut +
                       " wait_for_trigger_release=" + (hotkey->wait_for_trigger_release ? "true" : "false") +
                       " debounce_ms=" + std::to_string(hotkey->debounce_ms) +
                       " timeout_ms=" + std::to_string(hotkey->timeout_ms));
        shortcut::SendSystemHotkey workflow;
        workflow.app = hotkey->app;
        workflow.behavior = hotkey->behavior;
        workflow.shortcut = std::move(hotkey->shortcut);
        workflow.timeout_ms = hotkey->timeout_ms;
        workflow.debounce_ms = hotkey->debounce_ms;
        // Before a voice start whose trigger is still held, waiting for its release would wait
        // for the whole dictation.
        workflow.wait_for_trigger_release = hotkey->wait_for_trigger_release && !(preflight && *preflight);
        shortcut::ShortcutWorkflowStep named{std::move(workflow)};
        co_return co_await workflow_step(std::move(named), stop);
    }
    if (auto* key = std::get_if<KeyEventStep>(&step.value)) {
        const auto event = system_key_event(key->event);
        // Recorded before the key is sent, so a press that fails or is dropped halfway is still
        // followed by a release. A tap leaves nothing held and is not recorded.
        if (key->event == KeyEvent::down) tracked.pressing(key->key);
        const shortcut::SystemKeyEventRequest request{key->key, event};
        auto sending = shortcut::send_system_key_event(parts_.on_blocking, parts_.input, request);
        const Result<void> sent = co_await std::move(sending);
        auto failed = step_failure(sent);
        // Forgotten only after the "up" went through; if it failed, the key stays on the list and
        // the clean-up tries once more.
        if (!failed && key->event == KeyEvent::up) tracked.released(key->key);
        co_return failed;
    }
    if (auto* method = std::get_if<EnsureInputMethodStep>(&step.value)) {
        runner_log(log::Level::info, "[Keyflow] ensure_input_method requested input_source_id=" +
                                         method->input_source_id + " timeout_ms=" + std::to_string(method->timeout_ms));
        // This part may be left unset, in which case the step fails with a readable message
        // instead of calling nothing.
        if (!parts_.ensure_input_method) co_return std::string("Input method switching is not available");
        // The job owns copies of the id and the limit, so it does not depend on the step staying
        // in this frame.
        std::function<Result<void>()> job = [this, id = method->input_source_id,
                                             limit = std::chrono::milliseconds(method->timeout_ms)] {
            return parts_.ensure_input_method(id, limit);
        };
        co_return co_await blocking_step(std::move(job));
    }
    if (auto* wait = std::get_if<WaitStep>(&step.value)) {
        // The pause goes through the workflow engine, which receives the stop, and not through a
        // blocking job, which would not.
        shortcut::ShortcutWorkflowStep pause{shortcut::Wait{wait->millis}};
        co_return co_await workflow_step(std::move(pause), stop);
    }
    if (auto* comment = std::get_if<CommentStep>(&step.value)) {
        runner_log(log::Level::debug, "[Keyflow] comment step skipped: " + comment->text);
        co_return std::nullopt;
    }
    if (auto* typed = std::get_if<TypeTextStep>(&step.value)) {
        // Depends on preflight being present, whether the trigger is held or not. It comes before
        // rendering, so a skipped text neither reads the clipboard nor fails on its length.
        if (preflight && typed->voice_preflight == TypeTextVoicePreflight::skip) {
            runner_log(log::Level::info, "[Keyflow] type_text skipped during voice preflight");
            co_return std::nullopt;
        }
        auto text = rendered(typed->text);
        if (!text) co_return std::move(text).error();
        // The length is checked after rendering because a short placeholder can expand into a long
        // text.
        if (auto long_text = step_failure(check_rendered_type_text(*text))) co_return long_text;
        std::function<Result<void>()> job = [this, text = std::move(*text)] {
            return shortcut::type_text_via_input_simulation(parts_.input, text);
        };
        co_return co_await blocking_step(std::move(job));
    }
    if (auto* prefix = std::get_if<DeliveryTextPrefixStep>(&step.value)) {
        // Passes on only whether this is a voice start; a trigger that has already been let go of
        // still counts as one.
        co_return set_delivery_affix(prefix->text, check_rendered_delivery_prefix, preflight.has_value(),
                                     "delivery_text_prefix", parts_.set_delivery_prefix);
    }
    if (auto* suffix = std::get_if<DeliveryTextSuffixStep>(&step.value)) {
        co_return set_delivery_affix(suffix->text, check_rendered_delivery_suffix, preflight.has_value(),
                                     "delivery_text_suffix", parts_.set_delivery_suffix);
    }
    if (auto* open = std::get_if<OpenUrlStep>(&step.value)) {
        auto url = rendered(open->url);
        if (!url) co_return std::move(url).error();
        // The filled placeholders may have made an address of another scheme, or none.
        if (auto refused = step_failure(validate_open_url(*url))) co_return refused;
        // The job gets the address without surrounding white space, which rendered text can pick
        // up from its placeholders.
        std::string address(utf8::trim_white_space(*url));
        std::function<Result<void>()> job = [this, address = std::move(address)] { return parts_.open_url(address); };
        auto failed = co_await blocking_step(std::move(job));
        if (failed) co_return "Failed to open URL: " + *failed;
        co_return std::nullopt;
    }
    if (auto* clip = std::get_if<ClipboardTextStep>(&step.value)) {
        auto text = rendered(clip->text);
        if (!text) co_return std::move(text).error();
        if (auto long_text = step_failure(check_rendered_clipboard_text(*text))) co_return long_text;
        // Set directly in this coroutine, without a blocking job, so it is finished before the
        // next step begins.
        co_return step_failure(parts_.set_clipboard_text(std::move(*text)));
    }
    if (std::holds_alternative<ScreenshotStep>(step.value)) {
        std::function<Result<void>()> job = [this] { return parts_.capture_screen_to_clipboard(); };
        co_return co_await blocking_step(std::move(job));
    }
    if (auto* click = std::get_if<MouseClickStep>(&step.value)) {
        // The range check on the count happens inside the job, so a bad count comes back the same
        // way as a failed click.
        std::function<Result<void>()> job = [this, button = click->button, clicks = click->clicks] {
            return run_mouse_click_step(parts_.input, button, clicks);
        };
        co_return co_await blocking_step(std::move(job));
    }
    if (auto* scroll = std::get_if<MouseScrollStep>(&step.value)) {
        std::function<Result<void>()> job = [this, axis = scroll->axis, amount = scroll->amount] {
            return run_mouse_scroll_step(parts_.input, axis, amount);
        };
        co_return co_await blocking_step(std::move(job));
    }
    // The run loop expands repeats and conditions before calling here, so these two answers only
    // meet a caller that passes such a step directly.
    if (std::holds_alternative<RepeatStep>(step.value))
        co_return std::string("repeat steps must be expanded before execution");
    // The last return takes whatever no branch above handled. A new step kind needs its own branch
    // before this point, or it would fail with the message for if_frontmost.
    co_return std::string("if_frontmost steps must be expanded before execution");
}

}  // namespace orvane::keyflows
