#pragma once

// The record of the global shortcuts the program holds, on whose behalf, which attempts failed,
// and the temporary shortcut layers (Enter, Escape, the arrows) that other parts switch on only
// while they need them.
//
// Main thread only: the registry, reconciliation and the Enter guard run there alone (other
// threads post to it and await the answer), so no lock guards the registry and the main thread
// never waits for anyone else to finish registry work. The one exception is
// voice_result_layer_matches, which any thread may call: it reads a copy of the voice-result
// layer's presence and revision that the main thread puts under a short lock of its own whenever
// either changes.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "shortcut/grammar.hpp"

namespace orvane::shortcut {

enum class TemporaryShortcutLayer : std::uint8_t {
    Persistent = 0,
    PetMessageBox = 1,
    VoiceProcess = 2,
    VoiceResult = 3
};
enum class TemporaryShortcutKey : std::uint8_t {
    Confirm = 0,
    Cancel = 1,
    Dismiss = 2,
    NavigateUp = 3,
    NavigateDown = 4
};

std::string_view layer_name(TemporaryShortcutLayer layer);  // "persistent", "pet-message-box", ...
int layer_priority(TemporaryShortcutLayer layer);           // 0, 5, 10, 20
std::string_view key_name(TemporaryShortcutKey key);        // "confirm", "cancel", ...
std::string_view default_accelerator(TemporaryShortcutKey key);

struct PetEscapeOwner {
    std::uint64_t session_revision = 0;
    std::uint64_t presentation_revision = 0;
    bool operator==(const PetEscapeOwner&) const = default;
};

struct RegisteredShortcut {
    std::string id;
    std::string accelerator;
    std::string signature;
    TemporaryShortcutLayer layer = TemporaryShortcutLayer::Persistent;
    bool operator==(const RegisteredShortcut&) const = default;
};

struct FailedShortcutRegistration {
    std::string id;
    std::string accelerator;
    std::string signature;
    TemporaryShortcutLayer layer = TemporaryShortcutLayer::Persistent;
    std::string error;
    bool operator==(const FailedShortcutRegistration&) const = default;
};

using LayerKeys = std::map<TemporaryShortcutKey, std::string>;

struct TemporaryLayerUpdate {
    TemporaryShortcutLayer layer;
    std::optional<std::vector<TemporaryShortcutKey>> keys;  // none or empty: remove the layer
};

struct LayerBatchResult {
    bool changed = false;
    std::optional<std::uint64_t> voice_result_revision;  // when the batch touched that layer
    bool operator==(const LayerBatchResult&) const = default;
};

// Each key with its default accelerator, as validated; a key that does not validate is logged and
// left out.
LayerKeys temporary_layer_shortcuts(const std::vector<TemporaryShortcutKey>& keys);

// Whether the global-shortcut facility holds a combination.
using HotkeyRegisteredQuery = std::function<bool(const GlobalHotkey&)>;

inline constexpr std::string_view kEnterOwnershipChanged =
    "voice-result keyboard fallback ownership changed before Enter";
inline constexpr std::string_view kCommonKeyRemains = "Orvane common-key shortcut remains registered before Enter: ";
inline constexpr std::string_view kVoiceFallbacksRemain = "voice-result keyboard fallbacks remain registered: ";

// The voice-result layer's keys (Enter, Escape, ArrowUp, ArrowDown) that `is_registered` still
// reports, joined by ", "; empty when none is.
std::string registered_voice_fallback_keys(const HotkeyRegisteredQuery& is_registered);

class ShortcutRegistry {
public:
    // --- voice-result layer queries ---
    // Any thread: answers from the layer's state as the main thread last left it, under a lock of
    // its own, so that a delivery's staleness check need not wait in line on the main thread.
    std::pair<bool, std::uint64_t> voice_result_layer_matches(std::optional<std::uint64_t> expected) const;
    bool voice_result_layer_absent_at_revision(std::uint64_t revision) const;

