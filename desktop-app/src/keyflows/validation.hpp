#pragma once

// Whether a keyflow may be saved or run, and the rendering of its text placeholders just before a
// step runs. Every check stops at its first failure and answers one English text, shown to the
// user as it is. All functions are pure (rendering reads the clock it is given) and may run on any
// thread.
//
//     if (auto bad = keyflows::validate_keyflow(keyflow); !bad) refuse(bad.error());
//     auto text = keyflows::render_keyflow_text(step.text, local_now, read_clipboard);

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keyflows/keyflow_forms.hpp"

namespace orvane::keyflows {

using Check = std::expected<void, std::string>;

inline constexpr std::uint64_t kLongestKeyflowStepMs = 30'000;
inline constexpr std::size_t kLongestCommentText = 500;
inline constexpr std::size_t kLongestTypedText = 4'000;  // type_text and the delivery affixes
inline constexpr std::size_t kLongestClipboardText = 8'000;
inline constexpr std::size_t kLongestOpenUrl = 2'048;
inline constexpr std::uint8_t kMostMouseClicks = 10;
inline constexpr std::int32_t kMostScrollNotches = 100;
inline constexpr std::uint8_t kFewestRepeats = 2;
inline constexpr std::uint8_t kMostRepeats = 20;
inline constexpr std::uint8_t kDeepestStepNesting = 1;
inline constexpr std::uint64_t kMostExpandedSteps = 200;
// The longest a whole run may spend waiting: its waits, its wake and input-method pauses and the
// time-outs of its frontmost conditions, repeats unrolled. A keyflow may hold keys down the whole
// while; 200 waits of 30 s each would hold them for 100 minutes.
inline constexpr std::uint64_t kLongestKeyflowWaitingMs = 120'000;

Check validate_keyflow(const Keyflow& keyflow);
Check validate_keyflow_steps(std::span<const KeyflowStep> steps, int depth);
// Every key a list presses down is let go of in that same list.
Check check_key_event_pairing(std::span<const KeyflowStep> steps);
// The steps a run takes once repeats are unrolled (the longer branch of an if_frontmost).
std::expected<std::uint64_t, std::string> count_expanded_steps(std::span<const KeyflowStep> steps);
// The milliseconds a run of `steps` can spend waiting at most (the longer branch of an
// if_frontmost, with its condition's time-out). The steps are within their limits already.
std::uint64_t longest_keyflow_waiting_ms(std::span<const KeyflowStep> steps);
// Only "{{date}}", "{{time}}", "{{datetime}}" and "{{clipboard}}" may stand in a text step.
Check scan_macro_text_placeholders(std::string_view text, std::string_view label);
// An http, https, mailto or tel address as the WHATWG URL rules parse it.
Check validate_open_url(std::string_view url);
// An application step names its application by at least one non-blank text.
Check check_keyflow_app_identity(const ShortcutAppTarget& app);
// The trimmed text, or `field` + " is required".
std::expected<std::string, std::string> require_trimmed_field(std::string_view text, std::string_view field);

// The local wall-clock time a rendering fills its placeholders from.
struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
};
// Now, in the system's time zone.
LocalTime local_time_now();

// The clipboard's text now (none when it holds no text), or why it cannot be read.
using ClipboardTextReader = std::function<std::expected<std::optional<std::string>, std::string>()>;

// The text with its date and time placeholders filled, then "{{clipboard}}" with the clipboard's
// text (empty when it holds none), read only when the text asks for it.
std::expected<std::string, std::string> render_keyflow_text(std::string_view text, const LocalTime& now,
                                                            const ClipboardTextReader& clipboard);

// The length checks a rendered text passes before its step acts (characters, not bytes).
Check check_rendered_type_text(std::string_view rendered);
Check check_rendered_clipboard_text(std::string_view rendered);
Check check_rendered_delivery_prefix(std::string_view rendered);
Check check_rendered_delivery_suffix(std::string_view rendered);

// The form key events are matched in: trimmed, with ASCII letters upper-cased ("a" and " A " are
// one key).
std::string keyflow_key_match_name(std::string_view key);

// Unicode scalar values in valid UTF-8.
std::size_t keyflow_text_characters(std::string_view text);

}  // namespace orvane::keyflows
