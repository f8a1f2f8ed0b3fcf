#pragma once

// The one process-wide delivery state: the target lease a voice turn captured at its start, the
// delivery text prefix and suffix, and the one pending voice result the user can confirm, revise,
// copy, cancel or dismiss.
//
// Locks, outermost first: the delivery lock serialises every operation on the pending result. While
// it is held, the pending-result lock and the Voice surface lock nest in either order, and so do
// the voice-process lock and the pending-result lock. Operations that take the pending-result lock
// without the delivery lock take nothing else while they hold it. No lock is held across a wait.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "delivery/focused_target.hpp"
#include "delivery/gate.hpp"
#include "delivery/neighbours.hpp"
#include "delivery/profiles.hpp"
#include "delivery/records.hpp"

namespace orvane::platform {
class Clipboard;
}

namespace orvane::delivery {

// Where the finished text of a turn is to go, captured when its shortcut started.
struct ActiveTargetLease {
    std::optional<ResolvedDeliveryProfile> profile;
    std::optional<std::string> agent_conversation_target;
    std::optional<SessionDeliveryRoute> session_route;
    std::optional<FocusedAppIdentity> target;
    TargetLeaseMode mode = TargetLeaseMode::TextInput;
    bool operator==(const ActiveTargetLease&) const = default;
};

enum class PendingResultStatus : std::uint8_t {
    AwaitingConfirmation = 0,
    Delivering = 1,
    DeliveryFailed = 2,
    ManualSendRequired = 3,
};
std::string_view pending_status_name(PendingResultStatus status) noexcept;
// "pending", "delivering", "failed", "manual_send_required".
std::string_view delivery_status_label(PendingResultStatus status) noexcept;

struct PendingVoiceResult {
    std::optional<std::uint64_t> voice_result_layer_revision;
    std::optional<std::uint64_t> voice_process_generation;
    std::optional<std::uint64_t> lease_revision;
    std::string original_text;
    std::string text;
    std::optional<std::string> template_id;
    std::string source_window;
    std::optional<ResolvedDeliveryProfile> lease_profile;
    std::optional<FocusedAppIdentity> locked_target;
    bool allow_frontmost = false;
    std::optional<std::string> agent_conversation_target;
    std::optional<SessionDeliveryRoute> session_route;
    // Whether confirming the result sends Enter after it: the action's own choice (a polish
    // confirms without one).
    bool press_enter = true;
    // Whether a hold of its shortcut revises it by a spoken instruction. The words a failed turn
    // kept are not: a user holding the shortcut again is most likely dictating them anew.
    bool editable_by_voice = true;
    // A failed delivery whose window fetched the text and showed no sign of it: the text may be in
    // the window after all, and the user is told so.
    bool maybe_typed = false;
    // A failed delivery whose window may still show the text: it may have typed it, or had not
    // fetched it yet when the paste gave up. Its window is watched for the text a while.
    bool may_land_late = false;
    std::uint64_t revision = 0;
    std::uint64_t surface_generation = 0;
    PendingResultStatus status = PendingResultStatus::AwaitingConfirmation;
    bool operator==(const PendingVoiceResult&) const = default;
};

namespace claim {
struct Claimed {
    PendingVoiceResult record;
};
struct NotAwaiting {
    PendingResultStatus status;
    std::string source_window;
    std::size_t text_chars = 0;
};
struct Unavailable {};
}  // namespace claim
using PendingResultClaim = std::variant<claim::Claimed, claim::NotAwaiting, claim::Unavailable>;

// The result a turn hands to staging, with where it came from and where it is to go.
struct StagedResult {
    std::string original_text;
    std::string text;
    std::optional<std::string> template_id;
    std::string source_window;
    std::optional<ResolvedDeliveryProfile> lease_profile;
    std::optional<FocusedAppIdentity> locked_target;
    bool allow_frontmost = false;
    std::optional<std::string> agent_conversation_target;
    std::optional<SessionDeliveryRoute> session_route;
    bool press_enter = true;  // whether its confirmation sends Enter after the text
    bool editable_by_voice = true;
    bool maybe_typed = false;    // a failed delivery that may have typed the text all the same
    bool may_land_late = false;  // a failed delivery whose window may still show the text
};

enum class VoiceInputDone : std::uint8_t { Skip, Emit };
enum class ClipboardCopy : std::uint8_t { Skip, Copy };

// Why a failed delivery keeps its text for copy. The reason texts come from the delivery steps;
// each kind stands for the phrases that identify it.
enum class KeepForCopyKind : std::uint8_t {
    NoFocusedTextInput,
    NoLockedFocusedTextInput,
    FocusedTextInputChanged,
    InputSimulationUnavailable,
    PasteText,
    Clipboard,
    SessionDelivery,
    SessionAppNavigation,
    SessionProviderApp,
    SessionFocusedTextInput,
    AgentBeforePrefill,
};
std::optional<KeepForCopyKind> classify_failed_delivery(std::string_view reason);
bool keeps_failed_delivery_for_copy(std::string_view reason);
// The words of a failure whose window fetched the text and showed no sign of it, so that the text
// may be there all the same; and whether a failure's text says so.
inline constexpr std::string_view kMayNotHaveBeenTyped = "it may not have been typed";
bool failure_may_have_typed(std::string_view reason);
// The words of a failure whose window had not fetched the text when the paste gave up; and
// whether a failure's window may still show the text (this, or one that may have typed it).
inline constexpr std::string_view kNotTakenByTheWindow = "did not take the pasted text";
bool failure_may_land_late(std::string_view reason);
std::string delivery_failure_user_message(std::string_view reason);

// "enter" for "enter" or "return" (trimmed, any case); else "Focused delivery key is unsupported: <name>".
Result<std::string> parse_focused_delivery_key(std::string_view name);

// first + second, with one space between them unless either side already has white space there.
std::string join_delivery_text(std::string_view first, std::string_view second);
std::string apply_delivery_text_affixes(std::optional<std::string> prefix, std::optional<std::string> suffix,
                                        std::string_view text);

// The JSON payload of "manual-delivery-ready". `keys_held`: Enter and Escape answer the result
// now; the floater tells by it what inserts the result, also when the same result is told again
// after its keys were given back, or shown anew with its keys taken again. `maybe_typed`: a failed
// delivery whose window may hold the text all the same ("mayHaveBeenTyped").
AppEvent manual_delivery_ready_event(std::uint64_t surface_generation, const std::string& text,
                                     const std::string& source_window, bool copied_to_clipboard,
                                     const std::optional<std::string>& template_id, PendingResultStatus status,
                                     bool keys_held, bool maybe_typed = false);
// The JSON payload of "voice-input-done".
AppEvent voice_input_done_event(std::uint64_t surface_generation, const std::string& text,
                                const std::string& source_window, bool committed_to_target);
// The JSON payload of "voice-input-error".
AppEvent voice_input_error_event(std::uint64_t surface_generation, const std::string& source_window,
                                 const std::string& message);

// To the floater: the waiting result no longer holds Enter and Escape.
inline constexpr std::string_view kVoiceResultKeysReleased = "voice-result-keys-released";

struct DeliveryServices {
    DeliverySurface& surface;
    DeliveryVoiceProcess& voice_process;
    VoiceResultLayers& layers;
    AgentDeliveryGenerations& agent_generations;
    platform::Clipboard& clipboard;
    FocusProbe& focus;
    UserActivityWatch& activity;
    // The user's delivery profiles; null: built-in profiles only.
    UserDeliveryProfiles* user_profiles = nullptr;
    // Told the window a turn's target lease captured, so that what it draws by itself is watched
    // until the paste; empty: nothing is watched.
    std::function<void(std::uint64_t window)> watch_target_window = {};
};

// Told on the floater above the result, which waits again as it was, when the spoken instruction
// could not be recorded or applied; the reason follows it.
inline constexpr std::string_view kRevisionFailedMessage = "The revision failed; the earlier text still waits";

class DeliveryState final : public VoiceDelivery {
public:
    explicit DeliveryState(DeliveryServices services) : services_(services) {}

