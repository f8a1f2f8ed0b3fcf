// ZMK Studio: decoding a 96-key, four-layer keymap answer with our codec against libprotobuf's
// generated parser of the same bytes (target at most 2x), and one keymap read through the client
// over a socat pty pair against a bare write of the same request frame and read of the answer
// frame over that same pair (target at most 1.5x). A program of its own: it runs socat and links
// libprotobuf, which no other benchmark needs.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <vector>

#include "orvane_keyboard/zmk_studio_client.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/zmk_keyboard_simulator.hpp"
#include "studio.pb.h"

namespace {

using orvane::keyboard::ZmkStudioClient;

// A keymap answer as libprotobuf writes it: four layers of 96 keys.
std::string zmk_bench_keymap_bytes() {
    zmk::studio::Response response;
    auto* rr = response.mutable_request_response();
    rr->set_request_id(7);
    auto* keymap = rr->mutable_keymap()->mutable_get_keymap();
    for (int l = 0; l < 4; ++l) {
        auto* layer = keymap->add_layers();
        layer->set_id(static_cast<std::uint32_t>(l));
        layer->set_name("Layer " + std::to_string(l));
        for (int k = 0; k < 96; ++k) {
            auto* b = layer->add_bindings();
            b->set_behavior_id(1 + k % 5);
            b->set_param1(0x070004u + static_cast<std::uint32_t>(k));
        }
    }
    keymap->set_available_layers(8);
    keymap->set_max_layer_name_length(20);
    return response.SerializeAsString();
}

void BM_ZmkDecodeKeymap96Ours(benchmark::State& state) {
    const auto bytes = zmk_bench_keymap_bytes();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (auto _ : state) {
        auto decoded = orvane::keyboard::decode_zmk_response(std::span(data, bytes.size()));
        if (!decoded) state.SkipWithError(decoded.error().message().c_str());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ZmkDecodeKeymap96Ours);

void BM_ZmkDecodeKeymap96Libprotobuf(benchmark::State& state) {
    const auto bytes = zmk_bench_keymap_bytes();
    for (auto _ : state) {
        zmk::studio::Response response;
        if (!response.ParseFromString(bytes)) state.SkipWithError("libprotobuf refused the bytes");
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ZmkDecodeKeymap96Libprotobuf);

// The simulated keyboard behind a socat pair, and the host's two ways to ask it for the keymap.
struct ZmkBenchLink {
    orvane::platform::fakes::TempDir dir;
    std::unique_ptr<orvane::testing_support::SocatPtyPair> pair;
    orvane::testing_support::ZmkKeyboardSimulator keyboard;
    std::unique_ptr<orvane::platform::SerialPorts> ports = orvane::platform::make_linux_serial_ports();
    std::optional<ZmkStudioClient> client;
    int bare_fd = -1;
    std::vector<std::uint8_t> request_frame;

    bool open() {
        auto started = orvane::testing_support::SocatPtyPair::start(dir.path());
        if (!started) return false;
        pair = std::move(*started);
        if (!keyboard.serve(pair->keyboard_end())) return false;
        auto opened = orvane::keyboard::open_zmk_studio_port(*ports, pair->host_end());
        if (!opened) return false;
        client.emplace(std::move(*opened));
        orvane::keyboard::ZmkRequest request;
        request.request_id = 1;
        request.subsystem = orvane::keyboard::ZmkKeymapRequest{orvane::keyboard::ZmkGetKeymap{}};
        request_frame = orvane::keyboard::frame_zmk_payload(orvane::keyboard::encode_zmk_request(request));
        return true;
    }
    // The same request frame written and the answer frame read to its end byte, nothing more, on
    // a second descriptor of the host's end (root passes the port's exclusive mode; the client
    // reads nothing meanwhile).
    bool bare() {
        if (bare_fd < 0) {
            bare_fd = ::open(pair->host_end().c_str(), O_RDWR | O_NOCTTY);
            if (bare_fd < 0) return false;
        }
        if (::write(bare_fd, request_frame.data(), request_frame.size()) != static_cast<ssize_t>(request_frame.size()))
            return false;
        std::uint8_t buffer[64];
        bool escaped = false;
        for (;;) {
            pollfd p{bare_fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return false;
            const auto n = ::read(bare_fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            for (ssize_t i = 0; i < n; ++i) {
                if (escaped)
                    escaped = false;
                else if (buffer[i] == 0xAC)
                    escaped = true;
                else if (buffer[i] == 0xAD)
                    return true;
            }
        }
    }
    ~ZmkBenchLink() {
        if (bare_fd >= 0) ::close(bare_fd);
    }
};

void BM_ZmkKeymapReadThroughClient(benchmark::State& state) {
    ZmkBenchLink link;
    if (!link.open()) {
        state.SkipWithError("no socat pty pair");
        return;
    }
    for (auto _ : state)
        if (!orvane::keyboard::zmk_get_keymap(*link.client)) state.SkipWithError("no answer");
}
BENCHMARK(BM_ZmkKeymapReadThroughClient)->UseRealTime();

void BM_ZmkKeymapBareFrameRoundTrip(benchmark::State& state) {
    ZmkBenchLink link;
    if (!link.open()) {
        state.SkipWithError("no socat pty pair");
        return;
    }
    for (auto _ : state)
        if (!link.bare()) state.SkipWithError("no answer");
}
BENCHMARK(BM_ZmkKeymapBareFrameRoundTrip)->UseRealTime();

double zmk_bench_median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.empty() ? 0 : v[v.size() / 2];
}

// The client's keymap read and the bare round trip in turn on one link, so they meet the same
// machine state; reports the ratio of the medians.
void BM_ZmkKeymapClientOverBare(benchmark::State& state) {
    ZmkBenchLink link;
    if (!link.open()) {
        state.SkipWithError("no socat pty pair");
        return;
    }
    std::vector<double> client, bare;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const bool a = orvane::keyboard::zmk_get_keymap(*link.client).has_value();
        auto t1 = std::chrono::steady_clock::now();
        const bool b = link.bare();
        auto t2 = std::chrono::steady_clock::now();
        if (!a || !b) {
            state.SkipWithError("no answer");
            return;
        }
        client.push_back(std::chrono::duration<double>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const double base = zmk_bench_median(bare);
    state.counters["ratio"] = base > 0 ? zmk_bench_median(client) / base : 0;
}
BENCHMARK(BM_ZmkKeymapClientOverBare)->UseRealTime();

// Both decoders in turn on the same bytes; reports the ratio of the medians.
void BM_ZmkDecodeOursOverLibprotobuf(benchmark::State& state) {
    const auto bytes = zmk_bench_keymap_bytes();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto decoded = orvane::keyboard::decode_zmk_response(std::span(data, bytes.size()));
        auto t1 = std::chrono::steady_clock::now();
        zmk::studio::Response response;
        const bool parsed = response.ParseFromString(bytes);
        auto t2 = std::chrono::steady_clock::now();
        if (!decoded || !parsed) state.SkipWithError("refused");
        benchmark::DoNotOptimize(decoded);
        benchmark::DoNotOptimize(response);
        ours.push_back(std::chrono::duration<double>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const double base = zmk_bench_median(theirs);
    state.counters["ratio"] = base > 0 ? zmk_bench_median(ours) / base : 0;
}
BENCHMARK(BM_ZmkDecodeOursOverLibprotobuf);

}  // namespace
