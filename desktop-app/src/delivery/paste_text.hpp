#pragma once

// Pasting a text into the application in front through the clipboard, with proof that it landed:
// the text goes on the clipboard, the paste keys go out on the main thread, and the paste counts
// only when the application behind the window in front fetched the text within a second after
// the keys (a fetch while the text was on offer before them proves nothing). A terminal always
// types what it fetched; any other window may fetch on the paste keys and put the text nowhere
// (a browser page with no field focused hands it to the page's script), so there the fetch
// counts once the window showed the text: it drew after the keys on the rows of the caret seen
// blinking before them, somewhere it did not draw by itself lately (a blinking caret, an animation
// and a focus ring are its own drawing; a page drawing somewhere new off the caret's line shows no
// text), or its focused input, read through the accessibility interface, holds the text. A window
// that gives neither sign may or may not have typed it: the paste is unproven, and no Enter
// follows; its window is still watched for a while after that is told, and text that shows there
// late is told as landed. So is a window that had not fetched the text at all when the second was
// up (a program under load, or stopped a while): its fetch of the text kept for copy, and then the
// same sign of it, is the paste landing late. The user's clipboard comes back afterwards, whatever
// happened, unless another program took the clipboard meanwhile. Blocking: runs on a blocking-pool
// thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "delivery/paste_chord.hpp"
#include "orvane_desktop/app_focus.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/input_synthesis.hpp"
#include "platform/focused_input.hpp"
#include "platform/input_activity.hpp"
#include "platform/main_thread.hpp"
#include "platform/process_facts.hpp"

namespace orvane::delivery {

// The answer when no fetch by the target application followed the paste keys.
inline constexpr std::string_view kPasteNotTaken = "paste text: the focused window did not take the pasted text";
// The answer when a window that is not a terminal fetched the text but showed no sign of taking it
// and its focused object, read through the accessibility interface, is no editable input. No
// Enter follows.
inline constexpr std::string_view kPasteNoTextInput =
    "paste text: the focused window fetched the text but has no text input focused; nothing was typed";
// The answer when such a window drew nothing new and its focused input could not be read, or
// does not hold the text: it may have typed the text or not. No Enter follows.
inline constexpr std::string_view kPasteUnproven =
    "paste text: the focused window fetched the text but showed no sign of it; it may not have been typed";
// The answer when the window in front is not the target window: no key was sent.
inline constexpr std::string_view kPasteWindowChanged =
    "Focused text input changed since voice shortcut started: another window is in front";
inline constexpr std::string_view kPasteAction = "Paste text";
inline constexpr std::string_view kConfirmAction = "Verify and confirm focused input";

struct PasteTimings {
    // The clipboard is never put back sooner after the paste keys.
    std::chrono::milliseconds restore_floor{160};
    // How long after the paste keys a fetch by the target still counts.
    std::chrono::milliseconds evidence_window{1000};
    // How long after its fetch a window that is not a terminal has to show what it took.
    std::chrono::milliseconds drawing_window{1000};
    // How long a window's own drawing is watched at the least before the paste keys: longer than
    // a caret's whole blink, on and off (GTK's 800 ms and 400 ms), so that its caret is known by
    // changing twice and the blink is known as the window's own.
    std::chrono::milliseconds own_drawing_watch{1300};
    // How long after that the paste keys wait at the most for a caret to be seen blinking: a
    // window gets its focus back from the held shortcut's grab only at the release.
    std::chrono::milliseconds caret_watch{1300};
    // How long the paste waits for the window to draw between two looks for a sign, and, while
    // the focused input can be read, between two reads of it: the text is proven as soon as the
    // input holds it.
    std::chrono::milliseconds sign_poll{150};
    std::chrono::milliseconds input_poll{4};
    // How long after its fetch a window that answers no ping (busy with what it took) is waited
    // for in all, how long a ping's answer is waited for, and how long a window that answers
    // again after being busy has to show the text.
    std::chrono::milliseconds busy_window{8000};
    std::chrono::milliseconds ping_answer{200};
    std::chrono::milliseconds after_busy{500};
    // How long after a paste told as unproven, or as not taken by a window that may fetch it
    // late, its window is still watched for the text.
    std::chrono::milliseconds late_window{10000};
    // How long a caller waits for the main thread to run a key job.
    std::chrono::milliseconds main_thread_limit{5000};
};

// Runs `job` on the main thread and waits at most `limit` for its answer. A job that has not
// started when the wait gives up never runs. Errors begin with `action`: "<action> main-thread
// dispatch failed: ..." (no main thread, or it did not take the job in time) or "<action>
// main-thread result failed: receiving on a closed channel" (the job was dropped without answering).
Result<void> run_main_thread_job(platform::MainThreadPoster* poster, std::string_view action,
                                 std::chrono::milliseconds limit, std::function<Result<void>()> job);

// What a paste replaced, to be put back later.
struct ClipboardRestore {
    std::optional<platform::ClipboardSnapshot> clipboard;  // absent: the clipboard was not touched
    std::optional<std::uint64_t> our_clipboard_window;     // the owner window our text had
    bool primary_replaced = false;
    std::optional<std::string> primary_text;  // what PRIMARY held before, when it was replaced
    std::optional<std::uint64_t> our_primary_window;
    std::chrono::steady_clock::time_point not_before;
};

// Puts clipboards back on a thread of its own, each at its time, so a delivery that is dropped or
// fails still gives the user their clipboard back. The delivery state owns one for the program.
class ClipboardRestorer {
public:
    ClipboardRestorer(std::shared_ptr<platform::Clipboard> clipboard, desktop::FocusClock& clock);
    // Runs what is still queued, then stops.
    ~ClipboardRestorer();
    ClipboardRestorer(const ClipboardRestorer&) = delete;
    ClipboardRestorer& operator=(const ClipboardRestorer&) = delete;

