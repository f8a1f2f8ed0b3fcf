#include "agent_integration/hook_command.hpp"

#include "agent_integration/hook_bridge_install.hpp"

namespace orvane::agent_integration {

namespace {

bool is_plain_shell_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == '+' || c == '-';
}

bool is_shell_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::string shell_quote_hook_bridge_path(std::string_view path) {
    bool plain = !path.empty();
    for (char c : path) plain = plain && is_plain_shell_char(c);
    if (plain) return std::string(path);
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

std::string hook_bridge_command(const std::optional<std::filesystem::path>& bridge, std::string_view provider,
                                std::string_view event) {
    std::string command = bridge ? shell_quote_hook_bridge_path(bridge->string()) : std::string(kHookBridgeFileName);
    command += " --provider ";
    command += provider;
    command += " --event ";
    command += event;
    return command;
}

std::optional<std::string> first_shell_word(std::string_view command) {
    auto split = split_first_shell_word(command);
    if (!split) return std::nullopt;
    return std::move(split->program);
}

std::optional<SplitShellCommand> split_first_shell_word(std::string_view command) {
    std::size_t at = 0;
    while (at < command.size() && is_shell_blank(command[at])) ++at;
    std::string word;
    bool any = false;
    while (at < command.size() && !is_shell_blank(command[at])) {
        const char c = command[at];
        if (c == '\'') {
            const std::size_t close = command.find('\'', at + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(command.substr(at + 1, close - at - 1));
            at = close + 1;
        } else if (c == '\\' && at + 1 < command.size()) {
            word.push_back(command[at + 1]);
            at += 2;
        } else if (c == '"') {
            // Double quotes as the shell reads them (and as older writers used them): a backslash
            // stands for the next character only before ", \\, $ or `, and is kept otherwise, so a
            // quoted Windows path keeps its separators.
            std::size_t next = at + 1;
            for (;;) {
                if (next >= command.size()) return std::nullopt;
                if (command[next] == '"') break;
                if (command[next] == '\\' && next + 1 < command.size() &&
                    std::string_view("\"\\$`").find(command[next + 1]) != std::string_view::npos) {
                    ++next;
                }
                word.push_back(command[next]);
                ++next;
            }
            at = next + 1;
        } else {
            word.push_back(c);
            ++at;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return SplitShellCommand{std::move(word), command.substr(at)};
}

bool is_hook_bridge_command(std::string_view command, std::string_view provider) {
    auto program = first_shell_word(command);
    if (!program) return false;
    const std::string name = std::filesystem::path(*program).filename().string();
    if (name != kHookBridgeFileName && name != std::string(kHookBridgeFileName) + ".exe") return false;
    const std::string flag = "--provider " + std::string(provider);
    const std::size_t found = command.find(flag);
    if (found == std::string_view::npos) return false;
    const std::size_t end = found + flag.size();
    return end == command.size() || is_shell_blank(command[end]);
}

}  // namespace orvane::agent_integration
