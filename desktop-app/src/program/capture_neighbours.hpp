#pragma once

// What else gives up keys while a page records a new shortcut: the software remap and the
// combinations the pages grabbed through the window's shortcut plug-in (the program's own grabs
// are the shortcut service's). Main thread.

#include <functional>
#include <memory>

#include "keyboard/software_remap.hpp"
#include "shell/framework_ops.hpp"
#include "shortcut/capture.hpp"

namespace orvane::app {

class ProgramCaptureNeighbours final : public shortcut::CaptureNeighbours {
public:
    // The pages' shortcut plug-in, once the window made it; null without a window.
    using PageShortcuts = std::function<std::shared_ptr<shell::GlobalShortcuts>()>;

    ProgramCaptureNeighbours(std::shared_ptr<voice_keyboard::SoftwareRemapControl> remap, PageShortcuts page_shortcuts);

    void suspend_software_remap_for_capture() override;
    void resume_software_remap_after_capture() override;
    void suspend_page_grabs() override;
    // A combination another program took meanwhile is logged and left to it.
    void restore_page_grabs() override;

private:
    std::shared_ptr<voice_keyboard::SoftwareRemapControl> remap_;
    PageShortcuts page_shortcuts_;
};

}  // namespace orvane::app
