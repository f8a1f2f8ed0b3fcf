/*
 * Runs one key remap on two threads that share a single state object. The start opens the hook,
 * launches the macro worker and then the hook thread, and waits for the hook's word that it holds
 * its keys. From then on the hook calls the listener for source keys; plain answers go back to the
 * hook as strokes, and macro jobs pass through a channel to the worker, which sends them itself.
 * Stopping sets a flag, wakes the hook, joins its thread, then closes the channel and joins the
 * worker. A process-wide pointer lets one hook run at a time.
 */
#include "keyboard/software_remap_runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>

#include "base/log.hpp"
#include "platform/thread.hpp"

namespace orvane::voice_keyboard {

namespace {

constexpr const char* kLogTarget = "software_remap";

void info(const std::string& text) { log::write(log::Level::info, kLogTarget, text); }
void error(const std::string& text) { log::write(log::Level::error, kLogTarget, text); }

// The one hook the process may have installed: a second would take the same keys twice.
std::mutex g_active_hook_mutex;
// Null while no hook runs. It is only compared, never followed, and is read and written under the
// mutex above.
const SoftwareRemapRuntimeShared* g_active_hook = nullptr;

// The engine's modifier keys of each group the user holds; a rule's chord uses the left-hand ones.
std::set<VirtualKey> held_modifier_keys(std::uint8_t held) {
    std::set<VirtualKey> keys;
    if (held & platform::remap_modifier::kShift) keys.insert({0x10, 0xA0, 0xA1});
    if (held & platform::remap_modifier::kControl) keys.insert({0x11, 0xA2, 0xA3});
    if (held & platform::remap_modifier::kAlt) keys.insert({0x12, 0xA4, 0xA5});
    if (held & platform::remap_modifier::kSuper) keys.insert({0x5B, 0x5C});
    return keys;
}

// The low 16 bits carry the key and the press bit the direction: 0x41 with the press bit is A
// down, 0x41 alone is A up. The repeat bit is dropped here, so a caller that needs it must read
// the event itself.
platform::RemapKeyStroke stroke_of(RemapOutputEvent event) {
    return {static_cast<VirtualKey>(event & 0xFFFF),
            (event & kRemapPressBit) != 0 ? platform::RemapKeyDirection::down : platform::RemapKeyDirection::up};
}

std::string hex_key(VirtualKey key) {
    // Room for seven characters and the terminator: 0x5 becomes "0x05" and a full 16-bit key
    // "0xFFFF". snprintf cuts off what does not fit.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", key);
    return text;
}

// The jobs the hook hands the worker; unbounded, as the engine's own queue keeps the presses few.
class MacroChannel {
public:
    bool send(RemapMacroJob job) {
        std::lock_guard lock(mutex_);
        // Once closed, a job is dropped and the caller told so, as no worker would come for it.
        if (closed_) return false;
        jobs_.push_back(std::move(job));
        ready_.notify_one();
        return true;
    }
    // A job, or nothing after `wait` or once closed (then `closed` says so).
    std::optional<RemapMacroJob> receive(std::chrono::milliseconds wait, bool& closed) {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so a job queued while the worker was busy is
        // taken at once and a spurious wake-up does not end the wait.
        ready_.wait_for(lock, wait, [&] { return closed_ || !jobs_.empty(); });
        closed = closed_ && jobs_.empty();
        if (jobs_.empty()) return std::nullopt;
        RemapMacroJob job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Jobs still queued are discarded, so no macro begins after a stop. Closing again changes
        // nothing, which matters because both the hook thread and `stop` close the channel.
        jobs_.clear();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<RemapMacroJob> jobs_;
    bool closed_ = false;
};

}  // namespace

// What the hook thread, the macro worker and the runtime object share. Each holds it by
// shared_ptr, so the hook and the engine live until the last of them is done.
struct SoftwareRemapRuntimeShared final : platform::KeyRemapListener {
    SoftwareRemapRuntimeShared(const std::map<VirtualKey, SoftwareRemapTarget>& rules,
                               std::unique_ptr<platform::KeyRemapHook> opened)
        : engine(rules), hook(std::move(opened)) {}

