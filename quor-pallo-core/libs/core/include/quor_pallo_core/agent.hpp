#pragma once

// The coding agent behind a hook or session. Two text forms: the JSON form ("open-claw") used in
// records, and the plain form ("openclaw") used in keys and ids.

#include <string>
#include <string_view>

namespace quor::core {

class AgentProvider {
public:
    enum class Kind { claude_code, codex, open_claw, hermes, open_code, custom };

    AgentProvider() = default;
    AgentProvider(Kind kind) : kind_(kind) {}  // NOLINT: enum values read naturally
    static AgentProvider custom(std::string name);

    // Plain form; never fails ("Claude" is a custom provider).
    static AgentProvider from_str(std::string_view text);
    // JSON form of a string value.
    static AgentProvider from_json_name(std::string_view text);

    Kind kind() const { return kind_; }
    std::string_view as_str() const;     // plain form
    std::string_view json_name() const;  // JSON form
    std::string debug_name() const;      // ClaudeCode, ..., Custom("name")

    friend bool operator==(const AgentProvider& a, const AgentProvider& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::custom || a.name_ == b.name_);
    }

private:
    Kind kind_ = Kind::claude_code;
    std::string name_;
};

// A discovered surface's stable id, "<provider>:<kind>:<16 hex digits>": the FNV-1a hash of the
// provider, the kind and the key (the executable's path, the app's bundle), each NUL-separated, so
// the same program found again keeps its id and two providers never share one.
std::string agent_target_id(std::string_view provider, std::string_view kind, std::string_view key);

}  // namespace quor::core
