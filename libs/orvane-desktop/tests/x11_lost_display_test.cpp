// A display that goes away under the backends: every call answers an error and the program goes
// on (Xlib's default would end the process).

#include <gtest/gtest.h>

#include "orvane_desktop/capture.hpp"
#include "platform/desktop_backends.hpp"
#include "x11_fixture.hpp"

namespace {
using namespace orvane::desktop::testing;
using orvane::platform::Selection;

class X11LostDisplay : public X11Session {};

TEST_F(X11LostDisplay, EveryBackendAnswersErrorsAfterTheServerEnds) {
    ASSERT_NO_FATAL_FAILURE(start_display("320x200x24", /*window_manager=*/false));
    auto windows = orvane::platform::make_x11_desktop_windows(display_);
    auto capture = orvane::platform::make_x11_screen_capture(display_);
    auto monitors = orvane::platform::make_x11_monitors(display_);
    auto clipboard = orvane::platform::make_x11_clipboard(display_);
    ASSERT_TRUE(windows->active_window());
    ASSERT_TRUE(capture->capture({0, 0, 320, 200}));
    ASSERT_TRUE(monitors->monitors());
    ASSERT_TRUE(clipboard->set_text(Selection::Clipboard, "offered"));

    xvfb_.stop();

    // The first call of each backend meets the loss. (A later call would open the display again,
    // and in a parallel run another test's server may by then hold the same number.)
    EXPECT_EQ(windows->active_window().error().message(), "no X11 display");
    EXPECT_EQ(orvane::desktop::capture_current_screen(*capture).error().display_text(),
              "Desktop capture unavailable for screen:current: no X11 display");
    EXPECT_EQ(monitors->monitors().error().message(), "no X11 display");
    // The clipboard's thread noticed the loss on its own; its calls go on answering.
    (void)clipboard->text(Selection::Clipboard);
    (void)clipboard->owner(Selection::Primary);
}

}  // namespace