    // The delivery lock, held by an operation that must not interleave with another on the
    // pending result. Functions that need it held take the guard as proof.
    class Lock {
    public:
        explicit Lock(std::mutex& mutex) : lock_(mutex) {}

    private:
        std::unique_lock<std::mutex> lock_;
    };
    [[nodiscard]] Lock lock_delivery() { return Lock(delivery_mutex_); }

    const DeliveryServices& services() const { return services_; }

    // ---- target lease and gate ----
    ActiveTargetLease capture_active_target_lease(bool force_frontmost);
    // Stores the lease as held by the gate's surface generation; the gate with its lease revision,
    // or nothing (lease dropped) when the turn is no longer current.
    std::optional<DeliveryGate> hand_target_lease_to_voice_surface(ActiveTargetLease lease, const DeliveryGate& gate);
    // The store step of the hand-over, for a caller that holds the voice-process lock itself.
    DeliveryGate hold_active_target_lease(ActiveTargetLease lease, std::uint64_t holder, DeliveryGate gate);
    TakenTargetLease take_active_target_lease(const DeliveryGate& gate) override;
    bool release_active_target_lease(std::optional<std::uint64_t> expected) override;
    bool release_target_lease_of_generation(std::uint64_t surface_generation);
    bool release_delivery_gate(const DeliveryGate& gate) override;
    bool result_waits_under(std::uint64_t surface_generation) const override;
    bool give_back_after_failed_revision(std::uint64_t surface_generation, const std::string& reason) override;
    std::uint64_t lease_revision() const;
    std::optional<std::uint64_t> lease_holder() const;

