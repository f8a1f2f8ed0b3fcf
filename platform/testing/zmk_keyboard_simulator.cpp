// The simulated ZMK keyboard. Its wire handling follows the Studio tables directly: a request is
// field 1 the id and field 3, 4 or 5 the core, behaviours or keymap request; an answer is a
// `Response` whose field 1 is a `RequestResponse` (id, then the subsystem's response at 2 to 5).

#include "platform/testing/zmk_keyboard_simulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/testing/eventually.hpp"

namespace orvane::testing_support {

namespace {

// ---- A tiny Protocol Buffers writer and reader of the simulator's own ----

struct SimWriter {
    std::vector<std::uint8_t> bytes;
    // Writes seven bits at a time, lowest first, with the top bit set on all but the last byte:
    // 300 becomes AC 02. The do-while makes zero take one byte rather than none.
    void varint(std::uint64_t v) {
        do {
            std::uint8_t b = v & 0x7F;
            v >>= 7;
            if (v) b |= 0x80;
            bytes.push_back(b);
        } while (v);
    }
    // Wire type 0 leaves the low three key bits clear. A zero value is still written, so callers
    // that want a default left out must test for it themselves.
    SimWriter& uint(std::uint32_t field, std::uint64_t v) {
        varint(field << 3);
        varint(v);
        return *this;
    }
    // The length comes before the content, so the inner message must be finished first. An empty
    // one still writes its key and a zero length, which lets the reader see that the field is
    // present.
    SimWriter& nested(std::uint32_t field, const SimWriter& inner) {
        varint(field << 3 | 2);
        varint(inner.bytes.size());
        bytes.insert(bytes.end(), inner.bytes.begin(), inner.bytes.end());
        return *this;
    }
    SimWriter& text(std::uint32_t field, std::string_view s) {
        varint(field << 3 | 2);
        varint(s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
};

// The wire type decides which of value and nested is filled; the other keeps its default.
struct SimField {
    std::uint32_t number = 0;
    std::uint64_t value = 0;           // varint fields
    std::vector<std::uint8_t> nested;  // length-delimited fields
};

// The fields of one message; nothing when the bytes do not parse (the host sent garbage).
std::optional<std::vector<SimField>> sim_fields(const std::vector<std::uint8_t>& bytes) {
    std::vector<SimField> out;
    std::size_t pos = 0;
    auto varint = [&](std::uint64_t& v) {
        v = 0;
        // Ten bytes at most, enough for 64 bits. A number that runs on past that, or past the end
        // of the input, fails the whole parse.
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos >= bytes.size()) return false;
            const auto b = bytes[pos++];
            v |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    };
    while (pos < bytes.size()) {
        std::uint64_t key = 0;
        if (!varint(key)) return std::nullopt;
        SimField f;
        f.number = static_cast<std::uint32_t>(key >> 3);
        if ((key & 7) == 0) {
            if (!varint(f.value)) return std::nullopt;
        } else if ((key & 7) == 2) {
            std::uint64_t len = 0;
            // Comparing with the bytes left, rather than adding len to pos, cannot overflow on a
            // huge length.
            if (!varint(len) || len > bytes.size() - pos) return std::nullopt;
            f.nested.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos + len));
            pos += len;
        } else {
            // The fixed-width and group wire types are not read, so one such field rejects the
            // message.
            return std::nullopt;
        }
        out.push_back(std::move(f));
    }
    return out;
}

// The last match wins, which is the Protocol Buffers rule for a singular field sent twice. The
// pointer is good only while the vector lives unchanged.
const SimField* sim_find(const std::vector<SimField>& fields, std::uint32_t number) {
    const SimField* found = nullptr;
    for (const auto& f : fields)
        if (f.number == number) found = &f;
    return found;
}

// AB opens a frame, AD closes it, and AC goes before any payload byte equal to one of the three.
// The payload 08 AB 01 becomes AB 08 AC AB 01 AD.
std::vector<std::uint8_t> sim_frame(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out{0xAB};
    for (auto b : payload) {
        if (b == 0xAB || b == 0xAC || b == 0xAD) out.push_back(0xAC);
        out.push_back(b);
    }
    out.push_back(0xAD);
    return out;
}

// Keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3.
std::uint32_t sim_zigzag(std::int32_t n) {
    return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}
// Halves the number and flips all bits when it was odd: 3 gives 1, then 1 ^ -1 = -2.
std::int32_t sim_unzigzag(std::uint64_t v) {
    const auto n = static_cast<std::uint32_t>(v);
    return static_cast<std::int32_t>(n >> 1) ^ -static_cast<std::int32_t>(n & 1);
}

// Zero and empty values are left out, as proto3 does for defaults, so a reader must take a missing
// field as zero.
SimWriter sim_keymap(const std::vector<ZmkKeyboardSimulator::Layer>& layers) {
    SimWriter keymap;
    for (const auto& layer : layers) {
        SimWriter l;
        if (layer.id) l.uint(1, layer.id);
        if (!layer.name.empty()) l.text(2, layer.name);
        for (const auto& b : layer.bindings) {
            SimWriter binding;
            // Zigzag applies to the id only here, inside a binding: behaviour 1 is written as 2,
            // while the behaviour list and details carry it plainly.
            if (b.behavior_id) binding.uint(1, sim_zigzag(b.behavior_id));
            if (b.param1) binding.uint(2, b.param1);
            if (b.param2) binding.uint(3, b.param2);
            // Written even when the binding is empty, because a key's position is simply its place
            // in this list.
            l.nested(3, binding);
        }
        keymap.nested(1, l);
    }
    keymap.uint(2, 8).uint(3, 20);
    return keymap;
}

// Response { RequestResponse { id, subsystem field: body } }
std::vector<std::uint8_t> sim_answer(std::uint32_t id, std::uint32_t subsystem, const SimWriter& body) {
    SimWriter rr;
    if (id) rr.uint(1, id);
    rr.nested(subsystem, body);
    SimWriter response;
    response.nested(1, rr);
    return response.bytes;
}

}  // namespace

