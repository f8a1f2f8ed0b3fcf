#include "delivery/paste_text.hpp"

#include "app_core/main_thread_job.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/logging.hpp"
#include "delivery/target_text.hpp"

namespace orvane::delivery {
namespace {

constexpr std::string_view kPasteTextLog = "app_lib::shortcut::polish_confirmation::platform_input";
constexpr std::string_view kNoDisplay = "no X11 display";
// How many of a window's descendant processes are searched for a pseudo-terminal.
constexpr std::size_t kMostDescendants = 64;
// How much of a focused input's text before the pasted text is read to find it there.
constexpr std::size_t kMostInputRead = 4096;

// How many times `text` stands in `held`, none overlapping.
std::size_t times_held(std::string_view held, std::string_view text) {
    if (text.empty()) return 0;
    std::size_t times = 0;
    for (auto at = held.find(text); at != std::string_view::npos; at = held.find(text, at + text.size())) ++times;
    return times;
}

bool is_text_target(std::string_view target) {
    return target == "UTF8_STRING" || target == "STRING" || target == "TEXT" || target == "COMPOUND_TEXT" ||
           target.starts_with("text/plain");
}

// Collects the fetches of our text while a paste waits for its proof: a fetch by the target's
// process, or by the process or client of the window the paste keys went to, made after the paste
// keys went out. An application that reads the clipboard whenever it changes hands (to offer its
// paste button, or keep a history) fetches the text as soon as it is on offer: that fetch says
// nothing of whether the paste landed, and the application may still refuse the keys.
class EvidenceWatch {
public:
    EvidenceWatch(std::vector<std::uint32_t> pids, std::optional<std::uint64_t> client_id)
        : pids_(std::move(pids)), client_id_(client_id) {}

    void on_fetch(const platform::ClipboardFetch& fetch) {
        const bool by_pid =
            fetch.requestor_pid != 0 && std::find(pids_.begin(), pids_.end(), fetch.requestor_pid) != pids_.end();
        const bool by_target = by_pid || (client_id_ && fetch.requestor_client_id == *client_id_);
        std::lock_guard lock(mutex_);
        if (!by_target || !is_text_target(fetch.target) || !keys_out_) {
            ORVANE_LOG_DEBUG(kPasteTextLog,
                             "[VoiceDelivery] clipboard fetch not counted as paste target={} pid={} window={} "
                             "after_keys={}",
                             fetch.target, fetch.requestor_pid, fetch.requestor_window, keys_out_);
            return;
        }
        taken_ = true;
        changed_.notify_all();
    }

    // From now on a fetch by the target is the paste landing.
    void keys_going_out() {
        std::lock_guard lock(mutex_);
        keys_out_ = true;
    }

    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] { return taken_; });
    }

private:
    std::vector<std::uint32_t> pids_;
    std::optional<std::uint64_t> client_id_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool keys_out_ = false;
    bool taken_ = false;
};

// Takes the watch's listener off the clipboard when it goes out of scope, however far the paste got.
class ListenerScope {
public:
    explicit ListenerScope(platform::Clipboard& clipboard) : clipboard_(clipboard) {}
    ~ListenerScope() { clipboard_.set_fetch_listener({}); }
    ListenerScope(const ListenerScope&) = delete;
    ListenerScope& operator=(const ListenerScope&) = delete;

private:
    platform::Clipboard& clipboard_;
};

// Once armed (the clipboard was read), schedules the restore when it goes out of scope, so no
// road out of a paste forgets it.
class RestoreScope {
public:
    RestoreScope() = default;
    ~RestoreScope() {
        if (restorer_) restorer_->schedule(std::move(restore_));
    }
    RestoreScope(const RestoreScope&) = delete;
    RestoreScope& operator=(const RestoreScope&) = delete;
    void arm(ClipboardRestorer* restorer) { restorer_ = restorer; }
    ClipboardRestore& restore() { return restore_; }

private:
    ClipboardRestorer* restorer_ = nullptr;
    ClipboardRestore restore_;
};