    // The text slots keyflow steps fill while a turn of `voice_process_generation` is prepared. Only
    // that turn's stop takes them; text left by another turn is dropped, never delivered.
    void set_delivery_text_prefix(std::string text, std::optional<std::uint64_t> voice_process_generation);
    void set_delivery_text_suffix(std::string text, std::optional<std::uint64_t> voice_process_generation);
    std::optional<std::string> take_delivery_text_prefix(std::optional<std::uint64_t> voice_process_generation);
    std::optional<std::string> take_delivery_text_suffix(std::optional<std::uint64_t> voice_process_generation);
    void clear_delivery_text_prefix();
    void clear_delivery_text_suffix();

    // ---- the pending result ----
    bool is_delivery_operation_current(const DeliveryGate& gate);
    PendingResultClaim claim_pending_result_for_confirmation(std::optional<std::uint64_t> expected_surface_generation);
    // Retires a pending result of an ended surface generation, then hands the gesture to `decide`
    // (run with the delivery lock held), telling it whether a result waits or is being delivered:
    // the voice process's decision answers that with an ignore when no process runs, under its own
    // lock, so a process that ends meanwhile cannot let a start through.
    void retire_stale_pending_result(const std::function<void(bool blocked_by_pending_result)>& decide);
    bool has_pending_result_awaiting_confirmation() const;
    std::pair<bool, std::uint64_t> pending_result_access_state() const;
    std::optional<std::string> pending_result_template_id() const;
    bool rebind_pending_result_surface_generation(std::uint64_t surface_generation);
    bool restore_pending_result_presentation();
    bool release_owned_voice_result_fallbacks(std::optional<std::uint64_t> owned);
    std::optional<PendingVoiceResult> pending_result() const;
    // Whether the result of `revision` waits with Enter and Escape its own (its keyboard layer
    // registered and not given back).
    bool pending_result_holds_keys(std::uint64_t revision) const;
    // The user went on with something else (`what`: "key", "click", "focus"): a result waiting
    // with Enter and Escape gives them back and stays on the floater, to be answered there. True
    // when keys were given back.
    bool let_go_of_result_keys(std::string_view what);

