// The session locations against what they wrap. A reply typed into a tmux pane through the
// session delivery (socket check, pane-id check, program lookup, the two tmux runs) against the
// same two tmux commands spawned directly; and binding plus looking up 1,000 sessions against a
// locked hash map's insert and lookup of the same contexts. Both on a private tmux server.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/process.hpp"
#include "session_location/session_locations.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

// One private server whose pane swallows what it is sent.
struct BenchTmux {
    fs::path dir;
    fs::path socket;
    BenchTmux() {
        // mkdtemp replaces the six X's in place, so it needs a writable string of its own and not
        // a temporary or a literal.
        std::string pattern = (fs::temp_directory_path() / "orvane-tmux-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        socket = dir / "bench.sock";
        ::setenv("TMUX_TMPDIR", dir.c_str(), 1);
        // Started detached, so no terminal is needed. The first pane of a fresh server gets the id
        // %0, which both reply benchmarks address. The cat keeps reading, so the pane stays open
        // and typed text does not pile up in a shell.
        tmux({"new-session", "-d", "-s", "bench", "exec cat > /dev/null"});
    }
    // The server has to stop before its directory goes, because kill-server reaches it through the
    // socket in there. The spawner is still alive at this point: members are destroyed after this
    // body.
    ~BenchTmux() {
        tmux({"kill-server"});
        fs::remove_all(dir);
    }
    // False both when the process could not be run and when tmux reported failure.
    bool tmux(std::vector<std::string> args) const {
        platform::ProcessRequest request;
        request.program = "/usr/bin/tmux";
        // -S is an option of tmux itself and must come before the subcommand; it keeps every call
        // on the private server.
        request.args = {"-S", socket.string()};
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.deadline = std::chrono::seconds(3);
        auto outcome = spawner->run(request);
        return outcome && outcome->succeeded();
    }
    // Initialized before the constructor body runs, which already needs it to start the session.
    std::unique_ptr<platform::ProcessSpawner> spawner = platform::make_process_spawner();
};

void BM_ReplyThroughSessionDelivery(benchmark::State& state) {
    BenchTmux server;
    session_location::SessionLocations locations{session_location::SessionLocationParts{}};
    session_location::ResolvedTerminal target{
        {"session-location-tmux-%0", "tmux %0", {session_location::TmuxBackend{"%0"}}, std::nullopt},
        server.socket.string()};
    for (auto _ : state) {
        // A result that tests true is the failure here, the reverse of BenchTmux::tmux.
        if (locations.inject_session_terminal_text(target, "reply text")) state.SkipWithError("reply failed");
    }
}
BENCHMARK(BM_ReplyThroughSessionDelivery)->Unit(benchmark::kMillisecond);

void BM_ReplyTmuxSpawnedDirectly(benchmark::State& state) {
    BenchTmux server;
    for (auto _ : state) {
        // With -l the text is typed literally, so Enter needs a second run without it to be taken
        // as a key name. A failed first run skips the second.
        if (!server.tmux({"send-keys", "-t", "%0", "-l", "--", "reply text"}) ||
            !server.tmux({"send-keys", "-t", "%0", "Enter"})) {
            state.SkipWithError("tmux failed");
        }
    }
}
BENCHMARK(BM_ReplyTmuxSpawnedDirectly)->Unit(benchmark::kMillisecond);

// Contexts differ by n in process, pane and directory and share one socket: n = 7 gives process
// 1007, pane %7 and project-7.
quor::core::TerminalContext bench_context(int n) {
    quor::core::TerminalContext context;
    context.process_id = static_cast<std::uint32_t>(1000 + n);
    context.tmux_pane = "%" + std::to_string(n);
    context.tmux_socket_path = "/tmp/tmux-1000/default";
    context.current_directory = "/home/user/src/project-" + std::to_string(n);
    context.is_tmux = true;
    context.integrations = {{"tmux", {quor::core::TerminalIntegrationCapability::api_integration}, std::nullopt}};
    return context;
}

void BM_BindAndResolve1000Sessions(benchmark::State& state) {
    std::vector<std::string> ids;
    std::vector<quor::core::TerminalContext> contexts;
    for (int n = 0; n < 1000; ++n) {
        ids.push_back("claude:session-" + std::to_string(n));
        contexts.push_back(bench_context(n));
    }
    for (auto _ : state) {
        // Fresh in each iteration, so every bind meets an id not yet bound; building and
        // destroying the object is timed too.
        session_location::SessionLocations locations{session_location::SessionLocationParts{}};
        for (int n = 0; n < 1000; ++n) locations.bind("claude-code", ids[n], contexts[n]);
        for (int n = 0; n < 1000; ++n) {
            benchmark::DoNotOptimize(locations.resolve_session_location_route("claude", ids[n]));
        }
    }
}
BENCHMARK(BM_BindAndResolve1000Sessions)->Unit(benchmark::kMicrosecond);

void BM_LockedHashMap1000Sessions(benchmark::State& state) {
    std::vector<std::string> keys;
    std::vector<quor::core::TerminalContext> contexts;
    for (int n = 0; n < 1000; ++n) {
        // Keys are joined before the timed loop, so the map's figure holds no string building.
        keys.push_back("claude-code:claude:session-" + std::to_string(n));
        contexts.push_back(bench_context(n));
    }
    for (auto _ : state) {
        std::mutex mutex;
        std::unordered_map<std::string, quor::core::TerminalContext> map;
        for (int n = 0; n < 1000; ++n) {
            std::lock_guard lock(mutex);
            map.insert_or_assign(keys[n], contexts[n]);
        }
        for (int n = 0; n < 1000; ++n) {
            std::lock_guard lock(mutex);
            auto found = map.find(keys[n]);
            // The find cannot miss, since the loop above inserted the same keys. The context is
            // copied while the lock is held, so the cost of its strings counts in the lookup.
            quor::core::TerminalContext copy = found->second;
            benchmark::DoNotOptimize(copy);
        }
    }
}
BENCHMARK(BM_LockedHashMap1000Sessions)->Unit(benchmark::kMicrosecond);

}  // namespace