// ---- socat ----

Result<std::unique_ptr<SocatPtyPair>> SocatPtyPair::start(const std::filesystem::path& dir) {
    auto spawner = platform::make_process_spawner();
    platform::ProcessRequest request;
    request.program = "socat";
    request.args = {"-d", "-d", "pty,raw,echo=0,link=" + (dir / "kbd").string(),
                    "pty,raw,echo=0,link=" + (dir / "host").string()};
    request.dies_with_parent = true;
    request.deadline = std::chrono::hours(1);
    auto child = spawner->start(request);
    if (!child) return std::unexpected(child.error().with_context("start socat"));
    // Owned before the wait below, so that giving up destroys the pair and kills socat with it.
    std::unique_ptr<SocatPtyPair> pair(new SocatPtyPair(dir, std::move(*child)));
    // A started process does not yet mean ready ptys; socat makes the two links some time later,
    // and both ends are needed.
    const bool linked =
        eventually([&] { return std::filesystem::exists(dir / "kbd") && std::filesystem::exists(dir / "host"); },
                   std::chrono::seconds(10));
    if (!linked) return fail("socat made no pty links in " + dir.string());
    return pair;
}

SocatPtyPair::~SocatPtyPair() { stop(); }

// Safe to repeat, since the reset makes a second call return at once; the destructor relies on
// that after an explicit stop.
void SocatPtyPair::stop() {
    if (!socat_) return;
    socat_->kill();
    socat_->wait_for(std::chrono::seconds(5));
    socat_.reset();
}

// ---- The keyboard ----

ZmkKeyboardSimulator::ZmkKeyboardSimulator() {
    // A key parameter holds the HID page in the upper 16 bits and the usage in the lower: 0x070004
    // is page 7, usage 4, the letter A.
    const std::uint32_t a = 0x070004, b = 0x070005, c = 0x070006;
    behaviors_ = {{1, "Key Press", Param::hid_usage},
                  {2, "Momentary Layer", Param::layer_id},
                  {3, "None", Param::none},
                  {4, "Transparent", Param::none}};
    // Each binding names a behaviour by id and then its parameters, so {2, 1, 0} is Momentary
    // Layer aimed at layer 1, "Lower".
    working_ = {{0, "Base", {{1, a, 0}, {1, b, 0}, {2, 1, 0}}}, {1, "Lower", {{4, 0, 0}, {3, 0, 0}, {1, c, 0}}}};
    saved_ = working_;
}

