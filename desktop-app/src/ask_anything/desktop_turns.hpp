#pragma once

// The ask-anything turn in the program: the same for the window and `--headless`. Its context is
// captured on the main thread (the serial thread without a window) from the desktop's windows and
// PRIMARY selection; its surface claims and terminal states go through the shortcut flows; its
// model turn and commit are the local assistant's over the program's model configuration and
// voice inbox.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "ask_anything/flow.hpp"
#include "llm/llm_selection.hpp"
#include "llm/llm_service.hpp"
#include "local_assistant/assistant_turns.hpp"
#include "platform/main_thread.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut_flows/flow_runner.hpp"

namespace orvane::ask_anything {

// What a turn reaches in the program. The three lookups run when a turn asks: an assembly without
// them (a test's) fails the turn, not the start; the flows exist only once the shortcut service
// is assembled, after the roads this turn is one of.
struct AskAnythingProgramParts {
    std::function<std::shared_ptr<platform::MainThreadPoster>()> main_thread;
    std::function<std::shared_ptr<llm::LlmConfigState>()> llm_config;
    std::shared_ptr<const llm::AccountTokenSource> account;
    local_assistant::AssistantEnvironment assistant;
    std::function<std::shared_ptr<shortcut_flows::ShortcutFlowRunner>()> runner;
};

struct AskAnythingNeighbours {
    std::shared_ptr<shortcut_flows::VoiceProcessRuntime> process;
    std::shared_ptr<shortcut_flows::VoiceRoad> voice;
    std::shared_ptr<shortcut::VoiceSurface> surface;
    std::shared_ptr<shortcut::GestureRuntime> gestures;
};

// The turn over its own slots (`slots()`: a screenshot question runs the same turn through them).
std::shared_ptr<AskAnythingFlow> create_ask_anything_turns(boost::asio::any_io_executor executor,
                                                           AskAnythingProgramParts program,
                                                           AskAnythingNeighbours neighbours);

}  // namespace orvane::ask_anything
