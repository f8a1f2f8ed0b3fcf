// A recorded stream of Codex app-server notifications (a turn: its start, deltas of the reply
// and of a command's output, items, an approval request and the end) parsed into thread events
// and mapped to session events, against parsing the same bytes with the JSON library alone.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json/tree_text.hpp"
#include "quor_agent_codex/messages.hpp"
#include "quor_agent_codex/parser.hpp"
#include "quor_pallo_core/agent_session_event.hpp"

namespace bench_codex {

// Builds 67 messages in the order of one turn: 2 opening notifications, 40 reply deltas, the
// command's start, 20 output deltas, and 4 closing messages. The deltas dominate by number, so the
// benchmark mostly weighs the cost of small, frequent messages. Both benchmarks call this, so
// changing the mix moves both figures.
std::vector<std::string> recorded_turn() {
    std::vector<std::string> stream;
    stream.push_back(
        R"({"jsonrpc":"2.0","method":"turn/started","params":{"threadId":"thr-1","turn":{"id":"turn-1"}}})");
    stream.push_back(
        R"({"method":"thread/status/changed","params":{"threadId":"thr-1","status":{"type":"active","activeFlags":[]}}})");
    for (int i = 0; i < 40; ++i) {
        stream.push_back(
            R"({"method":"item/agentMessage/delta","params":{"threadId":"thr-1","itemId":"msg-1","delta":"Let me look at the build files and the failing test "})");
    }
    stream.push_back(
        R"({"method":"item/started","params":{"threadId":"thr-1","item":{"type":"commandExecution","id":"cmd-1","command":"cmake --build build -j3","cwd":"/work/project"}}})");
    for (int i = 0; i < 20; ++i) {
        // In the raw string the \n stays a backslash and an n, which JSON reads as an escaped
        // newline. A real line break inside the JSON string would make the message invalid.
        stream.push_back(
            R"({"method":"item/commandExecution/outputDelta","params":{"threadId":"thr-1","itemId":"cmd-1","delta":"[42/239] Building CXX object desktop-app/CMakeFiles/orvane.dir/src/main.cpp.o\n"}})");
    }
    stream.push_back(
        R"({"method":"item/completed","params":{"threadId":"thr-1","item":{"type":"commandExecution","id":"cmd-1","aggregatedOutput":"ok","status":"completed"}}})");
    // The top-level id makes this a JSON-RPC request that expects an answer, unlike the
    // notifications around it, so the stream also covers that form. It names cmd-2, an item with
    // no start message in this stream.
    stream.push_back(
        R"({"id":17,"method":"item/commandExecution/requestApproval","params":{"threadId":"thr-1","turnId":"turn-1","itemId":"cmd-2","command":"rm -rf build","reason":"clean the build folder"}})");
    stream.push_back(
        R"({"method":"item/completed","params":{"threadId":"thr-1","item":{"type":"agentMessage","id":"msg-1","text":"The build passes now; the failing test was a missing include."}}})");
    stream.push_back(
        R"({"method":"turn/completed","params":{"threadId":"thr-1","turn":{"id":"turn-1","status":"completed"}}})");
    return stream;
}

// Counts the message texts alone, without separators, since the messages are parsed one by one
// from their own strings.
std::size_t stream_bytes(const std::vector<std::string>& stream) {
    std::size_t bytes = 0;
    for (const auto& message : stream) bytes += message.size();
    return bytes;
}

// Takes each text through four steps: parse it, find its thread id, turn it into thread events,
// then map those to session events. The stream is built before the loop, so only these steps are
// timed.
void BM_CodexEventsParsedAndMapped(benchmark::State& state) {
    const auto stream = recorded_turn();
    const quor::core::AgentProvider codex = quor::core::AgentProvider::Kind::codex;
    for (auto _ : state) {
        std::size_t events = 0;
        for (const auto& text : stream) {
            const auto message = quor::codex::parse_app_server_message(text);
            const quor::codex::Json* params = quor::codex::json_member(message, "params");
            // A message without params has no thread id to offer; the empty value is passed on,
            // and the later steps decide from the event itself.
            const auto thread = params ? quor::codex::notification_thread_id(*params) : std::nullopt;
            for (const auto& event : quor::codex::app_server_events_of(message, thread)) {
                // The message's thread id is handed in along with the event. An event for which no
                // id results is skipped, because the mapping needs a session to assign it to.
                if (auto session = quor::codex::event_thread_id(event, thread)) {
                    // One thread event may map to several session events or none, so the sizes are
                    // summed. The total serves to keep the work from being optimised away.
                    events += quor::core::codex_app_server_interaction(codex, *session, event).size();
                }
            }
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_bytes(stream)));
}
BENCHMARK(BM_CodexEventsParsedAndMapped);

// The floor: the same bytes parsed into JSON values and nothing else.
void BM_CodexEventsJsonOnly(benchmark::State& state) {
    const auto stream = recorded_turn();
    for (auto _ : state) {
        std::size_t values = 0;
        // The sizes are added up merely to give the parse a result that is used; the sum is not an
        // event count and does not compare with the one above.
        for (const auto& text : stream) values += orvane::json::parse_tree_or_discarded(text).size();
        benchmark::DoNotOptimize(values);
    }
    // The same byte count as in the full benchmark, so the gap between the two rates is the cost
    // of building and mapping events.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_bytes(stream)));
}
BENCHMARK(BM_CodexEventsJsonOnly);

}  // namespace bench_codex
