#include "orvane_keyboard/rx83154_transaction.hpp"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <limits>

#include "base/log.hpp"
#include "orvane_keyboard/hid_traffic_log.hpp"

namespace orvane::keyboard {

using rx83154::Rx83154Command;
using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// ---- Firmware-update gate ----

FirmwareUpdateGate::ReadGuard::ReadGuard(FirmwareUpdateGate* gate) noexcept
    : gate_(gate), exceptions_(std::uncaught_exceptions()) {}
FirmwareUpdateGate::ReadGuard::ReadGuard(ReadGuard&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), exceptions_(other.exceptions_) {}
FirmwareUpdateGate::ReadGuard::~ReadGuard() {
    if (!gate_) return;
    std::lock_guard lock(gate_->mutex_);
    if (std::uncaught_exceptions() > exceptions_) gate_->poisoned_ = true;
    if (--gate_->readers_ == 0) gate_->readers_gone_.notify_all();
}

FirmwareUpdateGate::WriteGuard::WriteGuard(FirmwareUpdateGate* gate) noexcept
    : gate_(gate), exceptions_(std::uncaught_exceptions()) {}
FirmwareUpdateGate::WriteGuard::WriteGuard(WriteGuard&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), exceptions_(other.exceptions_) {}
FirmwareUpdateGate::WriteGuard::~WriteGuard() {
    if (!gate_) return;
    std::lock_guard lock(gate_->mutex_);
    if (std::uncaught_exceptions() > exceptions_) gate_->poisoned_ = true;
    gate_->writer_ = false;
    gate_->readers_gone_.notify_all();
}

Result<FirmwareUpdateGate::ReadGuard> FirmwareUpdateGate::try_enter_device_operation() {
    std::lock_guard lock(mutex_);
    if (writer_ || writers_waiting_ > 0 || poisoned_ || readers_ == std::numeric_limits<std::size_t>::max())
        return fail("RX83154 firmware update is in progress");
    ++readers_;
    return ReadGuard(this);
}

Result<FirmwareUpdateGate::WriteGuard> FirmwareUpdateGate::enter_firmware_update() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return fail("RX83154 firmware device-operation lock is poisoned");
    ++writers_waiting_;
    readers_gone_.wait(lock, [&] { return readers_ == 0 && !writer_; });
    --writers_waiting_;
    if (poisoned_) {
        readers_gone_.notify_all();
        return fail("RX83154 firmware device-operation lock is poisoned");
    }
    writer_ = true;
    return WriteGuard(this);
}

void FirmwareUpdateGate::poison_for_test() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
}

// ---- the FunctionInfo gate and the AP transaction lock ----

PoisoningLock::Guard::Guard(PoisoningLock* lock) noexcept : lock_(lock), exceptions_(std::uncaught_exceptions()) {}
PoisoningLock::Guard::Guard(Guard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), exceptions_(other.exceptions_) {}
PoisoningLock::Guard::~Guard() {
    if (!lock_) return;
    std::lock_guard lock(lock_->mutex_);
    if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_ = true;
    lock_->held_ = false;
    lock_->free_.notify_one();
}

Result<PoisoningLock::Guard> PoisoningLock::take() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return !held_ || poisoned_; });
    if (poisoned_) {
        // Pass the wake-up on, so no other waiter is left behind a lock nobody will free.
        free_.notify_one();
        return fail(std::string(poisoned_text_));
    }
    held_ = true;
    return Guard(this);
}

Result<std::optional<PoisoningLock::Guard>> PoisoningLock::try_take() {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(std::string(poisoned_text_));
    if (held_) return std::optional<Guard>();
    held_ = true;
    return std::optional<Guard>(Guard(this));
}

void PoisoningLock::poison_for_test() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
    free_.notify_all();
}

// ---- Path registry ----

