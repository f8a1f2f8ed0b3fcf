// A saved keyflow list at the reserve cap (6,241 keyflows), read and written by the keyflow codec,
// against parsing and dumping the same text with nlohmann alone in the same run. The codec's read
// plus write of the text should stay within 1.5 times the plain parse plus dump.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "keyflows/keyflow_forms.hpp"

namespace bench_keyflow {

namespace kf = orvane::keyflows;

std::vector<kf::Keyflow> make_keyflows() {
    std::vector<kf::Keyflow> list;
    for (std::size_t i = 0; i < kf::kKeyflowListReserveCap; ++i) {
        kf::Keyflow k;
        k.id = "keyflow-" + std::to_string(100000000 + i) + "-4abc-8def-0123456789ab";
        k.name = "Open the editor " + std::to_string(i);
        k.description = "wakes it, sends a shortcut and types";
        if (i % 3 == 0) k.logo_id = "lucide:scan-line";
        k.steps.push_back({kf::WakeAppStep{.app = {.windows_exe = "code.exe", .display_name = "Code"}}});
        k.steps.push_back({kf::SendSystemHotkeyStep{.shortcut = "Ctrl+Shift+P"}});
        k.steps.push_back({kf::TypeTextStep{.text = "把这段话 {{date}} line " + std::to_string(i)}});
        k.steps.push_back({kf::RepeatStep{3, {{kf::MouseClickStep{kf::MouseButton::left, 1}}, {kf::WaitStep{120}}}}});
        k.created_at_ms = k.updated_at_ms = 1766140000000 + i;
        list.push_back(std::move(k));
    }
    return list;
}

const std::string& keyflow_text() {
    static const std::string text = orvane::json::to_text(make_keyflows());
    return text;
}

void BM_KeyflowCodecReadTextWriteText(benchmark::State& state) {
    const std::string& text = keyflow_text();
    for (auto _ : state) {
        auto list = kf::read_keyflows_from_text(text);
        if (!list) state.SkipWithError(list.error().message().c_str());
        std::string out = orvane::json::to_text(*list);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["keyflows"] = static_cast<double>(kf::kKeyflowListReserveCap);
}
BENCHMARK(BM_KeyflowCodecReadTextWriteText)->Unit(benchmark::kMillisecond);

void BM_KeyflowPlainNlohmannParseDump(benchmark::State& state) {
    const std::string& text = keyflow_text();
    for (auto _ : state) {
        nlohmann::json tree = orvane::json::parse_tree(text);
        std::string out = orvane::json::dump_tree(tree);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KeyflowPlainNlohmannParseDump)->Unit(benchmark::kMillisecond);

// The settings path: the saved value tree read as keyflows and written back as a tree.
void BM_KeyflowCodecReadValueWriteValue(benchmark::State& state) {
    const nlohmann::json tree = orvane::json::parse_tree(keyflow_text());
    for (auto _ : state) {
        auto list = kf::read_keyflows_from_value(tree);
        if (!list) state.SkipWithError(list.error().message().c_str());
        nlohmann::json out = orvane::json::to_value(*list);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_KeyflowCodecReadValueWriteValue)->Unit(benchmark::kMillisecond);

}  // namespace bench_keyflow
