#pragma once

// What the local API's benchmarks share: a round of keep-alive loopback clients all calling at
// once, and the percentile of its latencies.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "local_api/loopback_client.hpp"

namespace orvane::bench {

inline double percentile_of(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Each of `clients` makes `calls` POSTs of `body` to `target` on its own thread, all at once.
// Milliseconds per call (empty when a call failed), and the round's wall time in seconds.
inline std::pair<std::vector<double>, double> calls_at_once(
    std::vector<std::unique_ptr<orvane::local_api::testing::LoopbackClient>>& clients, const std::string& target,
    int calls, const std::string& body = "") {
    const int client_count = static_cast<int>(clients.size());
    std::vector<std::vector<double>> per_client(client_count);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < client_count; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            for (int n = 0; n < calls; ++n) {
                const auto start = std::chrono::steady_clock::now();
                auto answer = clients[i]->call("POST", target, body);
                const auto end = std::chrono::steady_clock::now();
                if (answer.status != 200) ++failures;
                per_client[i].push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
        });
    }
    while (ready.load() < client_count) std::this_thread::yield();
    const auto round_start = std::chrono::steady_clock::now();
    go = true;
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - round_start).count();
    std::vector<double> all;
    for (auto& v : per_client) all.insert(all.end(), v.begin(), v.end());
    if (failures.load() > 0) all.clear();
    return {all, wall};
}

// `client_count` clients, each `calls` POSTs of `body` to `target` on its own kept-alive
// connection, all at once. Milliseconds per call (empty when a call failed), and the round's wall
// time in seconds.
inline std::pair<std::vector<double>, double> concurrent_round(std::uint16_t port, const std::string& target, int calls,
                                                               int client_count, const std::string& body = "") {
    using orvane::local_api::testing::LoopbackClient;
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < client_count; ++i) clients.push_back(std::make_unique<LoopbackClient>(port));
    return calls_at_once(clients, target, calls, body);
}

}  // namespace orvane::bench
