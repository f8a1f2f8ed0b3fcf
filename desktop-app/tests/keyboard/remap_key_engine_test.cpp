/*
 * Drives the key remapping engine with down and up events and compares the output events it hands
 * back, without sending a real key. Rules map a source key to a shortcut or a macro. A shortcut's
 * presses and releases come straight from remap_key_event, while a macro press only queues a job
 * that take_macro_job fetches later. Modifiers are counted per holder across shortcuts, so
 * held_count is checked beside the events: a count that stays above zero would mean a modifier
 * stuck down. release_all_remapped_keys ends the active shortcuts at once.
 */
#include "keyboard/remap_key_engine.hpp"

#include <gtest/gtest.h>

namespace orvane::voice_keyboard {
namespace {

using RemapKind = RemapKeyEventKind;
using RemapEvents = std::vector<RemapOutputEvent>;

constexpr VirtualKey kRemapCtrl = 0x11, kRemapShift = 0x10, kRemapC = 0x43, kRemapV = 0x56, kRemapZ = 0x5A;
constexpr VirtualKey kRemapSourceA = 0x70, kRemapSourceB = 0x71, kRemapSourceM = 0x72, kRemapSourceZ = 0x73,
                     kRemapUnmapped = 0x41;

// The engine's inline list as a plain one, for comparing.
std::optional<RemapEvents> remapped(std::optional<RemapOutput> out) {
    // No value and an empty list mean different things and must stay apart: no value lets the key
    // through as typed, while an empty list swallows it with nothing sent in its place.
    if (!out) return std::nullopt;
    return RemapEvents(out->begin(), out->end());
}

// The rules overlap on purpose: A and B share Ctrl, Z takes two modifiers so that release order
// shows, and M is a macro of Ctrl+C, a 50 ms wait, then a bare V.
SoftwareRemapKeyEngine remap_engine() {
    std::map<VirtualKey, SoftwareRemapTarget> rules;
    rules[kRemapSourceA] = RemapShortcut{{kRemapCtrl}, kRemapC};
    rules[kRemapSourceB] = RemapShortcut{{kRemapCtrl}, kRemapV};
    rules[kRemapSourceZ] = RemapShortcut{{kRemapCtrl, kRemapShift}, kRemapZ};
    rules[kRemapSourceM] = RemapMacro{{{{kRemapCtrl}, kRemapC, 50}, {{}, kRemapV, 0}}};
    return SoftwareRemapKeyEngine(rules);
}

TEST(SoftwareRemapKeyEngine, TransitionTable) {
    struct RemapStep {
        VirtualKey key;
        RemapKind kind;
        // Modifiers the user is holding at the time of this event; the engine must not press them,
        // nor release them later.
        std::set<VirtualKey> skip;
        std::optional<RemapEvents> out;
    };
    struct RemapRow {
        const char* name;
        std::vector<RemapStep> steps;
    };
    // The steps of a row run in order on one engine, so each expected output depends on the keys
    // still held from the steps before it. In the first row Ctrl is held by A and B, so A's
    // release sends only C up, and Ctrl goes up with B.
    const RemapRow rows[] = {
        {"two shortcuts share Ctrl: pressed once, released with the last",
         {{kRemapSourceA, RemapKind::down, {}, RemapEvents{remap_press(kRemapCtrl), remap_press(kRemapC)}},
          {kRemapSourceB, RemapKind::down, {}, RemapEvents{remap_press(kRemapV)}},
          {kRemapSourceA, RemapKind::up, {}, RemapEvents{remap_release(kRemapC)}},
          {kRemapSourceB, RemapKind::up, {}, RemapEvents{remap_release(kRemapV), remap_release(kRemapCtrl)}}}},
        {"a modifier the user holds is left alone",
         {{kRemapSourceA, RemapKind::down, {kRemapCtrl}, RemapEvents{remap_press(kRemapC)}},
          {kRemapSourceA, RemapKind::up, {}, RemapEvents{remap_release(kRemapC)}}}},
        {"auto-repeat repeats only the main key, with the repeat bit",
         {{kRemapSourceZ,
           RemapKind::down,
           {},
           RemapEvents{remap_press(kRemapCtrl), remap_press(kRemapShift), remap_press(kRemapZ)}},
          {kRemapSourceZ, RemapKind::down, {}, RemapEvents{0x101005A}},
          {kRemapSourceZ, RemapKind::down, {}, RemapEvents{0x101005A}},
          {kRemapSourceZ,
           RemapKind::up,
           {},
           RemapEvents{remap_release(kRemapZ), remap_release(kRemapShift), remap_release(kRemapCtrl)}}}},
        {"a key up never seen going down is swallowed with nothing sent",
         {{kRemapSourceA, RemapKind::up, {}, RemapEvents{}}}},
        {"a key without a rule passes, down or up",
         {{kRemapUnmapped, RemapKind::down, {}, std::nullopt}, {kRemapUnmapped, RemapKind::up, {}, std::nullopt}}},
        {"a macro press sends nothing itself; its repeat and release neither",
         {{kRemapSourceM, RemapKind::down, {}, RemapEvents{}},
          {kRemapSourceM, RemapKind::down, {}, RemapEvents{}},
          {kRemapSourceM, RemapKind::up, {}, RemapEvents{}}}},
    };
    for (const auto& row : rows) {
        // A new engine for each row keeps held keys and queued macros from leaking into the next
        // one.
        auto engine = remap_engine();
        int n = 0;
        for (const auto& step : row.steps) {
            EXPECT_EQ(remapped(engine.remap_key_event(step.key, step.kind, step.skip)), step.out)
                << row.name << ", step " << n++;
        }
        // Every row that presses a shortcut also lets go of it, so a count other than zero here is
        // a modifier whose holder was never removed.
        EXPECT_EQ(engine.held_count(kRemapCtrl), 0u) << row.name;
    }
}

// Codes above the engine's table (the hook's format is wider than the virtual keys) follow the same
// rules through its maps: shared holders counted, a modifier the user holds left alone and never
// left behind as a held key.
TEST(SoftwareRemapKeyEngine, KeysAboveTheTableFollowTheSameRules) {
    constexpr VirtualKey kSourceHigh = 0x1A0, kSourceHigh2 = 0x1A1, kModHigh = 0x1F0, kKeyHigh = 0x1F1,
                         kKeyHigh2 = 0x1F2;
    std::map<VirtualKey, SoftwareRemapTarget> rules;
    rules[kSourceHigh] = RemapShortcut{{kModHigh, kRemapCtrl}, kKeyHigh};
    rules[kSourceHigh2] = RemapShortcut{{kModHigh}, kKeyHigh2};
    SoftwareRemapKeyEngine engine(rules);
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceHigh, RemapKind::down, {})),
              (RemapEvents{remap_press(kModHigh), remap_press(kRemapCtrl), remap_press(kKeyHigh)}));
    // Held for us already, so the user's own hold does not make it skipped.
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceHigh2, RemapKind::down, {kModHigh})),
              (RemapEvents{remap_press(kKeyHigh2)}));
    EXPECT_EQ(engine.held_count(kModHigh), 2u);
    // The count falls from 2 to 1, so kModHigh stays down for the other shortcut and only Ctrl
    // follows the main key up.
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceHigh, RemapKind::up, {})),
              (RemapEvents{remap_release(kKeyHigh), remap_release(kRemapCtrl)}));
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceHigh2, RemapKind::up, {})),
              (RemapEvents{remap_release(kKeyHigh2), remap_release(kModHigh)}));
    EXPECT_EQ(engine.held_count(kModHigh), 0u);
    // Held by the user alone: neither pressed nor counted, and nothing of it is left to release.
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceHigh2, RemapKind::down, {kModHigh})),
              (RemapEvents{remap_press(kKeyHigh2)}));
    EXPECT_EQ(engine.release_all_remapped_keys(), (RemapEvents{remap_release(kKeyHigh2)}));
    EXPECT_EQ(engine.release_all_remapped_keys(), RemapEvents{});
}