    void on_source_key(platform::RemapVirtualKey key, platform::RemapKeyDirection direction, std::uint8_t held,
                       std::vector<platform::RemapKeyStroke>& send) override {
        if (stop) return;
        const bool down = direction == platform::RemapKeyDirection::down;
        std::optional<RemapMacroJob> job;
        bool repeat = false;
        {
            std::lock_guard lock(engine_mutex);
            // Held modifiers count only for a press; a release is passed with an empty set. When
            // the engine answers false, `send` is left as it came and no macro is queued.
            if (!engine.remap_key_event_into(key, down ? RemapKeyEventKind::down : RemapKeyEventKind::up,
                                             down ? held_modifier_keys(held) : std::set<VirtualKey>{}, output)) {
                return;
            }
            if (engine.pending_macro_jobs() > 0) job = engine.take_macro_job();
            // `output` is reused from one event to the next, so it has to be read before the
            // engine lock is released.
            for (RemapOutputEvent event : output) {
                repeat = repeat || (event & kRemapRepeatBit) != 0;
                send.push_back(stroke_of(event));
            }
        }
        // Handed over after the engine lock is released, so the channel's lock is never taken
        // inside it. A refused job is only logged; the strokes already in `send` still go out.
        if (job && !macros.send(std::move(*job))) error("[SoftwareRemap] macro worker is unavailable");
        log::write(log::Level::debug, kLogTarget,
                   "[SoftwareRemap] source vk=" + hex_key(key) + " event=" + (down ? "down" : "up") +
                       " repeat=" + (repeat ? "true" : "false") + " output_count=" + std::to_string(send.size()));
    }

    std::vector<platform::RemapKeyStroke> on_hook_ending() override {
        std::vector<platform::RemapKeyStroke> releases;
        {
            // Takes the engine lock, as key events do, and asks the engine for the releases of
            // what it still holds. The strokes are returned for the hook to send, since without
            // them those keys would stay pressed for the desktop.
            std::lock_guard lock(engine_mutex);
            for (RemapOutputEvent event : engine.release_all_remapped_keys()) releases.push_back(stroke_of(event));
        }
        if (!releases.empty())
            info("[SoftwareRemap] cleanup releasing synthetic_keys=" + std::to_string(releases.size()));
        return releases;
    }

