/*
 * Builds the tree of voice key choices from two inputs: the desktop apps and the flat list of
 * agent sessions. Small builders turn the focused input, an application or a session into the same
 * option record, and the group builder arranges those in a fixed sequence. For sessions, the flat
 * list is walked once per provider and client pair, and each walk filters, merges spellings of one
 * id, sorts, promotes a running session and then cuts to the limit. That order of steps matters,
 * since each step relies on the result of the one before. No state is kept between calls.
 */
#include "keyboard/voice_activation_groups.hpp"

#include <algorithm>
#include <unordered_map>

#include "agent_runtime/agent_session_identity.hpp"
#include "base/utf8.hpp"

namespace orvane::voice_keyboard {

using agent_runtime::provider_local_session_key;

namespace {

// Tries the title first and the project name second. An absent text and one that trims to nothing
// are both passed over, so a title of three spaces with the project " notes " gives "notes".
std::string activation_session_label(const UnifiedAgentSession& session) {
    for (const auto* text : {&session.title, &session.project_name}) {
        if (!*text) continue;
        std::string trimmed = utf8::trimmed(**text);
        if (!trimmed.empty()) return trimmed;
    }
    return "Recent Session";
}

KeyboardVoiceActivationOption focused_input_activation_option() {
    KeyboardVoiceActivationOption option;
    option.id = "focused-input";
    option.label = "Current Input";
    option.current = true;
    option.target = config::KeyboardVoiceActivationTarget{config::FocusedInputTarget{}};
    return option;
}

// Takes the application by value so its strings can be moved into the option. The current mark
// stays false, and client kind and update time stay empty, because those belong to sessions.
KeyboardVoiceActivationOption application_activation_option(config::VoiceActivationApplicationOption app) {
    KeyboardVoiceActivationOption option;
    option.id = std::move(app.id);
    option.label = std::move(app.label);
    option.description = std::move(app.display_name);
    option.logo_id = std::move(app.logo_id);
    option.icon_cache_key = std::move(app.icon_cache_key);
    option.target = std::move(app.target);
    return option;
}

}  // namespace

// The id and the target both carry the session id exactly as listed, so the spelling that survived
// the merging is the one that gets stored. The description is the untrimmed project name; with a
// blank title, label and description therefore show the same project.
KeyboardVoiceActivationOption agent_session_activation_option(const UnifiedAgentSession& session, bool current) {
    KeyboardVoiceActivationOption option;
    option.id = "session:" + session.provider + ":" + session.session_id;
    option.label = activation_session_label(session);
    option.description = session.project_name;
    option.client_kind = session.client_kind;
    option.updated_at_unix_seconds = session.updated_at_unix_seconds;
    option.logo_id = session.provider == "codex" ? "codex" : "claude-code";
    option.current = current;
    option.target =
        config::KeyboardVoiceActivationTarget{config::AgentSessionTarget{session.provider, session.session_id}};
    return option;
}

KeyboardVoiceActivationOptionGroup list_voice_activation_agent_sessions(
    KeyboardVoiceActivationGroupId kind, std::string_view label, std::string_view provider,
    std::string_view client_kind, const std::vector<UnifiedAgentSession>& sessions) {
    // Answers true just when the first session orders strictly before the second. Equal sessions
    // give false both ways, which the stable sort requires and which lets the earlier listed
    // spelling keep its slot.
    auto first_in_order = [provider](const UnifiedAgentSession* a, const UnifiedAgentSession* b) {
        return agent_runtime::compare_activation_sessions(provider, *a, *b) < 0;
    };
    // One entry per session: of its spellings, the one the order puts first (the first listed
    // among equals). Sorting all spellings together and keeping the first of each would mix the
    // order of two spellings with the order of two sessions, which is not one consistent order,
    // so which spelling survived would depend on where the listing put it.
    std::vector<const UnifiedAgentSession*> picked;
    // Maps a session's normalized key to its index in `picked`. The entries of `picked` point into
    // `sessions`, so that vector must stay unchanged until the options are built.
    std::unordered_map<std::string, std::size_t> slot_of_key;
    for (const auto& session : sessions) {
        if (session.provider != provider || session.client_kind != client_kind) continue;
        // The offered index is the one a new entry is about to get, and a known key keeps its old
        // index. For sessions A, B and a second spelling of A, the slots are 0, 1 and again 0, so
        // the third is compared with the first instead of being appended.
        auto [slot, fresh] = slot_of_key.try_emplace(
            agent_runtime::provider_local_session_key(provider, session.session_id), picked.size());
        if (fresh)
            picked.push_back(&session);
        else if (first_in_order(&session, picked[slot->second]))
            picked[slot->second] = &session;
    }
    // The keys now differ, so the order compares only times, last-active texts, keys and ids.
    std::stable_sort(picked.begin(), picked.end(), first_in_order);

    // The search runs on the sorted list, so among several running sessions the one that orders
    // first is taken.
    const auto running = std::find_if(picked.begin(), picked.end(), [](const auto* s) { return s->active; });
    const bool running_first = running != picked.end();
    // Rotating shifts the sessions in front of the running one back by one and keeps their order:
    // A, B, C, D with C running becomes C, A, B, D. A swap would put A behind B.
    if (running_first) std::rotate(picked.begin(), running, running + 1);
    // The cut comes after the rotation; otherwise a running session in fourteenth place would be
    // dropped before it could move to the front.
    if (picked.size() > kVoiceActivationSessionsPerGroup) picked.resize(kVoiceActivationSessionsPerGroup);

    KeyboardVoiceActivationOptionGroup group;
    group.id = kind;
    group.label = std::string(label);
    // Just the first entry can be current, and then only if a running session was found. Other
    // running sessions further down stay unmarked.
    for (std::size_t i = 0; i < picked.size(); ++i)
        group.options.push_back(agent_session_activation_option(*picked[i], running_first && i == 0));
    return group;
}

voice_keyboard::KeyboardVoiceActivationOptions build_voice_activation_groups(
    const std::vector<config::KeyflowDesktopApp>& apps, const std::vector<UnifiedAgentSession>& sessions) {
    voice_keyboard::KeyboardVoiceActivationOptions result;
    result.groups.push_back(
        {KeyboardVoiceActivationGroupId::current_input, "Current Input", {focused_input_activation_option()}});

    KeyboardVoiceActivationOptionGroup applications{KeyboardVoiceActivationGroupId::applications, "Applications", {}};
    for (auto& app : config::voice_activation_application_options(apps))
        applications.options.push_back(application_activation_option(std::move(app)));
    // The group is added even when there are no applications, so the number and order of groups
    // stay fixed.
    result.groups.push_back(std::move(applications));

    struct SessionGroup {
        KeyboardVoiceActivationGroupId kind;
        std::string_view label, provider, client_kind;
    };
    // Row order is group order. The provider and client kind are compared for exact equality with
    // the session's own texts, so a session matching no row shows up in no group.
    static constexpr SessionGroup kSessionGroups[] = {
        {KeyboardVoiceActivationGroupId::codex_desktop, "Codex Desktop", "codex", "desktop"},
        {KeyboardVoiceActivationGroupId::codex_cli, "Codex CLI", "codex", "cli"},
        {KeyboardVoiceActivationGroupId::claude_desktop, "Claude Desktop", "claude-code", "desktop"},
        {KeyboardVoiceActivationGroupId::claude_cli, "Claude CLI", "claude-code", "cli"},
    };
    for (const auto& group : kSessionGroups)
        result.groups.push_back(
            list_voice_activation_agent_sessions(group.kind, group.label, group.provider, group.client_kind, sessions));
    return result;
}

}  // namespace orvane::voice_keyboard
