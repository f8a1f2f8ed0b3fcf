#include "platform/testing/rx83154_simulator.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::testing_support {

namespace {

// The keyboard's side of the layout: 64-byte reports, id 0x06, 8-byte header, 56 payload bytes.
constexpr std::size_t sim_report_size = 64;
constexpr std::size_t sim_payload_max = 56;
constexpr std::uint8_t sim_success = 0x55;
constexpr std::uint8_t sim_failure = 0x0F;

// CRC-16/MODBUS in its bitwise form.
std::uint16_t sim_crc(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (auto b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

bool sim_is_host_control(std::uint8_t command) { return command >= 0x45 && command <= 0x47; }

// A key press report of the keyboard's own interface: not an answer to anything.
std::vector<std::uint8_t> sim_key_report() { return {0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}; }

Rx83154Simulator::Window sim_default_device_info() {
    Rx83154Simulator::Window w(64, 0);
    w[0] = 0xAA;
    w[1] = 0xBB;
    w[2] = 0x97;  // product id 0x3297, little-endian
    w[3] = 0x32;
    w[4] = 82;
    w[6] = 82;
    w[9] = 2;
    return w;
}

Rx83154Simulator::Window sim_default_function_info() {
    Rx83154Simulator::Window w(64, 0);
    w[1] = 17;  // custom effect
    w[2] = 80;  // brightness
    w[3] = 2;   // speed
    w[6] = 0x11;
    w[7] = 0x22;
    w[8] = 0x33;
    w[9] = 3;
    w[15] = 0x2C;  // 300 s, three times
    w[16] = 0x01;
    w[19] = 0x2C;
    w[20] = 0x01;
    w[23] = 0x2C;
    w[24] = 0x01;
    w[31] = 1;  // keyboard-controlled microphone
    for (std::size_t i = 46; i < 64; ++i) w[i] = static_cast<std::uint8_t>(0xC0 + i);
    return w;
}

Rx83154Simulator::Window sim_default_keymap() {
    Rx83154Simulator::Window w(128 * 3, 0);
    for (std::size_t k = 0; k < 128; ++k) {
        w[k * 3] = 0x10;
        w[k * 3 + 2] = static_cast<std::uint8_t>(0x04 + k % 26);
    }
    return w;
}

Rx83154Simulator::Window sim_default_lighting() {
    Rx83154Simulator::Window w(96 * 4, 0);
    for (std::size_t k = 0; k < 96; ++k) {
        w[k * 4] = static_cast<std::uint8_t>(0xA0 | (k & 0x0F));
        w[k * 4 + 1] = static_cast<std::uint8_t>(k);
    }
    return w;
}

}  // namespace

struct Rx83154Simulator::Link {
    int fd = -1;
    std::mutex send_mutex;
    std::atomic<bool> done{false};

    void send(const std::vector<std::uint8_t>& packet) {
        std::lock_guard lock(send_mutex);
        (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }
};

Rx83154Simulator::Rx83154Simulator()
    : device_info_(sim_default_device_info()),
      function_info_(sim_default_function_info()),
      keymap_(sim_default_keymap()),
      lighting_(sim_default_lighting()) {}

Rx83154Simulator::~Rx83154Simulator() {
    stopping_ = true;
    streaming_ = false;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (streamer_.joinable()) streamer_.join();
    // The accept loop may start a link's thread while the first ones are joined.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
    }
    for (auto& link : links_) ::close(link->fd);
    if (listener_ >= 0) ::close(listener_);
    if (!listen_path_.empty()) ::unlink(listen_path_.c_str());
}

std::unique_ptr<platform::HidDevice> Rx83154Simulator::connect() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    auto link = std::make_shared<Link>();
    link->fd = fds[1];
    std::lock_guard lock(mutex_);
    links_.push_back(link);
    threads_.emplace_back([this, link] { serve(link); });
    return platform::make_seqpacket_hid_device(fds[0]);
}

Result<void> Rx83154Simulator::listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        const int cause = errno;
        ::close(fd);
        return fail("listen on " + path + ": " + std::strerror(cause));
    }
    listener_ = fd;
    listen_path_ = path;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, fd] { accept_loop(fd); });
    return {};
}

void Rx83154Simulator::accept_loop(int listener) {
    while (!stopping_) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto link = std::make_shared<Link>();
        link->fd = fd;
        std::lock_guard lock(mutex_);
        links_.push_back(link);
        threads_.emplace_back([this, link] { serve(link); });
    }
}

