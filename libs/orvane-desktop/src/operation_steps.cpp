/*
 * Puts a fixed prefix before an opening error; success passes through unchanged.
 */
#include "orvane_desktop/operation_steps.hpp"

namespace orvane::desktop {

Result<void> open_url_step_result(Result<void> opened) {
    if (!opened) return fail("Failed to open URL: " + opened.error().message());
    return {};
}

}  // namespace orvane::desktop