// Shortcuts longer than the engine's inline form (more modifiers than fit beside the main key in
// the output's inline room, more than one word of taken-modifier bits, a modifier named twice)
// follow the same rules: in order, skipped ones left alone, shared holders counted, released from
// the last taken to the first.
TEST(SoftwareRemapKeyEngine, LongShortcutsFollowTheSameRules) {
    constexpr VirtualKey kSourceLong = 0x74, kSourceShared = 0x75, kSourceRepeated = 0x76, kFirstMod = 0x80;
    constexpr std::size_t kLong = 70;
    std::vector<VirtualKey> long_modifiers;
    for (std::size_t i = 0; i < kLong; ++i) long_modifiers.push_back(static_cast<VirtualKey>(kFirstMod + i));
    // Positions 65 and 66 lie past the first 64 modifiers, so both a skipped and a shared modifier
    // are tried beyond what a 64-bit word can mark; position 1 tries a skip in the low part.
    const VirtualKey shared_mod = kFirstMod + 66, skipped_low = kFirstMod + 1, skipped_high = kFirstMod + 65;
    std::map<VirtualKey, SoftwareRemapTarget> rules;
    rules[kSourceLong] = RemapShortcut{long_modifiers, kRemapC};
    rules[kSourceShared] = RemapShortcut{{shared_mod, kRemapCtrl}, kRemapV};
    rules[kSourceRepeated] = RemapShortcut{
        {kRemapCtrl, kRemapCtrl, kRemapCtrl, kRemapCtrl, kRemapCtrl, kRemapCtrl, kRemapCtrl, kRemapCtrl, kRemapShift},
        kRemapZ};
    SoftwareRemapKeyEngine engine(rules);

    RemapEvents long_down;
    for (VirtualKey key : long_modifiers)
        if (key != skipped_low && key != skipped_high) long_down.push_back(remap_press(key));
    long_down.push_back(remap_press(kRemapC));
    // 70 modifiers less the 2 skipped, plus the main key, make 69 presses in the order the rule
    // names them.
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceLong, RemapKind::down, {skipped_low, skipped_high})), long_down);
    // The skip set is empty this time, yet the two modifiers left out are not pressed now: what a
    // shortcut takes is settled at its first press, and a repeat sends the main key alone.
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceLong, RemapKind::down, {})),
              (RemapEvents{kRemapRepeatBit | remap_press(kRemapC)}));
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceShared, RemapKind::down, {})),
              (RemapEvents{remap_press(kRemapCtrl), remap_press(kRemapV)}));
    EXPECT_EQ(engine.held_count(shared_mod), 2u);
    EXPECT_EQ(engine.held_count(skipped_high), 0u);

    // The expected release walks the modifiers backwards and leaves out three: the two never
    // pressed, and shared_mod, which the second shortcut still holds. That gives 67 modifiers plus
    // the main key, 68 releases.
    RemapEvents long_up{remap_release(kRemapC)};
    for (auto it = long_modifiers.rbegin(); it != long_modifiers.rend(); ++it)
        if (*it != skipped_low && *it != skipped_high && *it != shared_mod) long_up.push_back(remap_release(*it));
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceLong, RemapKind::up, {})), long_up);
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceShared, RemapKind::up, {})),
              (RemapEvents{remap_release(kRemapV), remap_release(kRemapCtrl), remap_release(shared_mod)}));

    // A modifier named eight times is pressed once, counted eight times and released with the last.
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceRepeated, RemapKind::down, {})),
              (RemapEvents{remap_press(kRemapCtrl), remap_press(kRemapShift), remap_press(kRemapZ)}));
    EXPECT_EQ(engine.held_count(kRemapCtrl), 8u);
    EXPECT_EQ(remapped(engine.remap_key_event(kSourceRepeated, RemapKind::up, {})),
              (RemapEvents{remap_release(kRemapZ), remap_release(kRemapShift), remap_release(kRemapCtrl)}));

    // Let go of at the stop: the long shortcut's keys from its main key down, nothing left after.
    ASSERT_TRUE(engine.remap_key_event(kSourceLong, RemapKind::down, {}));
    // Nothing was skipped on this press, so all 70 modifiers must be released after the main key.
    RemapEvents all{remap_release(kRemapC)};
    for (auto it = long_modifiers.rbegin(); it != long_modifiers.rend(); ++it) all.push_back(remap_release(*it));
    EXPECT_EQ(engine.release_all_remapped_keys(), all);
    EXPECT_EQ(engine.release_all_remapped_keys(), RemapEvents{});
    // The counts must be cleared along with the releases; a leftover one would make the next
    // shortcut treat the modifier as already pressed and not send it.
    for (VirtualKey key : long_modifiers) EXPECT_EQ(engine.held_count(key), 0u);
}