std::optional<std::uint64_t> owner_window(platform::Clipboard& clipboard, platform::Selection selection) {
    auto owner = clipboard.owner(selection);
    if (!owner || !*owner) return std::nullopt;
    return (*owner)->window;
}

}  // namespace

Result<void> run_main_thread_job(platform::MainThreadPoster* poster, std::string_view action,
                                 std::chrono::milliseconds limit, std::function<Result<void>()> job) {
    if (!poster) return fail(std::string(action) + " main-thread dispatch failed: no main thread");
    // The job and a giving-up caller race: a job that won runs to its answer, one that lost never
    // sends a key.
    auto answer = app::run_main_thread_job_within<Result<void>>(
        [poster](std::function<void()> work) { poster->post(std::move(work)); }, limit, std::move(job));
    if (answer) return std::move(*answer);
    // A job the main thread did not take in time never runs: the loop did not accept it.
    if (answer.error() == app::MainThreadJobFailure::timed_out)
        return fail(std::string(action) + " main-thread dispatch failed: the main thread did not run the job within " +
                    std::to_string(limit.count()) + " ms");
    return fail(std::string(action) + " main-thread result failed: receiving on a closed channel");
}

// --- restorer ------------------------------------------------------------------------------------

ClipboardRestorer::ClipboardRestorer(std::shared_ptr<platform::Clipboard> clipboard, desktop::FocusClock& clock)
    : clipboard_(std::move(clipboard)), clock_(clock), thread_([this] { loop(); }) {}

ClipboardRestorer::~ClipboardRestorer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ClipboardRestorer::schedule(ClipboardRestore restore) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(restore));
    }
    wake_.notify_all();
}

void ClipboardRestorer::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void ClipboardRestorer::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping with nothing left
        ClipboardRestore next = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        const auto now = clock_.now();
        if (next.not_before > now) {
            clock_.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(next.not_before - now));
        }
        run(next);
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

namespace {
// How long the clipboard manager gets to fetch a restored clipboard.
constexpr std::chrono::milliseconds kRestoredClipboardHandOver{2000};
}  // namespace

void ClipboardRestorer::run(const ClipboardRestore& restore) {
    auto& clipboard = *clipboard_;
    if (restore.clipboard) {
        const auto owner = owner_window(clipboard, platform::Selection::Clipboard);
        if (restore.our_clipboard_window && owner != restore.our_clipboard_window) {
            ORVANE_LOG_INFO(kPasteTextLog,
                            "[VoiceInput] clipboard taken by another program since the paste; left as it is");
        } else {
            auto restored =
                restore.clipboard->items.empty() ? clipboard.clear() : clipboard.restore(*restore.clipboard);
            if (!restored) {
                ORVANE_LOG_WARN(kPasteTextLog,
                                "[VoiceInput] Failed to restore clipboard after paste: restore clipboard text: {}",
                                restored.error().message());
            } else if (!restore.clipboard->items.empty()) {
                // The user's clipboard is theirs again, but we would keep offering it (a copy of up to
                // the snapshot cap) for as long as we run: a clipboard manager that runs takes it
                // over, and our copy goes when it does.
                auto handed = clipboard.hand_to_clipboard_manager(kRestoredClipboardHandOver);
                if (!handed) {
                    ORVANE_LOG_WARN(kPasteTextLog, "[VoiceInput] restored clipboard not handed over: {}",
                                    handed.error().message());
                }
            }
        }
    }
    if (restore.primary_replaced) {
        const auto owner = owner_window(clipboard, platform::Selection::Primary);
        if (!restore.our_primary_window || owner == restore.our_primary_window) {
            // A selection that held no text before is left holding none, not the pasted text.
            auto put = restore.primary_text ? clipboard.set_text(platform::Selection::Primary, *restore.primary_text)
                                            : clipboard.clear_selection(platform::Selection::Primary);
            if (!put) {
                ORVANE_LOG_WARN(kPasteTextLog, "[VoiceInput] Failed to restore selection after paste: {}",
                                put.error().message());
            }
        }
    }
}

