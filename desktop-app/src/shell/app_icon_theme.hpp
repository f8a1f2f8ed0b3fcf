#pragma once

// The installed applications' icons as the desktop's own icon theme finds them (GTK), for the
// window program. The theme is asked on the main thread, where GTK lives; the caller waits a
// bounded time for the answer.

#include <memory>

namespace orvane::desktop {
class IconThemeLookup;
}
namespace orvane::platform {
class MainThreadPoster;
}

namespace orvane::shell {

std::shared_ptr<desktop::IconThemeLookup> make_gtk_icon_theme_lookup(
    std::shared_ptr<platform::MainThreadPoster> main_thread);

}  // namespace orvane::shell