void Rx83154Simulator::serve(std::shared_ptr<Link> link) {
    std::vector<std::uint8_t> buffer(1024);
    while (!stopping_) {
        pollfd p{link->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        if (ready <= 0) continue;
        const ssize_t n = ::recv(link->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0) break;  // the host closed its end
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        std::chrono::milliseconds delay;
        std::size_t interleaved;
        {
            std::lock_guard lock(mutex_);
            delay = delay_;
            interleaved = interleaved_;
        }
        auto answers = answer(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
        if (answers.empty()) continue;
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        for (std::size_t i = 0; i < interleaved; ++i) link->send(sim_key_report());
        for (const auto& a : answers) {
            link->send(a);
            ++answers_sent_;
        }
    }
    link->done = true;
}

std::vector<std::vector<std::uint8_t>> Rx83154Simulator::answer(const std::vector<std::uint8_t>& packet) {
    if (packet.size() < 8 || packet[0] != 0x06) return {};
    Request request;
    request.command = packet[1];
    request.value = static_cast<std::uint16_t>(packet[2] | packet[3] << 8);
    request.length = packet[4];
    const std::uint16_t crc = static_cast<std::uint16_t>(packet[5] | packet[6] << 8);
    // A write carries `length` payload bytes; a read carries none. The CRC covers what is carried.
    const bool is_write = request.command == 0x15 || request.command == 0x18 || request.command == 0x1A;
    const std::size_t carried = is_write ? std::min<std::size_t>(request.length, packet.size() - 8) : 0;
    request.payload.assign(packet.begin() + 8, packet.begin() + 8 + carried);
    if (sim_is_host_control(request.command)) {
        request.crc_ok = crc == 0;
    } else {
        std::vector<std::uint8_t> covered{request.command, packet[2], packet[3], request.length};
        covered.insert(covered.end(), request.payload.begin(), request.payload.end());
        request.crc_ok = crc == sim_crc(covered);
    }

    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (ignored_[request.command]) return {};

    std::uint8_t result = sim_success;
    std::vector<std::uint8_t> data;
    auto read_window = [&](const Window& window) {
        const std::size_t begin = request.value;
        const std::size_t want = std::min<std::size_t>(request.length, sim_payload_max);
        if (begin + want > window.size()) {
            result = sim_failure;
            return;
        }
        data.assign(window.begin() + begin, window.begin() + begin + want);
    };
    auto write_window = [&](Window& window, std::size_t expected_length) {
        const std::size_t begin = request.value;
        if (request.payload.size() != request.length || (expected_length && request.length != expected_length) ||
            begin + request.payload.size() > window.size()) {
            result = sim_failure;
            return;
        }
        if (keep_writes_) std::ranges::copy(request.payload, window.begin() + begin);
    };

    if (!request.crc_ok) {
        ++bad_crc_;
        result = sim_failure;
    } else {
        switch (request.command) {
            case 0x12: read_window(device_info_); break;
            case 0x14: read_window(function_info_); break;
            case 0x15: write_window(function_info_, 0); break;
            case 0x16: {
                // The factory keymap: what the keymap held before anything was written.
                const auto factory = sim_default_keymap();
                read_window(factory);
                break;
            }
            case 0x17: read_window(keymap_); break;
            case 0x18: write_window(keymap_, 3); break;
            case 0x19: read_window(lighting_); break;
            case 0x1A: write_window(lighting_, 4); break;
            case 0x1E: break;
            case 0x1F: data = battery_; break;
            case 0x45: microphone_[0] = 2; break;
            case 0x46: microphone_[0] = 0; break;
            case 0x47:
                data.assign(microphone_.begin(), microphone_.end());
                data[3] = function_info_[31];
                break;
            default: result = sim_failure; break;  // 0x13 among them: the device information is read-only
        }
    }
    if (auto forced = results_.find(request.command); forced != results_.end()) result = forced->second;
    if (result != sim_success) data.clear();

    std::vector<std::uint8_t> reply(sim_report_size, 0);
    reply[0] = 0x06;
    reply[1] = request.command;
    reply[2] = packet[2];
    reply[3] = packet[3];
    reply[4] = static_cast<std::uint8_t>(data.size());
    std::vector<std::uint8_t> covered{request.command, packet[2], packet[3], reply[4]};
    covered.insert(covered.end(), data.begin(), data.end());
    const auto reply_crc = sim_crc(covered);
    reply[5] = static_cast<std::uint8_t>(reply_crc & 0xFF);
    reply[6] = static_cast<std::uint8_t>(reply_crc >> 8);
    reply[7] = result;
    std::ranges::copy(data, reply.begin() + 8);
    return {reply};
}

void Rx83154Simulator::stream_loop() {
    while (streaming_ && !stopping_) {
        std::vector<std::shared_ptr<Link>> links;
        {
            std::lock_guard lock(mutex_);
            links = links_;
        }
        for (auto& link : links)
            if (!link->done) link->send(sim_key_report());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

#define ORVANE_SIM_LOCKED(body)   \
    std::lock_guard lock(mutex_); \
    body

Rx83154Simulator::Window Rx83154Simulator::device_info() const { ORVANE_SIM_LOCKED(return device_info_;) }
Rx83154Simulator::Window Rx83154Simulator::function_info() const { ORVANE_SIM_LOCKED(return function_info_;) }
Rx83154Simulator::Window Rx83154Simulator::keymap() const { ORVANE_SIM_LOCKED(return keymap_;) }
Rx83154Simulator::Window Rx83154Simulator::lighting() const { ORVANE_SIM_LOCKED(return lighting_;) }
void Rx83154Simulator::set_device_info(Window bytes) { ORVANE_SIM_LOCKED(device_info_ = std::move(bytes);) }
void Rx83154Simulator::set_function_info(Window bytes) { ORVANE_SIM_LOCKED(function_info_ = std::move(bytes);) }
void Rx83154Simulator::set_keymap(Window bytes) { ORVANE_SIM_LOCKED(keymap_ = std::move(bytes);) }
void Rx83154Simulator::set_lighting(Window bytes) { ORVANE_SIM_LOCKED(lighting_ = std::move(bytes);) }
void Rx83154Simulator::set_key_count(std::uint8_t byte6, std::uint8_t byte4) {
    ORVANE_SIM_LOCKED(device_info_[6] = byte6; device_info_[4] = byte4;)
}
void Rx83154Simulator::set_battery(std::vector<std::uint8_t> payload) {
    ORVANE_SIM_LOCKED(battery_ = std::move(payload);)
}
void Rx83154Simulator::set_microphone_status(std::array<std::uint8_t, 4> bytes) {
    ORVANE_SIM_LOCKED(microphone_ = bytes;)
}
void Rx83154Simulator::acknowledge_without_keeping(bool on) { ORVANE_SIM_LOCKED(keep_writes_ = !on;) }
void Rx83154Simulator::answer_late(std::chrono::milliseconds delay) { ORVANE_SIM_LOCKED(delay_ = delay;) }
void Rx83154Simulator::answer_command_with(std::uint8_t command, std::optional<std::uint8_t> result) {
    std::lock_guard lock(mutex_);
    if (result)
        results_[command] = *result;
    else
        results_.erase(command);
}
void Rx83154Simulator::ignore_command(std::uint8_t command, bool on) { ORVANE_SIM_LOCKED(ignored_[command] = on;) }
void Rx83154Simulator::interleave_key_reports(std::size_t count) { ORVANE_SIM_LOCKED(interleaved_ = count;) }
std::vector<Rx83154Simulator::Request> Rx83154Simulator::requests() const { ORVANE_SIM_LOCKED(return requests_;) }
void Rx83154Simulator::clear_requests() { ORVANE_SIM_LOCKED(requests_.clear();) }
std::size_t Rx83154Simulator::bad_crc_count() const { ORVANE_SIM_LOCKED(return bad_crc_;) }
std::size_t Rx83154Simulator::open_links() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(links_, [](const auto& l) { return !l->done; }));
}

#undef ORVANE_SIM_LOCKED

void Rx83154Simulator::flood_stale_reports(std::size_t count) {
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard lock(mutex_);
        links = links_;
    }
    for (auto& link : links)
        if (!link->done)
            for (std::size_t i = 0; i < count; ++i) link->send(sim_key_report());
}

void Rx83154Simulator::stream_key_reports(bool on) {
    if (on == streaming_) return;
    streaming_ = on;
    if (on)
        streamer_ = std::thread([this] { stream_loop(); });
    else if (streamer_.joinable())
        streamer_.join();
}

// ---- Backend ----

SimulatedHidBackend::SimulatedHidBackend(Rx83154Simulator& simulator)
    : SimulatedHidBackend(simulator, {simulated_usb_keyboard()}) {}

SimulatedHidBackend::SimulatedHidBackend(Rx83154Simulator& simulator, std::vector<platform::HidDeviceInfo> listing)
    : simulator_(simulator), listing_(std::move(listing)) {}

platform::HidDeviceInfo SimulatedHidBackend::simulated_usb_keyboard(std::string path) {
    platform::HidDeviceInfo info;
    info.path = std::move(path);
    info.vendor_id = 0x28E9;
    info.product_id = 0x3297;
    info.manufacturer = "Orvane";
    info.product = "RX83154";
    info.usage_page = 0xFF00;
    info.usage = 0x0001;
    info.interface_number = 2;
    info.bus_type = platform::HidBusType::usb;
    return info;
}

platform::HidDeviceInfo SimulatedHidBackend::simulated_bluetooth_keyboard(std::string path) {
    auto info = simulated_usb_keyboard(std::move(path));
    info.product_id = 0x3000;
    info.bus_type = platform::HidBusType::bluetooth;
    info.interface_number = -1;
    return info;
}

Result<std::vector<platform::HidDeviceInfo>> SimulatedHidBackend::enumerate() {
    if (enumeration_error_) return fail("open HID API: " + *enumeration_error_);
    return listing_;
}

Result<std::unique_ptr<platform::HidDevice>> SimulatedHidBackend::open_path(const std::string& path) {
    if (std::ranges::none_of(listing_, [&](const auto& d) { return d.path == path; }))
        return fail("No such file or directory: " + path);
    ++opens_;
    auto device = simulator_.connect();
    if (!device) return fail("socketpair failed");
    return device;
}

std::optional<std::string> SimulatedHidBackend::bluetooth_address(const std::string& path) {
    if (!sysfs_root_) return std::nullopt;
    return platform::hidraw_bluetooth_address(path, *sysfs_root_);
}

void SimulatedHidBackend::fail_enumeration(std::optional<std::string> error) { enumeration_error_ = std::move(error); }
void SimulatedHidBackend::set_sysfs_root(std::filesystem::path root) { sysfs_root_ = std::move(root); }

}  // namespace orvane::testing_support