std::shared_ptr<ApTransactionHandle> ApTransactionRegistry::handle_for_path(std::string_view path) {
    const std::string key(path.empty() ? unknown_rx83154_hid_path : path);
    std::lock_guard lock(mutex_);
    if (auto it = table_.find(key); it != table_.end())
        if (auto live = it->second.lock()) return live;
    std::erase_if(table_, [](const auto& entry) { return entry.second.expired(); });
    auto fresh = std::make_shared<ApTransactionHandle>();
    fresh->path = key;
    table_[key] = fresh;
    return fresh;
}

std::size_t ApTransactionRegistry::entries_for_test() {
    std::lock_guard lock(mutex_);
    return table_.size();
}

// ---- Transport ----

Rx83154HidTransport::Rx83154HidTransport(std::unique_ptr<platform::HidDevice> device,
                                         std::shared_ptr<ApTransactionHandle> handle, FirmwareUpdateGate& firmware_gate)
    : device_(std::move(device)), handle_(std::move(handle)), firmware_gate_(firmware_gate) {}

Result<Rx83154Exchange> Rx83154HidTransport::begin_exchange() {
    auto firmware = ORVANE_TRY(firmware_gate_.try_enter_device_operation());
    auto lock = ORVANE_TRY(handle_->ap_lock.lock());
    Rx83154Exchange exchange(std::move(firmware), std::move(lock));
    ORVANE_TRY(drain_stale_reports(exchange));
    return exchange;
}

Result<Rx83154Exchange> Rx83154HidTransport::begin_exchange_trying(const std::function<bool()>& wait_more,
                                                                   std::string_view gave_up) {
    auto firmware = ORVANE_TRY(firmware_gate_.try_enter_device_operation());
    for (;;) {
        auto lock = ORVANE_TRY(handle_->ap_lock.try_take());
        if (lock) {
            Rx83154Exchange exchange(std::move(firmware), std::move(*lock));
            ORVANE_TRY(drain_stale_reports(exchange));
            return exchange;
        }
        if (!wait_more()) return fail(std::string(gave_up));
    }
}

Result<void> Rx83154HidTransport::drain_stale_reports(const Rx83154Exchange&) {
    std::array<std::uint8_t, rx83154::report_size> buffer{};
    std::size_t discarded = 0;
    while (discarded < drain_limit) {
        auto n = device_->read(buffer, milliseconds(0));
        if (!n) return fail("drain stale RX83154 input report: " + n.error().message());
        if (*n == 0) break;
        ++discarded;
    }
    if (discarded == drain_limit)
        log::write(log::Level::warn, rx83154_hid_log_target,
                   fmt::format("RX83154 AP transaction discarded at least {} stale input reports before sending",
                               drain_limit));
    else if (discarded > 0 && log::enabled(log::Level::debug))
        log::write(log::Level::debug, rx83154_hid_log_target,
                   fmt::format("RX83154 AP transaction discarded {} stale input report(s) before sending", discarded));
    return {};
}

