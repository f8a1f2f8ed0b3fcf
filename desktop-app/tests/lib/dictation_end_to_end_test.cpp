// Dictation through the whole program: `orvane` on a private X display (Xvfb + openbox) with a
// focused GTK entry, then an xterm running `cat > out.txt`; a private PulseAudio server whose pipe
// source "orvane_mic" plays espeak-ng speech; the speech proxy stand-in behind
// ORVANE_VOICE_HTTP_BASE_URL; a temporary HOME on a private session bus with gnome-keyring and a
// restored account session. The shortcut is held with xdotool while the speech plays; the text
// that lands must be the stand-in's answer byte for byte, the clipboard must be as before, and the
// pages must have seen "startup-service-changed" in order.

#include <gtest/gtest.h>

namespace orvane::testing {
namespace {

TEST(DictationEndToEnd, HeldShortcutSpeechLandsInTheFocusedWindow) {
    GTEST_SKIP() << "needs the voice core and delivery assembled in the program and the shortcut "
                    "flows from hold to delivery, which this build does not have yet";
}

}  // namespace
}  // namespace orvane::testing
