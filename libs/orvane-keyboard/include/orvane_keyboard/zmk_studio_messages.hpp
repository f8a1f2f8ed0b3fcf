#pragma once

// The ZMK Studio messages: the six requests this program sends, encoded as Protocol Buffers
// (proto3), and the keyboard's responses, decoded under the firmware's published schema with the
// decode errors and the diagnostic text our error messages quote. Written by hand because those
// texts are fixed; the schema is a table (messages, fields, oneofs, enumerations) that one decoder
// walks, so every response member decodes in full even where the program never acts on it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "orvane_keyboard/keys.hpp"

namespace orvane::keyboard {

// ---- Requests ----

struct ZmkCoreRequest {
    // The only core member this program builds; absent: a core request with no member.
    std::optional<bool> get_device_info;
};

struct ZmkListAllBehaviors {
    bool value = true;
};
struct ZmkGetBehaviorDetailsRequest {
    std::uint32_t behavior_id = 0;
};
struct ZmkBehaviorsRequest {
    std::variant<std::monostate, ZmkListAllBehaviors, ZmkGetBehaviorDetailsRequest> request_type;
};

struct ZmkGetKeymap {
    bool value = true;
};
struct ZmkSetLayerBindingRequest {
    std::uint32_t layer_id = 0;
    std::int32_t key_position = 0;
    std::optional<ZmkBehaviorBinding> binding;
};
struct ZmkSaveChanges {
    bool value = true;
};
struct ZmkKeymapRequest {
    std::variant<std::monostate, ZmkGetKeymap, ZmkSetLayerBindingRequest, ZmkSaveChanges> request_type;
};

struct ZmkRequest {
    std::uint32_t request_id = 0;  // 0 is written as no field at all
    std::variant<std::monostate, ZmkCoreRequest, ZmkBehaviorsRequest, ZmkKeymapRequest> subsystem;
};

// The whole envelope, appended to `out`.
void encode_zmk_request(const ZmkRequest& request, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> encode_zmk_request(const ZmkRequest& request);
// Into a buffer of fixed room; fails, writing nothing, when the encoding does not fit. Returns the
// bytes written.
Result<std::size_t> encode_zmk_request_into(const ZmkRequest& request, std::span<std::uint8_t> room);

// ---- Decoded messages ----

struct ZmkMessageDesc;

// One decoded message of the schema: a slot per field of its description, in the description's
// order. A oneof keeps which of its members is set.
struct ZmkMessage {
    // One field's value. Integers, bools and enumerations live in `scalar`; strings, bytes,
    // repeated fields and nested messages in storage made only for the fields that carry them.
    class Slot {
    public:
        Slot() = default;
        Slot(const Slot& other) : scalar(other.scalar), set(other.set) {
            if (other.data_) data_ = std::make_unique<Data>(*other.data_);
        }
        Slot& operator=(const Slot& other) {
            if (this != &other) *this = Slot(other);
            return *this;
        }
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&&) noexcept = default;

        const std::string& bytes() const noexcept { return data_ ? data_->bytes : empty().bytes; }
        const std::vector<std::int64_t>& scalars() const noexcept { return data_ ? data_->scalars : empty().scalars; }
        // A repeated message; a singular one holds 0 or 1.
        const std::vector<ZmkMessage>& messages() const noexcept { return data_ ? data_->messages : empty().messages; }
        std::string& bytes() { return data().bytes; }
        std::vector<std::int64_t>& scalars() { return data().scalars; }
        std::vector<ZmkMessage>& messages() { return data().messages; }

        std::int64_t scalar = 0;
        bool set = false;  // a oneof member that is set

    private:
        struct Data {
            std::string bytes;
            std::vector<std::int64_t> scalars;
            std::vector<ZmkMessage> messages;
        };
        static const Data& empty() noexcept {
            static const Data none;
            return none;
        }
        Data& data() {
            if (!data_) data_ = std::make_unique<Data>();
            return *data_;
        }
        std::unique_ptr<Data> data_;
    };
    // The slots of a message, held inline for the small messages a keymap is made of (a binding
    // has three fields), so a keymap of hundreds of keys does not allocate once per key.
    class Slots {
    public:
        void resize(std::size_t n) {
            count_ = n;
            if (n > inline_.size()) heap_.resize(n);
        }
        std::size_t size() const noexcept { return count_; }
        Slot& operator[](std::size_t i) noexcept { return count_ > inline_.size() ? heap_[i] : inline_[i]; }
        const Slot& operator[](std::size_t i) const noexcept { return count_ > inline_.size() ? heap_[i] : inline_[i]; }

    private:
        std::array<Slot, 3> inline_;
        std::vector<Slot> heap_;
        std::size_t count_ = 0;
    };
    const ZmkMessageDesc* desc = nullptr;
    Slots slots;

    explicit ZmkMessage(const ZmkMessageDesc* message_desc = nullptr);

    // The slot of field `number`; nullptr when the message has no such field.
    const Slot* field(std::uint32_t number) const noexcept;
    // The number of the set member of the oneof that holds field `member_of`; 0 when none is set.
    std::uint32_t set_member(std::uint32_t member_of) const noexcept;
    // The message held by field `number`, when it holds one.
    const ZmkMessage* message(std::uint32_t number) const noexcept;
    std::int64_t scalar(std::uint32_t number) const noexcept;
    std::string_view text(std::uint32_t number) const noexcept;
    // The schema name: "Response", "RequestResponse", "Keymap", ...
    std::string_view name() const noexcept;
};

// The decode error's whole text: "failed to decode Protobuf message: <Message.field: >...<cause>".
// The top-level message is a `Response` of the envelope.
Result<ZmkMessage> decode_zmk_response(std::span<const std::uint8_t> payload);

// The diagnostic text of a decoded message, as error messages quote it:
// Response { response_type: Some(SimpleError(RpcNotFound)) }.
std::string zmk_message_text(const ZmkMessage& message);
// The text of the oneof that holds field `member_of`: None or Some(Member(value)).
std::string zmk_oneof_text(const ZmkMessage& message, std::uint32_t member_of);

// Field numbers the client and driver read.
namespace zmk_fields {
inline constexpr std::uint32_t response_request_response = 1;
inline constexpr std::uint32_t response_notification = 2;
inline constexpr std::uint32_t request_response_id = 1;
inline constexpr std::uint32_t subsystem_meta = 2;
inline constexpr std::uint32_t subsystem_core = 3;
inline constexpr std::uint32_t subsystem_behaviors = 4;
inline constexpr std::uint32_t subsystem_keymap = 5;
}  // namespace zmk_fields

// ---- The records the driver reads out of decoded responses ----

struct ZmkDeviceInfoResponse {
    std::string name;
    std::vector<std::uint8_t> serial_number;
};

struct ZmkLayer {
    std::uint32_t id = 0;
    std::string name;
    std::vector<ZmkBehaviorBinding> bindings;
};
struct ZmkKeymap {
    std::vector<ZmkLayer> layers;
    std::uint32_t available_layers = 0;
    std::uint32_t max_layer_name_length = 0;
};

struct ZmkParameterNil {};
struct ZmkParameterConstant {
    std::uint32_t value = 0;
};
struct ZmkParameterRange {
    std::int32_t min = 0;
    std::int32_t max = 0;
};
struct ZmkParameterHidUsage {
    std::uint32_t keyboard_max = 0;
    std::uint32_t consumer_max = 0;
};
struct ZmkParameterLayerId {};
struct ZmkParameterValueDescription {
    std::string name;
    std::variant<std::monostate, ZmkParameterNil, ZmkParameterConstant, ZmkParameterRange, ZmkParameterHidUsage,
                 ZmkParameterLayerId>
        value_type;
};
struct ZmkParameterSet {
    std::vector<ZmkParameterValueDescription> param1;
    std::vector<ZmkParameterValueDescription> param2;
};
struct ZmkBehaviorDetails {
    std::uint32_t id = 0;
    std::string display_name;
    std::vector<ZmkParameterSet> metadata;
};

// The save answer's result oneof.
struct ZmkSaveOk {
    bool value = false;
};
struct ZmkSaveErr {
    std::int32_t code = 0;
};
using ZmkSaveChangesResult = std::variant<std::monostate, ZmkSaveOk, ZmkSaveErr>;

// Each read takes the decoded message of the matching type.
ZmkDeviceInfoResponse zmk_device_info_from(const ZmkMessage& get_device_info_response);
ZmkKeymap zmk_keymap_from(const ZmkMessage& keymap);
ZmkBehaviorDetails zmk_behavior_details_from(const ZmkMessage& details);
std::vector<std::uint32_t> zmk_behavior_ids_from(const ZmkMessage& list_all_behaviors_response);
ZmkSaveChangesResult zmk_save_result_from(const ZmkMessage& save_changes_response);

}  // namespace orvane::keyboard