ZmkKeyboardSimulator::~ZmkKeyboardSimulator() { stop(); }

Result<void> ZmkKeyboardSimulator::serve(const std::string& port_path) {
    // Opened here and not in the thread, so that a failure reaches the caller. O_NOCTTY keeps the
    // pty from becoming the controlling terminal, and O_NONBLOCK lets run wait in poll, where it
    // can notice a stop.
    fd_ = ::open(port_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return fail("open " + port_path + ": " + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
    return {};
}

// Joins before closing, so run never uses a closed descriptor. Setting fd_ to -1 lets the
// destructor call this again. stopping_ stays true, so an object serves once.
void ZmkKeyboardSimulator::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void ZmkKeyboardSimulator::run() {
    std::vector<std::uint8_t> payload;
    // The frame state lives outside the read loop because a frame may be split over several reads,
    // even between an escape and its byte.
    bool inside = false, escaped = false;
    std::uint8_t buffer[256];
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            // The link has gone (socat ended): nothing more to answer.
            if (n < 0 && errno == EAGAIN) continue;
            // With the other end closed, poll reports the descriptor at once each time, so the
            // pause keeps the loop from spinning until stop is called.
            if (n == 0 || errno == EIO) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const auto byte = buffer[i];
            if (!inside) {
                if (byte == 0xAB) inside = true, payload.clear();
                continue;
            }
            // Tested before the markers, so an escaped AB, AC or AD counts as payload.
            if (escaped) {
                payload.push_back(byte);
                escaped = false;
            } else if (byte == 0xAC) {
                escaped = true;
            } else if (byte == 0xAB) {
                // A bare start marker inside a frame drops the part gathered so far and begins
                // afresh.
                payload.clear();
            } else if (byte == 0xAD) {
                inside = false;
                const auto out = answer(payload);
                std::size_t done = 0;
                // A write may take only part of the answer. A full pty is waited for, while any
                // other failure drops the rest. An empty answer sends nothing.
                while (done < out.size()) {
                    const ssize_t w = ::write(fd_, out.data() + done, out.size() - done);
                    if (w > 0) {
                        done += static_cast<std::size_t>(w);
                    } else if (w < 0 && errno == EAGAIN) {
                        pollfd q{fd_, POLLOUT, 0};
                        ::poll(&q, 1, 50);
                    } else {
                        break;
                    }
                }
            } else {
                payload.push_back(byte);
            }
        }
    }
}

