// Installs the hook bridge into the Claude settings of the home given, `count` times, and before
// each install adds a user group "user-<tag>-<n>" under "Stop" through the same locked editor; a
// count of 0 installs once and adds nothing, "uninstall" uninstalls. Exit status 0 when every step
// succeeded (an error is printed on standard error). The tests run it beside other writers and
// before a real Claude Code.

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "agent_integration/claude_hooks.hpp"
#include "agent_integration/config_file_editor.hpp"

int main(int argc, char** argv) {
    namespace ai = orvane::agent_integration;
    if (argc != 5) return 2;
    const std::filesystem::path home = argv[1];
    const std::filesystem::path bridge = argv[2];
    if (std::string_view(argv[4]) == "uninstall") {
        auto removed = ai::claude_uninstall_hooks(home);
        if (!removed) std::fprintf(stderr, "%s\n", removed.error().message().c_str());
        return removed ? 0 : 1;
    }
    const int count = std::atoi(argv[4]);
    if (count == 0) {
        auto installed = ai::claude_install_hooks(home, bridge);
        if (!installed) std::fprintf(stderr, "%s\n", installed.error().message().c_str());
        return installed ? 0 : 1;
    }
    for (int n = 0; n < count; ++n) {
        const std::string command = "echo user-" + std::string(argv[3]) + "-" + std::to_string(n);
        auto added = ai::edit_json_file(ai::claude_settings_file(home), [&command](nlohmann::json& value) {
            nlohmann::json group = {{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", command}}}}};
            value["hooks"]["Stop"].push_back(group);
            return orvane::Result<bool>(true);
        });
        if (!added) return 1;
        if (!ai::claude_install_hooks(home, bridge)) return 1;
    }
    return 0;
}
