/*
 * Keeps desktop state in plain fields that a test fills in beforehand and inspects afterwards, in
 * place of a real window system, launcher, clipboard, screen and monitors. Calls answer from those
 * fields, and many also record what they were asked. An optional error field, once set, makes the
 * calls that check it fail before they change the state they guard. Nothing here locks, so a test
 * that shares a fake between threads has to order the calls itself.
 */
#include "platform/testing/desktop_fakes.hpp"

#include <algorithm>

namespace orvane::platform::fakes {

Result<std::optional<std::uint64_t>> FakeDesktopWindows::active_window() {
    // Counted before the failure check, so failed calls are included.
    ++active_window_calls;
    if (unavailable) return fail(*unavailable);
    return active;
}

Result<WindowFacts> FakeDesktopWindows::describe(std::uint64_t window) {
    if (unavailable) return fail(*unavailable);
    for (const auto& facts : windows) {
        if (facts.id == window) return facts;
    }
    return fail("window does not exist");
}

Result<WindowProcess> FakeDesktopWindows::window_process(std::uint64_t window) {
    // Failures of describe(), for an unavailable desktop or an unknown window, are passed on
    // unchanged.
    auto facts = ORVANE_TRY(describe(window));
    return WindowProcess{facts.pid, facts.executable_path};
}

Result<std::vector<WindowFacts>> FakeDesktopWindows::windows_top_first() {
    if (unavailable) return fail(*unavailable);
    return windows;
}

// An attempt is recorded even if activation_error or an unknown window then makes it fail; only
// unavailable leaves no trace. On success the window moves to the front, so A, B, C becomes C, A,
// B after activating C.
Result<void> FakeDesktopWindows::activate(std::uint64_t window) {
    if (unavailable) return fail(*unavailable);
    activated.push_back(window);
    if (activation_error) return fail(*activation_error);
    auto it = std::find_if(windows.begin(), windows.end(), [&](const WindowFacts& w) { return w.id == window; });
    if (it == windows.end()) return fail("window does not exist");
    // Copied first, because erasing the element invalidates the iterator.
    WindowFacts facts = *it;
    facts.minimized = false;
    windows.erase(it);
    windows.insert(windows.begin(), facts);
    active = window;
    return {};
}

Result<void> FakeAppLauncher::launch_desktop_id(const std::string& desktop_id) {
    if (!installed.contains(desktop_id)) return fail("no installed desktop entry " + desktop_id);
    launched.push_back(desktop_id);
    return {};
}

Result<void> FakeAppLauncher::open_uri(const std::string& uri, const std::set<std::string>& allowed_schemes) {
    // A scheme that is refused returns here, so opened lists just the URIs that passed the check.
    ORVANE_TRY(checked_uri_scheme(uri, allowed_schemes));
    opened.push_back(uri);
    return {};
}

Result<void> FakeAppLauncher::open_folder(const std::filesystem::path& folder) {
    if (folder_refusal) return fail(*folder_refusal);
    opened_folders.push_back(folder);
    return {};
}

Result<void> FakeItemReveal::reveal(const std::filesystem::path& item) {
    if (refusal) return fail(*refusal);
    revealed.push_back(item);
    return {};
}

Result<std::optional<std::string>> FakeClipboard::text(Selection selection) {
    if (unavailable) return fail(*unavailable);
    if (auto it = texts.find(selection); it != texts.end()) return it->second;
    return std::optional<std::string>{};
}

Result<void> FakeClipboard::set_text(Selection selection, std::string text) {
    if (unavailable) return fail(*unavailable);
    texts[selection] = std::move(text);
    // The image belongs to the clipboard alone, and new text replaces it there. Setting another
    // selection leaves it in place.
    if (selection == Selection::Clipboard) png.reset();
    return {};
}

Result<void> FakeClipboard::clear() {
    if (unavailable) return fail(*unavailable);
    texts[Selection::Clipboard].reset();
    png.reset();
    return {};
}

Result<void> FakeClipboard::clear_selection(Selection selection) {
    // The clipboard goes through clear() because its image has to go along with its text.
    if (selection == Selection::Clipboard) return clear();
    if (unavailable) return fail(*unavailable);
    texts[selection].reset();
    return {};
}

Result<void> FakeClipboard::set_png(std::string png_bytes) {
    if (unavailable) return fail(*unavailable);
    texts[Selection::Clipboard].reset();
    png = std::move(png_bytes);
    return {};
}

// Text comes before the image, and an empty clipboard gives a snapshot without items, not an
// error.
Result<ClipboardSnapshot> FakeClipboard::snapshot() {
    if (unavailable) return fail(*unavailable);
    ClipboardSnapshot snapshot;
    if (auto& text = texts[Selection::Clipboard]) snapshot.items.push_back({"UTF8_STRING", "UTF8_STRING", 8, *text});
    if (png) snapshot.items.push_back({"image/png", "image/png", 8, *png});
    return snapshot;
}

// Replaces the clipboard's contents, so an empty snapshot clears it. Items with other targets do
// not reach the text or image but stay visible in restored, and of two items with the same target
// the later one wins.
Result<void> FakeClipboard::restore(ClipboardSnapshot snapshot) {
    if (unavailable) return fail(*unavailable);
    texts[Selection::Clipboard].reset();
    png.reset();
    for (const auto& item : snapshot.items) {
        if (item.target == "UTF8_STRING") texts[Selection::Clipboard] = item.data;
        if (item.target == "image/png") png = item.data;
    }
    restored.push_back(std::move(snapshot));
    return {};
}

Result<std::optional<SelectionOwner>> FakeClipboard::owner(Selection selection) {
    if (unavailable) return fail(*unavailable);
    if (auto it = owners.find(selection); it != owners.end()) return it->second;
    return std::optional<SelectionOwner>{};
}

Result<ScreenRect> FakeScreenCapture::screen_bounds() {
    if (unavailable) return fail(*unavailable);
    return bounds;
}

// Fills the part of the rectangle inside bounds with the set colour and the rest with opaque
// black. With bounds starting at x 0 and 100 wide, a capture at x -10 and 20 wide has columns 0 to
// 9 black and 10 to 19 coloured.
Result<RgbaPixels> FakeScreenCapture::capture(const ScreenRect& rect) {
    if (unavailable) return fail(*unavailable);
    captures.push_back(rect);
    RgbaPixels out{rect.width, rect.height, {}};
    out.pixels.resize(std::size_t{rect.width} * rect.height * 4);
    for (std::uint32_t row = 0; row < rect.height; ++row) {
        for (std::uint32_t col = 0; col < rect.width; ++col) {
            // Widened to 64 bits so that adding a column or row to the origin cannot overflow or
            // turn a negative origin into a large unsigned value.
            const std::int64_t x = std::int64_t{rect.x} + col;
            const std::int64_t y = std::int64_t{rect.y} + row;
            const bool on = x >= bounds.x && y >= bounds.y && x < bounds.x + std::int64_t{bounds.width} &&
                            y < bounds.y + std::int64_t{bounds.height};
            // Four bytes per pixel, row by row: in a capture 10 wide, row 1 and column 2 start at
            // byte (10 + 2) * 4 = 48.
            auto* p = &out.pixels[(std::size_t{row} * rect.width + col) * 4];
            p[0] = on ? red : 0;
            p[1] = on ? green : 0;
            p[2] = on ? blue : 0;
            p[3] = 255;
        }
    }
    return out;
}

Result<CursorPosition> FakeMonitors::cursor_position() {
    if (!cursor) return fail("the cursor cannot be read");
    return *cursor;
}

Result<std::vector<MonitorInfo>> FakeMonitors::monitors() {
    if (list_error) return fail(*list_error);
    return list;
}

}  // namespace orvane::platform::fakes