Result<Rx83154CommandResponse> Rx83154HidTransport::transact(const Rx83154Exchange&, const Rx83154Command& command,
                                                             steady_clock::time_point deadline) {
    if (steady_clock::now() >= deadline)
        return fail(fmt::format("timeout before sending RX83154 command 0x{:02x}", command.command));
    auto report = ORVANE_TRY(rx83154::build_rx83154_report(command));
    const bool debug = log::enabled(log::Level::debug);
    if (debug) log::write(log::Level::debug, rx83154_hid_log_target, rx83154::format_rx83154_hid_tx_line(command));
    const auto start = steady_clock::now();
    if (auto written = device_->write(report); !written)
        return fail(fmt::format("write RX83154 command 0x{:02x}: {}", command.command, written.error().message()));
    std::size_t unrelated = 0;
    auto log_unrelated = [&](std::string_view ending) {
        if (unrelated > 0 && debug)
            log::write(log::Level::debug, rx83154_hid_log_target,
                       fmt::format("RX83154 command 0x{:02x} ignored {} unrelated HID input report(s) {}",
                                   command.command, unrelated, ending));
    };
    std::array<std::uint8_t, rx83154::report_size> buffer{};
    for (;;) {
        const auto now = steady_clock::now();
        const auto remaining = now >= deadline ? nanoseconds(0) : deadline - now;
        if (remaining == nanoseconds(0)) {
            log_unrelated("before timeout");
            return fail(fmt::format("timeout waiting for RX83154 command 0x{:02x} response after {}ms", command.command,
                                    duration_cast<milliseconds>(steady_clock::now() - start).count()));
        }
        auto wait = duration_cast<milliseconds>(std::min<nanoseconds>(remaining, read_slice));
        if (wait == milliseconds(0)) wait = milliseconds(1);
        buffer.fill(0);
        auto n = device_->read(buffer, wait);
        if (!n)
            return fail(
                fmt::format("read RX83154 command 0x{:02x} response: {}", command.command, n.error().message()));
        if (*n == 0) continue;
        const std::span<const std::uint8_t> got(buffer.data(), *n);
        if (rx83154::rx83154_report_answers(got, command)) {
            auto reply = ORVANE_TRY(rx83154::parse_rx83154_reply(got));
            log_unrelated("before its response");
            const auto elapsed = steady_clock::now() - start;
            if (debug)
                log::write(log::Level::debug, rx83154_hid_log_target,
                           rx83154::format_rx83154_hid_rx_line(command, reply, elapsed));
            return Rx83154CommandResponse{std::move(reply), start, elapsed};
        }
        if (unrelated < std::numeric_limits<std::size_t>::max()) ++unrelated;
        if (debug)
            log::write(log::Level::debug, rx83154_hid_log_target,
                       fmt::format("RX83154 command 0x{:02x} received unrelated HID input report len={}",
                                   command.command, *n));
    }
}

Result<Rx83154CommandResponse> Rx83154HidTransport::transact_now(const Rx83154Exchange& exchange,
                                                                 const Rx83154Command& command) {
    return transact(exchange, command, steady_clock::now() + command_timeout);
}

Result<Rx83154CommandResponse> Rx83154HidTransport::send_bare_command(const Rx83154Exchange& exchange,
                                                                      std::uint8_t command) {
    auto request = ORVANE_TRY(Rx83154Command::create(command, 0, {}));
    auto response = ORVANE_TRY(transact_now(exchange, request));
    ORVANE_TRY(rx83154::check_rx83154_result(response.reply));
    return response;
}

Result<Rx83154CommandResponse> Rx83154HidTransport::transact_locked(const Rx83154Command& command) {
    auto exchange = ORVANE_TRY(begin_exchange());
    return transact_now(exchange, command);
}

Result<std::vector<std::uint8_t>> Rx83154HidTransport::read_block(std::uint8_t command, std::size_t length) {
    auto exchange = ORVANE_TRY(begin_exchange());
    return read_block(exchange, command, length);
}

Result<std::vector<std::uint8_t>> Rx83154HidTransport::read_block(const Rx83154Exchange& exchange, std::uint8_t command,
                                                                  std::size_t length) {
    std::vector<std::uint8_t> out;
    out.reserve(length);
    for (auto [address, n] : rx83154::rx83154_read_chunks(length)) {
        auto response = ORVANE_TRY(transact_now(exchange, Rx83154Command::read_request(command, address, n)));
        const auto& reply = response.reply;
        if (reply.response_result != rx83154::result_success)
            return fail(fmt::format("RX83154 command 0x{:02x} failed at address {}: response_result=0x{:02x}", command,
                                    address, reply.response_result));
        if (reply.payload.size() < n)
            return fail(fmt::format("RX83154 command 0x{:02x} returned short data at address {}: {} < {}", command,
                                    address, reply.payload.size(), n));
        out.insert(out.end(), reply.payload.begin(), reply.payload.begin() + n);
    }
    return out;
}

Result<void> Rx83154HidTransport::write_block(const Rx83154Exchange& exchange, std::uint8_t command,
                                              std::span<const std::uint8_t> bytes) {
    auto commands = ORVANE_TRY(rx83154::rx83154_write_commands(command, bytes));
    for (const auto& chunk : commands) {
        auto response = ORVANE_TRY(transact_now(exchange, chunk));
        if (response.reply.response_result != rx83154::result_success)
            return fail(fmt::format("RX83154 command 0x{:02x} failed at address {}: response_result=0x{:02x}", command,
                                    chunk.value, response.reply.response_result));
    }
    return {};
}

