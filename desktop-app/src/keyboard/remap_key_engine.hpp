#pragma once

// The software key remap's decisions, one key event at a time: a source key mapped to a shortcut
// holds that shortcut down for as long as it is held; a source key mapped to a macro queues one
// play of the macro per press. Output keys that several held shortcuts share (two shortcuts with
// Ctrl) are counted, pressed once and released when the last of them goes up. The engine does no
// input, output or timing: the keyboard hook sends what it returns and a macro worker plays the
// queued jobs. Its owner keeps it under one lock; it has none of its own.

#include <boost/container/small_vector.hpp>
#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orvane::voice_keyboard {

using VirtualKey = std::uint16_t;

// Bits 0-15 the key, bit 16 set for a press, bit 24 set on the press that repeats a held
// shortcut's main key while its source key auto-repeats.
using RemapOutputEvent = std::uint32_t;
// What one key event turns into. It runs inside the desktop's keyboard hook for every key event,
// so a shortcut's handful of events stays inline, without an allocation.
using RemapOutput = boost::container::small_vector<RemapOutputEvent, 8>;
inline constexpr RemapOutputEvent kRemapPressBit = 0x10000;
inline constexpr RemapOutputEvent kRemapRepeatBit = 0x1000000;
constexpr RemapOutputEvent remap_press(VirtualKey key) { return kRemapPressBit | key; }
constexpr RemapOutputEvent remap_release(VirtualKey key) { return key; }

struct RemapShortcut {
    std::vector<VirtualKey> modifiers;
    VirtualKey key = 0;
};
struct RemapMacroStep {
    std::vector<VirtualKey> modifiers;
    VirtualKey key = 0;
    std::uint64_t delay_after_ms = 0;
};
struct RemapMacro {
    std::vector<RemapMacroStep> steps;
};
using SoftwareRemapTarget = std::variant<RemapShortcut, RemapMacro>;

struct RemapMacroJobStep {
    std::vector<RemapOutputEvent> events;
    std::uint64_t delay_after_ms = 0;
};
using RemapMacroJob = std::vector<RemapMacroJobStep>;

enum class RemapKeyEventKind : std::uint8_t { down, up };

// One macro step as key events: the step's modifiers the user does not hold already go down in
// order, the key goes down and up, those modifiers go up in reverse order.
std::vector<RemapOutputEvent> build_macro_step_events(const RemapMacroStep& step, const std::set<VirtualKey>& skip);

class SoftwareRemapKeyEngine {
public:
    // A macro pressed again and again while the worker is busy waits in a queue of this many jobs;
    // beyond it the oldest waiting job is dropped (and logged), so a stuck worker cannot make the
    // queue grow without end.
    static constexpr std::size_t kMacroQueueLimit = 8;

    explicit SoftwareRemapKeyEngine(const std::map<VirtualKey, SoftwareRemapTarget>& rules);

    // None when `key` is no rule's source key (the hook passes the event on); otherwise the events
    // to send instead, possibly none (the hook swallows the event). `skip`: the rule's modifiers the
    // user physically holds at this moment.
    std::optional<RemapOutput> remap_key_event(VirtualKey key, RemapKeyEventKind kind,
                                               const std::set<VirtualKey>& skip);
    // The same for the hook itself: false when no rule has the key; otherwise `out` (emptied first)
    // holds the events to send. A shortcut of a few keys of the table, the common rule, is decided
    // inline in the hook; any other rule out of line.
    bool remap_key_event_into(VirtualKey key, RemapKeyEventKind kind, const std::set<VirtualKey>& skip,
                              RemapOutput& out);
    // Lets go of everything held, for the hook's stop. Queued macros stay queued.
    std::vector<RemapOutputEvent> release_all_remapped_keys();

    // The oldest queued macro play, for the worker.
    std::optional<RemapMacroJob> take_macro_job();
    std::size_t pending_macro_jobs() const { return pending_macro_jobs_.size(); }
    // How many of an output key's holders are down (0: up).
    std::uint64_t held_count(VirtualKey key) const {
        return key < kDirectKeys ? held_direct_[key] : held_other_count(key);
    }

private:
    // One rule with the state of its source key. The hook asks for every key event of the
    // desktop, so everything a press needs is here, sized when the engine is made: a key event
    // allocates nothing. What only a macro or a very long shortcut needs is kept apart, so the
    // rules a key event reads stay small.
    struct Rule {
        VirtualKey source = 0;
        bool active = false;
        bool shortcut = false;  // else a macro
        // A shortcut of at most kInlineModifiers modifiers whose keys are all in the table.
        bool inline_shortcut = false;
        // A shortcut's keys, copied beside the rule's state so a press reads one place.
        VirtualKey main_key = 0;
        // A held shortcut: bit i set when modifiers[i] was counted by this press. The modifiers
        // are taken in their order, so the bits in index order are the modifiers as taken.
        std::uint64_t pressed = 0;
        boost::container::small_vector<VirtualKey, 4> modifiers;
    };
    struct RuleExtra {
        SoftwareRemapTarget target;
        // The same bits for the modifiers past the 64th, for a shortcut that long.
        std::vector<std::uint64_t> pressed_beyond;
    };
    static constexpr std::size_t kPressedBits = 64;
    static constexpr std::size_t kInlineModifiers = 7;  // with its main key, within RemapOutput's inline room

