#pragma once

// One request and its answer on an RX83154 command interface, and the locks around it: the
// process-wide firmware-update gate (device operations share it, a flash holds it alone), the
// per-path AP transaction lock (one exchange at a time per keyboard, across the whole program)
// and the per-path FunctionInfo gate (a read-change-write of the settings block). Blocking calls;
// the program runs them on its blocking pool.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orvane_keyboard/rx83154_protocol.hpp"
#include "platform/hid.hpp"

namespace orvane::keyboard {

// A lock a holder can leave broken: a guard that goes out of scope while an exception unwinds
// poisons it, and every later taker gets an error text instead of the broken state.
class FirmwareUpdateGate {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& other) noexcept;
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard();

    private:
        friend class FirmwareUpdateGate;
        explicit ReadGuard(FirmwareUpdateGate* gate) noexcept;
        FirmwareUpdateGate* gate_;
        int exceptions_;
    };
    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept;
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard();

    private:
        friend class FirmwareUpdateGate;
        explicit WriteGuard(FirmwareUpdateGate* gate) noexcept;
        FirmwareUpdateGate* gate_;
        int exceptions_;
    };

    // Never waits: refused while a flash holds or waits for the gate, or when it is poisoned.
    Result<ReadGuard> try_enter_device_operation();
    // Waits for the running device operations to end; new ones are refused from the first moment.
    Result<WriteGuard> enter_firmware_update();
    void poison_for_test();

private:
    std::mutex mutex_;
    std::condition_variable readers_gone_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::size_t writers_waiting_ = 0;
    bool poisoned_ = false;
};

// A lock held by one at a time that an exception thrown while it is held poisons: every later
// taker gets `poisoned_text` instead of state the thrower may have left half changed. Waits
// without a bound.
class PoisoningLock {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        friend class PoisoningLock;
        explicit Guard(PoisoningLock* lock) noexcept;
        PoisoningLock* lock_;
        int exceptions_;
    };

    explicit PoisoningLock(std::string_view poisoned_text) : poisoned_text_(poisoned_text) {}
    Result<Guard> take();
    // Never waits: nothing when another holder has it.
    Result<std::optional<Guard>> try_take();
    void poison_for_test();

private:
    std::string_view poisoned_text_;
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
    bool poisoned_ = false;
};

// The FunctionInfo gate of one keyboard path: not re-entrant.
class FunctionInfoGate : public PoisoningLock {
public:
    FunctionInfoGate() : PoisoningLock("RX83154 FunctionInfo transaction gate poisoned") {}
    Result<Guard> enter() { return take(); }
};

// The AP transaction lock: one exchange at a time on a keyboard.
class ApTransactionLock : public PoisoningLock {
public:
    ApTransactionLock() : PoisoningLock("RX83154 AP transaction lock poisoned") {}
    Result<Guard> lock() { return take(); }
};

// The host controls of one keyboard that switched its microphone to host control, and the mode it
// had before the first of them did. Changed only inside the path's FunctionInfo gate.
struct HostMicrophoneModeHold {
    std::size_t holders = 0;
    std::uint8_t mode_before = 0;
};

// What every transport open on one HID path shares.
struct ApTransactionHandle {
    std::string path;
    FunctionInfoGate function_info_gate;
    ApTransactionLock ap_lock;
    HostMicrophoneModeHold host_microphone_mode;
};

inline constexpr std::string_view unknown_rx83154_hid_path = "<unknown-rx83154-hid-path>";

// Hands out the shared state of a path; holds only weak references, so a state dies with its last
// transport and the next open gets a fresh, unpoisoned one.
class ApTransactionRegistry {
public:
    std::shared_ptr<ApTransactionHandle> handle_for_path(std::string_view path);
    std::size_t entries_for_test();

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<ApTransactionHandle>, std::less<>> table_;
};

// The locks of one keyboard operation family: shared by every driver and transport of a program.
struct Rx83154Locks {
    FirmwareUpdateGate firmware_gate;
    ApTransactionRegistry registry;
};

struct Rx83154CommandResponse {
    rx83154::Rx83154Command reply;
    std::chrono::steady_clock::time_point sent_at;
    std::chrono::nanoseconds elapsed{};
};

