/*
 * Gathers what a question refers to by running two injected queries in turn: the selected text
 * with its application, and, when no usable selection comes back, the frontmost application.
 * Failed queries only thin out the context; a selection that is too long fails the whole capture.
 */
#include "ask_anything/context.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "orvane_desktop/clipboard_text.hpp"

namespace orvane::ask_anything {

namespace {

constexpr std::string_view kAskAnythingContextLog = "ask_anything_context";

// Unicode scalar values of well-formed UTF-8: every byte that does not continue a sequence.
std::size_t scalar_count(std::string_view text) {
    // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them alone:
    // "é" is the bytes C3 A9 and counts once.
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

Result<FrozenTurnContext> collect_ask_anything_context(const ContextQueries& queries) {
    FrozenTurnContext context;
    std::optional<ContextQueries::Selection> selection;
    // An unset query is skipped, as if it had no answer.
    if (queries.selected_text) {
        auto captured = queries.selected_text();
        if (captured)
            selection = std::move(*captured);
        else
            log::write(log::Level::debug, kAskAnythingContextLog,
                       "[SmartAssistant] Selected text context unavailable: " + captured.error());
    }
    if (selection && !utf8::is_blank(selection->text)) {
        // Exactly 20,000 characters pass and 20,001 fail. The text is refused rather than cut.
        if (scalar_count(selection->text) > kSelectedTextCharacterLimit) return fail(std::string(kSelectedTextTooLong));
        context.selected_text = std::move(selection->text);
        // Text and application come from the same capture, so they belong together; the frontmost
        // query is not run.
        context.source_app = std::move(selection->app);
        return context;
    }
    // A blank selection is dropped with its application; the one in front is asked instead.
    if (queries.frontmost_app_excluding_self) {
        auto front = queries.frontmost_app_excluding_self();
        if (front)
            context.source_app = std::move(*front);
        else
            log::write(log::Level::debug, kAskAnythingContextLog,
                       "[SmartAssistant] Source app context unavailable: " + front.error());
    }
    return context;
}

// The returned queries hold references, so `primitives` and `clipboard` must outlive them.
ContextQueries desktop_context_queries(desktop::DesktopPrimitives& primitives, platform::Clipboard& clipboard) {
    ContextQueries out;
    out.selected_text = [&primitives, &clipboard]() -> std::expected<ContextQueries::Selection, std::string> {
        auto captured = desktop::capture_selected_text(primitives, clipboard);
        if (!captured) return std::unexpected(captured.error().display_text());
        return ContextQueries::Selection{std::move(captured->text), std::move(captured->app)};
    };
    out.frontmost_app_excluding_self = [&primitives]() -> std::expected<desktop::FrontmostApp, std::string> {
        auto front = primitives.frontmost_app_excluding_self();
        if (!front) return std::unexpected(front.error().display_text());
        return std::move(*front);
    };
    return out;
}

std::optional<std::string> source_app_identity(const desktop::FrontmostApp& app) {
    // A blank identity counts as none, so the executable path is used instead.
    if (app.platform_identity && !utf8::is_blank(*app.platform_identity)) return app.platform_identity;
    return app.executable_path;
}

}  // namespace orvane::ask_anything