    void schedule(ClipboardRestore restore);
    // Waits until everything scheduled so far has run.
    void drain();

private:
    void loop();
    void run(const ClipboardRestore& restore);

    std::shared_ptr<platform::Clipboard> clipboard_;
    desktop::FocusClock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<ClipboardRestore> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

using InputFactory = std::function<Result<std::unique_ptr<platform::InputSynthesis>>()>;

struct PasteEnvironment {
    std::shared_ptr<platform::Clipboard> clipboard;
    std::shared_ptr<platform::DesktopWindows> windows;
    std::shared_ptr<platform::MainThreadPoster> main_thread;
    InputFactory make_input;
    std::shared_ptr<ClipboardRestorer> restorer;
    desktop::FocusClock* clock = nullptr;
    PasteTimings timings;
    // Whether the window's program holds a pseudo-terminal, and the focused input of a window
    // that is not a terminal; either absent: not known.
    std::shared_ptr<const platform::ProcessFactsReader> processes;
    std::shared_ptr<platform::FocusedInputReader> focused_inputs;
    // Watches the user going on with something else while a late landing is awaited; absent:
    // not watched, and only the window in front decides.
    std::function<Result<std::unique_ptr<platform::InputActivityWatch>>(platform::InputActivityWatch::Listener)>
        make_activity_watch;
};

// How the wait for a paste told as unproven ended.
enum class LateLanding : std::uint8_t {
    Landed,      // the window showed the text: told as landed, the user's clipboard given back
    NotShown,    // nothing shown within the late window
    NotWatched,  // the last paste left nothing to watch
    Answered,    // the failure told is no longer shown (dismissed, copied, replaced) or was not told
    UserWentOn,  // the user typed, clicked or moved the focus: the words stay where they were told
    Stopped,     // the program is ending
};

// The application the paste is meant for: the process captured when the shortcut started, when
// known. Without one the application of the window in front is the target. With a window, the
// paste keys go out only while that window is in front.
struct PasteTarget {
    std::optional<std::uint32_t> process_id;
    std::optional<std::uint64_t> window_id;
};

class FocusedPaste {
public:
    explicit FocusedPaste(PasteEnvironment environment);

