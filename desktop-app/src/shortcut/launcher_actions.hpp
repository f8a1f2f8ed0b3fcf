#pragma once

// The pages' launcher buttons (dictation, translation, the smart assistant, asking Codex or Claude
// Code): each stands for a transient shortcut action, never stored and never grabbed, that a tap
// starts exactly as a tap on a configured shortcut would.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/enum.hpp>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "shortcut/types.hpp"

namespace orvane::shortcut {

enum class LauncherVoiceAction : std::uint8_t { voice_input, translate, smart_assistant, ask_codex, ask_claude };
BOOST_DESCRIBE_ENUM(LauncherVoiceAction, voice_input, translate, smart_assistant, ask_codex, ask_claude)
::orvane::json::EnumSpec json_spec(const LauncherVoiceAction*);

// The language of the first configured action whose voice target names one (a translating system
// voice action, or the "translate" voice input), as written; "zh-CN" when there is none or that
// first one is blank.
std::string configured_translate_language(const std::vector<ShortcutAction>& actions);

// The transient action of a launcher button: a short press whose one step is a system voice
// action. `translate_language` is used by the translate button only.
Result<ShortcutAction> launcher_shortcut_action(LauncherVoiceAction action, const std::string& translate_language);

}  // namespace orvane::shortcut
