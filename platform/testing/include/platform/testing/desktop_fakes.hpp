#pragma once

// Doubles of the desktop interfaces: a scripted desktop held in memory.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app_launcher.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/item_reveal.hpp"
#include "platform/monitors.hpp"
#include "platform/screen_capture.hpp"

namespace orvane::platform::fakes {

// Windows listed topmost first; activation moves a window to the top, restores it and makes it
// the active one. `unavailable` makes every call fail with its text.
class FakeDesktopWindows final : public DesktopWindows {
public:
    std::vector<WindowFacts> windows;
    std::optional<std::uint64_t> active;
    std::uint32_t pid_of_self = 4242;
    std::optional<std::string> unavailable;
    std::optional<std::string> activation_error;
    std::vector<std::uint64_t> activated;
    int active_window_calls = 0;

    std::string_view platform_name() const override { return "Linux"; }
    std::uint32_t own_pid() const override { return pid_of_self; }
    Result<std::optional<std::uint64_t>> active_window() override;
    Result<WindowFacts> describe(std::uint64_t window) override;
    Result<WindowProcess> window_process(std::uint64_t window) override;
    Result<std::vector<WindowFacts>> windows_top_first() override;
    Result<void> activate(std::uint64_t window) override;
    // What watch_drawing answers for a window; none when unset.
    std::function<std::unique_ptr<DrawingWatch>(std::uint64_t window)> drawing;
    std::unique_ptr<DrawingWatch> watch_drawing(std::uint64_t window) override {
        return drawing ? drawing(window) : nullptr;
    }
};

// Records launches; ids in `installed` start, others fail with "no installed desktop entry". A
// folder opens unless `folder_refusal` names why not.
class FakeAppLauncher final : public AppLauncher {
public:
    std::set<std::string> installed;
    std::vector<std::string> launched;
    std::vector<std::string> opened;
    std::vector<std::filesystem::path> opened_folders;
    std::optional<std::string> folder_refusal;

    Result<void> launch_desktop_id(const std::string& desktop_id) override;
    Result<void> open_uri(const std::string& uri, const std::set<std::string>& allowed_schemes) override;
    Result<void> open_folder(const std::filesystem::path& folder) override;
};

// Records the items shown, or refuses each with `refusal` when it holds one.
class FakeItemReveal final : public ItemReveal {
public:
    std::vector<std::filesystem::path> revealed;
    std::optional<std::string> refusal;

    Result<void> reveal(const std::filesystem::path& item) override;
};

// Both selections in memory. `unavailable` makes every call fail with its text.
class FakeClipboard final : public Clipboard {
public:
    std::map<Selection, std::optional<std::string>> texts;
    std::map<Selection, std::optional<SelectionOwner>> owners;
    std::optional<std::string> png;
    std::optional<std::string> unavailable;
    std::vector<ClipboardSnapshot> restored;

    Result<std::optional<std::string>> text(Selection selection) override;
    Result<void> set_text(Selection selection, std::string text) override;
    Result<void> clear() override;
    Result<void> clear_selection(Selection selection) override;
    Result<void> set_png(std::string png_bytes) override;
    Result<ClipboardSnapshot> snapshot() override;
    Result<void> restore(ClipboardSnapshot snapshot) override;
    Result<std::optional<SelectionOwner>> owner(Selection selection) override;
    void set_fetch_listener(FetchListener listener) override { listener_ = std::move(listener); }
    // Plays a fetch by another program.
    void fetch(const ClipboardFetch& fetch) {
        if (listener_) listener_(fetch);
    }

private:
    FetchListener listener_;
};

// A screen of one colour; `captures` records the rectangles asked for.
class FakeScreenCapture final : public ScreenCapture {
public:
    ScreenRect bounds{0, 0, 64, 48};
    std::uint8_t red = 0x10, green = 0x20, blue = 0x30;
    std::optional<std::string> unavailable;
    std::vector<ScreenRect> captures;

    Result<ScreenRect> screen_bounds() override;
    Result<RgbaPixels> capture(const ScreenRect& rect) override;
};

class FakeMonitors final : public Monitors {
public:
    std::optional<CursorPosition> cursor;  // nothing: the cursor cannot be read
    std::vector<MonitorInfo> list;
    std::optional<std::string> list_error;

    Result<CursorPosition> cursor_position() override;
    Result<std::vector<MonitorInfo>> monitors() override;
};

}  // namespace orvane::platform::fakes
