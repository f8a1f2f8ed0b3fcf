#include "keyboard/software_remap.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <set>

#include "base/log.hpp"

namespace orvane::voice_keyboard {

namespace {

constexpr const char* kRemapLog = "software_remap";
constexpr const char* kSuspendedText = "Temporarily suspended for keyboard capture";

const char* phase_name(SoftwareRemapPhase phase) {
    switch (phase) {
        case SoftwareRemapPhase::inactive: return "inactive";
        case SoftwareRemapPhase::starting: return "starting";
        case SoftwareRemapPhase::active: return "active";
        case SoftwareRemapPhase::error: return "error";
        case SoftwareRemapPhase::unsupported: return "unsupported";
    }
    return "inactive";
}

RemapShortcut engine_shortcut(const RemapChord& chord) { return {chord.modifiers, chord.key}; }

}  // namespace

void stop_remap_runtime_locked(SoftwareRemapRuntimeState& state) {
    if (!state.runtime_) return;
    state.runtime_->stop();
    state.runtime_.reset();
}

SoftwareRemapSnapshot software_remap_state_snapshot(const SoftwareRemapRuntimeState& state) { return state.snapshot(); }

nlohmann::json software_remap_state_json(const SoftwareRemapSnapshot& snapshot) {
    nlohmann::json status = {
        {"supported", snapshot.status.supported}, {"phase", phase_name(snapshot.status.phase)}, {"message", nullptr}};
    if (snapshot.status.message) status["message"] = *snapshot.status.message;
    return {{"config", json::to_value(snapshot.config)}, {"status", std::move(status)}};
}

Result<void> check_remap_shortcut_conflicts(std::span<const SoftwareRemapRule> rules,
                                            std::span<const shortcut::ShortcutAction> actions) {
    const std::set<std::string> owned = remap_owned_keys(rules);
    if (owned.empty()) return {};
    for (const shortcut::ShortcutAction& action : actions) {
        const auto key = shortcut_primary_key(action.shortcut);
        if (!key || !owned.contains(*key)) continue;
        return fail("Source key " + *key + " is already used by shortcut action " + action.id + " (" + action.shortcut +
                    ")");
    }
    return {};
}

std::map<VirtualKey, SoftwareRemapTarget> remap_engine_rules(std::span<const CompiledRemapRule> compiled) {
    std::map<VirtualKey, SoftwareRemapTarget> rules;
    for (const CompiledRemapRule& rule : compiled) {
        if (const auto* chord = std::get_if<RemapChord>(&rule.action)) {
            rules[rule.source_virtual_key] = engine_shortcut(*chord);
            continue;
        }
        RemapMacro macro;
        for (const CompiledRemapMacroStep& step : std::get<std::vector<CompiledRemapMacroStep>>(rule.action))
            macro.steps.push_back({step.chord.modifiers, step.chord.key, step.delay_after_ms});
        rules[rule.source_virtual_key] = std::move(macro);
    }
    return rules;
}

SoftwareRemapControl::SoftwareRemapControl(SoftwareRemapControlNeeds needs)
    : needs_(std::move(needs)), state_(needs_.state) {}

SoftwareRemapControl::~SoftwareRemapControl() {
    // An apply still waiting finds itself overtaken and does nothing.
    {
        std::lock_guard lock(state_->mutex_);
        ++state_->generation_;
    }
    std::lock_guard lock(state_->runtime_mutex_);
    stop_runtime_locked();
}

void SoftwareRemapControl::stop_runtime_locked() { stop_remap_runtime_locked(*state_); }

void SoftwareRemapControl::apply(ParsedSoftwareRemapRules parsed) {
    std::uint64_t generation = 0;
    const std::size_t enabled = parsed.compiled.size();
    {
        std::lock_guard lock(state_->mutex_);
        generation = ++state_->generation_;
        state_->config_ = std::move(parsed.config);
        state_->status_ = {.supported = true,
                           .phase = enabled == 0 ? SoftwareRemapPhase::inactive : SoftwareRemapPhase::starting,
                           .message = std::nullopt};
    }
    if (enabled == 0)
        log::write(log::Level::info, kRemapLog, "[SoftwareRemap] configuration applied enabled_rules=0 phase=inactive");
    // The job holds the state and the opener, not this control: it may run after the control went.
    // A runtime whose hook fails later says so in the status; the word goes through the same
    // queue, so the hook thread never waits for this state.
    auto post = needs_.post_apply;
    auto hook_failed = [state = std::weak_ptr(state_), post, generation](const std::string& reason) {
        post([state, generation, reason] {
            if (auto held = state.lock()) record_remap_hook_failure(*held, generation, reason);
        });
    };
    needs_.post_apply([state = state_, open = needs_.open_hook, generation, hook_failed,
                       compiled = std::move(parsed.compiled)]() mutable {
        run_remap_apply(*state, open, generation, std::move(compiled), hook_failed);
    });
}

void record_remap_hook_failure(SoftwareRemapRuntimeState& state, std::uint64_t generation, const std::string& reason) {
    std::lock_guard lock(state.mutex_);
    if (state.generation_ != generation) return;
    log::write(log::Level::error, kRemapLog, "[SoftwareRemap] runtime ended: " + reason);
    state.status_ = {.supported = true, .phase = SoftwareRemapPhase::error, .message = reason};
}

void run_remap_apply(SoftwareRemapRuntimeState& state, const KeyRemapHookOpener& open, std::uint64_t generation,
                     std::vector<CompiledRemapRule> compiled, SoftwareRemapHookFailed on_hook_failed) {
    std::lock_guard runtime_lock(state.runtime_mutex_);
    auto current = [&] {
        std::lock_guard lock(state.mutex_);
        return state.generation_ == generation;
    };
    if (!current()) return;
    // The old runtime lets go of its keys before the new one takes any.
    stop_remap_runtime_locked(state);
    if (compiled.empty()) return;
    const std::size_t enabled = compiled.size();
    auto started =
        start_software_remap_runtime(remap_engine_rules(compiled), open, kSoftwareRemapStartupWait, on_hook_failed);
    std::unique_lock lock(state.mutex_);
    if (state.generation_ != generation) {
        // Overtaken while it started: a newer apply, a suspension or a stop decides now.
        lock.unlock();
        if (started) (*started)->stop();
        return;
    }
    if (!started) {
        log::write(log::Level::error, kRemapLog,
                   "[SoftwareRemap] runtime activation failed: " + started.error().message());
        state.status_ = {.supported = true, .phase = SoftwareRemapPhase::error, .message = started.error().message()};
        return;
    }
    state.runtime_ = std::move(*started);
    state.status_ = {.supported = true, .phase = SoftwareRemapPhase::active, .message = std::nullopt};
    log::write(log::Level::info, kRemapLog,
               "[SoftwareRemap] configuration applied enabled_rules=" + std::to_string(enabled) + " phase=active");
}

void SoftwareRemapControl::record_error(SoftwareRemapConfig config, std::string text) {
    std::lock_guard lock(state_->mutex_);
    state_->config_ = std::move(config);
    state_->status_ = {.supported = true, .phase = SoftwareRemapPhase::error, .message = std::move(text)};
}

void SoftwareRemapControl::suspend_for_capture() {
    {
        std::lock_guard lock(state_->mutex_);
        if (state_->suspended_) return;
        state_->suspended_ = true;
        ++state_->generation_;
    }
    bool stopped = false;
    {
        std::lock_guard runtime_lock(state_->runtime_mutex_);
        stopped = state_->runtime_ != nullptr;
        stop_runtime_locked();
    }
    {
        std::lock_guard lock(state_->mutex_);
        // A runtime that was running, or one still starting, is off until the capture ends.
        if (stopped || state_->status_.phase == SoftwareRemapPhase::starting)
            state_->status_ = {.supported = true, .phase = SoftwareRemapPhase::inactive, .message = kSuspendedText};
    }
    log::write(log::Level::info, kRemapLog, "[SoftwareRemap] suspended for keyboard capture");
}

void SoftwareRemapControl::resume_after_capture() {
    SoftwareRemapConfig config;
    {
        std::lock_guard lock(state_->mutex_);
        if (!state_->suspended_) return;
        state_->suspended_ = false;
        config = state_->config_;
    }
    auto parsed = parse_software_remap_rules(config);
    if (parsed) {
        apply(std::move(*parsed));
    } else {
        record_error(std::move(config), parsed.error().message());
    }
    log::write(log::Level::info, kRemapLog, "[SoftwareRemap] resumed after keyboard capture");
}

bool SoftwareRemapControl::owns_source_key(std::string_view shortcut) const {
    const auto key = shortcut_primary_key(shortcut);
    if (!key) return false;
    const SoftwareRemapConfig config = state_->snapshot().config;
    return remap_owned_keys(config.rules).contains(*key);
}

Result<void> SoftwareRemapControl::check_shortcut_actions(const std::vector<shortcut::ShortcutAction>& actions) const {
    const SoftwareRemapConfig config = state_->snapshot().config;
    return check_remap_shortcut_conflicts(config.rules, actions);
}

void SoftwareRemapControl::stop_software_remap_runtime() {
    {
        std::lock_guard lock(state_->mutex_);
        ++state_->generation_;
    }
    {
        std::lock_guard runtime_lock(state_->runtime_mutex_);
        stop_runtime_locked();
    }
    std::lock_guard lock(state_->mutex_);
    state_->status_ = {.supported = true, .phase = SoftwareRemapPhase::inactive, .message = std::nullopt};
}

std::function<void(std::function<void()>)> serial_apply_poster(boost::asio::any_io_executor executor) {
    auto strand = std::make_shared<boost::asio::strand<boost::asio::any_io_executor>>(
        boost::asio::make_strand(std::move(executor)));
    return [strand](std::function<void()> job) { boost::asio::post(*strand, std::move(job)); };
}

void SoftwareRemapControl::wait_for_applies_for_test() {
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    needs_.post_apply([done] { done->set_value(); });
    ran.wait();
}

}  // namespace orvane::voice_keyboard