Result<rx83154::FunctionInfo> Rx83154HidTransport::read_function_info() {
    auto bytes = ORVANE_TRY(read_block(rx83154::cmd::read_function_info, rx83154::function_info_size));
    return rx83154::FunctionInfo::from_bytes(bytes);
}

Result<void> Rx83154HidTransport::write_function_info(const rx83154::FunctionInfo& info) {
    auto copy = info;
    if (copy.bytes[1] == rx83154::effect_off) {
        copy.bytes[1] = rx83154::effect_custom;
        log::write(log::Level::warn, rx83154_hid_log_target,
                   "RX83154 FunctionInfo write normalized forbidden main lighting effect 18 to custom 17");
    }
    auto exchange = ORVANE_TRY(begin_exchange());
    return write_block(exchange, rx83154::cmd::write_function_info, copy.bytes);
}

// ---- Opening ----

std::string describe_hid_open_failure(std::string_view label, std::string_view cause) {
    std::string text = fmt::format("open RX83154 HID {}: {}", label, cause);
    if (cause.find("privilege violation") != std::string_view::npos ||
        cause.find("0xE00002C1") != std::string_view::npos)
        text +=
            ". macOS reports this HID device as TCC-protected; grant the CLI host Input Monitoring permission, or "
            "use an environment where the RX83154 command HID interface is not opened by the system keyboard "
            "driver.";
    return text;
}

bool is_rx83154_command_usage(std::uint16_t usage_page, std::uint16_t usage) noexcept {
    return (usage_page == 0xFF00 && usage == 0x0001) || (usage_page == 0xFF55 && usage == 0x0202) ||
           (usage_page == 0xFF87 && usage == 0x0020) || (usage_page == 0xFF88 && usage == 0x0021);
}

std::vector<platform::HidDeviceInfo> collect_rx83154_command_interfaces(
    std::span<const platform::HidDeviceInfo> devices, std::uint16_t vendor_id, std::uint16_t product_id) {
    std::vector<platform::HidDeviceInfo> out;
    for (const auto& d : devices)
        if (d.vendor_id == vendor_id && d.product_id == product_id && is_rx83154_command_usage(d.usage_page, d.usage))
            out.push_back(d);
    return out;
}

Result<Rx83154HidTransport> open_rx83154_hid_path(platform::HidBackend& hid, Rx83154Locks& locks,
                                                  std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return fail("HID path contains NUL byte");
    auto device = hid.open_path(std::string(path));
    if (!device) return fail(describe_hid_open_failure("path", device.error().message()));
    return Rx83154HidTransport(std::move(*device), locks.registry.handle_for_path(path), locks.firmware_gate);
}

Result<Rx83154HidTransport> open_rx83154_hid_usb_id(platform::HidBackend& hid, Rx83154Locks& locks,
                                                    std::uint16_t vendor_id, std::uint16_t product_id) {
    auto devices = ORVANE_TRY(hid.enumerate());
    auto kept = collect_rx83154_command_interfaces(devices, vendor_id, product_id);
    const auto id_text = fmt::format("{:04x}:{:04x}", vendor_id, product_id);
    if (kept.empty())
        return fail("no RX83154 HID command interface found for " + id_text + "; run rx83154-scan and use --path");
    if (kept.size() > 1)
        return fail("multiple RX83154 HID command interfaces found for " + id_text +
                    "; run rx83154-scan and use --path");
    auto device = hid.open_path(kept.front().path);
    if (!device) return fail(describe_hid_open_failure("USB HID device", device.error().message()));
    return Rx83154HidTransport(std::move(*device), locks.registry.handle_for_path(kept.front().path),
                               locks.firmware_gate);
}

}  // namespace orvane::keyboard
