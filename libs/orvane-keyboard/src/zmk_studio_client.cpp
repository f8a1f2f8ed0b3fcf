/*
 * Talks to a keyboard over a serial port, one request at a time. A typed call such as
 * zmk_get_keymap builds a request and passes it to zmk_call_reading, which sends it through
 * ZmkStudioClient::call, checks that the wanted subsystem and member came back, and converts that
 * member. The call frames and writes the encoded request, then feeds the bytes it reads to a
 * ZmkFrameReader and decodes finished frames until one carries its own request id.
 * open_zmk_studio_port makes a client for a named port, and find_zmk_studio_port first looks the
 * name up by USB ids.
 */
#include "orvane_keyboard/zmk_studio_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace orvane::keyboard {

namespace {

namespace zmk_f = zmk_fields;

// Only `text` is folded, so `needle` has to be given in lower case; an upper-case letter in it
// could never match.
bool zmk_contains_ignoring_ascii_case(std::string_view text, std::string_view needle) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::string folded(text.size(), '\0');
    std::ranges::transform(text, folded.begin(), lower);
    return folded.find(needle) != std::string::npos;
}

// The subsystem answer a call expects, or the meta or other subsystem that came instead.
Result<const ZmkMessage*> zmk_expect_subsystem(const ZmkMessage& answer, std::uint32_t expected) {
    // The number passed in merely picks the oneof. What comes back is the number of the member
    // that is set, or 0 when none is, and that case ends in the last return with the text "None".
    const auto member = answer.set_member(zmk_f::subsystem_meta);
    if (member == expected) return answer.message(expected);
    if (member == zmk_f::subsystem_meta)
        return fail("ZMK Studio meta response: " + zmk_message_text(*answer.message(zmk_f::subsystem_meta)));
    return fail("unexpected ZMK Studio subsystem response: " + zmk_oneof_text(answer, zmk_f::subsystem_meta));
}

// The member of the subsystem answer's one oneof, or `unexpected` with the answer's text.
Result<const ZmkMessage::Slot*> zmk_expect_member(const ZmkMessage& subsystem, std::uint32_t member,
                                                  std::string_view unexpected) {
    // A mismatch includes 0, the empty oneof. Past this test the field is known to exist, so the
    // returned pointer is not null; it points into `subsystem`.
    if (subsystem.set_member(member) != member)
        return fail(fmt::format("{}: {}", unexpected, zmk_message_text(subsystem)));
    return subsystem.field(member);
}

// One call and its answer checks; `read` turns the expected member into the call's result.
template <class Read>
auto zmk_call_reading(ZmkStudioClient& client, ZmkRequest request, std::uint32_t subsystem, std::uint32_t member,
                      std::string_view unexpected, Read read)
    -> decltype(read(std::declval<const ZmkMessage::Slot&>())) {
    // `answer` owns the tree that `sub` and `slot` point into and is destroyed on return, so
    // `read` has to give back a value that holds its own data.
    const auto answer = ORVANE_TRY(client.call(std::move(request)));
    const auto* sub = ORVANE_TRY(zmk_expect_subsystem(answer, subsystem));
    const auto* slot = ORVANE_TRY(zmk_expect_member(*sub, member, unexpected));
    return read(*slot);
}

}  // namespace

std::vector<std::uint8_t> frame_zmk_payload(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + 2);
    out.push_back(zmk_frame_start);
    for (const auto b : payload) {
        // The escape byte needs escaping too, or the reader would drop it and take the byte after
        // it literally. The reserve above fits a payload without escapes; each escape adds one
        // byte.
        if (b == zmk_frame_start || b == zmk_frame_escape || b == zmk_frame_end) out.push_back(zmk_frame_escape);
        out.push_back(b);
    }
    out.push_back(zmk_frame_end);
    return out;
}

// Bytes outside a frame are dropped until a start byte arrives. After `frame` the reader still
// counts as inside, with the payload kept for the caller, so reset() has to come before the next
// frame is fed.
ZmkFrameReader::Fed ZmkFrameReader::feed(std::uint8_t byte) {
    if (!inside_) {
        if (byte == zmk_frame_start) {
            inside_ = true;
            payload_.clear();
        }
        return Fed::more;
    }
    if (!escaped_) {
        switch (byte) {
            // An unescaped start byte inside a frame drops what was collected and begins again,
            // which recovers from a frame that was cut short.
            case zmk_frame_start: payload_.clear(); return Fed::more;
            case zmk_frame_escape: escaped_ = true; return Fed::more;
            case zmk_frame_end: return Fed::frame;
            default: break;
        }
    }
    escaped_ = false;
    // The limit counts payload bytes without their escapes. With a limit of 4, four bytes and an
    // end byte make a frame, while a fifth payload byte overflows.
    if (payload_.size() >= max_payload_) return Fed::overflow;
    payload_.push_back(byte);
    return Fed::more;
}

