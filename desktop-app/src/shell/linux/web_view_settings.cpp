#include "shell/linux/web_view_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/logging.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process_info.hpp"

namespace orvane::shell {

PageMemoryPressure page_memory_pressure() {
    // WebKit measures a web process by its anonymous private memory alone (heap, stacks and
    // anonymous mappings; not the libraries' relocated pages): about 16 MB for both pages after
    // start-up and a dictation, nearly all of it live. WebKit's default limit is the machine's
    // memory, so a page gone wrong would grow unchecked. Past 20 MB the process drops its caches
    // and garbage at every poll; past 100 MB it also drops what it is caching right now. Lower
    // thresholds were measured and not kept: releasing at every poll gave back about 1.5 MB of
    // heap but ran code that start-up's give-back had handed back, about 2 MB more resident; the
    // stricter release did no better and also throws away the scripts' compiled code.
    // The kill threshold stays WebKit's: never.
    return {.limit_mb = 200, .conservative = 0.1, .strict = 0.5, .poll_s = 10};
}

WebKitMemoryPressureSettings* new_page_memory_pressure_settings() {
    const PageMemoryPressure wanted = page_memory_pressure();
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, wanted.limit_mb);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, wanted.conservative);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, wanted.strict);
    webkit_memory_pressure_settings_set_poll_interval(pressure, wanted.poll_s);
    return pressure;
}

WebKitWebContext* new_page_web_context(WebKitWebsiteDataManager* manager) {
    WebKitMemoryPressureSettings* pressure = new_page_memory_pressure_settings();
    // A null manager leaves WebKit to make the default one, as webkit_web_context_new does.
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // The pages are served from memory: a resource cache would only hold a second copy.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (const auto dir = pages_extension_dir()) webkit_web_context_set_web_extensions_directory(context, dir->c_str());
    return context;
}

WebKitWebsiteDataManager* new_page_data_manager(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& cache_dir) {
    const std::filesystem::path data = data_dir / "webview", cache = cache_dir / "webview";
    // WebKit would make these with the usual mode; the pages' storage holds what the user typed.
    for (const auto& dir : {data, cache}) {
        if (auto made = platform::create_private_directory(dir); !made)
            ORVANE_LOG_WARN("app_lib", "[Shell] pages' storage: {}", made.error().message());
    }
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
}

std::optional<std::string> pages_extension_dir() {
    const auto program = platform::current_executable_path();
    if (!program) return std::nullopt;
    std::error_code ec;
    const auto dir = program->parent_path() / "web-extensions";
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir.string();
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
            facts.render_node_path = entry.path().string();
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

namespace {

// This machine's facts, read once: the window process's variables are set from them before GTK
// starts, and the pages' settings follow the same renderer later.
const RendererFacts& machine_renderer_facts() {
    static const RendererFacts facts = renderer_facts();
    return facts;
}

// Where no render node opened: a device that does not exist, as there is none.
constexpr std::string_view kNoRenderNode = "/dev/dri/none";

}  // namespace

PageRenderer page_renderer() {
    static const PageRenderer renderer = [] {
        const RendererFacts& facts = machine_renderer_facts();
        const PageRenderer found = renderer_from(facts);
        ORVANE_LOG_INFO("app_lib", "[Window] pages drawn {} (render node {}, LIBGL_ALWAYS_SOFTWARE {}){}",
                        found == PageRenderer::gpu ? "on the GPU, composited" : "in software, not composited",
                        facts.render_node ? "present" : "absent", facts.always_software.value_or("unset"),
                        found == PageRenderer::gpu ? "" : "; no GL in the window process");
        return found;
    }();
    return renderer;
}

std::vector<ProcessVariable> window_gl_variables(PageRenderer renderer, const RendererFacts& facts) {
    if (renderer == PageRenderer::gpu) return {};
    return {
        // GTK's own switch: no GLX, the visuals picked without it.
        {"GDK_GL", "disable"},
        // The render node WebKit would otherwise ask EGL for.
        {"WEBKIT_WEB_RENDER_DEVICE_FILE", facts.render_node ? facts.render_node_path : std::string(kNoRenderNode)},
        // DMA-BUF transport is for composited frames, of which there are none.
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    };
}

namespace {

// A variable the user set is kept.
void set_unless_set(const std::vector<ProcessVariable>& variables) {
    for (const ProcessVariable& v : variables)
        if (!platform::env_var(v.name)) platform::set_env_var(v.name, v.value);
}

}  // namespace

void keep_gl_out_of_window_process() {
    const RendererFacts& facts = machine_renderer_facts();
    set_unless_set(window_gl_variables(renderer_from(facts), facts));
}

std::vector<ProcessVariable> page_script_variables() { return {{"JSC_useJIT", "0"}}; }

void interpret_page_scripts() { set_unless_set(page_script_variables()); }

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
