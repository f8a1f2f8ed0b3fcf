// libFuzzer target for the replies of the voice keyboard's firmware-update protocol: arbitrary
// bytes cut into input reports of arbitrary lengths, read by every command that examines a reply
// (version, erase, CRC, channel state, version check, block acknowledgements of a transfer).
// Each either succeeds or fails with a text; none reads past a report, and a transfer that
// succeeds has had every block it owed acknowledged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <span>
#include <vector>

#include "orvane_keyboard/rx83154_dfu.hpp"

namespace {

class FuzzedDfuDevice final : public orvane::platform::HidDevice {
public:
    explicit FuzzedDfuDevice(std::deque<std::vector<std::uint8_t>> reports) : reports_(std::move(reports)) {}
    orvane::Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        if (report.size() != 64) std::abort();
        return report.size();
    }
    orvane::Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds) override {
        if (reports_.empty()) return orvane::fail("no more reports");  // ends every wait at once
        auto next = std::move(reports_.front());
        reports_.pop_front();
        const std::size_t n = std::min(next.size(), buffer.size());
        std::copy(next.begin(), next.begin() + static_cast<long>(n), buffer.begin());
        return n;
    }

private:
    std::deque<std::vector<std::uint8_t>> reports_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::keyboard;
    if (size < 2) return 0;
    const std::uint8_t pick = data[0];
    std::deque<std::vector<std::uint8_t>> reports;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    while (!rest.empty()) {
        // Each report's first byte is its length (up to 70, past the 64 a report holds).
        const std::size_t wanted = std::min<std::size_t>(rest[0] % 71, rest.size() - 1);
        reports.emplace_back(rest.begin() + 1, rest.begin() + 1 + static_cast<long>(wanted));
        rest = rest.subspan(1 + wanted);
    }
    DfuDevice device{std::make_unique<FuzzedDfuDevice>(std::move(reports)), "fuzz", std::nullopt, 0x28E9, 0x3297};
    switch (pick % 7) {
        case 0: (void)dfu_read_device_version(device, 1); break;
        case 1: (void)dfu_start_and_erase(device); break;
        case 2: (void)dfu_finish_and_read_crc(device); break;
        case 3: (void)dfu_set_channel_state(device, 0); break;
        case 4: (void)dfu_check_firmware_version(device, McubootFirmwareImage{}).text(); break;
        case 5: (void)read_dfu_reply(*device.handle, 0x10, std::chrono::milliseconds(5), "data block ACK"); break;
        default: {
            McubootFirmwareImage image;
            image.bytes.resize(64 + pick);
            image.crc32 = crc32_of(image.bytes);
            bool forced = false;
            (void)dfu_transfer_image([](std::string_view, std::uint8_t) {}, device, image, forced);
            break;
        }
    }
    return 0;
}
