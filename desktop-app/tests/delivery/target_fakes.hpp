/*
 * Stands in for the clock, main thread, keyboard, clipboard and terminals that delivery code talks
 * to, so a test can script each answer and read back each step. VirtualClock is the shared time:
 * StepClipboard stamps its restores with it, so a test can compare them with the recorded sleeps.
 * LoggedInput writes to a KeyLog that the test also holds, and its click hook lets the test react
 * to a key as an application would. FakeTerminalTargets answers from plain fields set beforehand
 * and records the commands and activations it is given.
 */
#pragma once

// Doubles shared by the delivery tests: a virtual clock, main threads that run at once or never,
// keys that report themselves, a clipboard that can fail single steps and scripted terminals.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvane_desktop/app_focus.hpp"
#include "platform/clipboard.hpp"
#include "platform/input_synthesis.hpp"
#include "platform/main_thread.hpp"
#include "delivery/target_terminal.hpp"
#include "platform/testing/desktop_fakes.hpp"

namespace orvane::delivery::testing {

// Time moves only when someone sleeps; every sleep is recorded.
class VirtualClock final : public desktop::FocusClock {
public:
    // Reading the time does not advance it, so a loop that waits for a deadline without sleeping
    // would never end on this clock.
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        std::lock_guard lock(mutex_);
        // Returns at once; the wait exists only as a jump in time. Sleeps of 50 ms and 120 ms
        // leave since_start() at 170 ms.
        now_ += duration;
        sleeps_.push_back(duration);
    }
    // Returns a copy, so the caller can look through it while another thread goes on sleeping.
    std::vector<std::chrono::milliseconds> sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    std::chrono::milliseconds since_start() {
        std::lock_guard lock(mutex_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
    }

private:
    std::mutex mutex_;
    // Declared before now_, which is initialised from it; in the other order now_ would copy a
    // value not yet set.
    std::chrono::steady_clock::time_point start_{std::chrono::hours(1)};
    std::chrono::steady_clock::time_point now_{start_};
    std::vector<std::chrono::milliseconds> sleeps_;
};

// Runs each posted closure at once, on the posting thread.
class InlineMainThread final : public platform::MainThreadPoster {
public:
    // The task has finished when post returns. A task that posts again runs the new one nested
    // inside itself, and an exception reaches the poster.
    void post(std::function<void()> task) override { task(); }
};

// Keeps posted closures without running them until asked.
class StalledMainThread final : public platform::MainThreadPoster {
public:
    // Lets a test hold the main thread still, for instance to see a caller give up waiting.
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    void run_all() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            // Takes the whole list under the lock and runs it after the lock is released, so a
            // task may post again without a deadlock. What it posts waits for the next run_all.
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
};

// Records keys as text ("+ctrl", "v", "-ctrl", "return") and calls `on_click` after each click.
struct KeyLog {
    std::mutex mutex;
    std::vector<std::string> keys;
    // Called after the click is recorded and with the mutex free, so the hook can lock it and look
    // at the keys. May be empty.
    std::function<void(const platform::SyntheticKey&)> on_click;
    // Makes clicks fail; presses and releases still succeed, so a test can check that held
    // modifiers are released after a failed click.
    std::optional<std::string> click_error;
    void add(std::string key) {
        std::lock_guard lock(mutex);
        keys.push_back(std::move(key));
    }
};

// Turns a key into the text the log keeps: a name for the listed special keys, the character
// itself for a character key, and "raw" with the code for a raw key. Other named keys become "key"
// and their enum number.
inline std::string key_text(const platform::SyntheticKey& key) {
    using K = platform::SyntheticKeyName;
    if (const auto* name = std::get_if<K>(&key)) {
        switch (*name) {
            case K::ControlLeft: return "ctrl";
            case K::ShiftLeft: return "shift";
            case K::Insert: return "insert";
            case K::Return: return "return";
            default: return "key" + std::to_string(static_cast<int>(*name));
        }
    }
    // Narrowed to one byte, so the text matches the key only for ASCII characters.
    if (const auto* c = std::get_if<char32_t>(&key)) return std::string(1, static_cast<char>(*c));
    return "raw" + std::to_string(std::get<platform::RawKey>(key).code);
}

class LoggedInput final : public platform::InputSynthesis {
public:
    // Shares the log, so the test can still read it after the input object is gone.
    explicit LoggedInput(std::shared_ptr<KeyLog> log) : log_(std::move(log)) {}
    Result<void> press(const platform::SyntheticKey& key) override {
        log_->add("+" + key_text(key));
        return {};
    }
    Result<void> release(const platform::SyntheticKey& key) override {
        log_->add("-" + key_text(key));
        return {};
    }
    Result<void> click(const platform::SyntheticKey& key) override {
        // Checked first: a failed click leaves no entry and does not call on_click. A paste that
        // works reads "+ctrl", "v", "-ctrl".
        if (log_->click_error) return fail(*log_->click_error);
        log_->add(key_text(key));
        if (log_->on_click) log_->on_click(key);
        return {};
    }
    Result<void> type(std::string_view text) override {
        log_->add("type:" + std::string(text));
        return {};
    }
    // Leaves no entry, so the log does not show these calls.
    void keep_pressed(const platform::SyntheticKey&) override {}

private:
    std::shared_ptr<KeyLog> log_;
};

// The in-memory clipboard, with single steps that can fail, the restore times on the virtual
// clock, and our text's owner window for the ownership checks.
class StepClipboard final : public platform::Clipboard {
public:
    // Keeps a reference, so the clock has to outlive the clipboard.
    explicit StepClipboard(VirtualClock& clock) : clock_(clock) {}