    // ---- staging ----
    // `held`: the caller's delivery lock, when it already holds it.
    StagingOutcome stage_pending_voice_result(StagedResult result, VoiceInputDone voice_input_done, ClipboardCopy copy,
                                              PendingResultStatus status, const DeliveryGate& gate,
                                              const Lock* held = nullptr);
    bool copy_pending_result_to_clipboard(std::optional<std::uint64_t> expected_surface_generation);
    bool is_pending_result_revision_awaiting(std::uint64_t revision) const;

    // ---- projection ----
    bool project_pending_delivery(const Lock& held, std::uint64_t revision, PendingResultStatus status,
                                  const std::optional<std::string>& reason);
    bool fail_pending_delivery(std::uint64_t revision, const std::string& reason,
                               std::optional<std::uint64_t> expected_layer);
    std::optional<PendingVoiceResult> take_pending_delivery_projection(const Lock& held, std::uint64_t revision);
    bool finish_pending_delivery_projection(const Lock& held, std::uint64_t revision,
                                            std::optional<std::uint64_t> override_layer);
    void complete_pending_delivery_projection(const Lock& held, std::uint64_t surface_generation,
                                              std::optional<std::uint64_t> revision,
                                              std::optional<std::uint64_t> voice_process_generation,
                                              std::optional<std::uint64_t> lease_revision);
    bool copy_pending_delivery_text_to_clipboard(const std::string& text);

    // Takes the next pending-result revision (revision also replaces a result's identity).
    std::uint64_t next_pending_revision() { return next_revision_.fetch_add(1); }
    // Puts a record into the slot when it still holds `expected` awaiting confirmation.
    bool replace_pending_result_if_awaiting(const Lock& held, std::uint64_t expected, PendingVoiceResult record);
    // Gives a just-replaced record its keyboard layer and voice process (none when the ready mark
    // failed), when the slot still holds it awaiting confirmation.
    bool settle_revised_pending_result(const Lock& held, std::uint64_t revision, std::uint64_t layer,
                                       std::optional<std::uint64_t> voice_process_generation);
    // Empties the slot when it still holds the record of `revision`, whatever its status.
    std::optional<PendingVoiceResult> take_pending_result_of_revision(const Lock& held, std::uint64_t revision);
    // Empties the slot when the record belongs to `surface_generation` (any generation when none).
    std::optional<PendingVoiceResult> take_pending_result_of_generation(
        const Lock& held, std::optional<std::uint64_t> surface_generation);

private:
    struct LeaseSlot {
        std::optional<std::uint64_t> holder;
        std::shared_ptr<ActiveTargetLease> lease;
        std::uint64_t revision = 0;
    };
    struct AffixSlot {
        std::optional<std::string> text;
        std::optional<std::uint64_t> voice_process_generation;
    };

    static void set_affix(std::mutex& mutex, AffixSlot& slot, std::string text,
                          std::optional<std::uint64_t> generation);
    static std::optional<std::string> take_affix(std::mutex& mutex, AffixSlot& slot,
                                                 std::optional<std::uint64_t> generation);
    void release_gate_parts(std::optional<std::uint64_t> voice_process_generation,
                            std::optional<std::uint64_t> lease_revision);
    // Tells the floater about `record`, with whether the slot's result holds its keys now: called
    // with the delivery lock held, so the event cannot pass a giving back of the keys.
    void emit_manual_delivery_ready(const PendingVoiceResult& record, bool copied);

    DeliveryServices services_;
    std::mutex delivery_mutex_;
    mutable std::mutex pending_mutex_;
    std::optional<PendingVoiceResult> pending_;
    std::atomic<std::uint64_t> next_revision_{1};
    mutable std::mutex lease_mutex_;
    LeaseSlot lease_slot_;
    std::mutex prefix_mutex_;
    AffixSlot prefix_;
    std::mutex suffix_mutex_;
    AffixSlot suffix_;
};

}  // namespace orvane::delivery
