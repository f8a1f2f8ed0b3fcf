/*
 * Makes the session and its view at construction; installing later wires page commands to that
 * same session, so both sides share one question's state.
 */
#include "screenshot_questions/module.hpp"

#include "surfaces/surfaces.hpp"

namespace orvane::screenshot_questions {

// `parts_` reads `needs_.companion`, so `needs_` must stay declared first.
ScreenshotQuestionsModule::ScreenshotQuestionsModule(ScreenshotQuestionsNeeds needs)
    : needs_(std::move(needs)), parts_(make_screenshot_questions(needs_.companion)) {}

void ScreenshotQuestionsModule::install(surfaces::Surfaces& surfaces) {
    install_screenshot_page_commands(surfaces.page_commands, parts_.session, needs_.runtime, needs_.assistant);
}

}  // namespace orvane::screenshot_questions
