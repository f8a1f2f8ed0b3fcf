// The daemon's read of one hook envelope from its text (the record reader that refuses a repeated
// key and positions its errors) against a plain nlohmann parse of the same text: a Claude
// pre-tool-use envelope of about 4 KiB with a full terminal context.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "quor_pallo_core/hook_records.hpp"

namespace bench_hook_envelope {

using namespace quor::core;

// Builds one envelope text and times two ways of reading it: into a checked record, and into a
// generic JSON value. Both benchmarks call the same builder before their timed loops, so they work
// on identical bytes and the cost of writing the envelope is not counted. The fixed id and field
// values keep the text the same from run to run.
std::string claude_envelope_text() {
    BridgeEnvelope e;
    e.id = *Uuid::parse("123e4567-e89b-42d3-a456-426614174000");
    e.provider = AgentProvider::Kind::claude_code;
    e.session_id = "0b7c2f9e-5a41-4d3b-9e2a-6f1c8d4b7a20";
    e.event_type = HookEventType::pre_tool_use;
    e.tool_name = "Bash";
    std::string command = "cd /home/user/projects/orvane && ";
    // The command supplies most of the envelope's size. It starts at 33 characters and grows by 74
    // a round, so it stops after 42 rounds at 3141; the quotes in it are escaped when written as
    // JSON, which adds a little more.
    while (command.size() < 3100)
        command += "grep -rn \"read_bridge_envelope\" quor-pallo-core/libs/core/src | head -20; ";
    e.tool_input = Json{{"command", command}, {"description", "Find the envelope reader"}, {"timeout", 120000}};
    e.context = Json{{"cwd", "/home/user/projects/orvane"},
                     {"transcript_path", "/home/user/.claude/projects/orvane/0b7c2f9e.jsonl"},
                     {"permission_mode", "default"}};
    TerminalContext& t = e.terminal_context;
    t.platform = "linux";
    t.process_id = 41234;
    t.parent_process_id = 41200;
    t.process_name = "claude";
    t.tty = "/dev/pts/7";
    t.current_directory = "/home/user/projects/orvane";
    t.terminal_program = "tmux";
    t.terminal_program_version = "3.3a";
    t.tmux_session = "work";
    t.tmux_pane = "%12";
    t.tmux_socket_path = "/tmp/tmux-1000/default";
    t.tmux_server_pid = 2048;
    t.tmux_session_id = "$3";
    t.is_tmux = true;
    t.integrations = {{"tmux", {TerminalIntegrationCapability::api_integration}, std::nullopt}};
    e.expects_response = true;
    return write_bridge_envelope(e);
}

void BM_HookEnvelopeRead(benchmark::State& state) {
    const std::string text = claude_envelope_text();
    for (auto _ : state) {
        auto envelope = read_bridge_envelope(text);
        if (!envelope) {
            state.SkipWithError(envelope.error().message().c_str());
            // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
            break;
        }
        benchmark::DoNotOptimize(envelope);
    }
    // Total bytes over all iterations, from which the library derives a rate: 1,000 iterations
    // over 4,000 bytes count as 4,000,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_HookEnvelopePlainParse(benchmark::State& state) {
    const std::string text = claude_envelope_text();
    for (auto _ : state) {
        // This parse reports malformed text by throwing, so there is no result to check here.
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_HookEnvelopeRead);
BENCHMARK(BM_HookEnvelopePlainParse);

}  // namespace bench_hook_envelope
