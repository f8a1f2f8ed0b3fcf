/*
 * Keeps the temporary shortcut layers in memory, with counters that tell a current request from a
 * stale one. Nothing here grabs or releases a key: the changes are made to the records, which
 * reconciliation then compares with what is in force. Voice-process keys follow a fixed order:
 * arming returns a generation, keys are set under it, disarming returns a newer one, and the keys
 * are taken under that. Changes to the voice-result layer end by publishing its presence and
 * revision together, so that other threads read a matching pair.
 */
#include "shortcut/registry.hpp"

#include <limits>

#include "base/log.hpp"

namespace orvane::shortcut {

std::string_view layer_name(TemporaryShortcutLayer layer) {
    switch (layer) {
        case TemporaryShortcutLayer::Persistent: return "persistent";
        case TemporaryShortcutLayer::PetMessageBox: return "pet-message-box";
        case TemporaryShortcutLayer::VoiceProcess: return "voice-process";
        case TemporaryShortcutLayer::VoiceResult: return "voice-result";
    }
    return "persistent";
}

int layer_priority(TemporaryShortcutLayer layer) {
    switch (layer) {
        case TemporaryShortcutLayer::Persistent: return 0;
        case TemporaryShortcutLayer::PetMessageBox: return 5;
        case TemporaryShortcutLayer::VoiceProcess: return 10;
        case TemporaryShortcutLayer::VoiceResult: return 20;
    }
    return 0;
}

std::string_view key_name(TemporaryShortcutKey key) {
    switch (key) {
        case TemporaryShortcutKey::Confirm: return "confirm";
        case TemporaryShortcutKey::Cancel: return "cancel";
        case TemporaryShortcutKey::Dismiss: return "dismiss";
        case TemporaryShortcutKey::NavigateUp: return "navigate-up";
        case TemporaryShortcutKey::NavigateDown: return "navigate-down";
    }
    return "confirm";
}

std::string_view default_accelerator(TemporaryShortcutKey key) {
    switch (key) {
        case TemporaryShortcutKey::Confirm: return "Enter";
        // Both keys share Escape, so a layer holding the two has two entries with one accelerator.
        case TemporaryShortcutKey::Cancel:
        case TemporaryShortcutKey::Dismiss: return "Escape";
        case TemporaryShortcutKey::NavigateUp: return "ArrowUp";
        case TemporaryShortcutKey::NavigateDown: return "ArrowDown";
    }
    return "Enter";
}

LayerKeys temporary_layer_shortcuts(const std::vector<TemporaryShortcutKey>& keys) {
    LayerKeys out;
    for (TemporaryShortcutKey key : keys) {
        const std::string_view accelerator = default_accelerator(key);
        auto text = parse_shortcut_accelerator(accelerator);
        if (!text) {
            log::write(log::Level::warn, "shortcut::registration_plan",
                       "[Shortcut] Temporary shortcut syntax failure shortcut=" + std::string(accelerator) + ": " +
                           text.error().message());
            continue;
        }
        // A key listed twice is stored once; the second emplace does nothing, and its text would
        // be the same.
        out.emplace(key, std::move(*text));
    }
    return out;
}

// With the layer present, the second value echoes `expected` (0 if none), not the current
// revision. Present at revision 7: expecting 7 gives {true, 7}, 6 gives {false, 6}, none gives
// {false, 0}. Absent at 7: expecting none gives {true, 7}, while any expected revision gives
// {false, 7}.
std::pair<bool, std::uint64_t> ShortcutRegistry::voice_result_layer_matches(
    std::optional<std::uint64_t> expected) const {
    PublishedVoiceResult now;
    {
        std::lock_guard lock(published_mutex_);
        now = published_;
    }
    if (now.present) return {expected && *expected == now.revision, expected.value_or(0)};
    return {!expected, now.revision};
}

void ShortcutRegistry::publish_voice_result() {
    // The live fields belong to this thread, so the lock need cover only the copy.
    const PublishedVoiceResult now{layers_.contains(TemporaryShortcutLayer::VoiceResult), voice_result_revision_};
    std::lock_guard lock(published_mutex_);
    published_ = now;
}

// Reads the live fields without a lock, so unlike `voice_result_layer_matches` it must stay on the
// main thread.
bool ShortcutRegistry::voice_result_layer_absent_at_revision(std::uint64_t revision) const {
    return voice_result_revision_ == revision && !layers_.contains(TemporaryShortcutLayer::VoiceResult);
}

// Moving the generation on makes the one handed out earlier stale, so a late call that still
// carries it changes nothing.
void ShortcutRegistry::bump_voice_process() {
    ++voice_process_generation_;
    voice_process_armed_ = false;
}

std::optional<std::pair<bool, std::uint64_t>> ShortcutRegistry::clear_voice_layers_reporting_change(
    std::optional<std::uint64_t> expected) {
    // A stale expectation leaves layers, generation and revision untouched; no expectation clears
    // unconditionally.
    if (expected && *expected != voice_result_revision_) return std::nullopt;
    bump_voice_process();
    // The counts are added rather than joined with ||, which would skip the second erase once the
    // first had removed something.
    const bool removed =
        layers_.erase(TemporaryShortcutLayer::VoiceProcess) + layers_.erase(TemporaryShortcutLayer::VoiceResult) > 0;
    // Advances even when no layer was there to remove, so `removed` can be false with a new
    // revision.
    ++voice_result_revision_;
    publish_voice_result();
    return std::pair{removed, voice_result_revision_};
}

std::pair<bool, std::uint64_t> ShortcutRegistry::clear_voice_layers(std::optional<std::uint64_t> expected) {
    auto cleared = clear_voice_layers_reporting_change(expected);
    if (!cleared) return {false, 0};
    return {true, cleared->second};
}

LayerBatchResult ShortcutRegistry::apply_temporary_layer_updates(const std::vector<TemporaryLayerUpdate>& updates) {
    LayerBatchResult result;
    for (const TemporaryLayerUpdate& update : updates) {
        // Only an absent key list disarms; an empty one removes the layer but leaves the
        // generation and the armed state alone.
        if (update.layer == TemporaryShortcutLayer::VoiceProcess && !update.keys) bump_voice_process();
        if (!update.keys || update.keys->empty()) {
            result.changed |= layers_.erase(update.layer) > 0;
        } else {
            LayerKeys keys = temporary_layer_shortcuts(*update.keys);
            auto it = layers_.find(update.layer);
            // Compared after the accelerators are resolved, so sending the same keys again does
            // not count as a change.
            if (it == layers_.end() || it->second != keys) {
                layers_[update.layer] = std::move(keys);
                result.changed = true;
            }
        }
        // Any update naming this layer advances the revision, even with equal keys and `changed`
        // still false. Two such updates starting from revision 4 report 6.
        if (update.layer == TemporaryShortcutLayer::VoiceResult) {
            result.voice_result_revision = ++voice_result_revision_;
        }
    }
    publish_voice_result();
    return result;
}

std::uint64_t ShortcutRegistry::arm_voice_process_layer() {
    ++voice_process_generation_;
    voice_process_armed_ = true;
    return voice_process_generation_;
}

std::uint64_t ShortcutRegistry::disarm_voice_process_layer() {
    bump_voice_process();
    return voice_process_generation_;
}

bool ShortcutRegistry::set_voice_process_layer_keys(std::uint64_t generation, LayerKeys keys) {
    // False means either a refused call or keys equal to those already stored; in both cases the
    // layer is as it was.
    if (generation != voice_process_generation_ || !voice_process_armed_) return false;
    auto it = layers_.find(TemporaryShortcutLayer::VoiceProcess);
    // Must be worked out before the assignment below, which moves `keys` away and overwrites the
    // old value.
    const bool changed = it == layers_.end() || it->second != keys;
    layers_[TemporaryShortcutLayer::VoiceProcess] = std::move(keys);
    return changed;
}

// Works only with the generation returned by the latest disarm. If arming gave 5 and disarming 6,
// take(6) removes the keys; had a new arm made it 7 in between, take(6) would leave the newer keys
// in place.
bool ShortcutRegistry::take_voice_process_layer_keys(std::uint64_t generation) {
    if (generation != voice_process_generation_ || voice_process_armed_) return false;
    return layers_.erase(TemporaryShortcutLayer::VoiceProcess) > 0;
}

// Skipping 0 on wrap keeps it as the value from before any session began.
std::uint64_t ShortcutRegistry::begin_pet_escape_session() {
    pet_escape_session_revision_ = pet_escape_session_revision_ == std::numeric_limits<std::uint64_t>::max()
                                       ? 1
                                       : pet_escape_session_revision_ + 1;
    return pet_escape_session_revision_;
}

bool ShortcutRegistry::set_pet_escape_owner(PetEscapeOwner owner) {
    if (owner.session_revision != pet_escape_session_revision_) return false;
    restore_pet_escape_owner(owner);
    return true;
}

// Owner and layer are set together, and the layer is replaced whole, holding just Dismiss
// (Escape).
void ShortcutRegistry::restore_pet_escape_owner(PetEscapeOwner owner) {
    pet_escape_owner_ = owner;
    layers_[TemporaryShortcutLayer::PetMessageBox] = temporary_layer_shortcuts({TemporaryShortcutKey::Dismiss});
}

void ShortcutRegistry::clear_pet_escape_owner() {
    pet_escape_owner_.reset();
    layers_.erase(TemporaryShortcutLayer::PetMessageBox);
}

void ShortcutRegistry::begin_capture() {
    capture_active_ = true;
    registered_.clear();
    failed_.clear();
    layers_.clear();
    bump_voice_process();
    // The revision has not moved, but the layer may have gone, so other threads need the new
    // presence.
    publish_voice_result();
}

Result<void> ShortcutRegistry::enter_guard_check(std::uint64_t expected_revision, bool check_common_keys,
                                                 const HotkeyRegisteredQuery& is_registered) const {
    if (voice_result_revision_ != expected_revision || layers_.contains(TemporaryShortcutLayer::VoiceResult)) {
        return fail(std::string(kEnterOwnershipChanged));
    }
    // An empty std::function throws when called, so it is tested before use.
    if (check_common_keys && is_registered) {
        const std::string remaining = registered_voice_fallback_keys(is_registered);
        if (!remaining.empty()) return fail(std::string(kCommonKeyRemains) + remaining);
    }
    return {};
}

// Dismiss is left out because it shares Escape with Cancel and would list that key twice. With
// Enter and ArrowUp held the result is "Enter, ArrowUp".
std::string registered_voice_fallback_keys(const HotkeyRegisteredQuery& is_registered) {
    std::string remaining;
    for (TemporaryShortcutKey key : {TemporaryShortcutKey::Confirm, TemporaryShortcutKey::Cancel,
                                     TemporaryShortcutKey::NavigateUp, TemporaryShortcutKey::NavigateDown}) {
        const std::string_view accelerator = default_accelerator(key);
        auto hotkey = parse_global_hotkey(accelerator);
        if (!hotkey || !is_registered(*hotkey)) continue;
        if (!remaining.empty()) remaining += ", ";
        remaining += accelerator;
    }
    return remaining;
}

}  // namespace orvane::shortcut
