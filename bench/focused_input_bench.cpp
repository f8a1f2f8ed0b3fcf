// The focused-input read of an input holding 16 MiB of text, over a private accessibility bus on
// which a python3-dbusmock application offers one focused, editable text object: what one read
// costs this process at its peak, asking for one character past a six-character expected text,
// against asking for the whole text. The figure to read: peak_KiB of the short read under 1024.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "platform/focused_input.hpp"
#include "platform/testing/text_object_bus.hpp"

namespace {

constexpr std::size_t kLongTextBytes = std::size_t{16} << 20;

// range(0): the characters asked for; 0 for the whole text.
void BM_FocusedInputReadOfA16MiBText(benchmark::State& state) {
    static orvane::platform::fakes::TextObjectAccessibilityBus accessibility(kLongTextBytes, /*ignores_range=*/false);
    if (!accessibility.ready()) {
        state.SkipWithError("the accessibility bus did not come up");
        return;
    }
    auto reader = orvane::platform::make_accessibility_focused_input_reader();
    const auto pid = accessibility.application();
    // The whole read of a large text can take longer than one read's deadline: the first attempts
    // may give up.
    const std::size_t asked = state.range(0) == 0 ? std::size_t{1} << 31 : static_cast<std::size_t>(state.range(0));
    long peak_growth = 0;
    std::size_t read = 0;
    std::size_t unread = 0;
    for (auto _ : state) {
        // The peak is counted from here.
        orvane::platform::fakes::reset_own_peak_memory();
        const long before = orvane::platform::fakes::own_status_kib("VmRSS");
        auto input = reader->focused_input_of(pid, asked);
        const long peak = orvane::platform::fakes::own_status_kib("VmHWM");
        benchmark::DoNotOptimize(input);
        if (!input || !input->text) {
            ++unread;
            continue;
        }
        read = input->text->size();
        peak_growth = std::max(peak_growth, peak - before);
    }
    state.counters["peak_KiB"] = static_cast<double>(peak_growth);
    state.counters["read_bytes"] = static_cast<double>(read);
    state.counters["unread"] = static_cast<double>(unread);
}
BENCHMARK(BM_FocusedInputReadOfA16MiBText)->Arg(7)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
