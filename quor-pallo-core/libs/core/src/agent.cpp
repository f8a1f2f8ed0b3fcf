#include "quor_pallo_core/agent.hpp"

#include <cstdint>
#include <cstdio>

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

std::string agent_target_id(std::string_view provider, std::string_view kind, std::string_view key) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    auto feed = [&hash](std::string_view bytes) {
        for (unsigned char c : bytes) {
            hash ^= c;
            hash *= 0x100000001b3ULL;
        }
    };
    feed(provider);
    feed(std::string_view("\0", 1));
    feed(kind);
    feed(std::string_view("\0", 1));
    feed(key);
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(provider) + ":" + std::string(kind) + ":" + digits;
}

}  // namespace quor::core