// --- the paste -----------------------------------------------------------------------------------

FocusedPaste::FocusedPaste(PasteEnvironment environment) : environment_(std::move(environment)) {
    if (!environment_.clipboard || !environment_.restorer || !environment_.clock || !environment_.make_input) {
        fatal("FocusedPaste needs a clipboard, a restorer, a clock and an input factory");
    }
}

Result<void> FocusedPaste::paste_text_action(PasteChord chord, std::function<void()> keys_going_out) {
    return run_main_thread_job(
        environment_.main_thread.get(), kPasteAction, environment_.timings.main_thread_limit,
        [make_input = environment_.make_input, chord, keys_going_out = std::move(keys_going_out)]() -> Result<void> {
            auto input = make_input();
            if (!input) return fail("input simulation unavailable: " + input.error().message());
            using K = platform::SyntheticKeyName;
            std::vector<std::pair<platform::SyntheticKey, std::string_view>> modifiers;
            platform::SyntheticKey key = U'v';
            switch (chord) {
                case PasteChord::ControlV: modifiers = {{K::ControlLeft, "press control: "}}; break;
                case PasteChord::ControlShiftV:
                    modifiers = {{K::ControlLeft, "press control: "}, {K::ShiftLeft, "press shift: "}};
                    break;
                case PasteChord::ShiftInsert:
                case PasteChord::KeycapSafeShiftInsert:
                    modifiers = {{K::ShiftLeft, "press shift: "}};
                    key = K::Insert;
                    break;
            }
            // A shortcut the user still holds would add its modifiers to the paste keys.
            if (auto cleared = (*input)->let_go_of_held_modifiers(); !cleared) {
                return fail("paste text: " + cleared.error().message());
            }
            // Twice: a Control and Shift whose release the shortcut's grab kept from the window
            // leave it about to open the mode on the next key let go, which the first blank is;
            // the second closes it. Without a free key code the paste still goes out; a keycap
            // mode left open then keeps it from being fetched, and the text stays for copy.
            if (chord == PasteChord::KeycapSafeShiftInsert) {
                for (int blank = 0; blank < 2; ++blank) (void)(*input)->click(K::Unassigned);
            }
            if (keys_going_out) keys_going_out();
            std::size_t pressed = 0;
            Result<void> answer;
            for (const auto& [modifier, context] : modifiers) {
                if (auto down = (*input)->press(modifier); !down) {
                    answer = fail(std::string(context) + down.error().message());
                    break;
                }
                ++pressed;
            }
            if (answer) {
                if (auto click = (*input)->click(key); !click) answer = fail("paste text: " + click.error().message());
            }
            // Modifiers go up whether the key went out or not; a failed release changes nothing.
            for (std::size_t i = pressed; i-- > 0;) (void)(*input)->release(modifiers[i].first);
            return answer;
        });
}

Result<void> FocusedPaste::confirm_focused_input(std::function<Result<void>()> check) {
    return run_main_thread_job(environment_.main_thread.get(), kConfirmAction, environment_.timings.main_thread_limit,
                               [make_input = environment_.make_input, check = std::move(check)]() -> Result<void> {
                                   if (check) ORVANE_TRY(check());
                                   auto input = make_input();
                                   if (!input) return fail("input simulation unavailable: " + input.error().message());
                                   (void)(*input)->let_go_of_held_modifiers();
                                   if (auto tap = (*input)->click(platform::SyntheticKeyName::Return); !tap) {
                                       return fail("tap focused delivery key: " + tap.error().message());
                                   }
                                   return {};
                               });
}

