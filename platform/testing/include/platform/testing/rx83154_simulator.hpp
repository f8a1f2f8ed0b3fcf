#pragma once

// A scripted RX83154 voice keyboard at the far end of a SOCK_SEQPACKET socket, one report per
// packet, as its command interface behaves on a hidraw node. It keeps the keyboard's memory
// windows (device information, FunctionInfo, the 3-byte keymap, the 4-byte custom lighting),
// answers the configuration and microphone commands, checks each request's CRC, and can be told
// to misbehave: flood stale reports, answer late, acknowledge a write without keeping it, refuse a
// command, or send key reports between the answers. It also speaks the firmware-update protocol
// (64-byte reports with id 0x0A): its application answers the handshake and the version query and
// reboots into the bootloader, whose node then appears in its place and takes an image block by
// block. Written from the keyboard's report layout, not from the host's driver.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid.hpp"

namespace orvane::testing_support {

class Rx83154Simulator {
public:
    using Window = std::vector<std::uint8_t>;

    Rx83154Simulator();
    ~Rx83154Simulator();
    Rx83154Simulator(const Rx83154Simulator&) = delete;
    Rx83154Simulator& operator=(const Rx83154Simulator&) = delete;

    // A new link to the keyboard: the host's end, served by a thread of the simulator's own.
    std::unique_ptr<platform::HidDevice> connect();
    // Serves every connection made to a listening SOCK_SEQPACKET socket at `path`.
    Result<void> listen(const std::string& path);

    // ---- The keyboard's memory ----
    Window device_info() const;
    Window function_info() const;
    Window keymap() const;    // 3 bytes per key, 128 keys
    Window lighting() const;  // 4 bytes per key, 96 keys
    void set_device_info(Window bytes);
    void set_function_info(Window bytes);
    void set_keymap(Window bytes);
    void set_lighting(Window bytes);
    void set_key_count(std::uint8_t byte6, std::uint8_t byte4);
    void set_battery(std::vector<std::uint8_t> payload);
    void set_microphone_status(std::array<std::uint8_t, 4> bytes);

    // ---- Misbehaviour ----
    // Writes are acknowledged with 0x55 and forgotten.
    void acknowledge_without_keeping(bool on);
    // Every answer waits this long first.
    void answer_late(std::chrono::milliseconds delay);
    // This command is answered with `result` instead of 0x55 (nullopt: answered normally again).
    void answer_command_with(std::uint8_t command, std::optional<std::uint8_t> result);
    // This command gets no answer at all.
    void ignore_command(std::uint8_t command, bool on);
    // `count` key reports go out before each answer.
    void interleave_key_reports(std::size_t count);
    // `count` unrelated reports are put into every open link now, as a keyboard's queue fills
    // while nobody reads.
    void flood_stale_reports(std::size_t count);
    // A key report on every open link every millisecond until switched off.
    void stream_key_reports(bool on);

    // ---- What the host sent ----
    struct Request {
        std::uint8_t command = 0;
        std::uint16_t value = 0;
        std::uint8_t length = 0;
        bool crc_ok = false;
        std::vector<std::uint8_t> payload;
    };
    std::vector<Request> requests() const;
    void clear_requests();
    std::size_t bad_crc_count() const;
    // Answers put on a link so far (late ones count once they are sent).
    std::size_t answers_sent() const { return answers_sent_; }
    std::size_t open_links() const;

    // ---- Its firmware update (reports with id 0x0A) ----
    enum class DfuMode : std::uint8_t { application, rebooting, bootloader };
    struct FirmwareVersion {
        std::uint8_t major = 1;
        std::uint8_t minor = 0;
        std::uint16_t revision = 0;
        std::uint32_t build = 1;
        friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
    };
    DfuMode dfu_mode() const;
    FirmwareVersion firmware_version() const;
    void set_firmware_version(FirmwareVersion version);
    // How long after the reboot command the bootloader's node appears (100 ms unless set).
    void set_bootloader_delay(std::chrono::milliseconds delay);
    // As if it had been rebooted into its bootloader already.
    void enter_bootloader();
    // The bootloader's answer to the version check: this status instead of 0, and in validated
    // force mode 0 again when `accepted_in_force_mode` (nullopt: accepted).
    void reject_firmware_version(std::optional<std::uint8_t> status, bool accepted_in_force_mode);
    // Every answer to this firmware command waits this long first.
    void answer_firmware_command_late(std::uint8_t command, std::chrono::milliseconds delay);
    // One byte of the received image is changed, so the bootloader's CRC-32 is not the image's.
    void corrupt_received_image(bool on);
    // `count` unrelated reports wait on every link from the moment it is opened.
    void flood_on_connect(std::size_t count);
    // What the bootloader kept of the image, and whether it is in validated force mode.
    std::vector<std::uint8_t> received_image() const;
    bool force_mode() const;
    // How often it went into its bootloader.
    std::size_t bootloader_entries() const;
    // Every firmware-update report the host wrote, in order (all 64 bytes).
    std::vector<std::vector<std::uint8_t>> firmware_reports() const;
    // The block indices it acknowledged, in order.
    std::vector<std::uint16_t> acknowledged_blocks() const;
    // The nodes it shows now: the command interface (2) and the firmware interface (1) while its
    // application runs, `bootloader_node` while in its bootloader, none while it reboots.
    std::vector<platform::HidDeviceInfo> hid_nodes() const;
    void set_bootloader_node(platform::HidDeviceInfo node);
    static platform::HidDeviceInfo firmware_interface_node(std::string path = "/dev/hidraw-sim-dfu");
    static platform::HidDeviceInfo default_bootloader_node(std::string path = "/dev/hidraw-sim-boot");

private:
    std::vector<std::vector<std::uint8_t>> answer_firmware(const std::vector<std::uint8_t>& packet);
    void settle_reboot_locked() const;

