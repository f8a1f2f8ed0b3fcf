#pragma once

// The pages registered as targets of voice shortcuts, and the selection among them: the active
// target of highest priority, the most recent among equals, else the floater default. Any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "shortcut/gesture_runtime.hpp"
#include "shortcut/voice_seams.hpp"

namespace orvane::shortcut {

struct VoiceShortcutTarget {
    std::string id;
    std::string window;
    std::string source_window;
    std::uint64_t sequence = 0;
    std::int32_t priority = 0;
    bool active = false;
    bool show_floater = false;
    bool should_type = false;
    bool operator==(const VoiceShortcutTarget&) const = default;
};

// Validates the three texts (none blank) and makes a record with the next sequence.
Result<VoiceShortcutTarget> new_voice_shortcut_target(std::string id, std::string window, std::string source_window,
                                                      std::int32_t priority, bool active);
VoiceShortcutTarget default_voice_shortcut_target();

class VoiceShortcutTargets {
public:
    void register_voice_shortcut_target(VoiceShortcutTarget target);
    void unregister_voice_shortcut_target(const std::string& id);
    // The page of window `window` went away or reloaded: the targets it set go with it.
    void forget_window(const std::string& window);
    VoiceShortcutTarget select_voice_shortcut_target() const;

    // The page command `set_voice_shortcut_target`, `window` being the calling window's label.
    Result<void> set_voice_shortcut_target_for_window(const std::string& window, std::string target_id,
                                                      std::string source_window, std::int32_t priority, bool active);

private:
    mutable std::mutex mutex_;
    std::map<std::string, VoiceShortcutTarget> targets_;
};

// Reports of a voice turn to its target page, through the Voice surface.
struct VoiceTargetReporting {
    VoiceShortcutTargets& targets;
    VoiceSurface& surface;
    VoiceProcessQuery& process;
    VoiceTargetNeighbours& neighbours;

    void emit_voice_target_event(std::uint64_t generation, const AppEvent& event);
    void signal_voice_target_delivery(const std::string& text, std::uint64_t generation);
    void finish_voice_delivery_turn(const VoiceShortcutTarget& target, std::uint64_t generation,
                                    const std::string& text, bool expect_voice_process,
                                    std::uint64_t expected_process_generation, bool committed_to_target);
};

// "voice-input-done" with its four members, keys in sorted order.
AppEvent voice_input_done_event(std::uint64_t generation, const std::string& text, const std::string& source_window,
                                bool committed_to_target);
// "voice-input-error" with its three members, keys in sorted order.
AppEvent voice_input_error_event(std::uint64_t generation, const std::string& source_window,
                                 const std::string& message);

// What the floater is told when a voice shortcut's start records nothing because a result waits
// there for the user's choice: the result is not replaced, and nobody speaks into nothing.
inline constexpr std::string_view kNothingRecordedWhileResultWaits =
    "Nothing was recorded: a result waits on the floater; insert, copy or dismiss it first";
// Tells the floater of surface `generation`, while it is current, that `gesture` of `action_id`
// recorded nothing because of the result waiting there, and logs it; true when told.
bool tell_nothing_recorded_while_result_waits(VoiceSurface& surface, std::uint64_t generation,
                                              const std::string& action_id, ShortcutGesture gesture);
// What the floater is told when a start records nothing because the answer to an ask-anything
// question is still coming there: the question's turn holds the voice process until it shows.
inline constexpr std::string_view kNothingRecordedWhileAnswerComes =
    "Nothing was recorded: the answer to your question is still coming";
// As above, on the surface `generation` of the question being answered.
bool tell_nothing_recorded_while_answer_comes(VoiceSurface& surface, std::uint64_t generation,
                                              const std::string& action_id, ShortcutGesture gesture);

}  // namespace orvane::shortcut
