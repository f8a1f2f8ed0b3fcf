#include "shortcut/remap_key_engine.hpp"

#include "base/log.hpp"

namespace orvane::shortcut {

std::vector<RemapOutputEvent> build_macro_step_events(const RemapMacroStep& step, const std::set<VirtualKey>& skip) {
    std::vector<VirtualKey> pressed;
    std::vector<RemapOutputEvent> events;
    for (VirtualKey modifier : step.modifiers) {
        if (skip.contains(modifier)) continue;
        pressed.push_back(modifier);
        events.push_back(remap_press(modifier));
    }
    events.push_back(remap_press(step.key));
    events.push_back(remap_release(step.key));
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) events.push_back(remap_release(*it));
    return events;
}

SoftwareRemapKeyEngine::SoftwareRemapKeyEngine(const std::map<VirtualKey, SoftwareRemapTarget>& rules) {
    rules_.reserve(rules.size());
    for (const auto& [source, target] : rules) {
        Rule rule;
        rule.source = source;
        rule.target = target;
        if (const auto* shortcut = std::get_if<RemapShortcut>(&target)) {
            rule.shortcut = true;
            rule.main_key = shortcut->key;
            rule.modifiers.assign(shortcut->modifiers.begin(), shortcut->modifiers.end());
            rule.pressed_modifiers.reserve(shortcut->modifiers.size());
        }
        const auto index = static_cast<std::uint32_t>(rules_.size());
        if (source < kDirectKeys) {
            rule_of_direct_key_[source] = static_cast<std::uint16_t>(index + 1);
        } else {
            rule_of_other_key_.emplace(source, index);
        }
        rules_.push_back(std::move(rule));
    }
}

std::uint64_t& SoftwareRemapKeyEngine::held_other_slot(VirtualKey key) { return held_other_[key]; }

SoftwareRemapKeyEngine::Rule* SoftwareRemapKeyEngine::rule_of_other(VirtualKey source) {
    auto found = rule_of_other_key_.find(source);
    return found == rule_of_other_key_.end() ? nullptr : &rules_[found->second];
}

bool SoftwareRemapKeyEngine::release_other_key(VirtualKey key) {
    auto held = held_other_.find(key);
    if (held == held_other_.end()) return false;  // not held: passed over
    if (--held->second != 0) return false;
    held_other_.erase(held);
    return true;
}

template <class Out>
[[gnu::always_inline]] inline void SoftwareRemapKeyEngine::release_key(VirtualKey key, Out& out) {
    if (key >= kDirectKeys) {
        if (release_other_key(key)) out.push_back(remap_release(key));
        return;
    }
    std::uint64_t& count = held_direct_[key];
    if (count == 0) return;  // not held: passed over
    if (--count == 0) out.push_back(remap_release(key));
}

template <class Out>
void SoftwareRemapKeyEngine::release_shortcut(Rule& rule, Out& out) {
    release_key(rule.main_key, out);
    for (auto it = rule.pressed_modifiers.rbegin(); it != rule.pressed_modifiers.rend(); ++it) release_key(*it, out);
    rule.pressed_modifiers.clear();
}

std::optional<RemapOutput> SoftwareRemapKeyEngine::remap_key_event(VirtualKey key, RemapKeyEventKind kind,
                                                                   const std::set<VirtualKey>& skip) {
    RemapOutput out;
    if (!remap_key_event_into(key, kind, skip, out)) return std::nullopt;
    return out;
}

bool SoftwareRemapKeyEngine::remap_key_event_into(VirtualKey key, RemapKeyEventKind kind,
                                                  const std::set<VirtualKey>& skip, RemapOutput& out) {
    out.clear();
    Rule* found = rule_of(key);
    if (!found) return false;
    Rule& rule = *found;
    const bool shortcut = rule.shortcut;

    if (kind == RemapKeyEventKind::up) {
        if (!rule.active) return true;
        rule.active = false;
        // A macro already queued or playing runs on.
        if (shortcut) release_shortcut(rule, out);
        return true;
    }

    if (rule.active) {
        // The system's auto-repeat of a held source key: the shortcut's main key repeats; the
        // modifiers are neither pressed nor counted again, and a macro plays once per press.
        if (shortcut) out.push_back(kRemapRepeatBit | remap_press(rule.main_key));
        return true;
    }
    rule.active = true;

    if (!shortcut) {
        const auto& macro = std::get<RemapMacro>(rule.target);
        RemapMacroJob job;
        for (const auto& step : macro.steps) job.push_back({build_macro_step_events(step, skip), step.delay_after_ms});
        if (pending_macro_jobs_.size() >= kMacroQueueLimit) {
            pending_macro_jobs_.pop_front();
            log::write(log::Level::warn, "shortcut::remap",
                       "[Remap] macro queue full; the oldest waiting play was dropped");
        }
        pending_macro_jobs_.push_back(std::move(job));
        return true;
    }

    auto hold = [this, &out](VirtualKey output) {
        if (held_slot(output)++ == 0) out.push_back(remap_press(output));
    };
    for (VirtualKey modifier : rule.modifiers) {
        // One the user holds already and nobody else holds for us is left alone: neither
        // counted nor pressed.
        if (modifier < kDirectKeys) {
            std::uint64_t& count = held_direct_[modifier];
            if (count == 0) {
                if (skip.contains(modifier)) continue;
                out.push_back(remap_press(modifier));
            }
            ++count;
        } else {
            if (held_count(modifier) == 0 && skip.contains(modifier)) continue;
            hold(modifier);
        }
        rule.pressed_modifiers.push_back(modifier);
    }
    hold(rule.main_key);  // the main key never consults the skip set
    return true;
}

std::vector<RemapOutputEvent> SoftwareRemapKeyEngine::release_all_remapped_keys() {
    std::vector<RemapOutputEvent> out;
    for (Rule& rule : rules_) {
        if (!rule.active) continue;
        rule.active = false;
        if (rule.shortcut) release_shortcut(rule, out);
    }
    // Whatever is still counted goes up too, in ascending key order.
    for (std::size_t key = 0; key < kDirectKeys; ++key) {
        if (held_direct_[key] == 0) continue;
        held_direct_[key] = 0;
        out.push_back(remap_release(static_cast<VirtualKey>(key)));
    }
    for (const auto& [key, count] : held_other_) out.push_back(remap_release(key));
    held_other_.clear();
    return out;
}

std::optional<RemapMacroJob> SoftwareRemapKeyEngine::take_macro_job() {
    if (pending_macro_jobs_.empty()) return std::nullopt;
    RemapMacroJob job = std::move(pending_macro_jobs_.front());
    pending_macro_jobs_.pop_front();
    return job;
}

std::uint64_t SoftwareRemapKeyEngine::held_other_count(VirtualKey key) const {
    auto held = held_other_.find(key);
    return held == held_other_.end() ? 0 : held->second;
}

}  // namespace orvane::shortcut
