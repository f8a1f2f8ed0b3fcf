/*
 * Assembles one turn's tools and wraps the staging tools so that a success raises a flag, which
 * the stop hook reports as the reason to end the run. The flag sits behind a shared pointer, so
 * wrapped tools and copies of the hook see the same value.
 */
#include "local_assistant/tool_set.hpp"

#include <boost/asio/awaitable.hpp>

namespace orvane::local_assistant {

namespace agent = quor::llm::agent;

agent::LoopTool LocalAgentMutationStopHook::watch(agent::LoopTool tool) {
    const std::string& name = tool.definition.name;
    if (name != kSaveFlashNoteName && name != kUpdatePersonalizationName) return tool;
    tool.call = [inner = std::move(tool.call), flag = terminal_succeeded_](
                    std::string arguments) -> asio::awaitable<std::expected<std::string, std::string>> {
        auto result = co_await inner(std::move(arguments));
        // An error leaves the flag down, so the model can correct its arguments and call again.
        if (result) flag->store(true);
        co_return result;
    };
    return tool;
}

std::optional<std::string> LocalAgentMutationStopHook::operator()() const {
    if (terminal_succeeded_->load()) return std::string(kTerminalMutationReason);
    return std::nullopt;
}

TurnToolSet build_turn_tool_set(const local_agent::WebSearchTool& web_search, std::shared_ptr<FlashNoteStaging> notes,
                                ToolActivityObserver observer, std::shared_ptr<PersonalizationStaging> personalization,
                                ToolSwitches switches) {
    TurnToolSet set;
    set.tools.push_back(set.stop_hook.watch(web_search.loop_tool()));
    // This names a tool that only register_flash_note adds below, so callers must set both
    // switches together.
    if (switches.force_flash_note) set.tool_choice = agent::tool_choice::Specific{{std::string(kSaveFlashNoteName)}};
    if (switches.register_flash_note)
        set.tools.push_back(set.stop_hook.watch(SaveFlashNoteTool(std::move(notes), std::move(observer)).loop_tool()));
    if (switches.register_personalization)
        set.tools.push_back(set.stop_hook.watch(UpdatePersonalizationTool(std::move(personalization)).loop_tool()));
    return set;
}

}  // namespace orvane::local_assistant
