#pragma once

// What a spoken question is asked about, captured at its start on the main thread: the text
// selected in the application in front (read only when that application holds the selection; no
// key is sent) and that application's identity, or the frontmost application other than this
// program when nothing usable is selected. The selection is limited to 20,000 characters (Unicode
// scalar values of the untrimmed text).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ask_anything/turn_slots.hpp"
#include "base/error.hpp"

namespace orvane::platform {
class Clipboard;
}

namespace orvane::ask_anything {

inline constexpr std::size_t kSelectedTextCharacterLimit = 20'000;
inline constexpr std::string_view kSelectedTextTooLong =
    "Dovuz Uvozeradi cannot use selected text longer than 20,000 characters.";

// The two queries the capture makes; each answers its result or the reason it has none.
struct ContextQueries {
    struct Selection {
        std::string text;
        desktop::FrontmostApp app;
    };
    std::function<std::expected<Selection, std::string>()> selected_text;
    std::function<std::expected<desktop::FrontmostApp, std::string>()> frontmost_app_excluding_self;
};

// A context with no surface revision and an empty gate, or kSelectedTextTooLong. A failing query is
// never an error: it is logged at debug level and the capture goes on without it.
Result<FrozenTurnContext> collect_ask_anything_context(const ContextQueries& queries);

// The queries over the desktop's windows and PRIMARY selection.
ContextQueries desktop_context_queries(desktop::DesktopPrimitives& primitives, platform::Clipboard& clipboard);

// The application's identity as the model is told it: its platform identity, else its executable.
std::optional<std::string> source_app_identity(const desktop::FrontmostApp& app);

}  // namespace orvane::ask_anything
