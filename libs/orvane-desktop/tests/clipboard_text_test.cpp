// Clipboard text, images and the selected text over a scripted clipboard and desktop.

#include "orvane_desktop/clipboard_text.hpp"

#include <gtest/gtest.h>

#include "platform/testing/desktop_fakes.hpp"

namespace {
using namespace orvane::desktop;
using orvane::platform::Selection;
using orvane::platform::SelectionOwner;
using orvane::platform::WindowFacts;
using orvane::platform::fakes::FakeAppLauncher;
using orvane::platform::fakes::FakeClipboard;
using orvane::platform::fakes::FakeDesktopWindows;

class ClipboardText : public ::testing::Test {
protected:
    void SetUp() override {
        WindowFacts editor;
        editor.id = 0x400001;
        editor.client_id = 0x400000;
        editor.pid = 321;
        editor.executable_path = "/usr/bin/editor";
        windows.windows = {editor};
        windows.active = editor.id;
        clipboard.texts[Selection::Clipboard] = "kept";
    }
    FakeDesktopWindows windows;
    FakeAppLauncher launcher;
    DesktopPrimitives primitives{windows, launcher};
    FakeClipboard clipboard;
};

struct SelectedTextCase {
    const char* what;
    std::optional<SelectionOwner> owner;
    std::optional<std::string> primary;
    std::optional<std::string> text;  // nothing: NoSelectedText
};

TEST_F(ClipboardText, SelectedTextIsReadOnlyFromTheFrontApplication) {
    const SelectedTextCase cases[] = {
        {"same client, untrimmed", SelectionOwner{0x400007, 0x400000, 0}, "  two words \n", "  two words \n"},
        {"same process, other client", SelectionOwner{0x600001, 0x600000, 321}, "x", "x"},
        {"another program's selection", SelectionOwner{0x600001, 0x600000, 999}, "secret", std::nullopt},
        {"another program, unknown process", SelectionOwner{0x600001, 0x600000, 0}, "secret", std::nullopt},
        {"nobody holds it", std::nullopt, std::nullopt, std::nullopt},
        {"only blanks", SelectionOwner{0x400007, 0x400000, 0}, " \n\t\u3000", std::nullopt},
        {"no text form", SelectionOwner{0x400007, 0x400000, 0}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        clipboard.owners[Selection::Primary] = c.owner;
        clipboard.texts[Selection::Primary] = c.primary;
        auto captured = capture_selected_text(primitives, clipboard);
        if (c.text) {
            ASSERT_TRUE(captured) << c.what << ": " << captured.error().display_text();
            EXPECT_EQ(captured->text, *c.text) << c.what;
            EXPECT_EQ(captured->app.executable_path, "/usr/bin/editor") << c.what;
        } else {
            ASSERT_FALSE(captured) << c.what;
            EXPECT_EQ(captured.error().display_text(), "No selected text was captured") << c.what;
        }
        EXPECT_EQ(clipboard.texts[Selection::Clipboard], "kept") << c.what;
    }
}

TEST_F(ClipboardText, FailuresOfTheSelectedTextCapture) {
    windows.active.reset();
    EXPECT_EQ(capture_selected_text(primitives, clipboard).error().display_text(),
              "Current frontmost app is unavailable");
    windows.active = 0x400001;
    clipboard.unavailable = "open clipboard";
    EXPECT_EQ(capture_selected_text(primitives, clipboard).error().display_text(),
              "Selected text is unavailable: open clipboard");
}

TEST_F(ClipboardText, ImagesAreCheckedAndReencoded) {
    const std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    auto png = encode_capture_png(2, 1, pixels);
    ASSERT_TRUE(png);
    ASSERT_TRUE(set_clipboard_image(clipboard, *png + "trailing bytes"));
    ASSERT_TRUE(clipboard.png);
    auto offered = decode_capture_png(*clipboard.png);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->pixels, pixels);
    EXPECT_EQ(clipboard.png->find("trailing"), std::string::npos);

    clipboard.png.reset();
    auto bad = set_clipboard_image(clipboard, "not a png");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DesktopCaptureError::Kind::ImageCodecFailed);
    EXPECT_FALSE(clipboard.png);

    clipboard.unavailable = "open clipboard";
    EXPECT_EQ(set_clipboard_image(clipboard, *png).error().display_text(),
              "Set desktop capture clipboard image: open clipboard");
}

}  // namespace
