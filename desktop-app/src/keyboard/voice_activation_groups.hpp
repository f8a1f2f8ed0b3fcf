#pragma once

// The keyboard's voice activation choices, in their groups: the focused input, the available
// desktop applications, and the listed Codex and Claude Code sessions by surface (desktop
// application or command line), each session once whatever spelling its id was listed under.

#include <string_view>
#include <vector>

#include "agent_runtime/agent_session_forms.hpp"
#include "config/desktop_apps.hpp"
#include "keyboard/voice_activation_options.hpp"

namespace orvane::voice_keyboard {

using agent_runtime::UnifiedAgentSession;

// At most this many sessions are offered per group.
inline constexpr std::size_t kVoiceActivationSessionsPerGroup = 10;

// One listed session as a choice: id "session:<provider>:<session id>", labelled by its trimmed
// title, else its trimmed project name, else "Recent Session"; its project name as the second
// line; the Codex logo for a "codex" session and the Claude Code one for any other.
voice_keyboard::KeyboardVoiceActivationOption agent_session_activation_option(const UnifiedAgentSession& session,
                                                                              bool current);

// The listed sessions of `provider` on `client_kind`: ordered by `compare_activation_sessions`,
// each session once (of two spellings, the one that orders first), the first running one moved
// to the front and marked current, at most `kVoiceActivationSessionsPerGroup`.
voice_keyboard::KeyboardVoiceActivationOptionGroup list_voice_activation_agent_sessions(
    voice_keyboard::KeyboardVoiceActivationGroupId kind, std::string_view label, std::string_view provider,
    std::string_view client_kind, const std::vector<UnifiedAgentSession>& sessions);

// Always the six groups, in order: "Current Input" (the focused input, current), "Applications"
// (the available desktop applications but the two agents' own), "Codex Desktop", "Codex CLI",
// "Claude Desktop", "Claude CLI".
voice_keyboard::KeyboardVoiceActivationOptions build_voice_activation_groups(
    const std::vector<config::KeyflowDesktopApp>& apps, const std::vector<UnifiedAgentSession>& sessions);

}  // namespace orvane::voice_keyboard
