/*
 * Turns source key events into output key events by counting how many active shortcuts hold each
 * output key. The constructor lays the rules out in two parallel vectors with lookup tables from
 * source key to index. A shortcut's press marks which modifiers it counted, and its release gives
 * back just those, so overlapping shortcuts don't lift each other's keys. Macros stay outside the
 * counts: a press expands the steps and queues a job, which take_macro_job hands out oldest first.
 */
#include "keyboard/remap_key_engine.hpp"

#include <algorithm>
#include <bit>

#include "base/log.hpp"

namespace orvane::voice_keyboard {

// A skipped modifier gets neither press nor release, so the key the user holds is still down after
// the step. With modifiers 0x11 and 0x10, key 0x41 and 0x11 in `skip`, the events are 0x10010,
// 0x10041, 0x41, 0x10.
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
    extras_.reserve(rules.size());
    for (const auto& [source, target] : rules) {
        Rule rule;
        RuleExtra extra;
        rule.source = source;
        extra.target = target;
        if (const auto* shortcut = std::get_if<RemapShortcut>(&target)) {
            rule.shortcut = true;
            rule.main_key = shortcut->key;
            rule.modifiers.assign(shortcut->modifiers.begin(), shortcut->modifiers.end());
            // One bit per modifier past the 64th, rounded up to whole words: 65 modifiers need one
            // word, 129 need two. Sized here because mark_pressed_beyond indexes without growing
            // it.
            if (rule.modifiers.size() > kPressedBits)
                extra.pressed_beyond.assign((rule.modifiers.size() - kPressedBits + 63) / 64, 0);
            // The inline path indexes held_direct_ unchecked and keeps its marks in the single
            // `pressed` word, so a rule qualifies only when its source, main key and modifiers all
            // fit the table and the modifiers are few.
            rule.inline_shortcut = source < kDirectKeys && shortcut->key < kDirectKeys &&
                                   shortcut->modifiers.size() <= kInlineModifiers &&
                                   std::all_of(shortcut->modifiers.begin(), shortcut->modifiers.end(),
                                               [](VirtualKey modifier) { return modifier < kDirectKeys; });
        }
        // Taken before the push, so it is the position this rule is about to get in both vectors.
        // The table stores it plus one, since 0 means no rule there; the map stores it plain and
        // rule_index_of_other adds the one.
        const auto index = static_cast<std::uint32_t>(rules_.size());
        if (source < kDirectKeys) {
            rule_of_direct_key_[source] = static_cast<std::uint16_t>(index + 1);
        } else {
            rule_of_other_key_.emplace(source, index);
        }
        rules_.push_back(std::move(rule));
        extras_.push_back(std::move(extra));
    }
}

std::uint64_t& SoftwareRemapKeyEngine::held_other_slot(VirtualKey key) { return held_other_[key]; }

std::uint32_t SoftwareRemapKeyEngine::rule_index_of_other(VirtualKey source) {
    auto found = rule_of_other_key_.find(source);
    return found == rule_of_other_key_.end() ? 0 : found->second + 1;
}

// The entry is erased at zero, so being in held_other_ means being held; release_all_remapped_keys
// relies on that.
bool SoftwareRemapKeyEngine::release_other_key(VirtualKey key) {
    auto held = held_other_.find(key);
    if (held == held_other_.end()) return false;  // not held: passed over
    if (--held->second != 0) return false;
    held_other_.erase(held);
    return true;
}

SoftwareRemapKeyEngine::OtherModifier SoftwareRemapKeyEngine::hold_other_modifier(VirtualKey modifier,
                                                                                  const std::set<VirtualKey>& skip) {
    // The count is tested before `skip`: a modifier another shortcut already holds must be counted
    // here too, or that shortcut's release would lift it while this one still needs it.
    if (held_other_count(modifier) == 0 && skip.contains(modifier)) return OtherModifier::left_alone;
    return held_other_[modifier]++ == 0 ? OtherModifier::pressed : OtherModifier::counted;
}

