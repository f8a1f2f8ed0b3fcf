#pragma once

// The RX83154 voice keyboard's command channel as bytes: the 64-byte report both ways, its
// CRC-16/MODBUS, the 56-byte memory windows, and the records the keyboard keeps in them. No input
// or output happens here; every reader checks each length before it reads.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.hpp"

namespace orvane::keyboard::rx83154 {

inline constexpr std::uint8_t report_id = 0x06;
inline constexpr std::size_t report_size = 64;
inline constexpr std::size_t header_size = 8;
inline constexpr std::size_t max_payload = 56;
inline constexpr std::uint8_t result_success = 0x55;
// Chunk indexes from here on would put the address past 16 bits.
inline constexpr std::size_t max_write_chunks = 1171;

namespace cmd {
inline constexpr std::uint8_t start_communication = 0x10;
inline constexpr std::uint8_t end_communication = 0x11;
inline constexpr std::uint8_t read_device_info = 0x12;
inline constexpr std::uint8_t read_function_info = 0x14;
inline constexpr std::uint8_t write_function_info = 0x15;
inline constexpr std::uint8_t read_keymap = 0x17;
inline constexpr std::uint8_t write_keymap = 0x18;
inline constexpr std::uint8_t read_custom_lighting = 0x19;
inline constexpr std::uint8_t write_custom_lighting = 0x1A;
inline constexpr std::uint8_t disable_sync_lighting = 0x1E;
inline constexpr std::uint8_t read_battery = 0x1F;
inline constexpr std::uint8_t start_microphone = 0x45;
inline constexpr std::uint8_t stop_microphone = 0x46;
inline constexpr std::uint8_t read_microphone_status = 0x47;
}  // namespace cmd

using Report = std::array<std::uint8_t, report_size>;

// One report in memory: a request to send, or an answer read.
struct Rx83154Command {
    std::vector<std::uint8_t> payload;
    std::uint16_t value = 0;
    std::uint16_t crc = 0;
    std::uint8_t report_id = rx83154::report_id;
    std::uint8_t command = 0;
    std::uint8_t length = 0;
    std::uint8_t response_result = 0;

    // A request carrying `payload` (its length is the length byte).
    static Result<Rx83154Command> create(std::uint8_t command, std::uint16_t value,
                                         std::span<const std::uint8_t> payload);
    // A request that asks for `length` bytes and carries none.
    static Rx83154Command read_request(std::uint8_t command, std::uint16_t value, std::uint8_t length);

    friend bool operator==(const Rx83154Command&, const Rx83154Command&) = default;
};

// CRC-16/MODBUS over command, value (low, high), length and payload; 0 for 0x45-0x47.
std::uint16_t rx83154_command_crc(std::uint8_t command, std::uint16_t value, std::uint8_t length,
                                  std::span<const std::uint8_t> payload) noexcept;
std::uint16_t crc16_modbus(std::span<const std::uint8_t> bytes) noexcept;

// The 64 bytes of a request; refuses a payload over 56 bytes.
Result<Report> build_rx83154_report(const Rx83154Command& command);
// Reads an answer (or any report of this layout); checks sizes, not id, command or CRC.
Result<Rx83154Command> parse_rx83154_command_report(std::span<const std::uint8_t> bytes);
inline Result<Rx83154Command> parse_rx83154_reply(std::span<const std::uint8_t> bytes) {
    return parse_rx83154_command_report(bytes);
}
// Whether an input report is the answer to `request`: id 0x06, same command, same value.
bool rx83154_report_answers(std::span<const std::uint8_t> bytes, const Rx83154Command& request) noexcept;
// Nothing for 0x55, else the "failed: response_result" text.
Result<void> check_rx83154_result(const Rx83154Command& reply);

std::string payload_too_large_text(std::size_t length);

// The chunked commands of a block write, all built before any is sent.
Result<std::vector<Rx83154Command>> rx83154_write_commands(std::uint8_t command, std::span<const std::uint8_t> bytes);
// The (address, length) of each read request of a window of `length` bytes.
std::vector<std::pair<std::uint16_t, std::uint8_t>> rx83154_read_chunks(std::size_t length);

// ---- Device information (command 0x12, 64 bytes) ----

struct Rx83154DeviceInfo {
    std::array<std::uint8_t, 64> raw{};
    std::uint8_t small_count_clamped = 0;
    std::uint8_t small_count = 0;
    std::uint16_t product_id = 0;
    std::uint16_t value_at_10 = 0;
    bool signature_matches = false;
    std::uint8_t fallback_key_count = 0;
    std::uint8_t byte5 = 0;
    std::uint8_t key_count_byte = 0;
    std::uint16_t value_at_12 = 0;
    std::uint8_t byte14 = 0;
    std::uint8_t byte15 = 0;

    // Byte 6, else byte 4, else 128; at most 128.
    std::uint32_t effective_key_count() const noexcept;
    // The same, at most 96: the custom-lighting table's size.
    std::uint32_t lighting_key_count() const noexcept;

