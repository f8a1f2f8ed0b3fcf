// The software remap's decision per key event, as the keyboard hook asks it: an engine of 64
// rules with 8 shortcut keys held, one more source key going down and up. Against it, a bare
// std::unordered_map lookup of the same rules for the same two events, in the same run. The
// ratio to read: BM_RemapKeyEvent / BM_RemapBareRuleLookup, at most 3.

#include <benchmark/benchmark.h>

#include <unordered_map>

#include "keyboard/remap_key_engine.hpp"

namespace {

namespace sc = orvane::voice_keyboard;

std::map<sc::VirtualKey, sc::SoftwareRemapTarget> remap_bench_rules() {
    std::map<sc::VirtualKey, sc::SoftwareRemapTarget> rules;
    // Virtual-key codes 0x30-0x6F: digits, letters, the numeric pad.
    for (sc::VirtualKey i = 0; i < 64; ++i) {
        rules[static_cast<sc::VirtualKey>(0x30 + i)] = sc::RemapShortcut{
            {0x11, static_cast<sc::VirtualKey>(i % 2 ? 0x10 : 0x12)}, static_cast<sc::VirtualKey>(0x41 + i % 26)};
    }
    return rules;
}

void BM_RemapKeyEvent(benchmark::State& state) {
    sc::SoftwareRemapKeyEngine engine(remap_bench_rules());
    const std::set<sc::VirtualKey> none;
    for (sc::VirtualKey i = 0; i < 8; ++i)
        (void)engine.remap_key_event(0x30 + i * 7, sc::RemapKeyEventKind::down, none);
    const sc::VirtualKey source = 0x30 + 63;
    // As the hook asks: one output list kept by the hook, refilled for each event.
    sc::RemapOutput out;
    for (auto _ : state) {
        bool remapped = engine.remap_key_event_into(source, sc::RemapKeyEventKind::down, none, out);
        benchmark::DoNotOptimize(remapped);
        benchmark::DoNotOptimize(out.data());
        remapped = engine.remap_key_event_into(source, sc::RemapKeyEventKind::up, none, out);
        benchmark::DoNotOptimize(remapped);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RemapKeyEvent);

void BM_RemapBareRuleLookup(benchmark::State& state) {
    const auto ordered = remap_bench_rules();
    const std::unordered_map<sc::VirtualKey, sc::SoftwareRemapTarget> rules(ordered.begin(), ordered.end());
    sc::VirtualKey source = 0x30 + 63;
    for (auto _ : state) {
        benchmark::DoNotOptimize(source);
        auto down = rules.find(source);
        benchmark::DoNotOptimize(down);
        auto up = rules.find(source);
        benchmark::DoNotOptimize(up);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RemapBareRuleLookup);

}  // namespace
