// The GLib backend of the main-thread poster: g_idle_add on the default main context, which the
// GTK loop runs.
#include <glib.h>

#include "platform/main_thread.hpp"

namespace orvane::platform {
namespace {

class GLibMainThreadPoster final : public MainThreadPoster {
public:
    void post(std::function<void()> task) override {
        auto* boxed = new std::function<void()>(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
};

}  // namespace

std::shared_ptr<MainThreadPoster> make_main_loop_poster() {
    static const auto poster = std::make_shared<GLibMainThreadPoster>();
    return poster;
}

}  // namespace orvane::platform
