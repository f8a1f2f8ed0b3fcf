// quor_hook_bridge from process start to reply printed, against a daemon that answers at once,
// compared with starting an empty C program and with the same exchange written for Node.js.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "platform/testing/fakes.hpp"
#include "quor_pallo_core/hook_daemon.hpp"

// Times whole child processes: each benchmark repeatedly spawns a program, feeds it the same hook
// input and reads its output until it closes. One lazily built host keeps the daemon, its socket
// and the input files alive for all benchmarks, and its constructor sets the environment that the
// children inherit. Each benchmark therefore calls host() before its timed loop, which also keeps
// daemon start-up out of the figures.
extern char** environ;

namespace {
using namespace quor::core;

constexpr const char* kInput = R"({"session_id":"bench","tool_name":"Read","tool_input":{"file_path":"/etc/hosts"}})";

// Each message in either direction is a 4-byte little-endian length followed by that many bytes of
// JSON. A reply may arrive in pieces, so chunks are collected until 4 + length bytes are there; a
// 30-byte reply is parsed once 34 bytes are in.
constexpr const char* kNodeScript = R"JS(
const net = require('net'); const fs = require('fs'); const crypto = require('crypto');
const hook = JSON.parse(fs.readFileSync(0, 'utf8') || '{}');
const body = Buffer.from(JSON.stringify({id: crypto.randomUUID(), provider: 'claude',
  session_id: hook.session_id || 'unknown', event_type: 'pre_tool_use', tool_name: hook.tool_name,
  tool_input: hook.tool_input, context: hook, expects_response: true}));
const header = Buffer.alloc(4); header.writeUInt32LE(body.length);
const socket = net.createConnection(process.argv[2], () => socket.write(Buffer.concat([header, body])));
let buffer = Buffer.alloc(0);
socket.on('data', (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  if (buffer.length < 4) return;
  const length = buffer.readUInt32LE(0);
  if (buffer.length < 4 + length) return;
  const reply = JSON.parse(buffer.subarray(4, 4 + length));
  if (reply.decision !== 'ask') process.stdout.write(JSON.stringify({hookSpecificOutput:
    {hookEventName: 'PreToolUse', permissionDecision: reply.decision}}) + '\n');
  socket.destroy();
});
)JS";

// Stands in for the user's answer: every asked tool allowed.
class UserAllowedEverything final : public quor::core::ToolApprovalPolicy {
public:
    quor::core::BridgeDecision decide(const quor::core::AgentProvider&, std::string_view,
                                      const std::optional<quor::core::Json>&) const override {
        return quor::core::BridgeDecision::allow;
    }
};

// Member order matters at teardown: members are destroyed in reverse, so the daemon reference goes
// before the runtime whose executors it was given, and the directory holding the socket and files
// goes last.
struct Host {
    orvane::platform::fakes::TempDir dir;
    orvane::Runtime runtime{orvane::Runtime::Options{.workers = 2, .blocking_threads = 1}};
    std::shared_ptr<HookDaemon> daemon;
    std::filesystem::path input_file;
    std::filesystem::path node_script;
    std::filesystem::path socket;

    Host() {
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        ::setenv("USERNAME", "bench", 1);
        ::setenv("QUOR_PALLO_HOOK_REPORT", "0", 1);
        ::unsetenv("RUST_LOG");
        // The bridge is given no socket path on its command line, so this name has to agree with
        // the XDG_RUNTIME_DIR and USERNAME values set above.
        socket = dir.path() / "quor-hooks-bench";
        HookDaemonConfig config;
        config.endpoint = socket;
        // The program approves nothing by itself; the round trip measured is the one of a tool
        // the user allowed, as a standing answer in the daemon.
        daemon = HookDaemon::start_with(config, runtime.executor(), runtime.blocking_executor(),
                                        std::make_unique<UserAllowedEverything>(), std::nullopt)
                     .value();
        input_file = dir.path() / "input.json";
        // The temporary stream is closed at the end of the statement, so the text is on file
        // before a child opens it.
        std::ofstream(input_file) << kInput;
        node_script = dir.path() / "bridge.js";
        std::ofstream(node_script) << kNodeScript;
    }
    ~Host() { runtime.stop(); }
};

Host& host() {
    static Host instance;
    return instance;
}

// Runs `argv` with the hook input on standard input; returns what it printed.
std::string run(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opening the file anew for each child starts every run at offset 0; a shared descriptor would
    // be at its end after the first run.
    posix_spawn_file_actions_addopen(&actions, 0, host().input_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the argument list by this null pointer. The other entries
    // point into argv's strings, which outlive the call.
    args.push_back(nullptr);
    pid_t pid = 0;
    // A name without a slash, such as "node", is looked up in PATH. Passing environ hands over the
    // variables as they stand now, including a USERNAME changed by a benchmark.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string printed;
    char buffer[4096];
    // End of file comes only once every write end is closed, hence the close of the parent's copy
    // just above. Reading comes before waitpid because a child that filled the pipe would
    // otherwise block and never exit.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof(buffer))) > 0;) printed.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return printed;
}

void BM_EmptyCProgram(benchmark::State& state) {
    host();
    for (auto _ : state) benchmark::DoNotOptimize(run({"/bin/true"}));
}

void BM_BridgeHookRun(benchmark::State& state) {
    host();
    const std::vector<std::string> argv = {QUOR_HOOK_BRIDGE_EXE, "--provider", "claude", "--event", "pre-tool-use"};
    // An untimed trial run proves that the daemon's answer gets through; without it, a quick
    // failure would be timed as a fast round trip.
    if (run(argv).find("\"allow\"") == std::string::npos) state.SkipWithError("no allow reply");
    for (auto _ : state) benchmark::DoNotOptimize(run(argv));
}

// The bridge process alone: the version line, and a hook run that finds no daemon.
void BM_BridgeVersion(benchmark::State& state) {
    host();
    for (auto _ : state) benchmark::DoNotOptimize(run({QUOR_HOOK_BRIDGE_EXE, "-V"}));
}

// Changing USERNAME points the bridge at a socket name on which this program starts no daemon. The
// old value is put back afterwards because later runs of the bridge inherit the same environment.
void BM_BridgeHookRunNoDaemon(benchmark::State& state) {
    host();
    const std::vector<std::string> argv = {QUOR_HOOK_BRIDGE_EXE, "--provider", "claude", "--event", "pre-tool-use"};
    ::setenv("USERNAME", "nobody-listens", 1);
    for (auto _ : state) benchmark::DoNotOptimize(run(argv));
    ::setenv("USERNAME", "bench", 1);
}

void BM_NodeHookRun(benchmark::State& state) {
    host();
    // Node receives the socket path as an argument, which the script reads as process.argv[2], so
    // this run does not depend on USERNAME.
    const std::vector<std::string> argv = {"node", host().node_script.string(), host().socket.string()};
    if (run(argv).find("\"allow\"") == std::string::npos) state.SkipWithError("no allow reply");
    for (auto _ : state) benchmark::DoNotOptimize(run(argv));
}

}  // namespace

BENCHMARK(BM_EmptyCProgram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeHookRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeVersion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeHookRunNoDaemon)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeHookRun)->Unit(benchmark::kMicrosecond);