    std::mutex engine_mutex;
    SoftwareRemapKeyEngine engine;
    RemapOutput output;  // under engine_mutex
    MacroChannel macros;
    std::unique_ptr<platform::KeyRemapHook> hook;
    // Set before either thread starts and not changed afterwards, so the hook thread reads it
    // without a lock.
    SoftwareRemapHookFailed on_hook_failed;
    // Read by both threads without a lock. It also tells a requested end from a failure when the
    // hook returns.
    std::atomic<bool> stop{false};
};

namespace {

void run_software_macro_worker(const std::shared_ptr<SoftwareRemapRuntimeShared>& shared) {
    platform::set_current_thread_name("orvane-software-macro");
    while (!shared->stop) {
        bool closed = false;
        auto job = shared->macros.receive(kMacroJobWait, closed);
        if (closed) return;
        // An empty answer from an open channel is just the wait running out; going round again
        // lets the loop look at the stop flag.
        if (!job) continue;
        for (const RemapMacroJobStep& step : *job) {
            if (shared->stop) break;
            std::vector<platform::RemapKeyStroke> strokes;
            strokes.reserve(step.events.size());
            for (RemapOutputEvent event : step.events) strokes.push_back(stroke_of(event));
            // Sent from the worker's own thread, so a macro's delays do not hold up the hook. A
            // failed send gives up the rest of this job, and the worker then takes the next one.
            if (auto sent = shared->hook->send(strokes); !sent) {
                error("[SoftwareRemap] macro step could not be sent: " + sent.error().message());
                break;
            }
            // The delay in short slices, so that a stop ends it early.
            auto left = std::chrono::milliseconds(step.delay_after_ms);
            while (left.count() > 0 && !shared->stop) {
                // The last slice is whatever remains: a delay of 50 ms is slept as 20, 20 and 10.
                const auto slice = std::min(left, kMacroDelaySlice);
                std::this_thread::sleep_for(slice);
                left -= slice;
            }
        }
    }
}

void run_software_remap_hook(const std::shared_ptr<SoftwareRemapRuntimeShared>& shared,
                             const std::shared_ptr<std::promise<Result<void>>>& startup) {
    platform::set_current_thread_name("orvane-software-remap");
    // A promise accepts one value and throws on a second. The hook's callback and the fallback
    // after `run` may both report, so the first outcome counts and later ones are ignored.
    std::once_flag reported;
    auto report = [&](Result<void> outcome) {
        std::call_once(reported, [&] { startup->set_value(std::move(outcome)); });
    };
    {
        std::lock_guard lock(g_active_hook_mutex);
        // Testing and claiming happen under one lock, so two runtimes starting together cannot
        // both pass. The loser leaves without touching the winner's entry, and its starter then
        // stops it.
        if (g_active_hook != nullptr) {
            const std::string text = "A software remap hook is already active";
            error("[SoftwareRemap] " + text);
            report(fail(text));
            return;
        }
        g_active_hook = shared.get();
    }
    bool running = false;
    // Blocks this thread until the hook ends. The callback passes on the outcome of the start, and
    // `running` remembers whether it succeeded, which separates a failed start from a later
    // failure below.
    auto ended = shared->hook->run(*shared, [&](Result<void> outcome) {
        if (outcome) {
            running = true;
            info("[SoftwareRemap] event-stream runtime active");
        } else {
            error("[SoftwareRemap] " + outcome.error().message());
        }
        report(std::move(outcome));
    });
    // A hook that ended without a word about its start did not start.
    report(fail("the hook ended before it started"));
    if (!ended && running) error("[SoftwareRemap] hook failed: " + ended.error().message());
    {
        std::lock_guard lock(g_active_hook_mutex);
        // Cleared only if it is still this runtime's entry, and before the failure is reported, so
        // the slot is already free for a new runtime by then.
        if (g_active_hook == shared.get()) g_active_hook = nullptr;
    }
    // With its hook gone the worker has nowhere to send; it ends as soon as it looks.
    shared->macros.close();
    if (running) info("[SoftwareRemap] event-stream runtime stopped");
    // Reported only for a hook that had started, ended with an error and was not asked to stop; a
    // failed start reaches the starter through the promise instead. The callback runs on this
    // thread, so joining the runtime from it would wait for itself.
    if (running && !ended && !shared->stop && shared->on_hook_failed) shared->on_hook_failed(ended.error().message());
}

}  // namespace

SoftwareRemapRuntime::SoftwareRemapRuntime(std::shared_ptr<SoftwareRemapRuntimeShared> shared, std::thread hook_thread,
                                           std::thread macro_thread)
    : shared_(std::move(shared)), hook_thread_(std::move(hook_thread)), macro_thread_(std::move(macro_thread)) {}

SoftwareRemapRuntime::~SoftwareRemapRuntime() { stop(); }

void SoftwareRemapRuntime::stop() {
    // Set before the hook is woken, so the hook thread sees a requested end and does not report a
    // failure.
    shared_->stop = true;
    // The hook's wake-up was made before its thread, so this reaches it whatever the thread is doing.
    shared_->hook->stop();
    // The hook thread goes first, as it is the one that queues macro jobs. After the joins neither
    // thread is joinable, so a second call, such as the destructor's after an explicit stop,
    // passes straight through.
    if (hook_thread_.joinable()) hook_thread_.join();
    shared_->macros.close();
    if (macro_thread_.joinable()) macro_thread_.join();
}

void stop_software_remap_runtime(SoftwareRemapRuntime& runtime) { runtime.stop(); }

Result<std::unique_ptr<SoftwareRemapRuntime>> start_software_remap_runtime(
    const std::map<VirtualKey, SoftwareRemapTarget>& rules, const KeyRemapHookOpener& open_hook,
    std::chrono::milliseconds startup_wait, SoftwareRemapHookFailed on_hook_failed) {
    std::vector<VirtualKey> sources;
    std::set<VirtualKey> sent;
    for (const auto& [source, target] : rules) {
        sources.push_back(source);
        // Collects every key a rule can send, each once, so the hook knows them before it opens. A
        // rule from A to left Control with C gives source 0x41 and sent keys 0x43 and 0xA2; a
        // macro adds the keys of all its steps.
        if (const auto* shortcut = std::get_if<RemapShortcut>(&target)) {
            sent.insert(shortcut->modifiers.begin(), shortcut->modifiers.end());
            sent.insert(shortcut->key);
        } else {
            for (const RemapMacroStep& step : std::get<RemapMacro>(target).steps) {
                sent.insert(step.modifiers.begin(), step.modifiers.end());
                sent.insert(step.key);
            }
        }
    }
    auto hook = open_hook(sources, {sent.begin(), sent.end()});
    // No thread exists yet, so a desktop that refuses the hook leaves nothing to undo.
    if (!hook) return std::unexpected(hook.error());
    auto shared = std::make_shared<SoftwareRemapRuntimeShared>(rules, std::move(*hook));
    shared->on_hook_failed = std::move(on_hook_failed);

    std::thread macro_thread;
    try {
        // The worker starts before the hook, so it is there to take the first macro the hook hands
        // over.
        macro_thread = std::thread([shared] { run_software_macro_worker(shared); });
    } catch (const std::system_error& e) {
        return fail(std::string("Failed to start software macro worker: ") + e.what());
    }
    auto startup = std::make_shared<std::promise<Result<void>>>();
    auto started = startup->get_future();
    std::thread hook_thread;
    try {
        hook_thread = std::thread([shared, startup] { run_software_remap_hook(shared, startup); });
    } catch (const std::system_error& e) {
        // The worker is already running and has to be ended and joined here: destroying a joinable
        // std::thread would terminate the program.
        shared->stop = true;
        shared->macros.close();
        macro_thread.join();
        return fail(std::string("Failed to start software remap runtime: ") + e.what());
    }
    // From here the runtime object owns both threads, so each failing path below needs only `stop`
    // to end them.
    auto runtime = std::make_unique<SoftwareRemapRuntime>(shared, std::move(hook_thread), std::move(macro_thread));
    if (started.wait_for(startup_wait) != std::future_status::ready) {
        // The hook never said it took its keys; it is told to stop (its wake-up exists already)
        // and both threads are waited for.
        runtime->stop();
        return fail("Timed out while starting software remap runtime: timed out");
    }
    // The hook answered in time but with a failure. Its thread may still be finishing, so it is
    // joined before the reason is returned.
    if (auto outcome = started.get(); !outcome) {
        runtime->stop();
        return std::unexpected(outcome.error());
    }
    return runtime;
}

KeyRemapHookOpener desktop_key_remap_hook_opener(std::string display) {
    // The opener keeps its own copy of the display name and passes it on at each call, so one
    // opener serves every later restart of the remap.
    return [display = std::move(display)](std::vector<VirtualKey> source_keys, std::vector<VirtualKey> sent_keys) {
        return platform::open_key_remap_hook(std::move(source_keys), std::move(sent_keys), display);
    };
}

}  // namespace orvane::voice_keyboard