    friend bool operator==(const Rx83154DeviceInfo&, const Rx83154DeviceInfo&) = default;
};
Result<Rx83154DeviceInfo> parse_rx83154_device_info(std::span<const std::uint8_t> window);

// ---- Keymap entries (commands 0x17/0x18, 3 bytes per key, kind first) ----

struct Rx83154KeymapEntry {
    std::uint64_t key_index = 0;
    std::uint8_t kind = 0;
    std::array<std::uint8_t, 2> data{};
    friend bool operator==(const Rx83154KeymapEntry&, const Rx83154KeymapEntry&) = default;
};
std::vector<Rx83154KeymapEntry> rx83154_keymap_entries(std::span<const std::uint8_t> bytes);

// ---- FunctionInfo (commands 0x14/0x15, 64 bytes) ----

inline constexpr std::size_t function_info_size = 64;
inline constexpr std::uint8_t effect_custom = 17;
inline constexpr std::uint8_t effect_off = 18;

struct FunctionInfo {
    std::array<std::uint8_t, function_info_size> bytes{};

    static Result<FunctionInfo> from_bytes(std::span<const std::uint8_t> bytes);
    std::array<std::uint16_t, 3> idle_timeouts() const noexcept;
    void set_idle_timeouts(std::array<std::uint16_t, 3> seconds) noexcept;
    std::uint16_t u16_at(std::size_t offset) const noexcept;
    void set_u16_at(std::size_t offset, std::uint16_t value) noexcept;
    std::uint8_t microphone_mode() const noexcept { return bytes[31]; }

    friend bool operator==(const FunctionInfo&, const FunctionInfo&) = default;
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct KeyboardLightingUpdate {
    std::optional<std::array<std::uint16_t, 3>> idle_timeouts;
    std::optional<std::array<std::uint16_t, 2>> auxiliary;
    std::optional<std::uint8_t> effect;
    std::optional<std::uint8_t> brightness;
    std::optional<std::uint8_t> speed;
    std::optional<std::uint8_t> direction;
    std::optional<std::uint8_t> color_mode;
    std::optional<Rgb> color;
    std::optional<std::uint8_t> color_index;
    std::optional<bool> enabled;
};

// Applies the update in place; on error the buffer may be half changed and must be dropped.
Result<void> apply_rx83154_lighting_update(FunctionInfo& info, const KeyboardLightingUpdate& update);
// The same on a copy: the changed block, or the error with the caller's block untouched.
Result<FunctionInfo> apply_rx83154_lighting_change(FunctionInfo info, const KeyboardLightingUpdate& update);

// What a lighting read or set answers, from a FunctionInfo block.
struct Rx83154LightingReadout {
    bool enabled = true;
    std::uint8_t effect = 0;
    std::uint8_t brightness = 0;
    std::uint8_t speed = 0;
    std::uint8_t direction = 0;
    std::uint8_t color_mode = 0;
    Rgb color;
    std::uint8_t color_index = 0;
    // The 16-bit values at 15, 17, 19, 21 and 23; the one at 19 is the Bluetooth backlight-off time.
    std::array<std::uint16_t, 5> timers{};
    friend bool operator==(const Rx83154LightingReadout&, const Rx83154LightingReadout&) = default;
};
Rx83154LightingReadout rx83154_lighting_readout(const FunctionInfo& info) noexcept;

// "light_mode=17(custom) light_enabled=true light_level=80 ble_off_led_time_s=300 microphone_mode=2(host)"
std::string describe_function_info_state(const FunctionInfo& info);

// ---- Battery (command 0x1F) ----

struct Rx83154BatteryStatus {
    std::vector<std::uint8_t> payload;
    bool has_status_byte = false;
    std::uint8_t status_byte = 0;
    std::uint8_t status_flag = 2;  // 1 when byte 1 is 1, 0 for another byte 1, 2 without one
    std::uint8_t percentage = 0;
    friend bool operator==(const Rx83154BatteryStatus&, const Rx83154BatteryStatus&) = default;
};
// The battery reader of the driver's battery read: byte 0 is the percentage (empty data and values
// above 100 refused), byte 1 when present the charging state.
Result<Rx83154BatteryStatus> parse_rx83154_battery_status(std::span<const std::uint8_t> payload);

// ---- Microphone runtime status (command 0x47) ----

enum class MicrophoneRuntime : std::uint8_t { idle, working, other };

struct Rx83154MicrophoneStatus {
    MicrophoneRuntime runtime = MicrophoneRuntime::idle;
    std::uint8_t runtime_byte = 0;
    std::uint8_t control_mode = 0;
    std::uint8_t last_error = 0;
    std::uint8_t trigger_index = 0;
    friend bool operator==(const Rx83154MicrophoneStatus&, const Rx83154MicrophoneStatus&) = default;
};
Result<Rx83154MicrophoneStatus> parse_rx83154_microphone_status(std::span<const std::uint8_t> payload);
// "0x47 runtime=working last_error=0 trigger_index=1 control_mode=host raw_0x47_data=02 00 01 02"
std::string describe_microphone_status(const Rx83154MicrophoneStatus& status, std::span<const std::uint8_t> raw);

// "10 04 14": bytes as two lower-case hex digits, one blank between.
std::string hex_bytes(std::span<const std::uint8_t> bytes);

}  // namespace orvane::keyboard::rx83154
