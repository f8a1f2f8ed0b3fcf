// A keyflow on a shortcut through the whole program (`orvane --headless`) on the dictation desk:
// the shortcut's tap runs the user's keyflow, whose text and key steps land in the terminal in
// front, and no key is left down on the display afterwards.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include <fstream>
#include <string>

#include "dictation_desk.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing_support::read_file_bytes;

TEST(KeyflowShortcutEndToEnd, TheShortcutsKeyflowTypesIntoTheTerminalInFront) {
    platform::fakes::TempDir dir;
    DictationDesk desk(dir.path());
    if (auto failure = desk.start()) FAIL() << *failure;
    const fs::path settings = desk.home() / "config" / "com.quor.orvane" / "settings.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings)
        << R"({"shortcut_actions":[{"id":"keyflow-e2e","shortcut":"Ctrl+Shift+Space","activationMode":"short_press",)"
           R"("steps":[{"type":"keyflow","keyflowId":"keyflow-greet"}]}],)"
           R"("keyflows":[{"id":"keyflow-greet","name":"Greet","createdAtMs":1,"updatedAtMs":1,"steps":[)"
           R"({"type":"type_text","text":"héllo"},{"type":"key_event","key":"Shift","event":"down"},)"
           R"({"type":"key_event","key":"x","event":"tap"},{"type":"key_event","key":"Shift","event":"up"},)"
           R"({"type":"key_event","key":"Enter","event":"tap"}]}]})";
    // No speech is asked for: the speech service's address only has to be well formed.
    if (auto failure = desk.start_program(ORVANE_EXE, {"--headless"}, 9)) FAIL() << *failure << "\n" << desk.log();

    const fs::path entry_out = dir.path() / "entry.txt";
    ASSERT_TRUE(desk.start_child("xterm", {"-u8", "-T", "OrvaneKeyflowEntry", "-geometry", "60x10", "-e", "sh", "-c",
                                           "stty -icanon; exec cat > \"$0\"", entry_out.string()}));
    ASSERT_TRUE(desk.bring_to_front("OrvaneKeyflowEntry"));
    // The grab follows its log line by a moment: a tap that reached nobody is tapped again.
    ASSERT_TRUE(eventually(
        [&] {
            if (!desk.logged("[Keyflow] run completed id=keyflow-greet", 1, 0ms)) {
                (void)desk.xdotool({"key", "ctrl+shift+space"});
            }
            return desk.logged("[Keyflow] run completed id=keyflow-greet", 1, 5s);
        },
        120s))
        << desk.log();
    ASSERT_TRUE(eventually([&] { return read_file_bytes(entry_out).find("\n") != std::string::npos; }, 30s))
        << read_file_bytes(entry_out);
    EXPECT_EQ(read_file_bytes(entry_out).substr(0, read_file_bytes(entry_out).find('\n')), "hélloX");
    // The server's own view of the keyboard: nothing is held down.
    Display* display = XOpenDisplay(desk.display().c_str());
    ASSERT_NE(display, nullptr);
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    int down = 0;
    for (char byte : keys) down += __builtin_popcount(static_cast<unsigned char>(byte));
    EXPECT_EQ(down, 0);
    EXPECT_EQ(desk.log().find("Keyflows are not available"), std::string::npos);
}

}  // namespace
}  // namespace orvane::testing
