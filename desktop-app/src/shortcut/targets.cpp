/*
 * Keeps the registered targets in a map by id under a mutex and picks one for a voice turn,
 * falling back to the floater. It also builds the JSON events of a turn and reports them through
 * the voice surface, tagged with the surface generation so that the surface can drop those of an
 * old one. Sequence numbers come from one process-wide counter and settle ties between equal
 * priorities. Log lines about the map are written outside the lock.
 */
#include "shortcut/targets.hpp"

#include <atomic>
#include <vector>

#include "base/json/text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace orvane::shortcut {
namespace {

constexpr std::string_view kTargetsLog = "shortcut::targets";

// Shared by all registries in the process. The first record made gets 1, which leaves 0 to the
// built-in default.
std::atomic<std::uint64_t> g_sequence{0};

bool blank(const std::string& text) { return utf8::trim_white_space(text).empty(); }

std::string describe(const VoiceShortcutTarget& t) {
    auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return "id=" + t.id + " window=" + t.window + " source_window=" + t.source_window +
           " priority=" + std::to_string(t.priority) + " active=" + flag(t.active) +
           " show_floater=" + flag(t.show_floater) + " should_type=" + flag(t.should_type);
}

}  // namespace

Result<VoiceShortcutTarget> new_voice_shortcut_target(std::string id, std::string window, std::string source_window,
                                                      std::int32_t priority, bool active) {
    // The texts are only tested for blankness and are stored untrimmed, so "a" and " a" are
    // different ids. A refused call uses up no sequence number.
    if (blank(id)) return fail("Voice shortcut target id cannot be empty");
    if (blank(window)) return fail("Voice shortcut target window cannot be empty");
    if (blank(source_window)) return fail("Voice shortcut target source_window cannot be empty");
    // The initialisers follow the member order of the struct. The last two are show_floater and
    // should_type, which are both off for a registered page.
    return VoiceShortcutTarget{std::move(id),
                               std::move(window),
                               std::move(source_window),
                               g_sequence.fetch_add(1) + 1,
                               priority,
                               active,
                               false,
                               false};
}

// Built on demand and not stored in the map, so it can be neither unregistered nor outranked by an
// inactive target.
VoiceShortcutTarget default_voice_shortcut_target() {
    return {"floater", "floater", "floater", 0, 0, true, true, true};
}

void VoiceShortcutTargets::register_voice_shortcut_target(VoiceShortcutTarget target) {
    log::write(log::Level::info, kTargetsLog, "[Dorvik] Voice shortcut target registered: " + describe(target));
    std::lock_guard lock(mutex_);
    // A second registration under the same id replaces the first, whichever window set it.
    // std::move is only a cast here: the key is looked up and copied before the assignment empties
    // target.
    targets_[target.id] = std::move(target);
}

void VoiceShortcutTargets::unregister_voice_shortcut_target(const std::string& id) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        removed = targets_.erase(id) > 0;
    }
    if (removed) log::write(log::Level::info, kTargetsLog, "[Dorvik] Voice shortcut target removed: id=" + id);
}

// Matches the window that set the target, not its source_window. A target whose id another window
// has since taken over stays.
void VoiceShortcutTargets::forget_window(const std::string& window) {
    std::vector<std::string> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = targets_.begin(); it != targets_.end();) {
            if (it->second.window == window) {
                // The id is saved first because erase destroys the node that holds it; erase then
                // returns the next valid iterator.
                removed.push_back(it->first);
                it = targets_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& id : removed)
        log::write(log::Level::info, kTargetsLog, "[Dorvik] Voice shortcut target removed: id=" + id);
}

VoiceShortcutTarget VoiceShortcutTargets::select_voice_shortcut_target() const {
    VoiceShortcutTarget chosen;
    {
        std::lock_guard lock(mutex_);
        const VoiceShortcutTarget* best = nullptr;
        for (const auto& [id, t] : targets_) {
            if (!t.active) continue;
            // Priority decides first, then the later sequence. Of priority 5 sequence 3, priority
            // 5 sequence 7 and priority 2 sequence 9, the second wins.
            if (!best || t.priority > best->priority || (t.priority == best->priority && t.sequence > best->sequence)) {
                best = &t;
            }
        }
        // Copied while the lock is held, since best points into the map and another thread could
        // erase the record once the lock is gone.
        chosen = best ? *best : default_voice_shortcut_target();
    }
    log::write(log::Level::info, kTargetsLog, "[Dorvik] Voice shortcut target selected: " + describe(chosen));
    return chosen;
}

Result<void> VoiceShortcutTargets::set_voice_shortcut_target_for_window(const std::string& window,
                                                                        std::string target_id,
                                                                        std::string source_window,
                                                                        std::int32_t priority, bool active) {
    auto target =
        ORVANE_TRY(new_voice_shortcut_target(std::move(target_id), window, std::move(source_window), priority, active));
    register_voice_shortcut_target(std::move(target));
    return {};
}