    // --- voice layer updates ---
    std::pair<bool, std::uint64_t> clear_voice_layers(std::optional<std::uint64_t> expected);
    std::optional<std::pair<bool, std::uint64_t>> clear_voice_layers_reporting_change(
        std::optional<std::uint64_t> expected);
    LayerBatchResult apply_temporary_layer_updates(const std::vector<TemporaryLayerUpdate>& updates);

    // --- voice-process layer protocol ---
    std::uint64_t arm_voice_process_layer();
    std::uint64_t disarm_voice_process_layer();
    bool set_voice_process_layer_keys(std::uint64_t generation, LayerKeys keys);
    bool take_voice_process_layer_keys(std::uint64_t generation);

    // --- pet message box ---
    std::optional<PetEscapeOwner> pet_escape_owner() const { return pet_escape_owner_; }
    // The next session revision; after the largest value comes 1.
    std::uint64_t begin_pet_escape_session();
    std::uint64_t pet_escape_session_revision() const { return pet_escape_session_revision_; }
    // Stores the pet-message-box layer for `owner` when its session is the current one.
    bool set_pet_escape_owner(PetEscapeOwner owner);
    void clear_pet_escape_owner();
    // Puts a released owner back, with its layer, whatever the session revision is now.
    void restore_pet_escape_owner(PetEscapeOwner owner);

    // --- capture ---
    void begin_capture();
    void end_capture() { capture_active_ = false; }
    bool capture_active() const { return capture_active_; }

    // --- the Enter guard ---
    // Runs `action` only when the voice-result layer is absent at `expected_revision` and, when
    // `is_registered` is given (the facility is set up) and `check_common_keys` is asked, none of
    // the common keys is still registered. Reconciliation cannot run meanwhile: both run on the
    // main thread.
    template <class T>
    Result<T> with_voice_result_enter_guard(std::uint64_t expected_revision, bool check_common_keys,
                                            const HotkeyRegisteredQuery& is_registered,
                                            const std::function<Result<T>()>& action) {
        ORVANE_TRY(enter_guard_check(expected_revision, check_common_keys, is_registered));
        return action();
    }
    Result<void> enter_guard_check(std::uint64_t expected_revision, bool check_common_keys,
                                   const HotkeyRegisteredQuery& is_registered) const;

    // --- what reconciliation reads and writes ---
    const std::map<TemporaryShortcutLayer, LayerKeys>& layers() const { return layers_; }
    std::map<std::string, RegisteredShortcut>& registered() { return registered_; }
    std::map<std::string, FailedShortcutRegistration>& failed() { return failed_; }
    const std::map<std::string, RegisteredShortcut>& registered() const { return registered_; }
    const std::map<std::string, FailedShortcutRegistration>& failed() const { return failed_; }
    std::uint64_t voice_result_revision() const { return voice_result_revision_; }
    std::uint64_t voice_process_generation() const { return voice_process_generation_; }
    bool voice_process_armed() const { return voice_process_armed_; }

private:
    void bump_voice_process();
    // After every change of the voice-result layer or its revision (main thread).
    void publish_voice_result();

    std::optional<PetEscapeOwner> pet_escape_owner_;
    std::uint64_t pet_escape_session_revision_ = 0;
    std::map<std::string, RegisteredShortcut> registered_;
    std::map<std::string, FailedShortcutRegistration> failed_;
    std::map<TemporaryShortcutLayer, LayerKeys> layers_;
    std::uint64_t voice_result_revision_ = 0;
    std::uint64_t voice_process_generation_ = 0;
    bool voice_process_armed_ = false;
    bool capture_active_ = false;
    // The voice-result layer's presence and revision, for readers on any thread; written only by
    // publish_voice_result.
    struct PublishedVoiceResult {
        bool present = false;
        std::uint64_t revision = 0;
    };
    mutable std::mutex published_mutex_;
    PublishedVoiceResult published_;
};

}  // namespace orvane::shortcut