    // Any rule's event, out of line; `out` is empty.
    bool remap_rule_event(std::size_t index, RemapKeyEventKind kind, const std::set<VirtualKey>& skip,
                          RemapOutput& out);
    static bool skip_holds(const std::set<VirtualKey>& skip, VirtualKey key);
    // Calls `release` with each modifier whose bit is set in `pressed`, from the last taken to the
    // first.
    template <class Release>
    static void release_pressed(std::uint64_t pressed, const VirtualKey* modifiers, Release&& release) {
        while (pressed != 0) {
            const int i = 63 - std::countl_zero(pressed);
            pressed &= ~(std::uint64_t{1} << i);
            release(modifiers[i]);
        }
    }

    // Releases a held shortcut into `events` from `sent` on; returns the new end.
    std::size_t release_shortcut(std::size_t index, RemapOutputEvent* events, std::size_t sent);
    void queue_macro_play(std::size_t index, const std::set<VirtualKey>& skip);
    enum class OtherModifier : std::uint8_t { left_alone, counted, pressed };
    // A modifier above the table: left alone when the user holds it and nobody else holds it for
    // us; otherwise counted, and pressed when it was up.
    OtherModifier hold_other_modifier(VirtualKey modifier, const std::set<VirtualKey>& skip);
    void mark_pressed_beyond(std::size_t index, std::size_t modifier);

    // The common keys are an index into a table, here so that every key event inlines them; the
    // rest go through the maps out of line.
    std::uint32_t rule_index_of(VirtualKey source) {
        if (source >= kDirectKeys) return rule_index_of_other(source);
        return rule_of_direct_key_[source];
    }
    std::uint64_t& held_slot(VirtualKey key) { return key < kDirectKeys ? held_direct_[key] : held_other_slot(key); }
    std::uint32_t rule_index_of_other(VirtualKey source);  // index + 1; 0: no rule
    std::uint64_t held_other_count(VirtualKey key) const;
    std::uint64_t& held_other_slot(VirtualKey key);
    // One holder fewer of a key above the table; true when that was its last.
    bool release_other_key(VirtualKey key);

    std::deque<RemapMacroJob> pending_macro_jobs_;
    std::vector<Rule> rules_;        // in ascending source key order
    std::vector<RuleExtra> extras_;  // one per rule, same order
    // Virtual-key codes are below 256 (the type is wider only by the hook's message format): those
    // are looked up by index, any other through the map.
    static constexpr std::size_t kDirectKeys = 256;
    std::array<std::uint16_t, kDirectKeys> rule_of_direct_key_{};      // rule index + 1; 0: no rule
    std::unordered_map<VirtualKey, std::uint32_t> rule_of_other_key_;  // rule index
    // How many held shortcuts hold each output key; a key is down exactly while its count is not 0.
    std::array<std::uint64_t, kDirectKeys> held_direct_{};
    std::map<VirtualKey, std::uint64_t> held_other_;
};

inline bool SoftwareRemapKeyEngine::remap_key_event_into(VirtualKey key, RemapKeyEventKind kind,
                                                         const std::set<VirtualKey>& skip, RemapOutput& out) {
    out.clear();
    const std::uint32_t slot = rule_index_of(key);
    if (slot == 0) return false;
    Rule& rule = rules_[slot - 1];
    if (!rule.inline_shortcut) return remap_rule_event(slot - 1, kind, skip, out);
    // The same steps as the general path, for a shortcut whose keys all count in the table.
    const VirtualKey* modifiers = rule.modifiers.data();
    if (kind == RemapKeyEventKind::up) {
        if (!rule.active) return true;
        rule.active = false;
        auto release = [this, &out](VirtualKey held) {
            std::uint64_t& count = held_direct_[held];
            if (count != 0 && --count == 0) out.push_back(remap_release(held));
        };
        release(rule.main_key);
        release_pressed(rule.pressed, modifiers, release);
        rule.pressed = 0;
        return true;
    }
    if (rule.active) {
        out.push_back(kRemapRepeatBit | remap_press(rule.main_key));
        return true;
    }
    rule.active = true;
    const std::size_t count_of_modifiers = rule.modifiers.size();
    std::uint64_t pressed = 0;
    for (std::size_t i = 0; i < count_of_modifiers; ++i) {
        const VirtualKey modifier = modifiers[i];
        std::uint64_t& count = held_direct_[modifier];
        if (count == 0) {
            if (skip_holds(skip, modifier)) continue;
            out.push_back(remap_press(modifier));
        }
        ++count;
        pressed |= std::uint64_t{1} << i;
    }
    rule.pressed = pressed;
    if (held_direct_[rule.main_key]++ == 0) out.push_back(remap_press(rule.main_key));
    return true;
}

}  // namespace orvane::voice_keyboard