void FocusedPaste::watch_before_paste(std::uint64_t window) {
    if (!environment_.windows) return;
    auto watch = environment_.windows->watch_drawing(window);
    std::lock_guard lock(earlier_mutex_);
    earlier_ = EarlierWatch{window, std::move(watch), std::chrono::steady_clock::now()};
}

std::pair<std::unique_ptr<platform::DrawingWatch>, std::chrono::steady_clock::time_point> FocusedPaste::drawing_of(
    std::uint64_t window) {
    {
        std::lock_guard lock(earlier_mutex_);
        EarlierWatch earlier = std::exchange(earlier_, EarlierWatch{});
        if (earlier.watch && earlier.window == window) return {std::move(earlier.watch), earlier.since};
    }
    return {environment_.windows->watch_drawing(window), std::chrono::steady_clock::now()};
}

FocusedPaste::SignOfText FocusedPaste::wait_for_sign_of_text(platform::DrawingWatch& drawing, const std::string& text,
                                                             std::uint32_t pid, std::size_t held_before) {
    // Real time on purpose: the drawing and the input are another program's.
    const auto& timings = environment_.timings;
    const auto fetched_at = std::chrono::steady_clock::now();
    auto deadline = fetched_at + timings.drawing_window;
    const auto longest = fetched_at + std::max(timings.busy_window, timings.drawing_window);
    // Until it is read as no input, or cannot be read at all, the focused input may still show it.
    bool read_input = environment_.focused_inputs && pid != 0;
    bool no_text_input = false;
    bool busy = false;
    for (;;) {
        // The input is read first, and again every little while: it holds the text as soon as the
        // window took it, before or without any drawing that could prove it.
        if (read_input) {
            // As far as the text could reach from the input's start, and one more character.
            const auto input = environment_.focused_inputs->focused_input_of(pid, kMostInputRead + text_chars(text));
            if (!input) {
                // A busy program answers its accessibility interface no sooner than its ping.
                read_input = busy;
            } else if (!input->editable) {
                read_input = false;
                no_text_input = true;
            } else if (input->text && times_held(*input->text, text) > held_before) {
                return SignOfText::Shown;
            }
        }
        const auto poll = read_input ? timings.input_poll : timings.sign_poll;
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() + poll);
        if (drawing.drawn_by(slice)) return SignOfText::Shown;
        const auto now = std::chrono::steady_clock::now();
        if (now < deadline) continue;
        if (now >= longest) break;
        // Nothing shown in time: a program still busy with what it took is given longer.
        const auto answered = drawing.answers_ping(timings.ping_answer);
        if (answered == false) {
            if (!busy) ORVANE_LOG_INFO(kPasteTextLog, "[VoiceDelivery] paste fetched by a busy window; waiting for it");
            busy = true;
            read_input = environment_.focused_inputs && pid != 0 && !no_text_input;
            deadline = std::min(longest, std::chrono::steady_clock::now() + timings.sign_poll);
            continue;
        }
        if (!busy) break;
        // Answering again: what it did with the text is drawn next.
        busy = false;
        deadline = std::min(longest, std::chrono::steady_clock::now() + timings.after_busy);
    }
    return no_text_input ? SignOfText::NoTextInput : SignOfText::Unproven;
}

