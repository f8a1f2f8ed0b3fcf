/*
 * Hands the rendered text to the platform's clipboard call for macro steps and returns its result
 * as is; the label is unused.
 */
#include "config/clipboard_text_step.hpp"

#include "platform/clipboard_macro.hpp"

namespace orvane::config {

Result<void> run_clipboard_text_step(std::string_view /*label*/, std::string rendered_text) {
    return platform::set_clipboard_text_for_macro_step(std::move(rendered_text));
}

}  // namespace orvane::config
