#pragma once

// The looks at a coding agent's desktop composer before Enter is pressed in it. Only an editable
// input of the agent's own application holding exactly the expected text passes. Each look reads
// the application in front and, when it is the agent's, its focused input; where that input
// cannot be read the composer is never proven ready, and the delivery leaves the text for the
// user to send, saying why.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/focused_input.hpp"
#include "shortcut/agent_composer.hpp"

namespace orvane::session_location {

inline constexpr std::string_view kComposerCannotProveFocus = "platform cannot prove provider composer editable focus";
inline constexpr std::string_view kComposerReadinessTimedOut = "provider composer readiness timed out";
inline constexpr std::string_view kComposerEvidenceUnavailable = "provider composer focus evidence is unavailable";
inline constexpr std::string_view kComposerEditableFocusLost =
    "expected provider composer no longer has editable focus";
inline constexpr std::string_view kComposerExpectedTextMissing =
    "focused provider composer does not contain the expected text";

// The wait: proven ready only when good for 250 ms; a look every 100 ms; given up after 5 s.
inline constexpr std::chrono::milliseconds kComposerReadyStability{250};
inline constexpr std::chrono::milliseconds kComposerLookInterval{100};
inline constexpr std::chrono::milliseconds kComposerReadyLimit{5000};

// The focused input of the application in front: its text (none when it has none to give) and
// whether it is editable.
using FocusedInput = platform::FocusedTextInput;

struct ComposerProbeParts {
    // The application in front, this program's own windows included.
    std::function<desktop::FocusResult<desktop::FrontmostApp>()> frontmost;
    // The focused input of that application, of its text no more than the characters asked for;
    // none where another program's input cannot be read.
    std::function<std::optional<FocusedInput>(const desktop::FrontmostApp&, std::size_t max_characters)> focused_input;
    // The wait's clock and its pause between looks; the steady clock and a sleep when absent.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

std::shared_ptr<shortcut::ProviderComposerProbe> make_desktop_composer_probe(ComposerProbeParts parts);

// The focused input of the application in front read through `reader`, by its process; an
// application whose process is not known cannot be read.
std::function<std::optional<FocusedInput>(const desktop::FrontmostApp&, std::size_t)> read_focused_input_with(
    std::shared_ptr<platform::FocusedInputReader> reader);

}  // namespace orvane::session_location