    // Open to the tests for setting up contents directly; such access does not take the mutex.
    platform::fakes::FakeClipboard inner;
    std::optional<std::string> set_error;
    std::optional<std::string> snapshot_error;
    std::uint64_t our_window = 77;
    // Holds the times of both restore and clear, since either one can end the use of the clipboard
    // for a paste.
    std::vector<std::chrono::milliseconds> restored_at;

    Result<std::optional<std::string>> text(platform::Selection s) override {
        std::lock_guard lock(mutex_);
        return inner.text(s);
    }
    Result<void> set_text(platform::Selection s, std::string text) override {
        std::lock_guard lock(mutex_);
        // Fails before owner or text is touched, so the earlier contents stay in place.
        if (set_error) return fail(*set_error);
        // Records our window as the owner along with the text, so an ownership check can tell our
        // text from what taken_by_other leaves.
        inner.owners[s] = platform::SelectionOwner{our_window, 1, 0};
        return inner.set_text(s, std::move(text));
    }
    Result<void> clear() override {
        std::lock_guard lock(mutex_);
        restored_at.push_back(clock_.since_start());
        return inner.clear();
    }
    Result<void> clear_selection(platform::Selection s) override {
        std::lock_guard lock(mutex_);
        return inner.clear_selection(s);
    }
    Result<void> set_png(std::string png) override {
        std::lock_guard lock(mutex_);
        return inner.set_png(std::move(png));
    }
    Result<platform::ClipboardSnapshot> snapshot() override {
        std::lock_guard lock(mutex_);
        if (snapshot_error) return fail(*snapshot_error);
        return inner.snapshot();
    }
    Result<void> restore(platform::ClipboardSnapshot snapshot) override {
        std::lock_guard lock(mutex_);
        // Stamped before the inner call, so an attempt counts even when the restore itself fails.
        restored_at.push_back(clock_.since_start());
        return inner.restore(std::move(snapshot));
    }
    Result<std::optional<platform::SelectionOwner>> owner(platform::Selection s) override {
        std::lock_guard lock(mutex_);
        return inner.owner(s);
    }
    void set_fetch_listener(FetchListener listener) override {
        std::lock_guard lock(mutex_);
        inner.set_fetch_listener(std::move(listener));
    }
    // Another program takes the clipboard.
    void taken_by_other(std::uint64_t window) {
        // Owner and text change under one lock, so no reader that goes through this class sees the
        // new owner with the old text.
        std::lock_guard lock(mutex_);
        inner.owners[platform::Selection::Clipboard] = platform::SelectionOwner{window, 2, 0};
        inner.texts[platform::Selection::Clipboard] = "theirs";
    }
    void fetch(const platform::ClipboardFetch& fetch) { inner.fetch(fetch); }

private:
    VirtualClock& clock_;
    // Recursive, so a call that comes back into the clipboard on the same thread while a step is
    // running does not deadlock.
    std::recursive_mutex mutex_;
};

// The terminals of a scripted desktop: every command is recorded as its argument list.
class FakeTerminalTargets final : public TerminalTargets {
public:
    std::optional<SessionBinding> binding;
    bool entry_flag = true;
    std::set<std::string> enabled_surfaces = {"tmux", "wezterm", "iterm2", "ghostty"};
    // Has three outcomes: a target, no target (the default) or an error text.
    std::expected<std::optional<TerminalTarget>, std::string> target = std::optional<TerminalTarget>{};
    std::optional<std::string> activation_error;
    std::optional<SessionNavigation> record;
    std::optional<SessionDeepLinkRoute> deep_link_route;
    std::optional<std::string> iterm2_entry;
    // Observations in poll order; the last one repeats.
    std::vector<Result<FocusedAppIdentity>> focused;
    // Scripted like focused and read through the same poll counter: after two focus polls, the
    // next frontmost query reads the third entry here or, if there are fewer, the last.
    std::vector<Result<FocusedAppIdentity>> frontmost;
    std::size_t polls = 0;
    std::vector<std::vector<std::string>> commands;
    // Filled together with commands, so entry i is the socket that command i was sent to.
    std::vector<std::optional<std::string>> sockets;
    std::vector<TerminalTarget> activated;
    // The WezTerm panes activated (pane id, socket); with `wezterm_throws`, the activation throws.
    std::vector<std::pair<std::string, std::optional<std::string>>> wezterm_activations;
    std::optional<std::string> wezterm_throws;

