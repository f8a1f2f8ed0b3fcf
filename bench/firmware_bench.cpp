// The voice keyboard's firmware update: a 2 MiB image sent to the simulated bootloader against the
// transfer's deliberate floor (the 1 ms pause after each report that owes no acknowledgement, with
// every acknowledgement answered at once), and the image check of a signed 2 MiB image against
// `openssl dgst -sha256` of the same file (less the same command on an empty file: its start),
// each pair measured in the same run. The smoke run (a
// minimum time under 0.1 s) uses a 64 KiB image.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "orvane_keyboard/firmware_image.hpp"
#include "orvane_keyboard/rx83154_dfu.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::keyboard::McubootFirmwareImage;
using FirmwareBenchClock = std::chrono::steady_clock;

bool g_firmware_smoke = false;
std::size_t firmware_bench_bytes() { return g_firmware_smoke ? std::size_t{64} << 10 : std::size_t{2} << 20; }

double seconds_since(FirmwareBenchClock::time_point start) {
    return std::chrono::duration<double>(FirmwareBenchClock::now() - start).count();
}

// What the transfer cannot go below: one pause per report that owes no acknowledgement.
double transfer_floor_seconds(std::size_t bytes) {
    const auto start = FirmwareBenchClock::now();
    std::size_t acked = 0;
    for (std::size_t sent = 0; sent < bytes;) {
        sent += std::min<std::size_t>(orvane::keyboard::kDfuChunkSize, bytes - sent);
        const std::size_t blocks = sent / orvane::keyboard::kDfuBlockSize;
        if (sent == bytes || blocks > acked)
            acked = blocks + ((sent == bytes && blocks == acked) ? 1 : 0);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seconds_since(start);
}

void BM_FirmwareTransferOverSimulator(benchmark::State& state) {
    const std::size_t bytes = firmware_bench_bytes();
    McubootFirmwareImage image;
    image.bytes.resize(bytes);
    for (std::size_t i = 0; i < bytes; ++i) image.bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    image.crc32 = orvane::keyboard::crc32_of(image.bytes);
    image.load_address = 0x30000;
    double floor = 0, transfer = 0;
    for (auto _ : state) {
        orvane::testing_support::Rx83154Simulator keyboard;
        keyboard.enter_bootloader();
        orvane::testing_support::SimulatedDfuHidBackend hid(keyboard);
        auto device = orvane::keyboard::find_dfu_device(
            hid, orvane::keyboard::kRx83154FirmwareVendorId, orvane::keyboard::kRx83154FirmwareProductId,
            std::chrono::milliseconds(900), orvane::keyboard::dfu_bootloader_label,
            orvane::keyboard::DfuSearch::bootloader);
        if (!device || !orvane::keyboard::dfu_check_firmware_version(*device, image).text().starts_with("accepted")) {
            state.SkipWithError("no simulated bootloader");
            return;
        }
        floor += transfer_floor_seconds(bytes);
        bool forced = false;
        const auto start = FirmwareBenchClock::now();
        auto done = orvane::keyboard::dfu_transfer_image([](std::string_view, std::uint8_t) {}, *device, image, forced);
        transfer += seconds_since(start);
        if (!done) {
            state.SkipWithError(done.error().message().c_str());
            return;
        }
    }
    state.counters["floor_s"] = floor / static_cast<double>(state.iterations());
    state.counters["transfer_s"] = transfer / static_cast<double>(state.iterations());
    state.counters["overhead_pct"] = (transfer / floor - 1) * 100;
    state.counters["goal_pct"] = 5;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FirmwareTransferOverSimulator)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FirmwareImageCheckAgainstOpenssl(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("firmware-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string generate = "/usr/bin/python3 " ORVANE_SOURCE_DIR "/tools/make_rx83154_firmware.py " +
                                 (dir / "keys").string() + " >/dev/null";
    const fs::path image_path = dir / "image.bin";
    // The TLV area of a generated image is 336 bytes.
    const std::string single = "/usr/bin/python3 " ORVANE_SOURCE_DIR "/tools/make_rx83154_firmware.py --single " +
                               image_path.string() + " --key " + (dir / "keys" / "vendor_private.pem").string() +
                               " --image-size " + std::to_string(firmware_bench_bytes() - 512 - 336);
    if (std::system(generate.c_str()) != 0 || std::system(single.c_str()) != 0) {
        state.SkipWithError("cannot make a signed image (python3-cryptography)");
        return;
    }
    std::ifstream key_in(dir / "keys" / "vendor_public.pem");
    const std::string pem((std::istreambuf_iterator<char>(key_in)), std::istreambuf_iterator<char>());
    auto key = orvane::keyboard::FirmwareSigningKey::from_pem(pem);
    std::ifstream in(image_path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string openssl = "openssl dgst -sha256 " + image_path.string() + " >/dev/null";
    // The same program on an empty file: what starting it costs, taken off its figure.
    const std::string openssl_empty = "openssl dgst -sha256 /dev/null >/dev/null";
    double ours = 0, theirs = 0, spawn = 0;
    for (auto _ : state) {
        auto start = FirmwareBenchClock::now();
        auto image = orvane::keyboard::check_firmware_image(file, key ? &*key : nullptr);
        ours += seconds_since(start);
        if (!image) {
            state.SkipWithError(image.error().message().c_str());
            break;
        }
        start = FirmwareBenchClock::now();
        if (std::system(openssl.c_str()) != 0) {
            state.SkipWithError("openssl dgst failed");
            break;
        }
        theirs += seconds_since(start);
        start = FirmwareBenchClock::now();
        if (std::system(openssl_empty.c_str()) != 0) {
            state.SkipWithError("openssl dgst failed");
            break;
        }
        spawn += seconds_since(start);
    }
    fs::remove_all(dir);
    state.counters["check_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    const double digest = std::max(theirs - spawn, 1e-9);
    state.counters["openssl_ms"] = theirs * 1000 / static_cast<double>(state.iterations());
    state.counters["openssl_digest_ms"] = digest * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / digest;
    state.counters["goal_ratio"] = 1.5;
}
BENCHMARK(BM_FirmwareImageCheckAgainstOpenssl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(flag)) g_firmware_smoke = std::strtod(arg.substr(flag.size()).data(), nullptr) < 0.1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
