// The start-up restore of the account session from the Secret Service, against `secret-tool lookup`
// of the same item in the same run. Runs only inside a Secret Service session:
//   platform/tests/with_secret_service.sh keyring build/bench/account_restore_bench
// The restore should cost at most about 1.5 times the lookup.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "orvane_account/account_state.hpp"

namespace {

using namespace orvane::orvane_account;

// Stores the benchmark's session once; the text of why not when it cannot. Only inside the test
// wrapper's private Secret Service, so a developer's own stored session is never replaced.
std::string seed() {
    static std::string outcome = [] {
        const char* bus = std::getenv("ORVANE_TEST_SECRET_BUS");
        if (!bus || std::string(bus) != "keyring")
            return std::string("runs only under platform/tests/with_secret_service.sh keyring");
        auto state = OrvaneAccountState::hydrate_from_secure_store(
            make_secret_store_credential_store(orvane::platform::make_secret_store()));
        auto stored = state->store_session(StoredCredential{{"u-bench", "Bench", {}, {}}, "bench-token", std::nullopt});
        return stored ? std::string() : "no Secret Service: " + stored.error().message();
    }();
    return outcome;
}

void BM_RestoreSession(benchmark::State& state) {
    if (auto why = seed(); !why.empty()) return state.SkipWithError(why.c_str());
    for (auto _ : state) {
        auto restored = OrvaneAccountState::hydrate_from_secure_store(
            make_secret_store_credential_store(orvane::platform::make_secret_store()));
        if (!restored->access_token()) state.SkipWithError("session not restored");
        benchmark::DoNotOptimize(restored);
    }
}
BENCHMARK(BM_RestoreSession)->Unit(benchmark::kMillisecond);

void BM_SecretToolLookup(benchmark::State& state) {
    if (auto why = seed(); !why.empty()) return state.SkipWithError(why.c_str());
    const std::string command = "secret-tool lookup target '" + account_credential_target_name() + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("secret-tool lookup failed");
    }
}
BENCHMARK(BM_SecretToolLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
