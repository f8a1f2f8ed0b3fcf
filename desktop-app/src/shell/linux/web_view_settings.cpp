#include "shell/linux/web_view_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/logging.hpp"
#include "platform/environment.hpp"

namespace orvane::shell {

WebKitWebContext* new_page_web_context(WebKitWebsiteDataManager* manager) {
    WebKitWebContext* context =
        manager ? webkit_web_context_new_with_website_data_manager(manager) : webkit_web_context_new();
    // The pages are served from memory: a resource cache would only hold a second copy.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

PageRenderer renderer_from(const RendererFacts& facts) {
    // Mesa reads the variable as a boolean: unset, empty, "0" and "false" leave the GPU on.
    if (facts.always_software) {
        const std::string& v = *facts.always_software;
        if (!v.empty() && v != "0" && v != "false" && v != "FALSE") return PageRenderer::software;
    }
    return facts.render_node ? PageRenderer::gpu : PageRenderer::software;
}

RendererFacts renderer_facts() {
    RendererFacts facts;
    facts.always_software = platform::env_var("LIBGL_ALWAYS_SOFTWARE");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (!entry.path().filename().string().starts_with("renderD")) continue;
        // A node the user may not open is no GPU for WebKit either.
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            facts.render_node = true;
            break;
        }
    }
    return facts;
}

std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy_for(PageRenderer renderer) {
    // In software, compositing costs the web process its layers' buffers and Mesa's rasteriser
    // (libLLVM) for nothing the pages need.
    if (renderer == PageRenderer::software) return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    return std::nullopt;
}

PageRenderer page_renderer() {
    static const PageRenderer renderer = [] {
        const RendererFacts facts = renderer_facts();
        const PageRenderer found = renderer_from(facts);
        ORVANE_LOG_INFO("app_lib", "[Window] pages drawn {} (render node {}, LIBGL_ALWAYS_SOFTWARE {})",
                        found == PageRenderer::gpu ? "on the GPU, composited" : "in software, not composited",
                        facts.render_node ? "present" : "absent", facts.always_software.value_or("unset"));
        return found;
    }();
    return renderer;
}

void apply_page_view_settings(WebKitSettings* settings) {
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The pages draw no 3D, play no media and hold no calls; the one page never goes back.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (const auto policy = acceleration_policy_for(page_renderer()))
        webkit_settings_set_hardware_acceleration_policy(settings, *policy);
}

}  // namespace orvane::shell
