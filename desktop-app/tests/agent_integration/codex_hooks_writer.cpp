// Installs the Codex hooks into the Codex home given, `count` times, and before each install adds
// a user group "user-<tag>-<n>" under "Stop" through the same locked editor; a count of 0 installs
// once and adds nothing, "uninstall" uninstalls. Exit status 0 when every step succeeded (an
// error of a single install or uninstall is printed on standard error). The test runs two at once.

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "agent_integration/codex_hooks.hpp"
#include "agent_integration/config_file_editor.hpp"

int main(int argc, char** argv) {
    namespace ai = orvane::agent_integration;
    if (argc != 5) return 2;
    const std::filesystem::path home = argv[1];
    const std::filesystem::path bridge = argv[2];
    if (std::string_view(argv[4]) == "uninstall") {
        auto removed = ai::codex_uninstall_hooks(home);
        if (!removed) std::fprintf(stderr, "%s\n", removed.error().message().c_str());
        return removed ? 0 : 1;
    }
    const int count = std::atoi(argv[4]);
    if (count == 0) {
        auto installed = ai::codex_install_hooks(home, bridge);
        if (!installed) std::fprintf(stderr, "%s\n", installed.error().message().c_str());
        return installed ? 0 : 1;
    }
    for (int n = 0; n < count; ++n) {
        const std::string command = "echo user-" + std::string(argv[3]) + "-" + std::to_string(n);
        auto added = ai::edit_json_file(ai::codex_hooks_json_path(home), [&command](nlohmann::json& value) {
            nlohmann::json group = {{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", command}}}}};
            value["hooks"]["Stop"].push_back(group);
            return orvane::Result<bool>(true);
        });
        if (!added) return 1;
        if (!ai::codex_install_hooks(home, bridge)) return 1;
    }
    return 0;
}
