#pragma once

// How the pages' web context and views are set up: only what the pages use, and composited
// rendering only where a GPU does the compositing.

#include <webkit2/webkit2.h>

#include <filesystem>

namespace orvane::shell {

// Whether this machine renders GL in hardware: a DRM render node under `dev_dri`. Without one,
// GL is Mesa's software rasterizer.
bool hardware_gl_present(const std::filesystem::path& dev_dri = "/dev/dri");

// Composited rendering where a GPU does the work. Without one, WebKit would composite through the
// software rasterizer, whose buffers cost the web process about 60 MB for the same picture.
WebKitHardwareAccelerationPolicy acceleration_policy_for(bool hardware_gl);

// A web context for the program's own pages, which come from the embedded table: no resource
// cache (document viewer). `manager` may be null.
WebKitWebContext* new_page_web_context(WebKitWebsiteDataManager* manager);

// A view's settings: no developer tools, no windows opened by script, nothing the pages never use
// (WebGL, web audio, media, WebRTC, the page cache), and the acceleration policy for
// `hardware_gl`.
void apply_page_view_settings(WebKitSettings* settings, bool hardware_gl);

}  // namespace orvane::shell
