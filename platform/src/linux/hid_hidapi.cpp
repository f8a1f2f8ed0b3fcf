// HID through hidapi's hidraw backend. The library keeps its own state behind hid_init; it is
// initialised once per process and never torn down, as opening and closing it per call would
// race between threads.

#include <hidapi/hidapi.h>

#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <mutex>

#include "base/utf8.hpp"
#include "platform/hid.hpp"

namespace orvane::platform {

namespace {

// Encodes the text as UTF-8, one code point at a time, up to the terminating zero. A null pointer
// gives an empty string, so callers can pass a hidapi text straight in without checking it.
std::string narrow(const wchar_t* text) {
    if (!text) return {};
    std::string out;
    for (; *text; ++text) {
        char buffer[4];
        // hidapi's texts are UTF-32 code points; encode them ourselves, the locale may be "C".
        const auto cp = static_cast<char32_t>(*text);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // Two bytes carry 5 + 6 bits: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            buffer[0] = static_cast<char>(0xC0 | (cp >> 6));
            buffer[1] = static_cast<char>(0x80 | (cp & 0x3F));
            out.append(buffer, 2);
        } else if (cp < 0x10000) {
            // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
            buffer[0] = static_cast<char>(0xE0 | (cp >> 12));
            buffer[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buffer[2] = static_cast<char>(0x80 | (cp & 0x3F));
            out.append(buffer, 3);
        } else if (cp < 0x110000) {
            // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
            buffer[0] = static_cast<char>(0xF0 | (cp >> 18));
            buffer[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buffer[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buffer[3] = static_cast<char>(0x80 | (cp & 0x3F));
            out.append(buffer, 4);
        } else {
            // Values from 0x110000 up are outside Unicode, so the replacement character U+FFFD
            // stands in for them.
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

// Keeps a missing text apart from an empty one: null becomes nullopt, while L"" becomes an engaged
// empty string.
std::optional<std::string> optional_text(const wchar_t* text) {
    if (!text) return std::nullopt;
    return narrow(text);
}

// Concurrent first callers wait in call_once until hid_init has returned, then all read the same
// stored status. A failed initialisation is remembered as well: later calls report failure again
// without retrying.
Result<void> ensure_initialised() {
    static std::once_flag once;
    static int status = 0;
    std::call_once(once, [] { status = hid_init(); });
    if (status != 0) return fail("open HID API: " + narrow(hid_error(nullptr)));
    return {};
}

// Owns the open hidapi handle and closes it on destruction. Copying is deleted because two copies
// would close the same handle twice.
class HidapiDevice final : public HidDevice {
public:
    HidapiDevice(hid_device* device, std::string path) : device_(device), path_(std::move(path)) {}
    ~HidapiDevice() override { hid_close(device_); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        const int n = hid_write(device_, report.data(), report.size());
        if (n < 0) return fail(narrow(hid_error(device_)));
        return static_cast<std::size_t>(n);
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        // Zero from hidapi means that the timeout passed without a report; it is returned as a
        // successful read of 0 bytes, so callers must tell it apart from an error. A timeout of -1
        // blocks until a report arrives.
        const int n = hid_read_timeout(device_, buffer.data(), buffer.size(), static_cast<int>(timeout.count()));
        if (n < 0) return fail(narrow(hid_error(device_)));
        return static_cast<std::size_t>(n);
    }

private:
    hid_device* device_;
    std::string path_;
};

// Holds no state of its own: the calls that enter hidapi first go through ensure_initialised, and
// each opened device is handed out as an independent object.
class HidapiBackend final : public HidBackend {
public:
    Result<std::vector<HidDeviceInfo>> enumerate() override {
        ORVANE_TRY(ensure_initialised());
        std::vector<HidDeviceInfo> out;
        // Zero for both ids matches every vendor and product. A null list skips the loop and gives
        // an empty vector.
        hid_device_info* list = hid_enumerate(0, 0);
        for (auto* d = list; d; d = d->next) {
            HidDeviceInfo info;
            info.path = d->path ? utf8::replace_invalid(d->path) : std::string();
            info.vendor_id = d->vendor_id;
            info.product_id = d->product_id;
            info.serial_number = optional_text(d->serial_number);
            info.release_number = d->release_number;
            info.manufacturer = optional_text(d->manufacturer_string);
            info.product = optional_text(d->product_string);
            info.usage_page = d->usage_page;
            info.usage = d->usage;
            info.interface_number = d->interface_number;
            // The value is range-checked before the cast so that a bus number outside 0 to 4 is
            // reported as unknown: 2 is cast, 7 is not.
            info.bus_type = static_cast<int>(d->bus_type) >= 0 && static_cast<int>(d->bus_type) <= 4
                                ? static_cast<HidBusType>(d->bus_type)
                                : HidBusType::unknown;
            out.push_back(std::move(info));
        }
        // The list can go only now: the loop follows its next pointers, and the texts were copied
        // out of it into strings.
        hid_free_enumeration(list);
        return out;
    }

    Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) override {
        ORVANE_TRY(ensure_initialised());
        hid_device* device = hid_open_path(path.c_str());
        if (!device) {
            // No device handle exists after a failed open, so the error is requested with null,
            // which selects hidapi's global error text.
            std::string text = narrow(hid_error(nullptr));
            if (text.empty()) text = "cannot open " + path;
            // hidapi's own text has lost errno by now: ask the node itself whether access is refused.
            if (::access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
                text += " (" + device_access_hint(path) + ")";
            return fail(std::move(text));
        }
        // From here the wrapper owns the handle, and destroying the returned pointer closes it.
        return std::unique_ptr<HidDevice>(std::make_unique<HidapiDevice>(device, path));
    }

    std::optional<std::string> bluetooth_address(const std::string& path) override {
        return hidraw_bluetooth_address(path, "/sys");
    }
};

}  // namespace

// Creating the backend does not touch hidapi; the first enumerate or open_path initialises it and
// reports any failure.
std::unique_ptr<HidBackend> make_hidapi_backend() { return std::make_unique<HidapiBackend>(); }

}  // namespace orvane::platform
