// One RX83154 information read (request and answer) through the HID transaction, over the
// simulated keyboard's socketpair, against a bare write of the same 64-byte report and read of its
// answer over that same socketpair: the transaction's own cost is its locks, the drain, the CRC,
// and the answer matching. The interleaved run reports the ratio (target at most 1.5).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "orvane_keyboard/rx83154_transaction.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace {

using orvane::keyboard::Rx83154HidTransport;
using orvane::keyboard::Rx83154Locks;
using orvane::keyboard::rx83154::Rx83154Command;

struct Rx83154BenchLink {
    orvane::testing_support::Rx83154Simulator simulator;
    Rx83154Locks locks;
    orvane::platform::HidDevice* raw = nullptr;
    std::unique_ptr<Rx83154HidTransport> transport;
    const Rx83154Command request = Rx83154Command::read_request(0x12, 0, 56);
    std::array<std::uint8_t, 64> report{};

    Rx83154BenchLink() {
        auto device = simulator.connect();
        raw = device.get();
        transport = std::make_unique<Rx83154HidTransport>(
            std::move(device), locks.registry.handle_for_path("/dev/hidraw-bench"), locks.firmware_gate);
        report = *orvane::keyboard::rx83154::build_rx83154_report(request);
    }

    bool through_transaction() {
        auto response = transport->transact_locked(request);
        return response && response->reply.payload.size() == 56;
    }

    bool bare() {
        if (!raw->write(report)) return false;
        std::array<std::uint8_t, 64> answer{};
        auto n = raw->read(answer, std::chrono::milliseconds(2000));
        return n && *n == 64 && answer[1] == 0x12;
    }
};

void BM_Rx83154InfoReadThroughTransaction(benchmark::State& state) {
    Rx83154BenchLink link;
    for (auto _ : state)
        if (!link.through_transaction()) state.SkipWithError("no answer");
}
BENCHMARK(BM_Rx83154InfoReadThroughTransaction)->UseRealTime();

void BM_Rx83154BareReportRoundTrip(benchmark::State& state) {
    Rx83154BenchLink link;
    for (auto _ : state)
        if (!link.bare()) state.SkipWithError("no answer");
}
BENCHMARK(BM_Rx83154BareReportRoundTrip)->UseRealTime();

double rx83154_median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0 : v[v.size() / 2];
}

// Both forms in turn on one link, so they meet the same machine state; reports the medians.
void BM_Rx83154TransactionOverBare(benchmark::State& state) {
    Rx83154BenchLink link;
    std::vector<double> transaction, bare;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const bool a = link.through_transaction();
        auto t1 = std::chrono::steady_clock::now();
        const bool b = link.bare();
        auto t2 = std::chrono::steady_clock::now();
        if (!a || !b) {
            state.SkipWithError("no answer");
            break;
        }
        transaction.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    const double t = rx83154_median(transaction), b = rx83154_median(bare);
    state.counters["transaction_us"] = t;
    state.counters["bare_us"] = b;
    state.counters["ratio"] = b > 0 ? t / b : 0;
}
BENCHMARK(BM_Rx83154TransactionOverBare)->UseRealTime()->Iterations(2000);

}  // namespace
