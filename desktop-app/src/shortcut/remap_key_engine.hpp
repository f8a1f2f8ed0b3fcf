#pragma once

// The software key remap's decisions, one key event at a time: a source key mapped to a shortcut
// holds that shortcut down for as long as it is held; a source key mapped to a macro queues one
// play of the macro per press. Output keys that several held shortcuts share (two shortcuts with
// Ctrl) are counted, pressed once and released when the last of them goes up. The engine does no
// input, output or timing: the keyboard hook sends what it returns and a macro worker plays the
// queued jobs. Its owner keeps it under one lock; it has none of its own.

#include <boost/container/small_vector.hpp>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orvane::shortcut {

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
    // holds the events to send.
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
    // allocates nothing.
    struct Rule {
        VirtualKey source = 0;
        bool active = false;
        bool shortcut = false;  // else a macro
        // A shortcut's keys, copied beside the rule's state so a press reads one place.
        VirtualKey main_key = 0;
        boost::container::small_vector<VirtualKey, 4> modifiers;
        // A held shortcut: the modifiers this press counted, in the order taken.
        boost::container::small_vector<VirtualKey, 4> pressed_modifiers;
        SoftwareRemapTarget target;
    };

    template <class Out>
    void release_key(VirtualKey key, Out& out);
    template <class Out>
    void release_shortcut(Rule& rule, Out& out);

    // The common keys are an index into a table, here so that every key event inlines them; the
    // rest go through the maps out of line.
    Rule* rule_of(VirtualKey source) {
        if (source >= kDirectKeys) return rule_of_other(source);
        const std::uint16_t slot = rule_of_direct_key_[source];
        return slot ? &rules_[slot - 1] : nullptr;
    }
    std::uint64_t& held_slot(VirtualKey key) { return key < kDirectKeys ? held_direct_[key] : held_other_slot(key); }
    Rule* rule_of_other(VirtualKey source);
    std::uint64_t held_other_count(VirtualKey key) const;
    std::uint64_t& held_other_slot(VirtualKey key);
    // One holder fewer of a key above the table; true when that was its last.
    bool release_other_key(VirtualKey key);

    std::deque<RemapMacroJob> pending_macro_jobs_;
    std::vector<Rule> rules_;  // in ascending source key order
    // Virtual-key codes are below 256 (the type is wider only by the hook's message format): those
    // are looked up by index, any other through the map.
    static constexpr std::size_t kDirectKeys = 256;
    std::array<std::uint16_t, kDirectKeys> rule_of_direct_key_{};  // rule index + 1; 0: no rule
    std::unordered_map<VirtualKey, std::uint32_t> rule_of_other_key_;
    // How many held shortcuts hold each output key; a key is down exactly while its count is not 0.
    std::array<std::uint64_t, kDirectKeys> held_direct_{};
    std::map<VirtualKey, std::uint64_t> held_other_;
};

}  // namespace orvane::shortcut
