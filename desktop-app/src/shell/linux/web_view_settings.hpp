#pragma once

// How the pages' web context and views are set up: only what the pages use. Composited rendering
// stays WebKit's choice: turned off under a software GL it saved about 60 MB of the web process,
// but keys typed quickly into the page's fields were lost.

#include <webkit2/webkit2.h>

namespace orvane::shell {

// A web context for the program's own pages, which come from the embedded table: no resource
// cache (document viewer). `manager` may be null.
WebKitWebContext* new_page_web_context(WebKitWebsiteDataManager* manager);

// A view's settings: no developer tools, no windows opened by script, nothing the pages never use
// (WebGL, web audio, media, WebRTC, the page cache).
void apply_page_view_settings(WebKitSettings* settings);

}  // namespace orvane::shell
