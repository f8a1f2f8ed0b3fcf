// The confirmation key on a private X server: a small client records exactly one Return press and
// its release, sent from the main thread the tap is posted to; without a display the tap says why.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "../shortcut/key_recorder.hpp"
#include "app_core/confirmation_key.hpp"
#include "app_core/serial_thread_poster.hpp"
#include "base/runtime.hpp"
#include "platform/process.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "platform/testing/xvfb.hpp"

namespace orvane::app {
namespace {

TEST(ConfirmationKeyX11, OneReturnPressAndReleaseFromTheMainThread) {
    auto spawner = platform::make_process_spawner();
    auto xvfb = testing_x::start_xvfb(*spawner, "640x480x24");
    if (!xvfb) GTEST_SKIP() << "no Xvfb";
    shortcut::KeyRecorder recorder(xvfb->display);
    ASSERT_TRUE(recorder.ok());

    auto main_thread = make_serial_thread_poster("confirm-main");
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    const std::string display = xvfb->display;
    auto tapped = testing_support::run_awaitable_on(
        runtime.executor(), tap_confirmation_key_on_main_thread(
                                *main_thread, [display] { return platform::make_input_synthesis(display); }));
    ASSERT_TRUE(tapped) << tapped.error().message();
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.records(), (std::vector<shortcut::KeyRecord>{{true, XK_Return}, {false, XK_Return}}));
}

TEST(ConfirmationKeyX11, WithoutADisplayTheTapSaysWhy) {
    auto refused = tap_confirmation_key([] { return platform::make_input_synthesis(":9999"); });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("input simulation unavailable: ")) << refused.error().message();
    EXPECT_EQ(tap_confirmation_key({}).error().message(), "input simulation unavailable: no input synthesizer");
}

}  // namespace
}  // namespace orvane::app