std::vector<std::uint8_t> ZmkKeyboardSimulator::answer(const std::vector<std::uint8_t>& payload) {
    // Held for the whole request, so the test thread sees the keymaps and the request log either
    // before or after it, never halfway.
    std::lock_guard lock(mutex_);
    const auto fields = sim_fields(payload);
    // Bytes that do not parse are neither logged nor answered.
    if (!fields) return {};
    Request seen;
    if (const auto* id = sim_find(*fields, 1)) seen.request_id = static_cast<std::uint32_t>(id->value);
    std::vector<SimField> inner;
    for (std::uint32_t s : {3u, 4u, 5u}) {
        if (const auto* sub = sim_find(*fields, s)) {
            seen.subsystem = s;
            if (auto parsed = sim_fields(sub->nested); parsed && !parsed->empty()) {
                inner = *parsed;
                // The last field names the request, as the last member set wins in a oneof.
                seen.member = inner.back().number;
            }
        }
    }
    const SimField* member = inner.empty() ? nullptr : &inner.back();
    if (member && seen.subsystem == 4 && seen.member == 2) {
        if (auto d = sim_fields(member->nested))
            if (const auto* bid = sim_find(*d, 1)) seen.behavior_id = static_cast<std::uint32_t>(bid->value);
    }
    if (member && seen.subsystem == 5 && seen.member == 2) {
        if (auto d = sim_fields(member->nested)) {
            if (const auto* l = sim_find(*d, 1)) seen.layer_id = static_cast<std::uint32_t>(l->value);
            // The position is a plain varint, not zigzag. A negative one arrives as a ten-byte
            // number, and the cast brings its sign back, so the range check can refuse it.
            if (const auto* k = sim_find(*d, 2)) seen.key_position = static_cast<std::int32_t>(k->value);
            if (const auto* b = sim_find(*d, 3)) {
                if (auto bf = sim_fields(b->nested)) {
                    if (const auto* x = sim_find(*bf, 1)) seen.binding.behavior_id = sim_unzigzag(x->value);
                    if (const auto* x = sim_find(*bf, 2)) seen.binding.param1 = static_cast<std::uint32_t>(x->value);
                    if (const auto* x = sim_find(*bf, 3)) seen.binding.param2 = static_cast<std::uint32_t>(x->value);
                }
            }
        }
    }
    // Logged before the silence check, so a test can still see the requests that got no answer.
    requests_.push_back(seen);
    if (silent_) return {};

    // The subsystem's response, or a meta error.
    std::uint32_t subsystem = seen.subsystem;
    SimWriter body;
    // Moves the answer to field 2 of the RequestResponse and throws away any body begun for the
    // subsystem.
    auto meta_error = [&](std::uint64_t condition) {
        subsystem = 2;
        body = SimWriter{};
        body.uint(2, condition);
    };
    if (seen.subsystem == 3 && seen.member == 1) {
        SimWriter info;
        info.text(1, "Corne");
        info.text(2, std::string("\xE1\xA2\xB3", 3));
        body.nested(1, info);
    } else if (seen.subsystem == 5 && seen.member == 1) {
        body.nested(1, sim_keymap(working_));
    } else if (seen.subsystem == 5 && seen.member == 2) {
        std::uint32_t code = 0;
        auto* layer = [&]() -> Layer* {
            for (auto& l : working_)
                if (l.id == seen.layer_id) return &l;
            return nullptr;
        }();
        bool known_behavior = false;
        for (const auto& b : behaviors_) known_behavior |= static_cast<std::int32_t>(b.id) == seen.binding.behavior_id;
        // Counts every set-binding request and fires once: a count of 2 lets the first through to
        // the normal checks, refuses the second, then rests at 0, which means off. It comes first,
        // so the chosen code hides the ordinary errors.
        if (refuse_binding_countdown_ > 0 && --refuse_binding_countdown_ == 0)
            code = refuse_binding_code_;
        else if (!layer || seen.key_position < 0 ||
                 static_cast<std::size_t>(seen.key_position) >= layer->bindings.size())
            code = 1;
        else if (!known_behavior)
            code = 2;
        // Changes the working keymap only; saved_ keeps the old binding until a save request
        // succeeds.
        if (code == 0) layer->bindings[static_cast<std::size_t>(seen.key_position)] = seen.binding;
        // Success is an explicit zero, 10 00 on the wire, so the host can tell it from a missing
        // result.
        body.uint(2, code);
    } else if (seen.subsystem == 5 && seen.member == 4) {
        SimWriter result;
        // Refusal puts the code in field 2 and leaves saved_ as it was; success copies the keymap
        // and sets field 1.
        if (refuse_save_) {
            result.uint(2, static_cast<std::uint32_t>(*refuse_save_));
        } else {
            saved_ = working_;
            result.uint(1, 1);
        }
        body.nested(4, result);
    } else if (seen.subsystem == 4 && seen.member == 1) {
        SimWriter list;
        // The ids share one length-delimited field instead of one field each: the four default
        // behaviours give 0A 04 01 02 03 04.
        SimWriter packed;
        for (const auto& b : behaviors_) packed.varint(b.id);
        list.varint(1 << 3 | 2);
        list.varint(packed.bytes.size());
        list.bytes.insert(list.bytes.end(), packed.bytes.begin(), packed.bytes.end());
        body.nested(1, list);
    } else if (seen.subsystem == 4 && seen.member == 2) {
        const Behavior* found = nullptr;
        for (const auto& b : behaviors_)
            if (b.id == seen.behavior_id) found = &b;
        // A withheld behaviour still appears in the list but gets the same error as an unknown id.
        if (!found || withheld_.contains(seen.behavior_id)) {
            meta_error(2);  // RpcNotFound
        } else {
            SimWriter details;
            if (found->id) details.uint(1, found->id);
            details.text(2, found->display_name);
            // A behaviour without a first parameter gets no parameter set at all.
            if (found->param1 != Param::none) {
                SimWriter description;
                description.text(1, found->param1 == Param::hid_usage ? "Key" : "Layer");
                if (found->param1 == Param::hid_usage) {
                    SimWriter usage;
                    usage.uint(1, 0xFF).uint(2, 0xFFF);
                    description.nested(5, usage);
                } else {
                    // The empty message carries its meaning by being there: the parameter is a
                    // layer id.
                    description.nested(6, SimWriter{});
                }
                SimWriter set;
                set.nested(1, description);
                details.nested(3, set);
            }
            body.nested(2, details);
        }
    } else {
        meta_error(2);
    }

    std::vector<std::uint8_t> out;
    if (notify_) {
        // Response { Notification { keymap: unsaved changes = true } }
        const std::vector<std::uint8_t> notification{0x12, 0x04, 0x2A, 0x02, 0x08, 0x01};
        const auto framed = sim_frame(notification);
        out.insert(out.end(), framed.begin(), framed.end());
    }
    // The same body goes out first under another id: request 7 is preceded by an answer for 1007,
    // so only a host that compares ids picks the right one.
    if (other_id_first_) {
        const auto framed = sim_frame(sim_answer(seen.request_id + 1000, subsystem, body));
        out.insert(out.end(), framed.begin(), framed.end());
    }
    const auto framed = sim_frame(sim_answer(seen.request_id, subsystem, body));
    out.insert(out.end(), framed.begin(), framed.end());
    return out;
}

