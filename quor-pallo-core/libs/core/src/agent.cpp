#include "quor_pallo_core/agent.hpp"

namespace quor::core {

AgentProvider AgentProvider::custom(std::string name) {
    AgentProvider provider(Kind::custom);
    provider.name_ = std::move(name);
    return provider;
}

AgentProvider AgentProvider::from_str(std::string_view text) {
    if (text == "claude" || text == "claudecode" || text == "claude-code") return Kind::claude_code;
    if (text == "codex") return Kind::codex;
    if (text == "openclaw") return Kind::open_claw;
    if (text == "hermes") return Kind::hermes;
    if (text == "opencode") return Kind::open_code;
    return custom(std::string(text));
}

AgentProvider AgentProvider::from_json_name(std::string_view text) {
    if (text == "claude" || text == "claudecode" || text == "claude-code") return Kind::claude_code;
    if (text == "codex") return Kind::codex;
    if (text == "open-claw") return Kind::open_claw;
    if (text == "hermes") return Kind::hermes;
    if (text == "open-code") return Kind::open_code;
    return custom(std::string(text));
}

std::string_view AgentProvider::as_str() const {
    switch (kind_) {
        case Kind::claude_code: return "claude";
        case Kind::codex: return "codex";
        case Kind::open_claw: return "openclaw";
        case Kind::hermes: return "hermes";
        case Kind::open_code: return "opencode";
        case Kind::custom: break;
    }
    return name_;
}

std::string_view AgentProvider::json_name() const {
    switch (kind_) {
        case Kind::open_claw: return "open-claw";
        case Kind::open_code: return "open-code";
        default: return as_str();
    }
}

std::string AgentProvider::debug_name() const {
    switch (kind_) {
        case Kind::claude_code: return "ClaudeCode";
        case Kind::codex: return "Codex";
        case Kind::open_claw: return "OpenClaw";
        case Kind::hermes: return "Hermes";
        case Kind::open_code: return "OpenCode";
        case Kind::custom: break;
    }
    std::string out = "Custom(\"";
    for (char c : name_) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

}  // namespace quor::core
