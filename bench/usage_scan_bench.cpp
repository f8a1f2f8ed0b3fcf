// The usage scan's incremental rescan: 200 session logs of 40 KiB, one usage line appended to
// each, then the scan of their root, which reads only the appended bytes; against reading the
// same new bytes (200 files holding just that line) with read_whole_file alone.

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/files.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_pallo_core/usage.hpp"

namespace bench_usage {

// Shared by both benchmarks, so each pass of either one deals with the same number of new lines.
constexpr int kUsageBenchLogs = 200;
const std::string kUsageBenchLine =
    R"({"type":"assistant","uuid":"u","timestamp":"2026-12-19T10:00:00Z","message":{"model":"claude-opus","usage":{"input_tokens":1200,"output_tokens":340,"cache_read_input_tokens":52000}}})"
    "\n";

// Spreads the logs over ten folders of twenty: log 37 becomes project-7/session-37.jsonl. The
// folder has to exist before a stream opens the file.
std::filesystem::path usage_bench_log(const std::filesystem::path& root, int i) {
    return root / ("project-" + std::to_string(i % 10)) / ("session-" + std::to_string(i) + ".jsonl");
}

// The temporary stream is closed at the end of the statement, so the line has left its buffer
// before the timed scan starts.
void append_usage_bench_line(const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary | std::ios::app) << kUsageBenchLine;
}

void BM_UsageIncrementalRescan(benchmark::State& state) {
    orvane::platform::fakes::TempDir dir;
    const auto root = dir.path() / "projects";
    for (int i = 0; i < kUsageBenchLogs; ++i) {
        const auto file = usage_bench_log(root, i);
        std::filesystem::create_directories(file.parent_path());
        // The size is checked before a line is written, so the log ends with the first whole line
        // that reaches or passes 40960 bytes, never with a cut one.
        std::ofstream out(file, std::ios::binary);
        while (out.tellp() < 40 * 1024) out << kUsageBenchLine;
    }
    quor::core::InMemoryUsageStore store;
    const std::vector<quor::core::UsageRoot> roots{{root, quor::core::AgentProvider::Kind::claude_code, true}};
    // Untimed first scan over the full logs. The timed scans must get this same store, because it
    // carries what was already seen.
    quor::core::scan_usage_roots(roots, store);
    for (auto _ : state) {
        // Appending is kept out of the measured time; the logs grow by one line per iteration.
        state.PauseTiming();
        for (int i = 0; i < kUsageBenchLogs; ++i) append_usage_bench_line(usage_bench_log(root, i));
        state.ResumeTiming();
        quor::core::scan_usage_roots(roots, store);
    }
    state.counters["records"] = static_cast<double>(store.all_records().size());
}
BENCHMARK(BM_UsageIncrementalRescan)->Unit(benchmark::kMillisecond);

void BM_UsageNewBytesReadWholeFileAlone(benchmark::State& state) {
    orvane::platform::fakes::TempDir dir;
    for (int i = 0; i < kUsageBenchLogs; ++i) {
        const auto file = usage_bench_log(dir.path(), i);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << kUsageBenchLine;
    }
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (int i = 0; i < kUsageBenchLogs; ++i) {
            // A failed read counts as zero bytes and does not stop the run.
            auto text = orvane::platform::read_whole_file(usage_bench_log(dir.path(), i));
            bytes += text ? text->size() : 0;
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_UsageNewBytesReadWholeFileAlone)->Unit(benchmark::kMillisecond);

}  // namespace bench_usage