Result<void> FocusedPaste::paste_text_via_clipboard(const std::string& text, const PasteTarget& target) {
    auto& clipboard = *environment_.clipboard;
    auto& clock = *environment_.clock;
    // A new paste ends the watch of an earlier one told as unproven: its window's drawing is this
    // paste's from now on.
    {
        std::lock_guard lock(late_mutex_);
        late_thread_.request_stop();
    }
    {
        std::lock_guard lock(unproven_mutex_);
        unproven_.reset();
    }
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(listener_mutex_);
        serial = ++paste_serial_;
    }

    // The window in front decides the keys and, with the captured process, whose fetch counts.
    std::optional<std::uint64_t> front_id;
    std::optional<platform::WindowFacts> front;
    if (environment_.windows) {
        // The target window is most often the one in front: asked for with it, in one round trip.
        if (auto active = environment_.windows->front_window(target.window_id); active && active->id) {
            front_id = active->id;
            front = std::move(active->facts);
        }
    }
    if (target.window_id && front_id != target.window_id) {
        // The keys would reach another window: nothing is sent, and the text stays for copy.
        ORVANE_LOG_WARN(kPasteTextLog,
                        "[VoiceDelivery] paste withheld: the window in front is not the target window={} front={}",
                        *target.window_id, front_id ? std::to_string(*front_id) : std::string("-"));
        return fail(std::string(kPasteWindowChanged));
    }
    // A terminal by its class, or by the pseudo-terminal its program (or one it started) holds:
    // Control+V would reach the shell as a control byte.
    const std::optional<std::string> wm_class = front ? front->wm_class : std::nullopt;
    const bool known_terminal = known_terminal_chord(wm_class).has_value();
    bool holds_terminal = false;
    if (!known_terminal && front && front->pid != 0 && environment_.processes) {
        holds_terminal = environment_.processes->pseudo_terminal_holder(front->pid, kMostDescendants).has_value();
        if (holds_terminal) {
            ORVANE_LOG_INFO(kPasteTextLog,
                            "[VoiceDelivery] window holds a pseudo-terminal; pasted as into a terminal class={}",
                            wm_class.value_or("-"));
        }
    }
    const PasteChord chord = paste_chord_for_window(wm_class, holds_terminal);
    // Any other window proves the paste by showing it too, against what it drew by itself before.
    std::unique_ptr<platform::DrawingWatch> drawing;
    std::chrono::steady_clock::time_point drawing_since;
    if (!known_terminal && !holds_terminal && front_id && environment_.windows) {
        std::tie(drawing, drawing_since) = drawing_of(*front_id);
    }
    std::vector<std::uint32_t> evidence_pids;
    if (target.process_id) evidence_pids.push_back(*target.process_id);
    std::optional<std::uint64_t> evidence_client;
    if (front) {
        // The window the keys go to: its fetch is the paste landing, whoever was meant.
        if (front->pid != 0) evidence_pids.push_back(front->pid);
        if (front->client_id != 0) evidence_client = front->client_id;
    }
    const std::vector<std::uint32_t> fetchers = evidence_pids;

    // Without a display nothing can be typed either; say so in the words the user acts on.
    const auto read_failure = [](const Error& error) {
        if (error.message() == kNoDisplay) return fail("input simulation unavailable: " + std::string(kNoDisplay));
        return fail("read clipboard text: " + error.message());
    };
    // PRIMARY is read before the clipboard changes hands: nothing is changed when either read fails.
    std::optional<std::string> primary_before;
    if (chord_reads_primary(chord)) {
        auto primary = clipboard.text(platform::Selection::Primary);
        if (!primary) return read_failure(primary.error());
        primary_before = std::move(*primary);
    }

    RestoreScope restore_scope;
    ClipboardRestore& restore = restore_scope.restore();
    auto watch = std::make_shared<EvidenceWatch>(std::move(evidence_pids), evidence_client);
    ListenerScope listening(clipboard);
    // The snapshot, the watch in place and the text on offer, in one go.
    auto exchanged = clipboard.exchange_clipboard_text(
        text, [watch](const platform::ClipboardFetch& fetch) { watch->on_fetch(fetch); });
    if (!exchanged.before) return read_failure(exchanged.before.error());
    restore_scope.arm(environment_.restorer.get());
    restore.clipboard = std::move(*exchanged.before);
    restore.not_before = clock.now() + environment_.timings.restore_floor;
    if (!exchanged.set) return fail("set clipboard text: " + exchanged.set.error().message());
    if (exchanged.owner) restore.our_clipboard_window = exchanged.owner->window;
    if (chord_reads_primary(chord)) {
        restore.primary_replaced = true;
        restore.primary_text = primary_before;
        if (auto set = clipboard.set_text(platform::Selection::Primary, text); !set) {
            return fail("set clipboard text: " + set.error().message());
        }
        restore.our_primary_window = owner_window(clipboard, platform::Selection::Primary);
    }

    std::size_t held_before = 0;
    if (drawing) {
        // A window watched for less than a caret's blink has not shown all of its own drawing yet.
        const auto watched = std::chrono::steady_clock::now() - drawing_since;
        if (watched < environment_.timings.own_drawing_watch) {
            const auto rest =
                std::chrono::ceil<std::chrono::milliseconds>(environment_.timings.own_drawing_watch - watched);
            ORVANE_LOG_INFO(kPasteTextLog,
                            "[VoiceDelivery] watching what the window draws by itself before the paste keys "
                            "own_drawing_wait_ms={}",
                            rest.count());
            std::this_thread::sleep_for(rest);
        }
        // Words the input already holds are no sign of this paste. An input that can be read proves
        // the paste by itself, so no caret has to be seen blinking first (a toolkit's caret stops
        // blinking once the user has not typed for a while).
        bool input_proves = false;
        if (environment_.focused_inputs && front && front->pid != 0) {
            const auto input =
                environment_.focused_inputs->focused_input_of(front->pid, kMostInputRead + text_chars(text));
            if (input && input->editable && input->text) {
                held_before = times_held(*input->text, text);
                input_proves = true;
            }
        }
        if (!input_proves) drawing->wait_for_caret(std::chrono::steady_clock::now() + environment_.timings.caret_watch);
        drawing->keys_going_out();
    }
    auto keys = paste_text_action(chord, [watch] { watch->keys_going_out(); });
    const auto sent_at = clock.now();
    restore.not_before = sent_at + environment_.timings.restore_floor;
    if (!keys) return keys;

    // Real time on purpose: the fetch comes from another program.
    if (!watch->wait_until(std::chrono::steady_clock::now() + environment_.timings.evidence_window)) {
        ORVANE_LOG_INFO(kPasteTextLog, "[VoiceDelivery] paste not taken keys={} text_chars={}", paste_chord_name(chord),
                        text_chars(text));
        if (drawing) {
            // A program under load may fetch it yet, and show it: it stays watched once the
            // failure is told, its fetch of the text kept for copy counting as this one would.
            std::lock_guard lock(unproven_mutex_);
            unproven_ = UnprovenPaste{
                std::move(drawing), text,  front ? front->pid : 0, *front_id, restore.clipboard, false, fetchers,
                evidence_client,    serial};
            unproven_->held_before = held_before;
        }
        return fail(std::string(kPasteNotTaken));
    }
    if (drawing) {
        const SignOfText sign = wait_for_sign_of_text(*drawing, text, front ? front->pid : 0, held_before);
        if (sign != SignOfText::Shown) {
            ORVANE_LOG_WARN(kPasteTextLog,
                            "[VoiceDelivery] paste fetched but not typed: the window drew nothing new and {} keys={} "
                            "class={} text_chars={}",
                            sign == SignOfText::NoTextInput ? "has no editable input focused"
                                                            : "its focused input does not show the text",
                            paste_chord_name(chord), wm_class.value_or("-"), text_chars(text));
            if (sign == SignOfText::Unproven) {
                // The window may show it yet (drawing late, or busy past every bound): it stays
                // watched once the failure is told.
                std::lock_guard lock(unproven_mutex_);
                unproven_ =
                    UnprovenPaste{std::move(drawing), text, front ? front->pid : 0, *front_id, restore.clipboard};
                unproven_->held_before = held_before;
            }
            return fail(std::string(sign == SignOfText::NoTextInput ? kPasteNoTextInput : kPasteUnproven));
        }
    }
    ORVANE_LOG_INFO(kPasteTextLog, "[VoiceDelivery] paste taken keys={} text_chars={}", paste_chord_name(chord),
                    text_chars(text));
    return {};
}