// Returns a copy made under the lock, which the caller can read while the keyboard thread goes on
// changing its own.
std::vector<ZmkKeyboardSimulator::Layer> ZmkKeyboardSimulator::working_keymap() const {
    std::lock_guard lock(mutex_);
    return working_;
}
std::vector<ZmkKeyboardSimulator::Layer> ZmkKeyboardSimulator::saved_keymap() const {
    std::lock_guard lock(mutex_);
    return saved_;
}
// Replaces both keymaps, so the new one starts with nothing unsaved.
void ZmkKeyboardSimulator::set_keymap(std::vector<Layer> layers) {
    std::lock_guard lock(mutex_);
    working_ = layers;
    saved_ = std::move(layers);
}
void ZmkKeyboardSimulator::set_behaviors(std::vector<Behavior> behaviors) {
    std::lock_guard lock(mutex_);
    behaviors_ = std::move(behaviors);
}
void ZmkKeyboardSimulator::notify_before_each_answer(bool on) {
    std::lock_guard lock(mutex_);
    notify_ = on;
}
void ZmkKeyboardSimulator::answer_other_id_first(bool on) {
    std::lock_guard lock(mutex_);
    other_id_first_ = on;
}
void ZmkKeyboardSimulator::stay_silent(bool on) {
    std::lock_guard lock(mutex_);
    silent_ = on;
}
void ZmkKeyboardSimulator::refuse_binding_at(std::size_t nth, std::uint32_t code) {
    std::lock_guard lock(mutex_);
    refuse_binding_countdown_ = nth;
    refuse_binding_code_ = code;
}
// Stays in force for every save until called with nullopt, unlike the binding refusal, which fires
// once.
void ZmkKeyboardSimulator::refuse_save_with(std::optional<std::int32_t> code) {
    std::lock_guard lock(mutex_);
    refuse_save_ = code;
}
// Ids add up over calls, and replacing the behaviours does not clear them.
void ZmkKeyboardSimulator::withhold_details_of(std::uint32_t behavior_id) {
    std::lock_guard lock(mutex_);
    withheld_.insert(behavior_id);
}
std::vector<ZmkKeyboardSimulator::Request> ZmkKeyboardSimulator::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
void ZmkKeyboardSimulator::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace orvane::testing_support
