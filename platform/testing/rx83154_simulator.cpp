/*
 * Plays a keyboard over sequenced-packet sockets, where one packet is one HID report, so host code
 * can be tested without hardware. A link comes from connect() or from the listening socket, and
 * has a thread of its own that receives packets and hands them to the ordinary protocol or, by
 * report id, to the firmware update. Both work on state under one mutex, which the setters change
 * and the getters copy out while links run. The backends at the end present the simulator as
 * entries in a device listing and open links to it.
 */
#include "platform/testing/rx83154_simulator.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/testing/seqpacket_listener.hpp"

namespace orvane::testing_support {

namespace {

// The keyboard's side of the layout: 64-byte reports, id 0x06, 8-byte header, 56 payload bytes.
constexpr std::size_t sim_report_size = 64;
constexpr std::size_t sim_payload_max = 56;
constexpr std::uint8_t sim_success = 0x55;
constexpr std::uint8_t sim_failure = 0x0F;

// CRC-16/MODBUS in its bitwise form.
std::uint16_t sim_crc(const std::vector<std::uint8_t>& bytes) {
    // The register starts with all bits set, and low bits leave first. For an empty input the
    // start value 0xFFFF is returned unchanged.
    std::uint16_t crc = 0xFFFF;
    for (auto b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

constexpr std::uint8_t sim_firmware_report_id = 0x0A;
constexpr std::size_t sim_firmware_chunk = 62;
// The image arrives in chunks of 62 bytes but is acknowledged in blocks of 256, so the two drift
// against each other: four chunks hold 248 bytes, and the fifth, at 310, completes the first
// block.
constexpr std::size_t sim_firmware_block = 256;

// CRC-32/ISO-HDLC in its bitwise form (reflected polynomial 0xEDB88320).
std::uint32_t sim_crc32(const std::vector<std::uint8_t>& bytes) {
    // Unlike the 16-bit sum above, this one is inverted at the end, so an empty input gives 0.
    std::uint32_t crc = 0xFFFFFFFF;
    for (auto b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Reads four bytes from `at`, lowest first; the caller makes sure that at + 3 is inside the
// packet. The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not
// fit in an int.
std::uint32_t sim_le32(const std::vector<std::uint8_t>& p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
           static_cast<std::uint32_t>(p[at + 2]) << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

// Appends the value lowest byte first, the counterpart of sim_le32: 0x01020304 becomes 04 03 02
// 01.
void sim_put_le32(std::vector<std::uint8_t>& p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The listing a simulator socket gives of the nodes its keyboard shows: {0xFF, 'N', count}, then
// per node interface (signed byte), usage page, usage, vendor, product (16-bit little-endian),
// bus, then path and product text, each a length byte and its bytes.
std::vector<std::uint8_t> sim_encode_hid_nodes(const std::vector<platform::HidDeviceInfo>& nodes) {
    std::vector<std::uint8_t> out{0xFF, 'N', static_cast<std::uint8_t>(nodes.size())};
    const auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put_text = [&](const std::string& text) {
        // The length has to fit in its one byte, so a longer text is cut to its first 255 bytes.
        const std::size_t n = std::min<std::size_t>(text.size(), 255);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), text.begin(), text.begin() + static_cast<long>(n));
    };
    for (const auto& node : nodes) {
        // An interface number of -1, as the simulated Bluetooth keyboard has, travels as 0xFF.
        out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(node.interface_number)));
        put16(node.usage_page);
        put16(node.usage);
        put16(node.vendor_id);
        put16(node.product_id);
        out.push_back(static_cast<std::uint8_t>(node.bus_type));
        put_text(node.path);
        // A node without a product name looks the same on the wire as one with an empty name: a
        // length byte of 0.
        put_text(node.product.value_or(""));
    }
    return out;
}

// These three commands come with a CRC field of zero, where the others carry a computed CRC;
// answer() picks its check by this.
bool sim_is_host_control(std::uint8_t command) { return command >= 0x45 && command <= 0x47; }

// A key press report of the keyboard's own interface: not an answer to anything.
std::vector<std::uint8_t> sim_key_report() { return {0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}; }

// The 64 bytes that command 0x12 reads. Bytes 4 and 6 both hold the key count, and set_key_count
// changes the two separately so a test can make them disagree.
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

// The 64 bytes that commands 0x14 and 0x15 read and write. Byte 31 is also read by the microphone
// status command 0x47, so writing it here changes that answer too.
Rx83154Simulator::Window sim_default_function_info() {
    Rx83154Simulator::Window w(64, 0);
    w[1] = 17;  // custom effect
    w[2] = 80;  // brightness
    w[3] = 2;   // speed
    w[6] = 0x11;
    w[7] = 0x22;
    w[8] = 0x33;
    w[9] = 3;
    // Low byte first: 0x2C + 0x01 * 256 = 44 + 256 = 300.
    w[15] = 0x2C;  // 300 s, three times
    w[16] = 0x01;
    w[19] = 0x2C;
    w[20] = 0x01;
    w[23] = 0x2C;
    w[24] = 0x01;
    w[31] = 1;  // keyboard-controlled microphone
    // The tail gets a distinct nonzero value per byte, from 0xEE at 46 to 0xFF at 63, so a write
    // that disturbs these bytes shows up in a comparison.
    for (std::size_t i = 46; i < 64; ++i) w[i] = static_cast<std::uint8_t>(0xC0 + i);
    return w;
}

// Three bytes for each of 128 keys, 384 in all. The last byte of a key runs through 26 values from
// 0x04 and starts over, so key 0 and key 26 have equal entries. Command 0x16 builds this map
// afresh as the factory keymap.
Rx83154Simulator::Window sim_default_keymap() {
    Rx83154Simulator::Window w(128 * 3, 0);
    for (std::size_t k = 0; k < 128; ++k) {
        w[k * 3] = 0x10;
        w[k * 3 + 2] = static_cast<std::uint8_t>(0x04 + k % 26);
    }
    return w;
}

// Four bytes for each of 96 keys. The second byte is the key's index, so a shifted or misplaced
// read can be told from a right one: key 17 holds A1 11 00 00.
Rx83154Simulator::Window sim_default_lighting() {
    Rx83154Simulator::Window w(96 * 4, 0);
    for (std::size_t k = 0; k < 96; ++k) {
        w[k * 4] = static_cast<std::uint8_t>(0xA0 | (k & 0x0F));
        w[k * 4 + 1] = static_cast<std::uint8_t>(k);
    }
    return w;
}

}  // namespace

// The keyboard's end of one connection. It is shared between the list of links, the serving thread
// and those that send key reports. The descriptor stays open until the simulator's destructor,
// even after serve() has ended, so its number cannot pass to another file while a sender still
// holds the link.
struct Rx83154Simulator::Link {
    int fd = -1;
    std::mutex send_mutex;
    // Set by serve() as its last act; the key report senders skip the link from then on, and
    // open_links() no longer counts it.
    std::atomic<bool> done{false};

    void send(const std::vector<std::uint8_t>& packet) {
        // Answers and streamed key reports come from different threads. The result of the send is
        // dropped, and MSG_NOSIGNAL keeps a host that has gone away from ending the process with
        // SIGPIPE.
        std::lock_guard lock(send_mutex);
        (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }
};

Rx83154Simulator::Rx83154Simulator()
    : device_info_(sim_default_device_info()),
      function_info_(sim_default_function_info()),
      keymap_(sim_default_keymap()),
      lighting_(sim_default_lighting()) {}

// Threads end before anything they use is closed: first the flags, then the streamer, then the
// accept loop and the links, and only then the descriptors and the socket path.
Rx83154Simulator::~Rx83154Simulator() {
    // The loops poll with short timeouts, 50 ms for accepting and 20 ms for serving, and look at
    // this flag between polls, so no wake-up message is needed.
    stopping_ = true;
    streaming_ = false;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (streamer_.joinable()) streamer_.join();
    // The accept loop may start a link's thread while the first ones are joined.
    for (;;) {
        // The threads are taken out under the lock but joined without it, since they need mutex_
        // themselves to finish. The accept loop's own thread is in the list, so once it has been
        // joined no later round can find a thread it started, and an empty list means all have
        // ended.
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

// Makes a connected pair of sockets, keeps one end for a serving thread and returns the other as
// the host's device. Returns null when no pair can be made. Each call gives a further link to the
// same keyboard state.
std::unique_ptr<platform::HidDevice> Rx83154Simulator::connect() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    auto link = std::make_shared<Link>();
    link->fd = fds[1];
    std::lock_guard lock(mutex_);
    // Sent before the serving thread exists, so these reports are in the socket ahead of any
    // answer, as if they had piled up before the host opened the device.
    for (std::size_t i = 0; i < flood_on_connect_; ++i) link->send(sim_key_report());
    links_.push_back(link);
    threads_.emplace_back([this, link] { serve(link); });
    return platform::make_seqpacket_hid_device(fds[0]);
}

Result<void> Rx83154Simulator::listen(const std::string& path) {
    const int fd = ORVANE_TRY(listen_on_seqpacket_socket(path));
    // Kept for the destructor, which shuts the listener down, closes it and removes the path.
    listener_ = fd;
    listen_path_ = path;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, fd] { accept_loop(fd); });
    return {};
}

void Rx83154Simulator::accept_loop(int listener) {
    while (!stopping_) {
        pollfd p{listener, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the loop condition, so stopping_ is seen
        // within about 50 ms.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto link = std::make_shared<Link>();
        link->fd = fd;
        // The link and its thread are added under one lock, so the destructor and the senders see
        // the lists in a consistent state.
        std::lock_guard lock(mutex_);
        links_.push_back(link);
        threads_.emplace_back([this, link] { serve(link); });
    }
}

// Handles one packet at a time until the host closes or the simulator stops: receive, pick up the
// settings, work out the answers, wait, send. The answers of one link therefore keep the order of
// its requests, and a delayed answer also holds up the requests behind it.
void Rx83154Simulator::serve(std::shared_ptr<Link> link) {
    std::vector<std::uint8_t> buffer(1024);
    while (!stopping_) {
        pollfd p{link->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        if (ready <= 0) continue;
        const ssize_t n = ::recv(link->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0) break;  // the host closed its end
        if (n < 0) {
            // The poll may report a packet that is not there for this call, or a signal may
            // interrupt it; neither ends the link.
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        std::chrono::milliseconds delay;
        std::size_t interleaved;
        const bool firmware = buffer[0] == sim_firmware_report_id;
        {
            // The settings are copied so the sleep below runs without the mutex. A test can then
            // go on reading and changing the simulator while an answer is late.
            std::lock_guard lock(mutex_);
            delay = delay_;
            // Firmware answers get no key reports in front of them; a late setting for a single
            // firmware command adds to the general delay. With 20 ms in general and 100 ms for the
            // command, its answer waits 120 ms.
            interleaved = firmware ? 0 : interleaved_;
            if (firmware && n > 1)
                if (auto late = firmware_late_.find(buffer[1]); late != firmware_late_.end()) delay += late->second;
        }
        const std::vector<std::uint8_t> packet(buffer.begin(), buffer.begin() + n);
        // The request for the node listing belongs to neither protocol. It is answered at once,
        // without the delay, and is not recorded.
        if (n >= 2 && buffer[0] == 0xFF && buffer[1] == 'N') {
            link->send(sim_encode_hid_nodes(hid_nodes()));
            continue;
        }
        auto answers = firmware ? answer_firmware(packet) : answer(packet);
        // A packet that gets no answer causes no delay and no key reports either.
        if (answers.empty()) continue;
        // The packet has already taken effect here: a write is visible through the getters before
        // its late answer goes out.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        for (std::size_t i = 0; i < interleaved; ++i) link->send(sim_key_report());
        // A firmware command can have two answers, and each goes out as a packet of its own.
        for (const auto& a : answers) {
            link->send(a);
            ++answers_sent_;
        }
    }
    link->done = true;
}

// Answers one packet of the ordinary protocol with a report of 64 bytes, or with nothing. Refusals
// are answered with a failure code in byte 7; silence is kept for packets that are too short,
// carry another report id, or whose command is set to be ignored.
std::vector<std::vector<std::uint8_t>> Rx83154Simulator::answer(const std::vector<std::uint8_t>& packet) {
    if (packet.size() < 8 || packet[0] != 0x06) return {};
    Request request;
    request.command = packet[1];
    request.value = static_cast<std::uint16_t>(packet[2] | packet[3] << 8);
    request.length = packet[4];
    const std::uint16_t crc = static_cast<std::uint16_t>(packet[5] | packet[6] << 8);
    // A write carries `length` payload bytes; a read carries none. The CRC covers what is carried.
    const bool is_write = request.command == 0x15 || request.command == 0x18 || request.command == 0x1A;
    // A packet may claim more than it brings. With a length of 56 in a packet of 20 bytes only 12
    // are taken, which keeps the copy inside the packet, and write_window then refuses the
    // mismatch.
    const std::size_t carried = is_write ? std::min<std::size_t>(request.length, packet.size() - 8) : 0;
    request.payload.assign(packet.begin() + 8, packet.begin() + 8 + carried);
    if (sim_is_host_control(request.command)) {
        request.crc_ok = crc == 0;
    } else {
        // The sum starts at the command, so the report id is left out, and so are the CRC field
        // itself and byte 7.
        std::vector<std::uint8_t> covered{request.command, packet[2], packet[3], request.length};
        covered.insert(covered.end(), request.payload.begin(), request.payload.end());
        request.crc_ok = crc == sim_crc(covered);
    }

    std::lock_guard lock(mutex_);
    // Recorded before any check, so requests() also shows those with a bad CRC and those that are
    // ignored.
    requests_.push_back(request);
    if (ignored_[request.command]) return {};

    std::uint8_t result = sim_success;
    std::vector<std::uint8_t> data;
    // Reads start at the byte offset in `value`. The length is capped at 56 first, then the range
    // must fit: offset 16 with length 56 in a window of 64 ends at 72 and fails, while offset 8
    // ends at 64 and succeeds.
    auto read_window = [&](const Window& window) {
        const std::size_t begin = request.value;
        const std::size_t want = std::min<std::size_t>(request.length, sim_payload_max);
        if (begin + want > window.size()) {
            result = sim_failure;
            return;
        }
        data.assign(window.begin() + begin, window.begin() + begin + want);
    };
    // An expected length of 0 accepts any length. The keymap takes only 3 bytes per write and the
    // lighting only 4, one key's entry each.
    auto write_window = [&](Window& window, std::size_t expected_length) {
        const std::size_t begin = request.value;
        if (request.payload.size() != request.length || (expected_length && request.length != expected_length) ||
            begin + request.payload.size() > window.size()) {
            result = sim_failure;
            return;
        }
        // When writes are not kept the host still gets a success, and only reading back shows that
        // nothing changed.
        if (keep_writes_) std::ranges::copy(request.payload, window.begin() + begin);
    };

    // A bad CRC skips the switch, so a damaged request neither reads nor changes anything.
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
            // Commands 0x45 and 0x46 set the first status byte to 2 or 0 and have no payload in
            // the answer; 0x47 returns the four status bytes with the last one replaced from the
            // function information.
            case 0x45: microphone_[0] = 2; break;
            case 0x46: microphone_[0] = 0; break;
            case 0x47:
                data.assign(microphone_.begin(), microphone_.end());
                data[3] = function_info_[31];
                break;
            default: result = sim_failure; break;  // 0x13 among them: the device information is read-only
        }
    }
    // A forced result is put in after the command ran. It changes what the host is told, not what
    // was done: a write that is forced to fail has still changed its window.
    if (auto forced = results_.find(request.command); forced != results_.end()) result = forced->second;
    if (result != sim_success) data.clear();

    std::vector<std::uint8_t> reply(sim_report_size, 0);
    reply[0] = 0x06;
    reply[1] = request.command;
    // The offset is echoed, so the host can tell which request an answer belongs to.
    reply[2] = packet[2];
    reply[3] = packet[3];
    reply[4] = static_cast<std::uint8_t>(data.size());
    // Only the data itself is summed, not the zeros that fill the report up to 64 bytes. The
    // result byte is outside the sum as well.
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
            // The links are copied so the sending happens without mutex_, which the serving
            // threads need for each request.
            std::lock_guard lock(mutex_);
            links = links_;
        }
        for (auto& link : links)
            if (!link->done) link->send(sim_key_report());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The lock lives to the end of the function that uses the macro. A body with a comma outside
// parentheses would count as two macro arguments, so such functions write the lock out.
#define ORVANE_SIM_LOCKED(body)   \
    std::lock_guard lock(mutex_); \
    body

// The getters return copies, made while the lock is held, so a caller can inspect them while links
// go on changing the original.
Rx83154Simulator::Window Rx83154Simulator::device_info() const { ORVANE_SIM_LOCKED(return device_info_;) }
Rx83154Simulator::Window Rx83154Simulator::function_info() const { ORVANE_SIM_LOCKED(return function_info_;) }
Rx83154Simulator::Window Rx83154Simulator::keymap() const { ORVANE_SIM_LOCKED(return keymap_;) }
Rx83154Simulator::Window Rx83154Simulator::lighting() const { ORVANE_SIM_LOCKED(return lighting_;) }
void Rx83154Simulator::set_device_info(Window bytes) { ORVANE_SIM_LOCKED(device_info_ = std::move(bytes);) }
void Rx83154Simulator::set_function_info(Window bytes) { ORVANE_SIM_LOCKED(function_info_ = std::move(bytes);) }
void Rx83154Simulator::set_keymap(Window bytes) { ORVANE_SIM_LOCKED(keymap_ = std::move(bytes);) }
void Rx83154Simulator::set_lighting(Window bytes) { ORVANE_SIM_LOCKED(lighting_ = std::move(bytes);) }
// The count in byte 6 comes first in the parameters, the one in byte 4 second.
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
// No value removes the forced result, and the command answers by its own rules again.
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

// Sends to the links that exist at this moment; flood_on_connect does the same for links made
// later.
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
    // Starting twice must do nothing: assigning to streamer_ while its thread is still joinable
    // would terminate the program.
    if (on == streaming_) return;
    // Set before the thread starts, since stream_loop() leaves at once when it finds the flag off.
    streaming_ = on;
    if (on)
        streamer_ = std::thread([this] { stream_loop(); });
    else if (streamer_.joinable())
        streamer_.join();
}

// ---- The firmware update ----

void Rx83154Simulator::settle_reboot_locked() const {
    // No timer ends the reboot; whoever holds mutex_ calls this before looking at dfu_mode_. With
    // a delay of 200 ms a look at 150 ms still finds it rebooting, and the first look from 200 ms
    // on finds the bootloader.
    if (dfu_mode_ == DfuMode::rebooting && std::chrono::steady_clock::now() >= bootloader_at_)
        dfu_mode_ = DfuMode::bootloader;
}

// Answers one firmware report according to the mode. A whole update runs: 0x04 with 0x02 to leave
// the application, then in the bootloader 0x01 to offer a version and length, 0x02 to erase, 0x10
// for each chunk, 0x03 for the checksum and 0x04 to return. These answers are only as long as
// their content, without filling up to 64 bytes.
std::vector<std::vector<std::uint8_t>> Rx83154Simulator::answer_firmware(const std::vector<std::uint8_t>& packet) {
    std::lock_guard lock(mutex_);
    settle_reboot_locked();
    // Reports of a wrong size and those sent during the reboot are recorded too, although they get
    // no answer.
    firmware_reports_.push_back(packet);
    if (packet.size() != 64) return {};  // the interface takes whole 64-byte reports only
    const std::uint8_t command = packet[1];
    const auto reply = [&](std::vector<std::uint8_t> rest) {
        std::vector<std::uint8_t> r{sim_firmware_report_id, command};
        r.insert(r.end(), rest.begin(), rest.end());
        return r;
    };
    if (dfu_mode_ == DfuMode::rebooting) return {};
    // Answered alike by the application and the bootloader, so its answer does not tell which of
    // them is running.
    if (command == 0x55) return {reply({})};
    if (dfu_mode_ == DfuMode::application) {
        switch (command) {
            // The answer echoes packet byte 2, then gives major, minor, the revision in two bytes
            // and the build in four, lowest byte first.
            case 0x00: {
                std::vector<std::uint8_t> r{packet[2], version_.major, version_.minor,
                                            static_cast<std::uint8_t>(version_.revision & 0xFF),
                                            static_cast<std::uint8_t>(version_.revision >> 8)};
                sim_put_le32(r, version_.build);
                return {reply(r)};
            }
            case 0x04:
                if (packet[2] != 0x02) return {};
                dfu_mode_ = DfuMode::rebooting;
                // The answer below still goes out; from the next report on there is silence until
                // this time has passed.
                bootloader_at_ = std::chrono::steady_clock::now() + bootloader_delay_;
                ++bootloader_entries_;
                return {reply({0x02})};
            default: return {};
        }
    }
    switch (command) {
        case 0x20: return {reply({packet[2]})};
        // A value of 0x00 turns force mode on and any other turns it off.
        case 0x06: force_mode_ = packet[2] == 0x00; return {reply({packet[2]})};
        case 0x01: {
            // The offer holds the version in bytes 6 to 13 and the image length in bytes 14 to 17.
            // Both are kept even when the offer is refused.
            expected_length_ = sim_le32(packet, 14);
            offered_version_ = {packet[6], packet[7], static_cast<std::uint16_t>(packet[8] | packet[9] << 8),
                                sim_le32(packet, 10)};
            std::uint8_t status = 0;
            // In force mode the refusal is lifted only if the test allowed that; otherwise the set
            // status goes out in either mode.
            if (reject_status_ && !(force_mode_ && accepted_in_force_)) status = *reject_status_;
            return {reply({status})};
        }
        case 0x02:
            // Erasing starts the image over, and chunks are ignored until it has been done. The
            // first answer confirms the command and the second reports the result.
            erased_ = true;
            received_.clear();
            blocks_acked_ = 0;
            return {reply({}), reply({0x00})};
        case 0x10: {
            if (!erased_ || received_.size() >= expected_length_) return {};
            // The last chunk is cut so the filler of its report stays out of the image. With 600
            // bytes expected, nine chunks bring 558 and the tenth gives only 42.
            const std::size_t take = std::min<std::size_t>(sim_firmware_chunk, expected_length_ - received_.size());
            received_.insert(received_.end(), packet.begin() + 2, packet.begin() + 2 + static_cast<long>(take));
            // A block is acknowledged once it is whole; the last one also when the image ends in it.
            const std::size_t whole = received_.size() / sim_firmware_block;
            std::optional<std::uint16_t> index;
            // With 600 bytes expected, block 0 is acknowledged at 310, block 1 at 558 and the
            // partial block 2 at 600. An image of 512 bytes ends on a block boundary, and its last
            // acknowledgement, for block 1, comes from this first branch.
            if (whole > blocks_acked_) {
                index = static_cast<std::uint16_t>(whole - 1);
                blocks_acked_ = whole;
            } else if (received_.size() == expected_length_) {
                index = static_cast<std::uint16_t>(whole);
                blocks_acked_ = whole + 1;
            }
            // Chunks in the middle of a block stay unanswered, so the host has to send on without
            // waiting for a reply to each.
            if (!index) return {};
            acked_blocks_.push_back(*index);
            return {reply({static_cast<std::uint8_t>(*index & 0xFF), static_cast<std::uint8_t>(*index >> 8)})};
        }
        case 0x03: {
            auto image = received_;
            // The damage is done to a copy: the checksum comes out different, while
            // received_image() still shows the bytes as they arrived.
            if (corrupt_image_ && !image.empty()) image[image.size() / 2] ^= 0x5A;
            std::vector<std::uint8_t> result{0x00};
            sim_put_le32(result, sim_crc32(image));
            return {reply({}), reply(result)};
        }
        case 0x04:
            // Back into the application, which runs the new image once it arrived whole.
            if (erased_ && received_.size() == expected_length_ && !corrupt_image_) version_ = offered_version_;
            // The return is immediate, without a rebooting phase, and the command gets no answer.
            dfu_mode_ = DfuMode::application;
            // A later update has to erase again before its chunks count.
            erased_ = false;
            force_mode_ = false;
            return {};
        default: return {};
    }
}

Rx83154Simulator::DfuMode Rx83154Simulator::dfu_mode() const {
    std::lock_guard lock(mutex_);
    // The mode may be out of date until someone asks, so a test that polls this sees the change to
    // the bootloader on time.
    settle_reboot_locked();
    return dfu_mode_;
}
Rx83154Simulator::FirmwareVersion Rx83154Simulator::firmware_version() const {
    std::lock_guard lock(mutex_);
    return version_;
}
void Rx83154Simulator::set_firmware_version(FirmwareVersion version) {
    std::lock_guard lock(mutex_);
    version_ = version;
}
void Rx83154Simulator::set_bootloader_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    bootloader_delay_ = delay;
}
// Goes straight to the bootloader without the delay, and counts as an entry just as a reboot by
// command does.
void Rx83154Simulator::enter_bootloader() {
    std::lock_guard lock(mutex_);
    dfu_mode_ = DfuMode::bootloader;
    ++bootloader_entries_;
}
void Rx83154Simulator::reject_firmware_version(std::optional<std::uint8_t> status, bool accepted_in_force_mode) {
    std::lock_guard lock(mutex_);
    reject_status_ = status;
    accepted_in_force_ = accepted_in_force_mode;
}
void Rx83154Simulator::answer_firmware_command_late(std::uint8_t command, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    firmware_late_[command] = delay;
}
void Rx83154Simulator::corrupt_received_image(bool on) {
    std::lock_guard lock(mutex_);
    corrupt_image_ = on;
}
void Rx83154Simulator::flood_on_connect(std::size_t count) {
    std::lock_guard lock(mutex_);
    flood_on_connect_ = count;
}
// The bytes stay after the return to the application, until the next erase.
std::vector<std::uint8_t> Rx83154Simulator::received_image() const {
    std::lock_guard lock(mutex_);
    return received_;
}
bool Rx83154Simulator::force_mode() const {
    std::lock_guard lock(mutex_);
    return force_mode_;
}
std::size_t Rx83154Simulator::bootloader_entries() const {
    std::lock_guard lock(mutex_);
    return bootloader_entries_;
}
std::vector<std::vector<std::uint8_t>> Rx83154Simulator::firmware_reports() const {
    std::lock_guard lock(mutex_);
    return firmware_reports_;
}
std::vector<std::uint16_t> Rx83154Simulator::acknowledged_blocks() const {
    std::lock_guard lock(mutex_);
    return acked_blocks_;
}
void Rx83154Simulator::set_bootloader_node(platform::HidDeviceInfo node) {
    std::lock_guard lock(mutex_);
    bootloader_node_ = std::move(node);
}

// What the system would list now: the keyboard and its firmware interface in the application,
// nothing during the reboot, and one node in the bootloader.
std::vector<platform::HidDeviceInfo> Rx83154Simulator::hid_nodes() const {
    std::lock_guard lock(mutex_);
    settle_reboot_locked();
    switch (dfu_mode_) {
        case DfuMode::application: return {SimulatedHidBackend::simulated_usb_keyboard(), firmware_interface_node()};
        case DfuMode::rebooting: return {};
        case DfuMode::bootloader: return {bootloader_node_};
    }
    return {};
}

// Like the keyboard's node except for usage page, interface number and path, which is how the host
// tells the two apart.
platform::HidDeviceInfo Rx83154Simulator::firmware_interface_node(std::string path) {
    auto info = SimulatedHidBackend::simulated_usb_keyboard(std::move(path));
    info.usage_page = 0xFF01;
    info.interface_number = 1;
    return info;
}

platform::HidDeviceInfo Rx83154Simulator::default_bootloader_node(std::string path) {
    // The bootloader keeps the keyboard's ids on its firmware interface.
    auto info = firmware_interface_node(std::move(path));
    info.product = "RX83154 bootloader";
    return info;
}

SimulatedDfuHidBackend::SimulatedDfuHidBackend(Rx83154Simulator& keyboard) : keyboard_(keyboard) {}

// The simulator behind `answering` must outlive this backend, as only the pointer is kept. Null
// makes a device that is listed but refuses to open.
void SimulatedDfuHidBackend::add_device(platform::HidDeviceInfo info, Rx83154Simulator* answering, Shown shown) {
    std::lock_guard lock(mutex_);
    others_.push_back({std::move(info), answering, shown});
}

std::vector<SimulatedDfuHidBackend::Other> SimulatedDfuHidBackend::visible_others() const {
    // Asked before this object's lock is taken, so its mutex and the keyboard's are never held
    // together here.
    const bool rebooted = keyboard_.bootloader_entries() > 0;
    std::lock_guard lock(mutex_);
    std::vector<Other> shown;
    for (const auto& other : others_)
        if (other.shown == Shown::always || rebooted) shown.push_back(other);
    return shown;
}

Result<std::vector<platform::HidDeviceInfo>> SimulatedDfuHidBackend::enumerate() {
    auto listing = keyboard_.hid_nodes();
    for (const auto& other : visible_others()) listing.push_back(other.info);
    return listing;
}

Result<std::unique_ptr<platform::HidDevice>> SimulatedDfuHidBackend::open_path(const std::string& path) {
    // The keyboard's nodes are looked up afresh, so its path cannot be opened during a reboot.
    // They also come before the added devices if a path occurs in both.
    for (const auto& node : keyboard_.hid_nodes())
        if (node.path == path) return keyboard_.connect();
    for (const auto& other : visible_others()) {
        if (other.info.path != path) continue;
        if (!other.answering) return fail("Permission denied: " + path);
        return other.answering->connect();
    }
    return fail("No such file or directory: " + path);
}

// ---- Backend ----

SimulatedHidBackend::SimulatedHidBackend(Rx83154Simulator& simulator)
    : SimulatedHidBackend(simulator, {simulated_usb_keyboard()}) {}

// The listing is fixed and independent of the simulator's mode, unlike the one of
// SimulatedDfuHidBackend.
SimulatedHidBackend::SimulatedHidBackend(Rx83154Simulator& simulator, std::vector<platform::HidDeviceInfo> listing)
    : simulator_(simulator), listing_(std::move(listing)) {}

platform::HidDeviceInfo SimulatedHidBackend::simulated_usb_keyboard(std::string path) {
    platform::HidDeviceInfo info;
    info.path = std::move(path);
    info.vendor_id = 0x28E9;
    // The same id that the default device information holds in bytes 2 and 3.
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
    // There is no USB interface on Bluetooth, hence -1.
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
    // Counts each attempt on a listed path, also one where the link cannot be made.
    ++opens_;
    auto device = simulator_.connect();
    if (!device) return fail("socketpair failed");
    return device;
}

std::optional<std::string> SimulatedHidBackend::bluetooth_address(const std::string& path) {
    // Without a root set by the test there is no address, so the real system's sysfs is not
    // consulted.
    if (!sysfs_root_) return std::nullopt;
    return platform::hidraw_bluetooth_address(path, *sysfs_root_);
}

// No value ends the failure, and enumerate() returns the listing again.
void SimulatedHidBackend::fail_enumeration(std::optional<std::string> error) { enumeration_error_ = std::move(error); }
void SimulatedHidBackend::set_sysfs_root(std::filesystem::path root) { sysfs_root_ = std::move(root); }

}  // namespace orvane::testing_support