// The clipboard's fetch listener of a late watch: set and cleared only while no later paste
// began, whose own listener it would replace.
class FocusedPaste::FetchListening {
public:
    FetchListening(FocusedPaste& paste, std::uint64_t serial) : paste_(paste), serial_(serial) {}
    ~FetchListening() {
        std::lock_guard lock(paste_.listener_mutex_);
        if (listening_ && paste_.paste_serial_ == serial_) paste_.environment_.clipboard->set_fetch_listener({});
    }
    FetchListening(const FetchListening&) = delete;
    FetchListening& operator=(const FetchListening&) = delete;
    bool listen(platform::Clipboard::FetchListener listener) {
        std::lock_guard lock(paste_.listener_mutex_);
        if (paste_.paste_serial_ != serial_) return false;
        paste_.environment_.clipboard->set_fetch_listener(std::move(listener));
        listening_ = true;
        return true;
    }

private:
    FocusedPaste& paste_;
    std::uint64_t serial_;
    bool listening_ = false;
};

FocusedPaste::~FocusedPaste() { stop_late_landing(); }

void FocusedPaste::stop_late_landing() {
    std::jthread ending;
    {
        std::lock_guard lock(late_mutex_);
        ending = std::move(late_thread_);
    }
    // Joined here, outside the lock: the thread may be telling the landing.
}

