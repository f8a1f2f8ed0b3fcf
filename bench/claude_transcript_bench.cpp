// The Claude session repository's incremental read: a 10 MB transcript, indexed once, then one
// line appended and the history instance refreshed, which reads only the appended bytes; against
// reading the same new bytes (a file holding just that line) with read_whole_file alone; and a
// refresh that finds nothing new, the transcript also named by a running-session record.

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/files.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_agent_claude/repository.hpp"

namespace bench_claude {

const std::string kClaudeBenchLine =
    R"({"type":"assistant","uuid":"a-1","sessionId":"bench","timestamp":"2026-12-19T10:00:00Z","message":{"model":"claude-opus","content":[{"type":"text","text":"The build passes again; the failing test was waiting on a port it never asked for."}],"usage":{"input_tokens":1200,"output_tokens":340}}})"
    "\n";

void BM_ClaudeTranscriptAppendedLineRefresh(benchmark::State& state) {
    orvane::platform::fakes::TempDir home;
    const auto transcript = home.path() / ".claude" / "projects" / "-work-app" / "bench.jsonl";
    std::filesystem::create_directories(transcript.parent_path());
    {
        std::ofstream out(transcript, std::ios::binary);
        while (out.tellp() < 10 * 1024 * 1024) out << kClaudeBenchLine;
    }
    auto repository = quor::claude::ClaudeSessionRepository::history(home.path());
    repository->refresh_blocking();
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(transcript, std::ios::binary | std::ios::app) << kClaudeBenchLine;
        state.ResumeTiming();
        repository->refresh_blocking();
    }
    state.counters["messages"] = static_cast<double>(repository->entry("bench")->message_count);
}
BENCHMARK(BM_ClaudeTranscriptAppendedLineRefresh)->Unit(benchmark::kMicrosecond);

// Nothing appended: the running-session record is read again and the transcript stated and found
// unchanged, once for the record and once in the project folder's listing.
void BM_ClaudeTranscriptUnchangedRefresh(benchmark::State& state) {
    orvane::platform::fakes::TempDir home;
    const auto transcript = home.path() / ".claude" / "projects" / "-work-app" / "bench.jsonl";
    std::filesystem::create_directories(transcript.parent_path());
    {
        std::ofstream out(transcript, std::ios::binary);
        while (out.tellp() < 10 * 1024 * 1024) out << kClaudeBenchLine;
    }
    const auto sessions = home.path() / ".claude" / "sessions";
    std::filesystem::create_directories(sessions);
    std::ofstream(sessions / "bench.json", std::ios::binary)
        << R"({"sessionId":"bench","pid":4242,"cwd":"/work/app","entrypoint":"cli"})";
    auto repository = quor::claude::ClaudeSessionRepository::history(home.path());
    repository->refresh_blocking();
    for (auto _ : state) repository->refresh_blocking();
    state.counters["messages"] = static_cast<double>(repository->entry("bench")->message_count);
}
BENCHMARK(BM_ClaudeTranscriptUnchangedRefresh)->Unit(benchmark::kMicrosecond);

// The transcript's read alone (the reader and the parse of the new line, the kept messages carried
// over), without the listing of the folders.
void BM_ClaudeTranscriptUpdateAfterAppend(benchmark::State& state) {
    orvane::platform::fakes::TempDir home;
    const auto transcript = home.path() / ".claude" / "projects" / "-work-app" / "bench.jsonl";
    std::filesystem::create_directories(transcript.parent_path());
    {
        std::ofstream out(transcript, std::ios::binary);
        while (out.tellp() < 10 * 1024 * 1024) out << kClaudeBenchLine;
    }
    auto repository = quor::claude::ClaudeSessionRepository::history(home.path());
    repository->refresh_blocking();
    const auto previous = *repository->entry("bench");
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(transcript, std::ios::binary | std::ios::app) << kClaudeBenchLine;
        state.ResumeTiming();
        benchmark::DoNotOptimize(repository->read_transcript_update(transcript, previous.session_file, &previous));
    }
}
BENCHMARK(BM_ClaudeTranscriptUpdateAfterAppend)->Unit(benchmark::kMicrosecond);

void BM_ClaudeAppendedBytesReadWholeFileAlone(benchmark::State& state) {
    orvane::platform::fakes::TempDir dir;
    const auto file = dir.path() / "line.jsonl";
    std::ofstream(file, std::ios::binary) << kClaudeBenchLine;
    for (auto _ : state) {
        // The timer stopped and started again as the refresh's is around its append: both sides
        // pay that overhead (two reads of the thread's processor time), neither more.
        state.PauseTiming();
        state.ResumeTiming();
        auto text = orvane::platform::read_whole_file(file);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ClaudeAppendedBytesReadWholeFileAlone)->Unit(benchmark::kMicrosecond);

}  // namespace bench_claude