    struct Link;
    void serve(std::shared_ptr<Link> link);
    void accept_loop(int listener);
    std::vector<std::vector<std::uint8_t>> answer(const std::vector<std::uint8_t>& packet);
    void stream_loop();

    mutable std::mutex mutex_;
    Window device_info_;
    Window function_info_;
    Window keymap_;
    Window lighting_;
    std::vector<std::uint8_t> battery_{87, 1};
    std::array<std::uint8_t, 4> microphone_{0, 0, 0, 1};
    bool keep_writes_ = true;
    std::chrono::milliseconds delay_{0};
    std::map<std::uint8_t, std::uint8_t> results_;
    std::map<std::uint8_t, bool> ignored_;
    std::size_t interleaved_ = 0;
    std::vector<Request> requests_;
    std::size_t bad_crc_ = 0;
    std::vector<std::shared_ptr<Link>> links_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> answers_sent_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> streaming_{false};
    std::thread streamer_;
    int listener_ = -1;
    std::string listen_path_;

    mutable DfuMode dfu_mode_ = DfuMode::application;
    mutable std::chrono::steady_clock::time_point bootloader_at_{};
    std::chrono::milliseconds bootloader_delay_{100};
    FirmwareVersion version_;
    std::optional<std::uint8_t> reject_status_;
    bool accepted_in_force_ = true;
    std::map<std::uint8_t, std::chrono::milliseconds> firmware_late_;
    bool corrupt_image_ = false;
    std::size_t flood_on_connect_ = 0;
    bool force_mode_ = false;
    bool erased_ = false;
    std::uint32_t expected_length_ = 0;
    FirmwareVersion offered_version_;
    std::vector<std::uint8_t> received_;
    std::size_t blocks_acked_ = 0;
    std::vector<std::uint16_t> acked_blocks_;
    std::vector<std::vector<std::uint8_t>> firmware_reports_;
    platform::HidDeviceInfo bootloader_node_ = default_bootloader_node();
    std::size_t bootloader_entries_ = 0;
};

// A listing that follows the keyboard through its firmware update (its application's nodes, then
// its bootloader's), with other devices beside it: each opens links to a simulator of its own, or
// fails to open when it has none.
class SimulatedDfuHidBackend final : public platform::HidBackend {
public:
    enum class Shown : std::uint8_t { always, after_reboot };
    explicit SimulatedDfuHidBackend(Rx83154Simulator& keyboard);
    void add_device(platform::HidDeviceInfo info, Rx83154Simulator* answering, Shown shown = Shown::always);

    Result<std::vector<platform::HidDeviceInfo>> enumerate() override;
    Result<std::unique_ptr<platform::HidDevice>> open_path(const std::string& path) override;
    std::optional<std::string> bluetooth_address(const std::string&) override { return std::nullopt; }

private:
    struct Other {
        platform::HidDeviceInfo info;
        Rx83154Simulator* answering;
        Shown shown;
    };
    std::vector<Other> visible_others() const;
    Rx83154Simulator& keyboard_;
    mutable std::mutex mutex_;
    std::vector<Other> others_;
};

// The HID listing the tests choose, whose command interfaces open links to one simulator.
class SimulatedHidBackend final : public platform::HidBackend {
public:
    // Lists one USB keyboard at "/dev/hidraw-sim0".
    explicit SimulatedHidBackend(Rx83154Simulator& simulator);
    SimulatedHidBackend(Rx83154Simulator& simulator, std::vector<platform::HidDeviceInfo> listing);

    static platform::HidDeviceInfo simulated_usb_keyboard(std::string path = "/dev/hidraw-sim0");
    static platform::HidDeviceInfo simulated_bluetooth_keyboard(std::string path = "/dev/hidraw-sim1");

    Result<std::vector<platform::HidDeviceInfo>> enumerate() override;
    Result<std::unique_ptr<platform::HidDevice>> open_path(const std::string& path) override;
    std::optional<std::string> bluetooth_address(const std::string& path) override;

    void fail_enumeration(std::optional<std::string> error);
    // Where the backend reads Bluetooth addresses from: a sysfs tree (a fixture in tests).
    void set_sysfs_root(std::filesystem::path root);
    std::size_t opens() const { return opens_; }

private:
    Rx83154Simulator& simulator_;
    std::vector<platform::HidDeviceInfo> listing_;
    std::optional<std::string> enumeration_error_;
    std::optional<std::filesystem::path> sysfs_root_;
    std::atomic<std::size_t> opens_{0};
};

}  // namespace orvane::testing_support
