/*
 * Finds the file of a named icon in the current GTK theme for callers on other threads. The lookup
 * is posted to the main thread, where GTK has to be used, and its answer comes back through a
 * promise while the caller waits for a limited time.
 */
#include <gtk/gtk.h>

#include <chrono>
#include <future>

#include "orvane_desktop/app_icons.hpp"
#include "platform/main_thread.hpp"
#include "shell/app_icon_theme.hpp"

namespace orvane::shell {
namespace {

// Longer than any theme lookup takes; a main loop that is busy longer than this gives no icon.
constexpr std::chrono::seconds kIconThemeAnswerWait{3};

class GtkIconThemeLookup final : public desktop::IconThemeLookup {
public:
    explicit GtkIconThemeLookup(std::shared_ptr<platform::MainThreadPoster> main_thread)
        : main_thread_(std::move(main_thread)) {}

    std::optional<std::filesystem::path> find_icon_file(const std::string& icon_name, int size) override {
        // Shared with the posted task: after a timeout this call has returned, yet the late task
        // still needs a promise to write to.
        auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
        auto found = answer->get_future();
        main_thread_->post([answer, icon_name, size] {
            std::optional<std::filesystem::path> file;
            GtkIconTheme* theme = gtk_icon_theme_get_default();
            // PNG files only: our own decoder reads the file, with its limits.
            GtkIconInfo* info =
                theme ? gtk_icon_theme_lookup_icon(
                            theme, icon_name.c_str(), size,
                            static_cast<GtkIconLookupFlags>(GTK_ICON_LOOKUP_FORCE_SIZE | GTK_ICON_LOOKUP_NO_SVG))
                      : nullptr;
            if (info) {
                if (const char* name = gtk_icon_info_get_filename(info)) file = std::filesystem::path(name);
                g_object_unref(info);
            }
            // Set even when nothing was found, so the caller gets its empty answer now and not
            // after the full wait.
            answer->set_value(std::move(file));
        });
        if (found.wait_for(kIconThemeAnswerWait) != std::future_status::ready) return std::nullopt;
        return found.get();
    }

private:
    std::shared_ptr<platform::MainThreadPoster> main_thread_;
};

}  // namespace

std::shared_ptr<desktop::IconThemeLookup> make_gtk_icon_theme_lookup(
    std::shared_ptr<platform::MainThreadPoster> main_thread) {
    return std::make_shared<GtkIconThemeLookup>(std::move(main_thread));
}

}  // namespace orvane::shell
