#include "shell/linux/web_view_settings.hpp"

namespace orvane::shell {

WebKitWebContext* new_page_web_context(WebKitWebsiteDataManager* manager) {
    WebKitWebContext* context =
        manager ? webkit_web_context_new_with_website_data_manager(manager) : webkit_web_context_new();
    // The pages are served from memory: a resource cache would only hold a second copy.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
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
}

}  // namespace orvane::shell