// Proof that the caller runs inside an exchange: the firmware read guard and the AP lock, drained.
class Rx83154Exchange {
public:
    Rx83154Exchange(Rx83154Exchange&&) noexcept = default;
    ~Rx83154Exchange() = default;

private:
    friend class Rx83154HidTransport;
    Rx83154Exchange(FirmwareUpdateGate::ReadGuard firmware, ApTransactionLock::Guard lock)
        : firmware_(std::move(firmware)), lock_(std::move(lock)) {}
    // Declared so the lock is released before the gate.
    FirmwareUpdateGate::ReadGuard firmware_;
    ApTransactionLock::Guard lock_;
};

inline constexpr std::size_t drain_limit = 64;

class Rx83154HidTransport {
public:
    static constexpr std::chrono::milliseconds read_slice{800};
    static constexpr std::chrono::milliseconds command_timeout{2000};

    Rx83154HidTransport(std::unique_ptr<platform::HidDevice> device, std::shared_ptr<ApTransactionHandle> handle,
                        FirmwareUpdateGate& firmware_gate);

    const std::string& path() const noexcept { return handle_->path; }
    ApTransactionHandle& handle() noexcept { return *handle_; }

    // Firmware gate, AP lock, drain of stale input.
    Result<Rx83154Exchange> begin_exchange();
    // The same, with the AP lock only tried: while it is held elsewhere `wait_more` is asked
    // (it sleeps) and, once it answers false, the exchange fails with `gave_up`.
    Result<Rx83154Exchange> begin_exchange_trying(const std::function<bool()>& wait_more, std::string_view gave_up);
    Result<FunctionInfoGate::Guard> enter_function_info_gate() { return handle_->function_info_gate.enter(); }

    Result<void> drain_stale_reports(const Rx83154Exchange&);
    // Writes the request and waits for its answer until `deadline`, skipping other reports. The
    // result code is left to the caller.
    Result<Rx83154CommandResponse> transact(const Rx83154Exchange&, const rx83154::Rx83154Command& command,
                                            std::chrono::steady_clock::time_point deadline);
    // transact with the command time-out from now.
    Result<Rx83154CommandResponse> transact_now(const Rx83154Exchange&, const rx83154::Rx83154Command& command);
    // Value 0, length 0, no payload; fails unless the answer reports success.
    Result<Rx83154CommandResponse> send_bare_command(const Rx83154Exchange&, std::uint8_t command);
    // A whole exchange around one transaction.
    Result<Rx83154CommandResponse> transact_locked(const rx83154::Rx83154Command& command);
    // A whole exchange reading `length` bytes of a window in 56-byte requests.
    Result<std::vector<std::uint8_t>> read_block(std::uint8_t command, std::size_t length);
    Result<std::vector<std::uint8_t>> read_block(const Rx83154Exchange&, std::uint8_t command, std::size_t length);
    Result<void> write_block(const Rx83154Exchange&, std::uint8_t command, std::span<const std::uint8_t> bytes);
    Result<rx83154::FunctionInfo> read_function_info();
    // Writes a copy, with a forbidden effect 18 turned into 17.
    Result<void> write_function_info(const rx83154::FunctionInfo& info);

private:
    std::unique_ptr<platform::HidDevice> device_;
    std::shared_ptr<ApTransactionHandle> handle_;
    FirmwareUpdateGate& firmware_gate_;
};

// "open RX83154 HID <label>: <cause>", with the macOS permission hint where the cause names it.
std::string describe_hid_open_failure(std::string_view label, std::string_view cause);

Result<Rx83154HidTransport> open_rx83154_hid_path(platform::HidBackend& hid, Rx83154Locks& locks,
                                                  std::string_view path);
Result<Rx83154HidTransport> open_rx83154_hid_usb_id(platform::HidBackend& hid, Rx83154Locks& locks,
                                                    std::uint16_t vendor_id, std::uint16_t product_id);

// The HID collections that are RX83154 command interfaces of one id (any bus).
std::vector<platform::HidDeviceInfo> collect_rx83154_command_interfaces(
    std::span<const platform::HidDeviceInfo> devices, std::uint16_t vendor_id, std::uint16_t product_id);
bool is_rx83154_command_usage(std::uint16_t usage_page, std::uint16_t usage) noexcept;

inline constexpr std::string_view rx83154_hid_log_target = "orvane_keyboard::rx83154::hid";

}  // namespace orvane::keyboard
