#pragma once

// How the pages' web context and views are set up: only what the pages use. Composited rendering
// is kept where WebKit can draw on a GPU; where it could only draw in software it is turned off,
// which saves the web process most of its anonymous memory and Mesa's software rasteriser.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

// A web context for the program's own pages, which come from the embedded table: no resource
// cache (document viewer). `manager` may be null.
WebKitWebContext* new_page_web_context(WebKitWebsiteDataManager* manager);

// What WebKit's GL would draw with.
enum class PageRenderer { gpu, software };

// What the machine offers WebKit: whether a DRM render node can be opened (WebKit draws through
// one on the GPU), and Mesa's LIBGL_ALWAYS_SOFTWARE, which forces its software rasteriser.
struct RendererFacts {
    bool render_node = false;
    std::optional<std::string> always_software;
};
PageRenderer renderer_from(const RendererFacts& facts);
RendererFacts renderer_facts();

// Compositing stays WebKit's choice on a GPU (no policy set); in software it is turned off.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy_for(PageRenderer renderer);

// This machine's renderer, found and logged once for the process.
PageRenderer page_renderer();

// A view's settings: no developer tools, no windows opened by script, nothing the pages never use
// (WebGL, web audio, media, WebRTC, the page cache), and compositing as the renderer allows.
void apply_page_view_settings(WebKitSettings* settings);

}  // namespace orvane::shell
