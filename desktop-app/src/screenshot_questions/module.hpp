#pragma once

// Screenshot questions' entry into the program: the question's session and the companion window's
// view of it, made with the module (the flows' screenshot start takes the view), and the six page
// commands the companion page sends.

#include <memory>

#include "screenshot_questions/screenshot_questions.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::screenshot_questions {

struct ScreenshotQuestionsNeeds {
    Runtime& runtime;
    ScreenshotQuestionsNeighbours companion;
    // What a submitted question's model turn reaches.
    local_assistant::AssistantEnvironment assistant;
};

class ScreenshotQuestionsModule {
public:
    explicit ScreenshotQuestionsModule(ScreenshotQuestionsNeeds needs);

    std::shared_ptr<screenshot_quick_ask::QuickAskSession> session() const { return parts_.session; }
    std::shared_ptr<CompanionScreenshotView> view() const { return parts_.view; }

    void install(surfaces::Surfaces& surfaces);

private:
    ScreenshotQuestionsNeeds needs_;
    ScreenshotQuestionParts parts_;
};

}  // namespace orvane::screenshot_questions
