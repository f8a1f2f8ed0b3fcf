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

}  // namespace quor::core
