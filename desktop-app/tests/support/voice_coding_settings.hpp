#pragma once

// The settings file of a user who answers coding agents by voice: the page's language, the Voice
// coding shortcut on Ctrl+Shift+Space (held), and the tmux integration switched on.

#include <string>

namespace orvane::testing {

inline std::string voice_coding_settings_with_tmux(const std::string& locale) {
    return R"({"locale":")" + locale +
           R"(","shortcut_actions":[{"id":"vibe-e2e","shortcut":"Ctrl+Shift+Space",)"
           R"("activationMode":"long_press","steps":[{"type":"voice_input",)"
           R"("templateId":"vibe_coding"}]}],)"
           R"("agent_provider_integration_config":{"providers":[],"surfaces":[],)"
           R"("terminalIntegrations":[{"integrationId":"tmux","displayName":"tmux",)"
           R"("enabled":true,"description":""}]}})";
}

}  // namespace orvane::testing
