#pragma once

// Keyflows as the keyflow store keeps them: the saved list under the settings key "keyflows", the
// built-in catalog and the keyboard edition's legacy hand-off all hold this form. Several fields
// that the local API leaves optional carry defaults here, and application targets are
// `ShortcutAppTarget` records:
//
//     auto list = keyflows::read_keyflows_from_value(settings_value);   // reserve capped
//     nlohmann::json saved = json::to_value(list);                       // defaults left out
//
// A step is internally tagged by "type": the tag may stand anywhere in the object (a second one is
// "duplicate field `type`"), or first in the positional array form. Inside a step's own lists, or
// when the keyflow itself is read from buffered content, the tag may also be the kind's index
// (0 to 16). Steps nest at most `kMaxStepNesting` deep on reading, whatever the source.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "shortcut/types.hpp"

namespace orvane::keyflows {

using shortcut::ShortcutAppTarget;
using shortcut::SystemHotkeyBehavior;

// Steps nested deeper than this (counting each step inside another's list) fail to read with
// "recursion limit exceeded": the stored and built-in sources do not pass through a parser cap.
inline constexpr int kMaxStepNesting = 128;
// A list reader that knows its length reserves room for at most this many keyflows up front.
inline constexpr std::size_t kKeyflowListReserveCap = 6241;

// Stored reading renders a float inside an error as "1e16"; content given to a value-set member
// expects "unit".
inline constexpr json::ReadOptions kStoredKeyflowReadOptions{.float_in_errors = json::FloatForm::plain_exponent};

enum class KeyEvent : std::uint8_t { tap, down, up };
BOOST_DESCRIBE_ENUM(KeyEvent, tap, down, up)
json::EnumSpec json_spec(const KeyEvent*);
enum class MouseButton : std::uint8_t { left, middle, right };
BOOST_DESCRIBE_ENUM(MouseButton, left, middle, right)
json::EnumSpec json_spec(const MouseButton*);
enum class MouseAxis : std::uint8_t { vertical, horizontal };
BOOST_DESCRIBE_ENUM(MouseAxis, vertical, horizontal)
json::EnumSpec json_spec(const MouseAxis*);
enum class TypeTextVoicePreflight : std::uint8_t { type_immediately, skip };
BOOST_DESCRIBE_ENUM(TypeTextVoicePreflight, type_immediately, skip)
json::EnumSpec json_spec(const TypeTextVoicePreflight*);

struct KeyflowStep;

struct WakeAppStep {
    ShortcutAppTarget app;
    std::uint64_t timeout_ms = 5000;
    std::optional<std::uint64_t> wait_ms;
    friend bool operator==(const WakeAppStep&, const WakeAppStep&) = default;
};
BOOST_DESCRIBE_STRUCT(WakeAppStep, (), (app, timeout_ms, wait_ms))
json::RecordSpec json_spec(const WakeAppStep*);

struct VerifyFrontmostStep {
    ShortcutAppTarget app;
    std::vector<std::string> title_keywords;
    std::uint64_t timeout_ms = 1500;
    friend bool operator==(const VerifyFrontmostStep&, const VerifyFrontmostStep&) = default;
};
BOOST_DESCRIBE_STRUCT(VerifyFrontmostStep, (), (app, title_keywords, timeout_ms))
json::RecordSpec json_spec(const VerifyFrontmostStep*);

struct SendSystemHotkeyStep {
    std::optional<ShortcutAppTarget> app;
    SystemHotkeyBehavior behavior = SystemHotkeyBehavior::single_press;
    std::string shortcut;
    std::uint64_t timeout_ms = 1000;
    bool wait_for_trigger_release = true;
    std::uint64_t debounce_ms = 120;
    friend bool operator==(const SendSystemHotkeyStep&, const SendSystemHotkeyStep&) = default;
};
BOOST_DESCRIBE_STRUCT(SendSystemHotkeyStep, (),
                      (app, behavior, shortcut, timeout_ms, wait_for_trigger_release, debounce_ms))
json::RecordSpec json_spec(const SendSystemHotkeyStep*);

struct KeyEventStep {
    std::string key;
    KeyEvent event = KeyEvent::tap;
    friend bool operator==(const KeyEventStep&, const KeyEventStep&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyEventStep, (), (key, event))
json::RecordSpec json_spec(const KeyEventStep*);

struct EnsureInputMethodStep {
    std::string input_source_id;
    std::optional<std::string> display_name;
    std::uint64_t timeout_ms = 2000;
    std::optional<std::uint64_t> wait_ms;
    friend bool operator==(const EnsureInputMethodStep&, const EnsureInputMethodStep&) = default;
};
BOOST_DESCRIBE_STRUCT(EnsureInputMethodStep, (), (input_source_id, display_name, timeout_ms, wait_ms))
json::RecordSpec json_spec(const EnsureInputMethodStep*);

struct WaitStep {
    std::uint64_t millis = 0;
    friend bool operator==(const WaitStep&, const WaitStep&) = default;
};
BOOST_DESCRIBE_STRUCT(WaitStep, (), (millis))
json::RecordSpec json_spec(const WaitStep*);

struct CommentStep {
    std::string text;
    friend bool operator==(const CommentStep&, const CommentStep&) = default;
};
BOOST_DESCRIBE_STRUCT(CommentStep, (), (text))
json::RecordSpec json_spec(const CommentStep*);

struct TypeTextStep {
    std::string text;
    TypeTextVoicePreflight voice_preflight = TypeTextVoicePreflight::type_immediately;
    friend bool operator==(const TypeTextStep&, const TypeTextStep&) = default;
};
BOOST_DESCRIBE_STRUCT(TypeTextStep, (), (text, voice_preflight))
json::RecordSpec json_spec(const TypeTextStep*);

struct DeliveryTextPrefixStep {
    std::string text;
    friend bool operator==(const DeliveryTextPrefixStep&, const DeliveryTextPrefixStep&) = default;
};
BOOST_DESCRIBE_STRUCT(DeliveryTextPrefixStep, (), (text))
json::RecordSpec json_spec(const DeliveryTextPrefixStep*);

struct DeliveryTextSuffixStep {
    std::string text;
    friend bool operator==(const DeliveryTextSuffixStep&, const DeliveryTextSuffixStep&) = default;
};
BOOST_DESCRIBE_STRUCT(DeliveryTextSuffixStep, (), (text))
json::RecordSpec json_spec(const DeliveryTextSuffixStep*);

struct OpenUrlStep {
    std::string url;
    friend bool operator==(const OpenUrlStep&, const OpenUrlStep&) = default;
};
BOOST_DESCRIBE_STRUCT(OpenUrlStep, (), (url))
json::RecordSpec json_spec(const OpenUrlStep*);

struct ClipboardTextStep {
    std::string text;
    friend bool operator==(const ClipboardTextStep&, const ClipboardTextStep&) = default;
};
BOOST_DESCRIBE_STRUCT(ClipboardTextStep, (), (text))
json::RecordSpec json_spec(const ClipboardTextStep*);

struct ScreenshotStep {
    friend bool operator==(const ScreenshotStep&, const ScreenshotStep&) = default;
};
BOOST_DESCRIBE_STRUCT(ScreenshotStep, (), ())
json::RecordSpec json_spec(const ScreenshotStep*);

struct MouseClickStep {
    MouseButton button = MouseButton::left;
    std::uint8_t clicks = 0;
    friend bool operator==(const MouseClickStep&, const MouseClickStep&) = default;
};
BOOST_DESCRIBE_STRUCT(MouseClickStep, (), (button, clicks))
json::RecordSpec json_spec(const MouseClickStep*);

struct MouseScrollStep {
    MouseAxis axis = MouseAxis::vertical;
    std::int32_t amount = 0;
    friend bool operator==(const MouseScrollStep&, const MouseScrollStep&) = default;
};
BOOST_DESCRIBE_STRUCT(MouseScrollStep, (), (axis, amount))
json::RecordSpec json_spec(const MouseScrollStep*);

struct RepeatStep {
    std::uint8_t count = 0;
    std::vector<KeyflowStep> steps;
    friend bool operator==(const RepeatStep&, const RepeatStep&);
};
BOOST_DESCRIBE_STRUCT(RepeatStep, (), (count, steps))
json::RecordSpec json_spec(const RepeatStep*);

struct IfFrontmostStep {
    ShortcutAppTarget app;
    std::vector<std::string> title_keywords;
    std::uint64_t timeout_ms = 250;
    std::vector<KeyflowStep> then_steps;
    std::vector<KeyflowStep> else_steps;
    friend bool operator==(const IfFrontmostStep&, const IfFrontmostStep&);
};
BOOST_DESCRIBE_STRUCT(IfFrontmostStep, (), (app, title_keywords, timeout_ms, then_steps, else_steps))
json::RecordSpec json_spec(const IfFrontmostStep*);

// One step; the alternatives in kind order (the order is the index form of the tag).
struct KeyflowStep {
    std::variant<WakeAppStep, VerifyFrontmostStep, SendSystemHotkeyStep, KeyEventStep, EnsureInputMethodStep, WaitStep,
                 CommentStep, TypeTextStep, DeliveryTextPrefixStep, DeliveryTextSuffixStep, OpenUrlStep,
                 ClipboardTextStep, ScreenshotStep, MouseClickStep, MouseScrollStep, RepeatStep, IfFrontmostStep>
        value;
    friend bool operator==(const KeyflowStep&, const KeyflowStep&) = default;
};
json::VariantSpec json_spec(const KeyflowStep*);
bool json_read(json::Reader& r, json::NodeRef n, KeyflowStep& out);

struct Keyflow {
    std::string id;
    std::string name;
    std::string description;
    std::optional<std::string> logo_id;
    std::vector<std::string> library_categories;
    bool built_in = false;
    std::vector<KeyflowStep> steps;
    std::uint64_t created_at_ms = 0;
    std::uint64_t updated_at_ms = 0;
    friend bool operator==(const Keyflow&, const Keyflow&) = default;
};
BOOST_DESCRIBE_STRUCT(Keyflow, (),
                      (id, name, description, logo_id, library_categories, built_in, steps, created_at_ms,
                       updated_at_ms))
json::RecordSpec json_spec(const Keyflow*);

// A list of keyflows. From a value tree, room for at most `kKeyflowListReserveCap` records is
// reserved before the first is read; from text, the list grows as elements arrive. The first
// element that fails ends the reading ("invalid type: ..., expected a sequence" for a non-list).
Result<std::vector<Keyflow>> read_keyflows_from_value(const nlohmann::json& value);
Result<std::vector<Keyflow>> read_keyflows_from_text(std::string_view text);

// The seventeen tags, in kind order.
inline constexpr std::size_t kKeyflowStepKinds = 17;
std::span<const std::string_view> keyflow_step_tags();

// The step reader both keyflow families share: the tag, the nesting guard, then the kind's fields
// from the buffered rest. `table` is the family's step table, `holder` the step being filled.
bool read_keyflow_step(json::Reader& r, json::NodeRef n, const json::detail::VariantTable& table, void* holder);

// Reserves room for a list about to be read, never more than the cap.
template <class T>
void reserve_keyflow_list(std::vector<T>& list, std::size_t announced) {
    list.reserve(announced < kKeyflowListReserveCap ? announced : kKeyflowListReserveCap);
}

}  // namespace orvane::keyflows

namespace orvane::json::detail {
// A step's schema and field tables come from its variant table, while its reading is the shared
// step reader above.
template <>
const TypeInfo& type_info<keyflows::KeyflowStep>();
}  // namespace orvane::json::detail
