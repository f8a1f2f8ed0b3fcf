#pragma once

// Doubles of the serial ports: a port whose reads are scripted chunks and whose every step can be
// made to fail, and a listing whose ports are what the test says, opened by a function it gives.

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port.hpp"

namespace orvane::platform::fakes {

class ScriptedSerialPort final : public SerialPort {
public:
    struct Script {
        // Each read returns the next chunk whole; an empty chunk, or none left, is a time-out.
        std::deque<std::vector<std::uint8_t>> reads;
        std::optional<std::string> write_error;
        std::optional<std::string> flush_error;
        // The read after the chunks run out fails with this instead of timing out.
        std::optional<std::string> read_error_when_drained;
        // Called on each read, before it answers (a test's clock moves here).
        std::function<void()> on_read;
    };
    explicit ScriptedSerialPort(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (script_->on_read) script_->on_read();
        if (script_->reads.empty()) {
            if (script_->read_error_when_drained) return fail(*script_->read_error_when_drained);
            return std::size_t{0};
        }
        auto chunk = std::move(script_->reads.front());
        script_->reads.pop_front();
        // A chunk longer than the buffer is handed out over several reads.
        if (chunk.size() > buffer.size()) {
            script_->reads.emplace_front(chunk.begin() + static_cast<std::ptrdiff_t>(buffer.size()), chunk.end());
            chunk.resize(buffer.size());
        }
        std::copy(chunk.begin(), chunk.end(), buffer.begin());
        return chunk.size();
    }
    Result<void> write_all(std::span<const std::uint8_t> bytes) override {
        if (script_->write_error) return fail(*script_->write_error);
        written.insert(written.end(), bytes.begin(), bytes.end());
        return {};
    }
    Result<void> flush() override {
        if (script_->flush_error) return fail(*script_->flush_error);
        return {};
    }

    std::vector<std::uint8_t> written;

private:
    std::shared_ptr<Script> script_;
};

class FakeSerialPorts final : public SerialPorts {
public:
    using Opener = std::function<std::expected<std::unique_ptr<SerialPort>, SerialOpenError>(const std::string&)>;
    FakeSerialPorts(Result<std::vector<SerialPortInfo>> listing, Opener opener)
        : listing_(std::move(listing)), opener_(std::move(opener)) {}

    Result<std::vector<SerialPortInfo>> list() override { return listing_; }
    std::expected<std::unique_ptr<SerialPort>, SerialOpenError> open(const std::string& name,
                                                                     const SerialPortSettings& settings) override {
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(name);
            last_settings_ = settings;
        }
        return opener_(name);
    }

    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    SerialPortSettings last_settings() const {
        std::lock_guard lock(mutex_);
        return last_settings_;
    }
    void set_listing(Result<std::vector<SerialPortInfo>> listing) { listing_ = std::move(listing); }

private:
    Result<std::vector<SerialPortInfo>> listing_;
    Opener opener_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    SerialPortSettings last_settings_;
};

// A USB serial port of the listing.
inline SerialPortInfo usb_serial_port(std::string name, std::uint16_t vendor_id, std::uint16_t product_id) {
    SerialPortInfo info;
    info.port_name = std::move(name);
    info.vendor_id = vendor_id;
    info.product_id = product_id;
    return info;
}

}  // namespace orvane::platform::fakes
