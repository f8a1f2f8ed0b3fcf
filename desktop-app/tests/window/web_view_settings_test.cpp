// The pages' web context and view settings, on real WebKit objects: what is switched off stays
// off and what the pages use stays on.

#include "shell/linux/web_view_settings.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/xvfb.hpp"

namespace {
using namespace orvane::shell;
namespace fs = std::filesystem;

// WebKit's settings read the desktop's font settings, so GTK needs a display: one of its own.
class WebViewSettings : public ::testing::Test {
protected:
    // Runs once before the first test. The display server and GTK are shared by the whole suite,
    // and a failure here is only remembered in ready_, which SetUp then turns into a failed test.
    static void SetUpTestSuite() {
        spawner_ = orvane::platform::make_process_spawner().release();
        auto xvfb = orvane::testing_x::start_xvfb(*spawner_, "640x480x24");
        // Without a server DISPLAY is left as it was and GTK is never initialised, so the tests
        // cannot fall back to the desktop's own display.
        if (!xvfb) return;
        // Moved to the heap so that the server outlives this function and runs until the suite is
        // torn down. Its display name then replaces any inherited DISPLAY, which has to happen
        // before GTK starts, because GTK connects to the display named there.
        xvfb_ = new orvane::testing_x::XvfbServer(std::move(*xvfb));
        ::setenv("DISPLAY", xvfb_->display.c_str(), 1);
        orvane::testing_x::forgo_desktop_buses();
        // Unlike gtk_init, the check variant returns false instead of ending the process when no
        // display can be opened.
        ready_ = gtk_init_check(nullptr, nullptr);
    }
    // Also right when the server never started, since deleting a null pointer does nothing.
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test touches WebKit
    // without a display.
    void SetUp() override { ASSERT_TRUE(ready_) << "no display for GTK"; }

