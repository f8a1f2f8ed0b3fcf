#pragma once

// The one software key remap of the program: the configuration the user saved, whether its
// runtime runs, and why not. `SoftwareRemapRuntimeState` is the record the program's managed state
// holds (no rules, supported, inactive until something is applied); `SoftwareRemapControl` is what
// applies, suspends, resumes and stops the runtime over it.
//
// A key that an enabled rule takes over is never also the key of a shortcut action: saving either
// side is refused when it collides with the other, a colliding stored remap is kept but not
// applied at start-up, and the registration of global shortcuts leaves out every action whose key
// the remap owns.
//
// Starting a runtime waits for the desktop's hook to take its keys (up to 2 s), so it never runs on
// the caller's thread: an apply answers "starting" at once, and the status follows when the
// runtime runs or failed. Applies run one after another in the order they were asked for; one that
// a newer apply, a suspension or a stop overtook is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "keyboard/remap_rules.hpp"
#include "keyboard/software_remap_runtime.hpp"
#include "shortcut/reconcile.hpp"
#include "surfaces/exit_tasks.hpp"

namespace orvane::voice_keyboard {

enum class SoftwareRemapPhase { inactive, starting, active, error, unsupported };

struct SoftwareRemapStatus {
    bool supported = true;
    SoftwareRemapPhase phase = SoftwareRemapPhase::inactive;
    std::optional<std::string> message;
    friend bool operator==(const SoftwareRemapStatus&, const SoftwareRemapStatus&) = default;
};

// A copy taken under the state's lock.
struct SoftwareRemapSnapshot {
    SoftwareRemapConfig config;
    SoftwareRemapStatus status;
};

class SoftwareRemapRuntimeState {
public:
    SoftwareRemapSnapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return {config_, status_};
    }
    bool suspended_for_capture() const {
        std::lock_guard lock(mutex_);
        return suspended_;
    }

private:
    friend class SoftwareRemapControl;
    friend void run_remap_apply(SoftwareRemapRuntimeState& state, const KeyRemapHookOpener& open,
                                std::uint64_t generation, std::vector<CompiledRemapRule> compiled,
                                SoftwareRemapHookFailed on_hook_failed);
    friend void record_remap_hook_failure(SoftwareRemapRuntimeState& state, std::uint64_t generation,
                                          const std::string& reason);
    friend void stop_remap_runtime_locked(SoftwareRemapRuntimeState& state);

    mutable std::mutex mutex_;
    SoftwareRemapConfig config_;
    SoftwareRemapStatus status_;
    bool suspended_ = false;
    // Advanced by every apply, suspension and stop: an apply still waiting to run whose number is
    // no longer the newest does nothing.
    std::uint64_t generation_ = 0;

    // Held while a runtime stops or starts; never together with `mutex_` while waiting.
    std::mutex runtime_mutex_;
    std::unique_ptr<SoftwareRemapRuntime> runtime_;
};

// One apply as it runs off the caller's thread: nothing when a newer apply, a suspension or a stop
// overtook it; otherwise the old runtime stops and the new one starts, and the status says how.
void run_remap_apply(SoftwareRemapRuntimeState& state, const KeyRemapHookOpener& open, std::uint64_t generation,
                     std::vector<CompiledRemapRule> compiled, SoftwareRemapHookFailed on_hook_failed);
// A running hook that ended without a stop: the status says why, unless something newer decided.
void record_remap_hook_failure(SoftwareRemapRuntimeState& state, std::uint64_t generation, const std::string& reason);
// With the state's runtime lock held.
void stop_remap_runtime_locked(SoftwareRemapRuntimeState& state);

SoftwareRemapSnapshot software_remap_state_snapshot(const SoftwareRemapRuntimeState& state);

// The pages' form: {"config": {"rules": [...]}, "status": {"supported", "phase", "message"}}.
nlohmann::json software_remap_state_json(const SoftwareRemapSnapshot& snapshot);

// The first shortcut action whose key (its shortcut's first key that is not a modifier) an enabled
// rule owns: "Source key A is already used by shortcut action <id> (<shortcut>)".
Result<void> check_remap_shortcut_conflicts(std::span<const SoftwareRemapRule> rules,
                                            std::span<const shortcut::ShortcutAction> actions);

struct SoftwareRemapControlNeeds {
    std::shared_ptr<SoftwareRemapRuntimeState> state;
    // The desktop's key hook (a test's double).
    KeyRemapHookOpener open_hook;
    // Runs an apply off the caller's thread; applies posted one after another run in that order,
    // one at a time.
    std::function<void(std::function<void()>)> post_apply;
};

class SoftwareRemapControl final : public shortcut::SoftwareRemapRules, public surfaces::SoftwareRemapRuntime {
public:
    explicit SoftwareRemapControl(SoftwareRemapControlNeeds needs);
    SoftwareRemapControl(const SoftwareRemapControl&) = delete;
    SoftwareRemapControl& operator=(const SoftwareRemapControl&) = delete;
    // Stops a runtime still running.
    ~SoftwareRemapControl() override;

    SoftwareRemapSnapshot snapshot() const { return needs_.state->snapshot(); }

    // Stores the configuration and makes the runtime match its compiled rules: with none, the
    // remap is inactive (a running runtime is stopped); otherwise "starting" until the runtime
    // runs ("active") or failed to start ("error" with its text, "Software remap is not available
    // on this platform" on a desktop without a key hook). The configuration stays stored either
    // way.
    void apply(ParsedSoftwareRemapRules parsed);
    // Stores the configuration with the error as its status; a running runtime keeps running.
    void record_error(SoftwareRemapConfig config, std::string text);

    // While a shortcut is captured, the keys the user presses must reach the capture as they are:
    // the runtime is stopped (its grabs freed) before this returns. Twice does nothing.
    void suspend_for_capture();
    // After the capture the stored configuration is parsed and applied again. Without a
    // suspension it does nothing.
    void resume_after_capture();

    // shortcut::SoftwareRemapRules: whether an enabled rule owns the key of `shortcut`.
    bool owns_source_key(std::string_view shortcut) const override;
    Result<void> check_shortcut_actions(const std::vector<shortcut::ShortcutAction>& actions) const override;

    // surfaces::SoftwareRemapRuntime, at exit: the runtime stops and lets go of every key it held;
    // the configuration is kept, the phase becomes inactive.
    void stop_software_remap_runtime() override;

    // Waits until the applies posted so far have run (tests; the program never waits for them).
    void wait_for_applies_for_test();

private:
    // Under runtime_mutex_.
    void stop_runtime_locked();

    SoftwareRemapControlNeeds needs_;
    std::shared_ptr<SoftwareRemapRuntimeState> state_;
};

// Applies posted one after another on `executor` (the blocking pool), one at a time in order.
std::function<void(std::function<void()>)> serial_apply_poster(boost::asio::any_io_executor executor);

// The engine's rules from the compiled ones: by source virtual key, a later rule on the same key
// replacing an earlier one.
std::map<VirtualKey, SoftwareRemapTarget> remap_engine_rules(std::span<const CompiledRemapRule> compiled);

}  // namespace orvane::voice_keyboard
