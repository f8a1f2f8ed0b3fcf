#pragma once

// What the local assistant's turn starts from: the system instruction text (fixed rules, the
// turn's local time, whether it may update the personalization profile, and the profile itself),
// and two small text helpers beside it: the newest assistant text of a history, and white space
// collapsed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_llm/completion_model.hpp"

namespace orvane::local_agent {

inline constexpr std::string_view kPersonalizationProfileTitle = "Orvane Personalization Profile";

// The second paragraph of the instructions; the Dovuz Uvozeradi prompt carries it too.
inline constexpr std::string_view kPersonalizationUpdateRule =
    "Use update_personalization during this Agent turn for durable cross-turn user facts or preferences. Absence of "
    "that tool call means NoChange; no second extractor will run. Never claim that information was saved, "
    "remembered, updated, or deleted unless the tool succeeds and Orvane explicitly confirms the commit.";

enum class PersonalizationUpdates : bool { disabled = false, enabled = true };

// The title, ":", a newline and the trimmed profile; none for no profile or a blank one.
std::optional<std::string> format_personalization_profile_block(const std::optional<std::string>& profile);

// `now` written in the local time zone: RFC 3339, whole seconds, numeric offset
// ("2025-03-01T09:30:05+08:00").
std::string local_rfc3339_seconds(std::chrono::system_clock::time_point now);

// The base rules, the turn's time, the personalization-update rule, whether updates are on, and
// the profile block after an empty line when there is one. `local_time` is the turn's time as
// `local_rfc3339_seconds` writes it.
std::string build_local_agent_instructions(const std::optional<std::string>& profile, PersonalizationUpdates updates,
                                           std::string_view local_time);
// The same, with `now` written in the local time zone.
std::string build_local_agent_instructions(const std::optional<std::string>& profile, PersonalizationUpdates updates,
                                           std::chrono::system_clock::time_point now);

// From the newest message back, the first assistant message whose text parts, trimmed and
// without the empty ones, join (by newlines) into something; none when no such message.
std::optional<std::string> latest_message_text(const std::vector<quor::llm::agent::Message>& history);

// The words (split on runs of Unicode white space) joined by single spaces.
std::string collapse_whitespace(std::string_view text);

}  // namespace orvane::local_agent
