#pragma once

// Accessibility peers for tests of the focused-input read: a private X display with a private
// session bus and the accessibility bus launched on it, and a small GTK program on that display
// whose focused widget holds a given text. The session bus is taken as this process's
// ($DBUS_SESSION_BUS_ADDRESS, with $AT_SPI_BUS_ADDRESS cleared) while the peers live, so the
// machine's own buses are never touched; the previous values come back when they end.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::fakes {

class AccessibleDesktop {
public:
    // Starts the display, the session bus and the accessibility bus; none when something did not
    // start (why in start_error).
    static std::unique_ptr<AccessibleDesktop> start();
    // Only a session bus, on which no accessibility bus is offered or can be started.
    static std::unique_ptr<AccessibleDesktop> start_without_accessibility();
    static std::string start_error();
    ~AccessibleDesktop();
    AccessibleDesktop(const AccessibleDesktop&) = delete;
    AccessibleDesktop& operator=(const AccessibleDesktop&) = delete;

    // What has the focus in the GTK program's window: an entry (editable), or a selectable label
    // (not editable), holding `text`.
    enum class Focus : std::uint8_t { entry, label };
    // Starts the program and answers its process id once the widget has the focus; none when it
    // did not get there. The program lives as long as the desktop.
    std::optional<std::uint32_t> show(Focus focus, const std::string& text);
    // The same with an entry holding `text` focused and, below it, a selectable label holding
    // `label_text` that takes the focus when move_focus_to_label() is called with the pid answered.
    std::optional<std::uint32_t> show_entry_and_label(const std::string& text, const std::string& label_text);
    static bool move_focus_to_label(std::uint32_t pid);

private:
    AccessibleDesktop() = default;
    std::optional<std::uint32_t> start_program(std::vector<std::string> args);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform::fakes