    // Puts `text` on the clipboard, sends the paste keys of the window in front and waits for the
    // fetch by the target or by the window the keys went to: either is proof that the text landed.
    // The restore is scheduled on every road once the clipboard was read.
    Result<void> paste_text_via_clipboard(const std::string& text, const PasteTarget& target);

    // The paste keys alone, on the main thread.
    // `keys_going_out` runs on the main thread just before the first paste key is pressed.
    Result<void> paste_text_action(PasteChord chord, std::function<void()> keys_going_out);

    // On the main thread: runs `check` (the shortcut registry's test that Enter reaches the
    // application), then taps Return.
    Result<void> confirm_focused_input(std::function<Result<void>()> check);

    // Starts watching what `window` draws by itself, so that a paste into it later knows its own
    // drawing from the text (called when a turn captures its target). Replaces an earlier watch.
    void watch_before_paste(std::uint64_t window);

    // After a paste answered as unproven, or as not taken by a window that is no terminal:
    // watches its window for up to the late window and, when the text shows there after all (for
    // a window that had not fetched it, after its fetch of the text kept on the clipboard) while
    // the window is still in front and the user did nothing else, runs `tell_landed` (true: the
    // failure told is taken back) and then gives the user's clipboard back, unless it no longer
    // holds the pasted text. `still_told` answers whether the
    // failure is still shown; no Enter is ever pressed. Blocking.
    LateLanding follow_late_landing(const std::function<bool()>& still_told, const std::function<bool()>& tell_landed,
                                    std::stop_token stop = {});
    // The same on a thread of the paste's own; a later call or stop_late_landing() ends the earlier.
    void start_following_late_landing(std::function<bool()> still_told, std::function<bool()> tell_landed);
    void stop_late_landing();
    ~FocusedPaste();

    const PasteEnvironment& environment() const { return environment_; }

private:
    // What a paste told as unproven leaves for a late landing.
    struct UnprovenPaste {
        std::unique_ptr<platform::DrawingWatch> drawing;
        std::string text;
        std::uint32_t pid = 0;
        std::uint64_t window = 0;
        std::optional<platform::ClipboardSnapshot> user_clipboard;
        // Whether the window fetched the text; when not, whose later fetch is its fetch (as for
        // the paste), and the paste whose listener on the clipboard the watch may set.
        bool fetched = true;
        std::vector<std::uint32_t> fetchers;
        std::optional<std::uint64_t> fetcher_client;
        std::uint64_t paste_serial = 0;
        // How often its focused input held the text before the keys: only more of it is this paste.
        std::size_t held_before = 0;
    };
    struct EarlierWatch {
        std::uint64_t window = 0;
        std::unique_ptr<platform::DrawingWatch> watch;
        std::chrono::steady_clock::time_point since;
    };
    class FetchListening;
    enum class SignOfText : std::uint8_t { Shown, NoTextInput, Unproven };
    // After a fetch by a window that is not a terminal: waits for the window to draw somewhere new
    // or for its focused input to hold `text` more often than the `held_before` times it held it
    // before the keys, within the drawing window, and for as long as the window is busy (it answers
    // no ping) within the busy window.
    SignOfText wait_for_sign_of_text(platform::DrawingWatch& drawing, const std::string& text, std::uint32_t pid,
                                     std::size_t held_before);
    // The watch of the window the paste goes to, opened earlier or now, with when it began.
    std::pair<std::unique_ptr<platform::DrawingWatch>, std::chrono::steady_clock::time_point> drawing_of(
        std::uint64_t window);

    PasteEnvironment environment_;
    std::mutex earlier_mutex_;
    EarlierWatch earlier_;
    std::mutex unproven_mutex_;
    std::optional<UnprovenPaste> unproven_;
    std::mutex late_mutex_;
    std::jthread late_thread_;
    // Counts the pastes, so that a late watch sets or clears the clipboard's fetch listener only
    // while no later paste owns it.
    std::mutex listener_mutex_;
    std::uint64_t paste_serial_ = 0;
};

}  // namespace orvane::delivery
