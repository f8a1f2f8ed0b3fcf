// Adds the rules "Bash(<tag>-<n>)" for n below the count to the Claude settings file given, one
// edit per rule. Exit status 0 when every edit succeeded.

#include <cstdlib>
#include <string>

#include "agent_integration/claude_settings.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int count = std::atoi(argv[3]);
    for (int n = 0; n < count; ++n) {
        const std::string rule = "Bash(" + std::string(argv[2]) + "-" + std::to_string(n) + ")";
        if (!orvane::agent_integration::add_claude_allow_rules(argv[1], std::span(&rule, 1))) return 1;
    }
    return 0;
}
