#pragma once

// The tools one assistant turn offers the model, by the turn's switches: "web_search" always and
// first, "save_flash_note" and "update_personalization" when switched on, and the forced choice of
// "save_flash_note" when the turn requires a note. The run ends as soon as one of the two staging
// tools has succeeded (the mutation stop hook): a turn makes at most one change of user data.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_agent/web_search_tool.hpp"
#include "local_assistant/staging_tools.hpp"
#include "quor_llm/agent_loop.hpp"

namespace orvane::local_assistant {

inline constexpr std::string_view kTerminalMutationReason = "terminal mutation tool completed";

struct ToolSwitches {
    bool register_flash_note = false;
    bool register_personalization = false;
    bool force_flash_note = false;
};

// Watches the tools it wraps: a successful call of a staging tool ends the run once the answer's
// calls have run. Shared by the turn's tools and the loop's run hook.
class LocalAgentMutationStopHook {
public:
    // The tool, reporting its successes to this hook when it is one of the staging tools.
    quor::llm::agent::LoopTool watch(quor::llm::agent::LoopTool tool);
    // The loop's run hook: the reason once a staging tool succeeded, none before.
    std::optional<std::string> operator()() const;

private:
    std::shared_ptr<std::atomic<bool>> terminal_succeeded_ = std::make_shared<std::atomic<bool>>(false);
};

struct TurnToolSet {
    std::vector<quor::llm::agent::LoopTool> tools;
    std::optional<quor::llm::agent::ToolChoice> tool_choice;
    LocalAgentMutationStopHook stop_hook;
};

// The tools in their order, the forced choice and the hook, for one turn.
TurnToolSet build_turn_tool_set(const local_agent::WebSearchTool& web_search, std::shared_ptr<FlashNoteStaging> notes,
                                ToolActivityObserver observer, std::shared_ptr<PersonalizationStaging> personalization,
                                ToolSwitches switches);

}  // namespace orvane::local_assistant