TEST(SoftwareRemapKeyEngine, AMacroPlaysOncePerPressAndTheQueueKeepsTheNewestEight) {
    auto engine = remap_engine();
    ASSERT_TRUE(engine.remap_key_event(kRemapSourceM, RemapKind::down, {kRemapCtrl}));
    ASSERT_TRUE(engine.remap_key_event(kRemapSourceM, RemapKind::down, {}));  // auto-repeat
    EXPECT_EQ(engine.pending_macro_jobs(), 1u);
    auto job = engine.take_macro_job();
    ASSERT_TRUE(job);
    ASSERT_EQ(job->size(), 2u);
    // The skip set of the first press shapes the job: Ctrl was held then, so the step is C alone,
    // and the repeat with an empty set changes nothing.
    EXPECT_EQ((*job)[0].events, (RemapEvents{remap_press(kRemapC), remap_release(kRemapC)})) << "Ctrl held by the user";
    EXPECT_EQ((*job)[0].delay_after_ms, 50u);
    EXPECT_EQ((*job)[1].events, (RemapEvents{remap_press(kRemapV), remap_release(kRemapV)}));
    // The key up ends this press; without it the next key down would count as auto-repeat and
    // queue nothing.
    ASSERT_TRUE(engine.remap_key_event(kRemapSourceM, RemapKind::up, {}));

    for (int press = 0; press < 10; ++press) {
        // The first two presses are made to differ from the other eight: without the skip their
        // first step also carries Ctrl, so the size of a job's first step tells which presses
        // survived.
        const std::set<VirtualKey> skip = press < 2 ? std::set<VirtualKey>{} : std::set<VirtualKey>{kRemapCtrl};
        ASSERT_TRUE(engine.remap_key_event(kRemapSourceM, RemapKind::down, skip));
        ASSERT_TRUE(engine.remap_key_event(kRemapSourceM, RemapKind::up, {}));
    }
    EXPECT_EQ(engine.pending_macro_jobs(), SoftwareRemapKeyEngine::kMacroQueueLimit);
    // Ten presses against a limit of eight drop presses 0 and 1, so the front job is press 2,
    // whose first step is just C down and C up.
    EXPECT_EQ(engine.take_macro_job()->front().events.size(), 2u) << "the two oldest, with Ctrl, were dropped";
}