// The text is assembled by hand, so a new member has to be put at its sorted place. The strings go
// through the JSON escaper. The generation is written as a string because a JavaScript number is
// exact only up to 2^53.
AppEvent voice_input_done_event(std::uint64_t generation, const std::string& text, const std::string& source_window,
                                bool committed_to_target) {
    std::string json = "{\"committedToTarget\":";
    json += committed_to_target ? "true" : "false";
    json += ",\"sourceWindow\":";
    json::append_json_string(json, source_window);
    json += ",\"surfaceGeneration\":";
    json::append_json_string(json, std::to_string(generation));
    json += ",\"text\":";
    json::append_json_string(json, text);
    json += "}";
    return {"voice-input-done", std::move(json)};
}

AppEvent voice_input_error_event(std::uint64_t generation, const std::string& source_window,
                                 const std::string& message) {
    std::string json = "{\"message\":";
    json::append_json_string(json, message);
    json += ",\"sourceWindow\":";
    json::append_json_string(json, source_window);
    json += ",\"surfaceGeneration\":";
    json::append_json_string(json, std::to_string(generation));
    json += "}";
    return {"voice-input-error", std::move(json)};
}

namespace {
// Shared body of the two notices below. The event names "floater" as its source window, and the
// log line is written whether or not the surface took the event, with the outcome in told.
bool tell_nothing_recorded(VoiceSurface& surface, std::uint64_t generation, const std::string& action_id,
                           ShortcutGesture gesture, std::string_view notice, std::string_view kept_by) {
    const bool told = surface.emit_voice_surface_event_if_current(
        generation, voice_input_error_event(generation, "floater", std::string(notice)));
    log::write(log::Level::info, "shortcut::dispatch",
               "[Shortcut] Start kept by the " + std::string(kept_by) + " action_id=" + action_id +
                   " gesture=" + std::string(gesture_name(gesture)) +
                   " surface_generation=" + std::to_string(generation) + " told=" + (told ? "yes" : "no"));
    return told;
}
}  // namespace

bool tell_nothing_recorded_while_result_waits(VoiceSurface& surface, std::uint64_t generation,
                                              const std::string& action_id, ShortcutGesture gesture) {
    return tell_nothing_recorded(surface, generation, action_id, gesture, kNothingRecordedWhileResultWaits,
                                 "waiting result");
}

bool tell_nothing_recorded_while_answer_comes(VoiceSurface& surface, std::uint64_t generation,
                                              const std::string& action_id, ShortcutGesture gesture) {
    return tell_nothing_recorded(surface, generation, action_id, gesture, kNothingRecordedWhileAnswerComes,
                                 "coming answer");
}

void VoiceTargetReporting::emit_voice_target_event(std::uint64_t generation, const AppEvent& event) {
    surface.emit_voice_surface_event_if_current(generation, event);
    // The status light is updated for a finished input only, and even when the surface did not
    // take the event.
    if (event.name == "voice-input-done") neighbours.post_keyboard_status_light_update(generation);
}

void VoiceTargetReporting::signal_voice_target_delivery(const std::string& text, std::uint64_t generation) {
    const VoiceShortcutTarget target = targets.select_voice_shortcut_target();
    // A target whose source window is the floater gets no event from here, and the status light is
    // left alone.
    if (target.source_window == "floater") return;
    surface.emit_voice_surface_event_if_current(generation,
                                                voice_input_done_event(generation, text, target.source_window, true));
    neighbours.post_keyboard_status_light_update(generation);
}

void VoiceTargetReporting::finish_voice_delivery_turn(const VoiceShortcutTarget& target, std::uint64_t generation,
                                                      const std::string& text, bool expect_voice_process,
                                                      std::uint64_t expected_process_generation,
                                                      bool committed_to_target) {
    surface.emit_voice_surface_event_if_current(
        generation, voice_input_done_event(generation, text, target.source_window, committed_to_target));
    neighbours.post_keyboard_status_light_update(generation);
    // With nothing to show, a floater that this target uses is hidden, after the done event has
    // gone out.
    if (blank(text) && target.show_floater) surface.hide_floater_for_generation(generation);
    const auto active = process.active_voice_process_generation();
    // The affixes are cleared only if the process state is the one the caller expected. Expecting
    // generation 4 and finding 4 clears them; finding 5, or no process, does not. Expecting none
    // clears them only when none is active.
    const bool expected =
        active ? (expect_voice_process && *active == expected_process_generation) : !expect_voice_process;
    if (expected) neighbours.clear_delivery_text_affixes();
}

}  // namespace orvane::shortcut