void ZmkFrameReader::reset() {
    payload_.clear();
    inside_ = false;
    escaped_ = false;
}

// An empty `clock` falls back to the steady clock, which wall-clock changes do not move; passing
// one lets the caller control the deadline in call().
ZmkStudioClient::ZmkStudioClient(std::unique_ptr<platform::SerialPort> port, Clock clock)
    : port_(std::move(port)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

Result<ZmkMessage> ZmkStudioClient::call(ZmkRequest request) {
    // The id is used up even if the write fails, so a late answer to an earlier call does not
    // match this one. Any id the caller put in the request is overwritten.
    const std::uint32_t id = next_request_id_++;
    request.request_id = id;
    const auto frame = frame_zmk_payload(encode_zmk_request(request));
    if (auto written = port_->write_all(frame); !written)
        return fail("write ZMK Studio request: " + written.error().message());
    if (auto flushed = port_->flush(); !flushed) return fail("flush ZMK Studio request: " + flushed.error().message());

    // The deadline starts after the write and flush, so time spent sending is not counted.
    const auto deadline = clock_() + zmk_studio_call_deadline;
    ZmkFrameReader reader;
    std::array<std::uint8_t, zmk_studio_read_chunk> chunk{};
    for (;;) {
        // The deadline is tested only between reads, so a call can overrun it by the length of one
        // read. A read of zero bytes simply comes back here.
        if (clock_() >= deadline) return fail("timeout waiting for ZMK Studio response");
        auto got = port_->read(chunk);
        if (!got) return fail("read ZMK Studio response: " + got.error().message());
        // Every byte of the read goes through the reader: a notification and the answer can
        // arrive in one read, and the answer must not be lost with the notification's rest.
        for (std::size_t i = 0; i < *got; ++i) {
            const auto fed = reader.feed(chunk[i]);
            if (fed == ZmkFrameReader::Fed::more) continue;
            if (fed == ZmkFrameReader::Fed::overflow)
                return fail(fmt::format("read ZMK Studio response: frame exceeds {} bytes", zmk_studio_max_payload));
            auto response = decode_zmk_response(reader.payload());
            if (!response) return fail("decode ZMK Studio response: " + response.error().message());
            // The decoded message holds its own copies, so the reader's buffer can be cleared now,
            // ready for a further frame in the same chunk.
            reader.reset();
            if (response->set_member(zmk_f::response_request_response) != zmk_f::response_request_response) continue;
            const auto* answer = response->message(zmk_f::response_request_response);
            // A missing request id reads as 0. Answers with another id are passed over, and
            // waiting goes on until the deadline.
            if (static_cast<std::uint32_t>(answer->scalar(zmk_f::request_response_id)) != id) continue;
            return *answer;
        }
    }
}

Result<ZmkStudioClient> open_zmk_studio_port(platform::SerialPorts& ports, const std::string& name) {
    platform::SerialPortSettings settings;
    settings.baud_rate = zmk_studio_baud_rate;
    settings.timeout = zmk_studio_io_timeout;
    auto port = ports.open(name, settings);
    if (!port) {
        const auto& error = port.error();
        if (error.kind == platform::SerialOpenErrorKind::no_device &&
            zmk_contains_ignoring_ascii_case(error.description, "device or resource busy"))
            return fail(fmt::format(
                "open ZMK Studio serial port {}: {}. The port is already open in another process. Close ZMK Studio, "
                "browser Web Serial tabs, serial monitors, and other Orvane instances, then reconnect the keyboard and "
                "try again.",
                name, error.description));
        return fail(fmt::format("open ZMK Studio serial port {}: {}", name, error.description));
    }
    return ZmkStudioClient(std::move(*port));
}

// Ports without both USB ids are passed over, and the first match is final: if opening it fails,
// that error is returned and no later match is tried.
Result<ZmkStudioClient> find_zmk_studio_port(platform::SerialPorts& ports, std::uint16_t vendor_id,
                                             std::uint16_t product_id) {
    auto listed = ports.list();
    if (!listed) {
        // The listing's own text already says what failed to list.
        const auto& text = listed.error().message();
        if (text.starts_with("list serial ports: ")) return std::unexpected(listed.error());
        return fail("list serial ports: " + text);
    }
    for (const auto& port : *listed) {
        if (!port.vendor_id || !port.product_id) continue;
        if (*port.vendor_id != vendor_id || *port.product_id != product_id) continue;
        return open_zmk_studio_port(ports, port.port_name);
    }
    // Ids are padded to four hex digits, so 0x5 is shown as 0005.
    return fail(fmt::format("No ZMK Studio USB CDC serial port found for {:04x}:{:04x}", vendor_id, product_id));
}

Result<ZmkDeviceInfoResponse> zmk_get_device_info(ZmkStudioClient& client) {
    ZmkRequest request;
    request.subsystem = ZmkCoreRequest{true};
    return zmk_call_reading(client, std::move(request), zmk_f::subsystem_core, 1, "unexpected ZMK device info response",
                            [](const ZmkMessage::Slot& slot) -> Result<ZmkDeviceInfoResponse> {
                                return zmk_device_info_from(slot.messages().front());
                            });
}

Result<ZmkKeymap> zmk_get_keymap(ZmkStudioClient& client) {
    ZmkRequest request;
    request.subsystem = ZmkKeymapRequest{ZmkGetKeymap{}};
    return zmk_call_reading(
        client, std::move(request), zmk_f::subsystem_keymap, 1, "unexpected ZMK keymap response",
        [](const ZmkMessage::Slot& slot) -> Result<ZmkKeymap> { return zmk_keymap_from(slot.messages().front()); });
}

Result<void> zmk_set_layer_binding(ZmkStudioClient& client, std::uint32_t layer_id, std::int32_t key_position,
                                   const ZmkBehaviorBinding& binding) {
    ZmkRequest request;
    request.subsystem = ZmkKeymapRequest{ZmkSetLayerBindingRequest{layer_id, key_position, binding}};
    return zmk_call_reading(client, std::move(request), zmk_f::subsystem_keymap, 2,
                            "unexpected set-layer-binding response", [](const ZmkMessage::Slot& slot) -> Result<void> {
                                // The member is an enumeration whose 0 means success. Any other
                                // code is reported as a number, for example "set layer binding
                                // failed: 2".
                                if (slot.scalar != 0)
                                    return fail(fmt::format("set layer binding failed: {}", slot.scalar));
                                return {};
                            });
}

Result<SaveChangesOutcome> zmk_save_changes(ZmkStudioClient& client) {
    ZmkRequest request;
    request.subsystem = ZmkKeymapRequest{ZmkSaveChanges{}};
    return zmk_call_reading(client, std::move(request), zmk_f::subsystem_keymap, 4, "unexpected save-changes response",
                            [](const ZmkMessage::Slot& slot) -> Result<SaveChangesOutcome> {
                                const auto result = zmk_save_result_from(slot.messages().front());
                                if (const auto* ok = std::get_if<ZmkSaveOk>(&result)) {
                                    // An Ok member holding false is not a success: it becomes
                                    // ZmkNotSaved with code 0, whereas an Err member passes on its
                                    // own code.
                                    if (ok->value) return SaveChangesOutcome{ZmkSaved{}};
                                    return SaveChangesOutcome{ZmkNotSaved{0}};
                                }
                                if (const auto* err = std::get_if<ZmkSaveErr>(&result))
                                    return SaveChangesOutcome{ZmkNotSaved{err->code}};
                                return fail("empty save-changes response");
                            });
}

Result<std::vector<std::uint32_t>> zmk_list_all_behaviors(ZmkStudioClient& client) {
    ZmkRequest request;
    request.subsystem = ZmkBehaviorsRequest{ZmkListAllBehaviors{}};
    return zmk_call_reading(client, std::move(request), zmk_f::subsystem_behaviors, 1,
                            "unexpected ZMK behavior list response",
                            [](const ZmkMessage::Slot& slot) -> Result<std::vector<std::uint32_t>> {
                                // A message member that is set holds exactly one message, so
                                // front() is valid here and in the other readers.
                                return zmk_behavior_ids_from(slot.messages().front());
                            });
}

Result<ZmkBehaviorDetails> zmk_get_behavior_details(ZmkStudioClient& client, std::uint32_t behavior_id) {
    ZmkRequest request;
    request.subsystem = ZmkBehaviorsRequest{ZmkGetBehaviorDetailsRequest{behavior_id}};
    return zmk_call_reading(client, std::move(request), zmk_f::subsystem_behaviors, 2,
                            "unexpected ZMK behavior details response",
                            [](const ZmkMessage::Slot& slot) -> Result<ZmkBehaviorDetails> {
                                return zmk_behavior_details_from(slot.messages().front());
                            });
}

}  // namespace orvane::keyboard