TEST(SoftwareRemapKeyEngine, ReleaseAllLetsGoOfEverythingInKeyOrder) {
    auto engine = remap_engine();
    EXPECT_EQ(engine.release_all_remapped_keys(), RemapEvents{});
    // B goes down before A, yet C is expected to be released before V: the order follows the
    // source key codes, 0x70 before 0x71, not the order of pressing. Ctrl comes last, once its
    // second holder is gone.
    ASSERT_TRUE(engine.remap_key_event(kRemapSourceB, RemapKind::down, {}));
    ASSERT_TRUE(engine.remap_key_event(kRemapSourceA, RemapKind::down, {}));
    ASSERT_TRUE(engine.remap_key_event(kRemapSourceM, RemapKind::down, {}));
    EXPECT_EQ(engine.release_all_remapped_keys(),
              (RemapEvents{remap_release(kRemapC), remap_release(kRemapV), remap_release(kRemapCtrl)}));
    EXPECT_EQ(engine.held_count(kRemapCtrl), 0u);
    EXPECT_EQ(engine.pending_macro_jobs(), 1u) << "a queued macro stays queued";
    // The user's finger may still be on the source key after a release of everything, so its late
    // key up is swallowed rather than passed on.
    EXPECT_EQ(remapped(engine.remap_key_event(kRemapSourceA, RemapKind::up, {})), RemapEvents{})
        << "nothing active is left";
}

}  // namespace
}  // namespace orvane::voice_keyboard
