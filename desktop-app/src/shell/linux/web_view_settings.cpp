#include "shell/linux/web_view_settings.hpp"

#include <string>
#include <system_error>

namespace orvane::shell {

bool hardware_gl_present(const std::filesystem::path& dev_dri) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dev_dri, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

WebKitHardwareAccelerationPolicy acceleration_policy_for(bool hardware_gl) {
    return hardware_gl ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

WebKitWebContext* new_page_web_context(WebKitWebsiteDataManager* manager) {
    WebKitWebContext* context =
        manager ? webkit_web_context_new_with_website_data_manager(manager) : webkit_web_context_new();
    // The pages are served from memory: a resource cache would only hold a second copy.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void apply_page_view_settings(WebKitSettings* settings, bool hardware_gl) {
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
    webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy_for(hardware_gl));
}

}  // namespace orvane::shell