// `modifier` must be at least 64. Modifier 130 gives bit 66, which is bit 2 of word 1.
void SoftwareRemapKeyEngine::mark_pressed_beyond(std::size_t index, std::size_t modifier) {
    const std::size_t bit = modifier - kPressedBits;
    extras_[index].pressed_beyond[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// `events` has room for the main key and every modifier: the main key goes first, then the
// modifiers this press counted, from the last taken to the first.
std::size_t SoftwareRemapKeyEngine::release_shortcut(std::size_t index, RemapOutputEvent* events, std::size_t sent) {
    Rule& rule = rules_[index];
    auto release = [this, events, &sent](VirtualKey key) {
        if (key >= kDirectKeys) {
            if (release_other_key(key)) events[sent++] = remap_release(key);
            return;
        }
        std::uint64_t& count = held_direct_[key];
        // The count is unsigned: taking one from zero would wrap round and leave the key counted
        // as held.
        if (count == 0) return;  // not held: passed over
        if (--count == 0) events[sent++] = remap_release(key);
    };
    release(rule.main_key);
    const VirtualKey* modifiers = rule.modifiers.data();
    // Modifiers past the 64th were taken last, so they go up before those in `rule.pressed`.
    if (rule.modifiers.size() > kPressedBits) {
        auto& beyond = extras_[index].pressed_beyond;
        for (std::size_t i = rule.modifiers.size(); i-- > kPressedBits;) {
            const std::size_t bit = i - kPressedBits;
            if ((beyond[bit / 64] >> (bit % 64)) & 1) release(modifiers[i]);
        }
        // A press only sets bits in these words, so they must be zero again before the next one.
        std::fill(beyond.begin(), beyond.end(), 0);
    }
    release_pressed(rule.pressed, modifiers, release);
    rule.pressed = 0;
    return sent;
}

// Modifiers are left out by what `skip` holds at the press, not by what is held when the job is
// played.
void SoftwareRemapKeyEngine::queue_macro_play(std::size_t index, const std::set<VirtualKey>& skip) {
    const auto& macro = std::get<RemapMacro>(extras_[index].target);
    RemapMacroJob job;
    for (const auto& step : macro.steps) job.push_back({build_macro_step_events(step, skip), step.delay_after_ms});
    if (pending_macro_jobs_.size() >= kMacroQueueLimit) {
        pending_macro_jobs_.pop_front();
        log::write(log::Level::warn, "shortcut::remap",
                   "[Remap] macro queue full; the oldest waiting play was dropped");
    }
    pending_macro_jobs_.push_back(std::move(job));
}

std::optional<RemapOutput> SoftwareRemapKeyEngine::remap_key_event(VirtualKey key, RemapKeyEventKind kind,
                                                                   const std::set<VirtualKey>& skip) {
    RemapOutput out;
    if (!remap_key_event_into(key, kind, skip, out)) return std::nullopt;
    return out;
}

bool SoftwareRemapKeyEngine::skip_holds(const std::set<VirtualKey>& skip, VirtualKey key) { return skip.contains(key); }

// Two rules sharing 0x11, one with main key 0x43 and one with 0x56: pressing the first sends
// 0x10011 and 0x10043, pressing the second only 0x10056. Letting go of the first sends 0x43, and
// of the second 0x56 and then 0x11.
bool SoftwareRemapKeyEngine::remap_rule_event(std::size_t index, RemapKeyEventKind kind,
                                              const std::set<VirtualKey>& skip, RemapOutput& out) {
    Rule& rule = rules_[index];
    const bool shortcut = rule.shortcut;

    if (kind == RemapKeyEventKind::up) {
        // An up with no recorded down, as after release_all_remapped_keys, still counts as handled
        // but sends nothing.
        if (!rule.active) return true;
        rule.active = false;
        // A macro already queued or playing runs on.
        if (!shortcut) return true;
        // Room for every key the shortcut may release, filled in place and cut to what was sent.
        out.resize(rule.modifiers.size() + 1, boost::container::default_init);
        out.resize(release_shortcut(index, out.data(), 0));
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
        queue_macro_play(index, skip);
        return true;
    }

    const std::size_t count_of_modifiers = rule.modifiers.size();
    // The upper bound, as each key yields at most one event. The slots are uninitialised until
    // written, so the resize at the end must cut off those past `sent`.
    out.resize(count_of_modifiers + 1, boost::container::default_init);
    RemapOutputEvent* const events = out.data();
    std::size_t sent = 0;
    const VirtualKey* modifiers = rule.modifiers.data();
    std::uint64_t pressed = 0;
    for (std::size_t i = 0; i < count_of_modifiers; ++i) {
        const VirtualKey modifier = modifiers[i];
        // One the user holds already and nobody else holds for us is left alone: neither
        // counted nor pressed.
        if (modifier < kDirectKeys) {
            std::uint64_t& count = held_direct_[modifier];
            if (count == 0) {
                // Leaving here also passes over the mark below, so the release won't touch the
                // user's own key.
                if (skip.contains(modifier)) continue;
                events[sent++] = remap_press(modifier);
            }
            ++count;
        } else {
            const OtherModifier held = hold_other_modifier(modifier, skip);
            if (held == OtherModifier::left_alone) continue;
            if (held == OtherModifier::pressed) events[sent++] = remap_press(modifier);
        }
        if (i < kPressedBits) {
            pressed |= std::uint64_t{1} << i;
        } else {
            mark_pressed_beyond(index, i);
        }
    }
    rule.pressed = pressed;
    // The main key never consults the skip set.
    if (held_slot(rule.main_key)++ == 0) events[sent++] = remap_press(rule.main_key);
    out.resize(sent);
    return true;
}

std::vector<RemapOutputEvent> SoftwareRemapKeyEngine::release_all_remapped_keys() {
    std::vector<RemapOutputEvent> out;
    for (std::size_t index = 0; index < rules_.size(); ++index) {
        Rule& rule = rules_[index];
        if (!rule.active) continue;
        rule.active = false;
        if (!rule.shortcut) continue;
        // Positions are absolute in `out`: with 3 events before and 2 modifiers it grows to 6,
        // then shrinks to 5 if only one modifier goes up with the main key.
        const std::size_t before = out.size();
        out.resize(before + rule.modifiers.size() + 1);
        out.resize(release_shortcut(index, out.data(), before));
    }
    // Whatever is still counted goes up too, in ascending key order.
    for (std::size_t key = 0; key < kDirectKeys; ++key) {
        if (held_direct_[key] == 0) continue;
        held_direct_[key] = 0;
        out.push_back(remap_release(static_cast<VirtualKey>(key)));
    }
    // One release per key whatever its count. These keys are all above the table, so the ascending
    // order carries on.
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

// Looks up with find, since operator[] would insert a zero entry that release_all_remapped_keys
// would then release.
std::uint64_t SoftwareRemapKeyEngine::held_other_count(VirtualKey key) const {
    auto held = held_other_.find(key);
    return held == held_other_.end() ? 0 : held->second;
}

}  // namespace orvane::voice_keyboard