void FocusedPaste::start_following_late_landing(std::function<bool()> still_told, std::function<bool()> tell_landed) {
    stop_late_landing();
    std::lock_guard lock(late_mutex_);
    late_thread_ =
        std::jthread([this, still_told = std::move(still_told), tell_landed = std::move(tell_landed)](
                         std::stop_token stop) { (void)follow_late_landing(still_told, tell_landed, stop); });
}

LateLanding FocusedPaste::follow_late_landing(const std::function<bool()>& still_told,
                                              const std::function<bool()>& tell_landed, std::stop_token stop) {
    std::optional<UnprovenPaste> unproven;
    {
        std::lock_guard lock(unproven_mutex_);
        unproven = std::exchange(unproven_, std::nullopt);
    }
    if (!unproven || !unproven->drawing) return LateLanding::NotWatched;
    // Real time on purpose: the drawing is another program's.
    const auto& timings = environment_.timings;
    const auto deadline = std::chrono::steady_clock::now() + timings.late_window;
    // From the failure told on, whatever the user does is theirs: a key they type draws in the
    // window too, and a click or another window in front may make it draw.
    auto went_on = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<platform::InputActivityWatch> activity;
    if (environment_.make_activity_watch) {
        auto watch = environment_.make_activity_watch([went_on](platform::InputActivity) { went_on->store(true); });
        if (watch) {
            activity = std::move(*watch);
            activity->arm();
        }
    }
    // A window that had not fetched the text lands it only by fetching it now, from the words
    // kept for copy: whatever else the clipboard holds by then is not the text.
    std::shared_ptr<EvidenceWatch> fetch;
    std::optional<FetchListening> listening;
    if (!unproven->fetched) {
        const auto kept = environment_.clipboard->text(platform::Selection::Clipboard);
        if (!kept || *kept != unproven->text) {
            ORVANE_LOG_INFO(kPasteTextLog,
                            "[VoiceDelivery] paste not taken; not watched late: the clipboard no longer holds it");
            return LateLanding::NotShown;
        }
        fetch = std::make_shared<EvidenceWatch>(unproven->fetchers, unproven->fetcher_client);
        fetch->keys_going_out();
        listening.emplace(*this, unproven->paste_serial);
        // The words are kept on the clipboard, not in the pointer's selection.
        if (!listening->listen([fetch](const platform::ClipboardFetch& fetched) {
                if (fetched.selection == platform::Selection::Clipboard) fetch->on_fetch(fetched);
            }))
            return LateLanding::Stopped;
    }
    ORVANE_LOG_INFO(kPasteTextLog, "[VoiceDelivery] paste told as {}; watching its window for the text late_ms={}",
                    fetch ? "not taken" : "unproven", timings.late_window.count());
    bool read_input = environment_.focused_inputs && unproven->pid != 0;
    bool drawing_denied = false;
    bool shown = false;
    while (!shown) {
        if (stop.stop_requested()) return LateLanding::Stopped;
        if (went_on->load()) {
            ORVANE_LOG_INFO(kPasteTextLog, "[VoiceDelivery] late paste watch ended: the user went on");
            return LateLanding::UserWentOn;
        }
        if (!still_told()) return LateLanding::Answered;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ORVANE_LOG_INFO(kPasteTextLog, "[VoiceDelivery] late paste watch ended: the window never showed the text");
            return LateLanding::NotShown;
        }
        const auto slice = std::min(deadline, now + timings.sign_poll);
        if (fetch && !fetch->wait_until(slice)) {
            // Before its fetch nothing the window draws is the text: a drawing with no fetch
            // close behind it is some other drawing, and proves nothing from then on.
            if (!drawing_denied && unproven->drawing->drawn_by(std::chrono::steady_clock::now()) &&
                !fetch->wait_until(std::chrono::steady_clock::now() + timings.sign_poll)) {
                drawing_denied = true;
                if (!read_input) return LateLanding::NotShown;
            }
            continue;
        }
        if (fetch) {
            ORVANE_LOG_INFO(kPasteTextLog, "[VoiceDelivery] paste fetched late; watching its window for the text");
            fetch.reset();
        }
        const bool drawn = !drawing_denied && unproven->drawing->drawn_by(slice);
        if (drawing_denied) std::this_thread::sleep_until(slice);
        std::optional<bool> input_holds;
        if (read_input) {
            const auto input = environment_.focused_inputs->focused_input_of(
                unproven->pid, kMostInputRead + text_chars(unproven->text));
            if (input && !input->editable) read_input = false;
            if (input && input->editable && input->text)
                input_holds = times_held(*input->text, unproven->text) > unproven->held_before;
        }
        // An input that can be read decides: a drawing beside a text that does not hold the words
        // is some other drawing (a page's animation reaching somewhere new), and proves nothing
        // from then on.
        if (input_holds == false && drawn) drawing_denied = true;
        shown = input_holds ? *input_holds : drawn;
        if (!read_input && drawing_denied) return LateLanding::NotShown;
    }
    if (stop.stop_requested()) return LateLanding::Stopped;
    if (went_on->load()) return LateLanding::UserWentOn;
    if (environment_.windows) {
        auto active = environment_.windows->active_window();
        if (!active || !*active || **active != unproven->window) {
            ORVANE_LOG_INFO(kPasteTextLog, "[VoiceDelivery] late paste watch ended: another window is in front");
            return LateLanding::UserWentOn;
        }
    }
    if (!tell_landed()) return LateLanding::Answered;
    ORVANE_LOG_INFO(kPasteTextLog, "[VoiceDelivery] paste landed late; told as landed, no Enter text_chars={}",
                    text_chars(unproven->text));
    // The clipboard holds the words kept for copy: the user's own goes back as after a paste. One
    // that holds something else now was taken by the user or another program and stays.
    auto now_text = environment_.clipboard->text(platform::Selection::Clipboard);
    if (unproven->user_clipboard && now_text && *now_text == unproven->text) {
        ClipboardRestore restore;
        restore.clipboard = std::move(unproven->user_clipboard);
        restore.not_before = environment_.clock->now();
        environment_.restorer->schedule(std::move(restore));
    }
    return LateLanding::Landed;
}

}  // namespace orvane::delivery
