#pragma once

// Small services other subsystems call: the confirmed firmware digest check, the HID usage pair
// reader, the ZMK keymap protocol's answers, the Android TV remote's protocol id, the local-agent
// event stream's mapping onto server-sent events, and the search address helpers.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/async/broadcast.hpp"
#include "base/error.hpp"

namespace orvane::llm {

// Checks that the digest the user confirmed (any case, surrounding white space allowed) is 64
// hexadecimal digits equal to the latest image's digest (64 lower-case digits, taken as given).
// This compares digests only: it says nothing about who made the image, so flashing also needs
// the image's signature check.
Result<void> verify_confirmed_firmware_sha256(std::string_view confirmed, std::string_view latest);

// The first text's "left:right" as two hexadecimal 16-bit numbers (a leading "+" allowed).
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_hex_id_pair(std::span<const std::string> texts);

struct KeymapProtocolCapabilities {
    std::optional<std::string> note;
    bool first_flag = false;
    bool keymap_writable = false;
    bool third_flag = false;
    bool per_key_lighting = false;
    std::uint8_t key_count = 0;
    std::uint8_t layer_count = 0;
    friend bool operator==(const KeymapProtocolCapabilities&, const KeymapProtocolCapabilities&) = default;
};
// Writable over "usb" only (ZMK Studio over a USB serial link); 3 keys, 1 layer.
KeymapProtocolCapabilities zmk_keymap_capabilities(std::string_view transport);

// zmk 0, rx83154 1, android_tv 2.
std::uint8_t android_tv_protocol_id();

// The byte position of the first "/v1" in the text (case kept; "/v1beta" counts).
std::optional<std::size_t> find_v1_segment(std::string_view text);
// One of "/chat/completions", "/audio/transcriptions", "/audio/speech" removed from the end,
// then trailing "/" removed, then "/v1" appended.
std::string voice_server_api_base_path(std::string_view path);

struct SseEvent {
    std::string name;
    std::string data;  // one line
    friend bool operator==(const SseEvent&, const SseEvent&) = default;
};
struct SsePending {};
struct SseEnd {};
using SsePoll = std::variant<SsePending, SseEnd, SseEvent>;

// The data of an event that could not be written.
std::string local_agent_serialize_failure(std::string_view cause);

// Polls the receiver once: pending, the end (channel closed), "lagged" with the number skipped,
// or the event named by its kind with its compact JSON form; one that fails to write becomes
// {"kind":"failed","message":"serialize local agent event: <cause>","turnId":""} under its own
// kind's name.
template <class Event>
SsePoll local_agent_sse_event(async::BroadcastReceiver<Event>& receiver,
                              const std::function<std::string(const Event&)>& kind_of,
                              const std::function<Result<std::string>(const Event&)>& compact_json) {
    auto next = receiver.try_recv();
    if (!next) {
        if (next.error().code == async::AsyncErrc::lagged)
            return SseEvent{"lagged", std::to_string(next.error().skipped)};
        if (next.error().code == async::AsyncErrc::closed) return SseEnd{};
        return SsePending{};
    }
    auto data = compact_json(*next);
    if (data) return SseEvent{kind_of(*next), std::move(*data)};
    return SseEvent{kind_of(*next), local_agent_serialize_failure(data.error().message())};
}

}  // namespace orvane::llm
