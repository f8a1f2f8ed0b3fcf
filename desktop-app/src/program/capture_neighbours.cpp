/*
 * Forwards capture's suspend and resume calls to the software remap and to the pages' shortcut
 * plug-in, which is looked up anew on every call because there may be none.
 */
#include "program/capture_neighbours.hpp"

#include "base/log.hpp"

namespace orvane::app {

ProgramCaptureNeighbours::ProgramCaptureNeighbours(std::shared_ptr<voice_keyboard::SoftwareRemapControl> remap,
                                                   PageShortcuts page_shortcuts)
    : remap_(std::move(remap)), page_shortcuts_(std::move(page_shortcuts)) {}

void ProgramCaptureNeighbours::suspend_software_remap_for_capture() { remap_->suspend_for_capture(); }

void ProgramCaptureNeighbours::resume_software_remap_after_capture() { remap_->resume_after_capture(); }

void ProgramCaptureNeighbours::suspend_page_grabs() {
    if (auto shortcuts = page_shortcuts_()) shortcuts->suspend();
}

void ProgramCaptureNeighbours::restore_page_grabs() {
    // Without a plug-in there are no page grabs to bring back, so nothing is done.
    auto shortcuts = page_shortcuts_();
    if (!shortcuts) return;
    // Each combination that resume() reports gets its own warning; none of them ends the restore.
    for (const auto& lost : shortcuts->resume()) {
        log::write(log::Level::warn, "shortcut::registry",
                   "[Shortcut] A page's shortcut was taken by another program during shortcut capture: " + lost);
    }
}

}  // namespace orvane::app