    std::optional<SessionBinding> resolve_session_location_route(const std::string&, const std::string&) override {
        return binding;
    }
    bool find_terminal_entry_with_flag(const quor::core::TerminalContext&, const std::string&) override {
        return entry_flag;
    }
    bool is_agent_surface_enabled(const std::string& surface) override { return enabled_surfaces.contains(surface); }
    std::expected<std::optional<TerminalTarget>, std::string> resolve_session_terminal_target(
        const std::string&, const std::string&) override {
        return target;
    }
    Result<void> activate_terminal_target(const TerminalTarget& t) override {
        // Recorded before the error is returned, so a failed attempt shows up too.
        activated.push_back(t);
        if (activation_error) return fail(*activation_error);
        return {};
    }
    Result<void> run_tmux(const std::optional<std::string>& socket, const std::vector<std::string>& args) override {
        sockets.push_back(socket);
        commands.push_back(args);
        return {};
    }
    Result<std::vector<TmuxClient>> tmux_pane_clients(const TerminalTarget&) override {
        // No client is attached to any pane, as when the tmux session is open in no terminal.
        return std::vector<TmuxClient>{};
    }
    Result<void> activate_wezterm_pane(const std::string& pane, const std::optional<std::string>& socket) override {
        wezterm_activations.emplace_back(pane, socket);
        // Throws instead of returning an error, for callers that must also survive an exception;
        // the attempt is already recorded.
        if (wezterm_throws) throw std::runtime_error(*wezterm_throws);
        return {};
    }
    std::optional<SessionNavigation> find_agent_session_record(const std::string&, const std::string&) override {
        return record;
    }
    std::optional<SessionDeepLinkRoute> first_matching_session_route(const std::string&, const std::string&) override {
        return deep_link_route;
    }
    std::optional<std::string> find_iterm2_session_entry(const quor::core::TerminalContext&) override {
        return iterm2_entry;
    }
    // Readable in place of a real hash, so an expected key can be written out: "a" and "b" give
    // "a|b".
    std::string hash_terminal_key_pair(const std::string& a, const std::string& b) override { return a + "|" + b; }
    Result<FocusedAppIdentity> probe_terminal_focused_input() override { return next(focused); }
    Result<FocusedAppIdentity> frontmost_app_excluding_self() override { return next(frontmost); }

private:
    Result<FocusedAppIdentity> next(const std::vector<Result<FocusedAppIdentity>>& script) {
        // Takes the next entry and stays on the last one: with two entries, polls 0, 1, 2 and 3
        // read entries 0, 1, 1 and 1. The script needs at least one entry before it is polled,
        // since the last index is size() - 1.
        const std::size_t i = std::min(polls++, script.size() - 1);
        return script[i];
    }
};

}  // namespace orvane::delivery::testing
