#pragma once

// The companion window on GTK over X11 (XWayland included): built on first use by `build`, which
// returns the GtkWindow* of the companion page's window (a view related to the main page's, so
// both pages share one web process). Every request must come on the main thread.

#include <functional>
#include <memory>

#include "platform/companion_window.hpp"

namespace orvane::shell {

std::shared_ptr<platform::CompanionWindow> make_gtk_companion_window(std::function<void*()> build);

}  // namespace orvane::shell
