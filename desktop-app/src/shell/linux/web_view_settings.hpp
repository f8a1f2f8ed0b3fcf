#pragma once

// How the pages' web context and views are set up: only what the pages use. Composited rendering
// is kept where WebKit can draw on a GPU; where it could only draw in software it is turned off,
// which saves the web process most of its anonymous memory, and the window process keeps no GL
// of its own.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// A web context for the program's own pages, which come from the embedded table: no resource
// cache (document viewer), and a web process that gives back what it no longer uses once it
// holds more than a few tens of megabytes (page_memory_pressure), and its start-up pages once the
// pages have loaded (the pages' extension, found in pages_extension_dir). `manager` may be null.
WebKitWebContext* new_page_web_context(WebKitWebsiteDataManager* manager);

// The pages' storage and cache, in a "webview" folder under the program's data and cache
// folders, each created private to the user (narrowed when it was wider), as the program's other
// folders are. The caller unrefs it.
WebKitWebsiteDataManager* new_page_data_manager(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& cache_dir);

// The folder of the pages' web process extension: beside the program, as its window module is.
// WebKit loads every module in it into the web process.
std::optional<std::string> pages_extension_dir();

// When WebKit's processes release memory: past the conservative share of the limit they drop
// caches and collect garbage at every poll, past the strict share they also release what is in
// use for caching right now (and log it), and none is ever killed.
struct PageMemoryPressure {
    unsigned limit_mb;
    double conservative;  // share of the limit
    double strict;        // share of the limit
    double poll_s;
};
PageMemoryPressure page_memory_pressure();
// WebKit's form of it; the caller frees it.
WebKitMemoryPressureSettings* new_page_memory_pressure_settings();

// What WebKit's GL would draw with.
enum class PageRenderer { gpu, software };

// What the machine offers WebKit: whether a DRM render node can be opened (WebKit draws through
// one on the GPU), and Mesa's LIBGL_ALWAYS_SOFTWARE, which forces its software rasteriser.
struct RendererFacts {
    bool render_node = false;
    std::optional<std::string> always_software;
    std::string render_node_path;  // the node that opened, when one did
};
PageRenderer renderer_from(const RendererFacts& facts);
RendererFacts renderer_facts();

// Compositing stays WebKit's choice on a GPU (no policy set); in software it is turned off.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy_for(PageRenderer renderer);

// This machine's renderer, found and logged once for the process.
PageRenderer page_renderer();

// Where the pages are drawn in software, the window process has no use for GL: it draws the
// pages' shared-memory bitmaps with cairo. Yet GTK sets up GLX to pick its visuals, and WebKit
// sets up EGL to find the render node it hands the web process and to check for DMA-BUF
// transport, which maps and relocates Mesa's software rasteriser and libLLVM (about 20 MB) in
// the window process for nothing. Neither offers a setting: these are their own variables, none
// on a GPU. The device named where no render node opened is one that does not exist, as there is
// none; the web process uses it only to allocate GPU buffers, which it never does here.
struct ProcessVariable {
    std::string name;
    std::string value;
};
std::vector<ProcessVariable> window_gl_variables(PageRenderer renderer, const RendererFacts& facts);

// The pages' scripts are small and run on events, never in loops: JavaScriptCore's interpreter
// runs them, without the JIT compilers whose code, compiler threads and data cost the pages' web
// process about 10 MB and more processor time than they save. JavaScriptCore reads its options
// from the environment, which the web process inherits from the window process.
std::vector<ProcessVariable> page_script_variables();
// Sets page_script_variables for this process, as keep_gl_out_of_window_process does.
void interpret_page_scripts();

// Sets this machine's window_gl_variables for this process; one the user set is kept. Called before
// GTK starts and before any other thread does (the environment is not thread-safe); the web and
// network processes inherit them, which changes nothing there (their drawing is set by WebKit).
void keep_gl_out_of_window_process();

// A view's settings: no developer tools, no windows opened by script, nothing the pages never use
// (WebGL, web audio, media, WebRTC, the page cache), and compositing as the renderer allows.
void apply_page_view_settings(WebKitSettings* settings);

}  // namespace orvane::shell