    // Static because GoogleTest builds a new fixture object for each test, while these values must
    // last for the suite.
    static inline orvane::platform::ProcessSpawner* spawner_ = nullptr;
    static inline orvane::testing_x::XvfbServer* xvfb_ = nullptr;
    static inline bool ready_ = false;
};

TEST_F(WebViewSettings, TurnsOffWhatThePagesNeverUseAndKeepsWhatTheyDo) {
    WebKitSettings* settings = webkit_settings_new();
    apply_page_view_settings(settings);
    // Pairs a WebKit getter with the value it must return; the name serves only the failure
    // message.
    struct Feature {
        const char* name;
        gboolean (*get)(WebKitSettings*);
        gboolean expected;
    };
    const Feature features[] = {
        {"webgl", webkit_settings_get_enable_webgl, FALSE},
        {"webaudio", webkit_settings_get_enable_webaudio, FALSE},
        {"media", webkit_settings_get_enable_media, FALSE},
        {"media stream", webkit_settings_get_enable_media_stream, FALSE},
        {"media source", webkit_settings_get_enable_mediasource, FALSE},
        {"encrypted media", webkit_settings_get_enable_encrypted_media, FALSE},
        {"webrtc", webkit_settings_get_enable_webrtc, FALSE},
        {"page cache", webkit_settings_get_enable_page_cache, FALSE},
        {"developer extras", webkit_settings_get_enable_developer_extras, FALSE},
        {"windows opened by script", webkit_settings_get_javascript_can_open_windows_automatically, FALSE},
        // The pages are a script application with their own storage and smooth lists.
        {"javascript", webkit_settings_get_enable_javascript, TRUE},
        {"html5 local storage", webkit_settings_get_enable_html5_local_storage, TRUE},
        {"smooth scrolling", webkit_settings_get_enable_smooth_scrolling, TRUE},
    };
    // EXPECT rather than ASSERT, so one run reports each wrong setting and not just the first.
    for (const Feature& f : features) EXPECT_EQ(f.get(settings), f.expected) << f.name;
    g_object_unref(settings);
}

TEST_F(WebViewSettings, PageContextKeepsNoResourceCacheWithOrWithoutADataManager) {
    orvane::platform::fakes::TempDir temp;
    // Both directories lie inside the temporary one, so WebKit's files stay out of the user's own
    // folders.
    const std::string data = (temp.path() / "data").string(), cache = (temp.path() / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    // The cast gives both list elements the same type; a bare nullptr beside the manager would not
    // let the list's type be deduced.
    for (WebKitWebsiteDataManager* with : {manager, static_cast<WebKitWebsiteDataManager*>(nullptr)}) {
        WebKitWebContext* context = new_page_web_context(with);
        ASSERT_NE(context, nullptr);
        // The document viewer model is the one in which WebKit turns its resource cache off.
        EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        if (with) {
            EXPECT_EQ(webkit_web_context_get_website_data_manager(context), manager)
                << "the pages' storage must stay in the program's own directories";
        }
        // Gives up only the context. The test keeps its own reference to the manager until after
        // the loop.
        g_object_unref(context);
    }
    g_object_unref(manager);
}

TEST_F(WebViewSettings, PagesStorageFoldersAreTheUsersAloneWhetherNewOrLeftWideBefore) {
    orvane::platform::fakes::TempDir temp;
    const fs::path data = temp.path() / "data", cache = temp.path() / "cache";
    // Only the cache side exists beforehand. The data side is left for new_page_data_manager to
    // create, so one call covers both a new folder and an old one.
    fs::create_directories(cache / "webview");
    // Set explicitly because the umask would narrow the mode of a newly created folder, and the
    // test needs it open to everyone.
    fs::permissions(cache / "webview", fs::perms::all);
    WebKitWebsiteDataManager* manager = new_page_data_manager(data, cache);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(webkit_website_data_manager_get_base_data_directory(manager), (data / "webview").string());
    // The mask keeps just the nine permission bits, so a set-group-ID bit would not matter: the
    // cache folder starts at 0777 and must end at 0700.
    for (const fs::path& dir : {data / "webview", cache / "webview"})
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
    g_object_unref(manager);
}

TEST_F(WebViewSettings, DrawsInSoftwareOnlyWithoutAnOpenableRenderNodeOrWhenMesaIsToldTo) {
    struct Case {
        RendererFacts facts;
        PageRenderer expected;
    };
    // A missing render node decides for software by itself. The variable counts only when there is
    // a node, so "0" keeps the GPU in one row but cannot bring it back in the last.
    const Case cases[] = {
        {{.render_node = true, .always_software = std::nullopt}, PageRenderer::gpu},
        {{.render_node = false, .always_software = std::nullopt}, PageRenderer::software},
        {{.render_node = true, .always_software = "1"}, PageRenderer::software},
        {{.render_node = true, .always_software = "true"}, PageRenderer::software},
        // Mesa reads these as "no": the GPU stays.
        {{.render_node = true, .always_software = "0"}, PageRenderer::gpu},
        {{.render_node = true, .always_software = "false"}, PageRenderer::gpu},
        {{.render_node = true, .always_software = ""}, PageRenderer::gpu},
        {{.render_node = false, .always_software = "0"}, PageRenderer::software},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(renderer_from(c.facts), c.expected)
            << "render node " << c.facts.render_node << ", LIBGL_ALWAYS_SOFTWARE "
            << c.facts.always_software.value_or("unset");
    }
}

TEST_F(WebViewSettings, TurnsCompositingOffInSoftwareAndLeavesItToWebKitOnAGpu) {
    EXPECT_EQ(acceleration_policy_for(PageRenderer::software), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    EXPECT_EQ(acceleration_policy_for(PageRenderer::gpu), std::nullopt);

    // A view's settings follow this machine's renderer; on a GPU WebKit's own default stays.
    WebKitSettings* defaults = webkit_settings_new();
    WebKitSettings* settings = webkit_settings_new();
    apply_page_view_settings(settings);
    // Holds on either kind of machine: in software the policy is NEVER, while on a GPU the
    // optional is empty and the value comes from the untouched settings object.
    const auto expected = acceleration_policy_for(renderer_from(renderer_facts()))
                              .value_or(webkit_settings_get_hardware_acceleration_policy(defaults));
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), expected);
    EXPECT_EQ(page_renderer(), renderer_from(renderer_facts())) << "found once, the same every time";
    g_object_unref(settings);
    g_object_unref(defaults);
}

// WebKit refuses a threshold out of order or out of range and keeps its default: every value the
// pages' process is given must be the one WebKit holds, and it is never killed for its memory.
TEST_F(WebViewSettings, WebKitTakesEveryMemoryPressureValueAndNeverKillsThePages) {
    const PageMemoryPressure wanted = page_memory_pressure();
    WebKitMemoryPressureSettings* held = new_page_memory_pressure_settings();
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(held), wanted.limit_mb);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(held), wanted.conservative);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(held), wanted.strict);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(held), wanted.poll_s);
    // Compared with a literal zero, WebKit's value for never killing, and not with a field of the
    // wanted values.
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_kill_threshold(held), 0.0);
    // A boxed type and not a GObject, so it has its own free function instead of g_object_unref.
    webkit_memory_pressure_settings_free(held);
}

TEST_F(WebViewSettings, KeepsGlOutOfTheWindowProcessOnlyWhereThePagesAreDrawnInSoftware) {
    using Variables = std::vector<std::pair<std::string, std::string>>;
    // Turns the variables into plain pairs, which can be compared and printed directly. The
    // comparison is between vectors, so the order of the variables counts too.
    auto as_pairs = [](const std::vector<ProcessVariable>& vars) {
        Variables out;
        for (const auto& v : vars) out.emplace_back(v.name, v.value);
        return out;
    };
    struct Case {
        const char* what;
        RendererFacts facts;
        Variables expected;
    };
    // In the last row "1" selects software although a node exists, so the device file is
    // renderD129; with no node it is the placeholder path /dev/dri/none. The GPU row expects no
    // variables at all.
    const Case cases[] = {
        {"a GPU keeps GTK's and WebKit's own choices",
         {.render_node = true, .render_node_path = "/dev/dri/renderD128"},
         {}},
        {"no render node: WebKit is told of none",
         {.render_node = false},
         {{"GDK_GL", "disable"},
          {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none"},
          {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
        {"Mesa told to draw in software beside a render node: WebKit is given that node",
         {.render_node = true, .always_software = "1", .render_node_path = "/dev/dri/renderD129"},
         {{"GDK_GL", "disable"},
          {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD129"},
          {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
    };
    // The same facts go to both calls, so the renderer and the node path describe one machine.
    for (const Case& c : cases)
        EXPECT_EQ(as_pairs(window_gl_variables(renderer_from(c.facts), c.facts)), c.expected) << c.what;
}

}  // namespace
