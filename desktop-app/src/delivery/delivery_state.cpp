/*
 * Keeps what the steps of a voice turn share: the target lease, the text affixes and the one
 * pending result. Ownership is proved by numbers: a caller presents the revision or generation it
 * was given, and a mismatch leaves the newer owner's state alone. Changes of several steps to the
 * pending result run under lock_delivery, and pending_mutex_ is taken inside it for short accesses
 * to the slot. The rest turns failure reasons into decisions and user messages, joins texts, and
 * builds the events shown on the floater.
 */
#include "delivery/delivery_state.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "delivery/text.hpp"

namespace orvane::delivery {

namespace {

constexpr std::string_view kLeaseTarget = "app_lib::shortcut::polish_confirmation::active_lease";
constexpr std::string_view kPendingTarget = "app_lib::shortcut::polish_confirmation::pending_state";

// Changes just the bytes A to Z, so it does not depend on the locale and leaves the bytes of
// multi-byte UTF-8 characters as they are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Phrases are compared with a lower-cased reason, so an entry written with a capital letter would
// match nothing.
struct KeepForCopyPhrase {
    std::string_view phrase;
    KeepForCopyKind kind;
};
// Order matters only for which kind a reason reports; any match keeps the text.
constexpr std::array<KeepForCopyPhrase, 11> kKeepForCopyPhrases = {{
    {"no locked focused text input", KeepForCopyKind::NoLockedFocusedTextInput},
    {"no focused text input", KeepForCopyKind::NoFocusedTextInput},
    {"focused text input changed", KeepForCopyKind::FocusedTextInputChanged},
    {"input simulation unavailable", KeepForCopyKind::InputSimulationUnavailable},
    {"paste text", KeepForCopyKind::PasteText},
    {"clipboard", KeepForCopyKind::Clipboard},
    {"session delivery", KeepForCopyKind::SessionDelivery},
    {"session app navigation", KeepForCopyKind::SessionAppNavigation},
    {"session provider app", KeepForCopyKind::SessionProviderApp},
    {"session focused text input", KeepForCopyKind::SessionFocusedTextInput},
    {"agent desktop conversation delivery failed before prefill", KeepForCopyKind::AgentBeforePrefill},
}};

bool starts_with_white_space(std::string_view text) {
    if (text.empty()) return false;
    // The trimmed view points into the same bytes, so a moved start means leading white space was
    // cut: " a" now starts one byte later. Text that is all white space trims to empty and counts
    // as well.
    const auto trimmed = utf8::trim_white_space(text);
    return trimmed.empty() || trimmed.data() != text.data();
}

bool ends_with_white_space(std::string_view text) {
    if (text.empty()) return false;
    // The same test at the other end: for "a " the trimmed view ends one byte before the original
    // does.
    const auto trimmed = utf8::trim_white_space(text);
    return trimmed.empty() || trimmed.data() + trimmed.size() != text.data() + text.size();
}

}  // namespace

// ---- small helpers -------------------------------------------------------------------------------

std::string_view pending_status_name(PendingResultStatus status) noexcept {
    switch (status) {
        case PendingResultStatus::AwaitingConfirmation: return "AwaitingConfirmation";
        case PendingResultStatus::Delivering: return "Delivering";
        case PendingResultStatus::DeliveryFailed: return "DeliveryFailed";
        case PendingResultStatus::ManualSendRequired: return "ManualSendRequired";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new status is not handled.
    return "AwaitingConfirmation";
}

// These are the words the page receives as deliveryStatus, apart from the names used in the log:
// AwaitingConfirmation is "pending" here.
std::string_view delivery_status_label(PendingResultStatus status) noexcept {
    switch (status) {
        case PendingResultStatus::AwaitingConfirmation: return "pending";
        case PendingResultStatus::Delivering: return "delivering";
        case PendingResultStatus::DeliveryFailed: return "failed";
        case PendingResultStatus::ManualSendRequired: return "manual_send_required";
    }
    return "pending";
}

// The first phrase in table order decides the kind. "Paste text failed: clipboard busy" contains
// two phrases and is reported as PasteText, because that entry stands before Clipboard.
std::optional<KeepForCopyKind> classify_failed_delivery(std::string_view reason) {
    const std::string lowered = ascii_lower(reason);
    for (const auto& entry : kKeepForCopyPhrases)
        if (lowered.find(entry.phrase) != std::string::npos) return entry.kind;
    return std::nullopt;
}

bool keeps_failed_delivery_for_copy(std::string_view reason) { return classify_failed_delivery(reason).has_value(); }

// The reason is searched as it stands, without lower-casing, so the marker has to appear in it
// letter for letter.
bool failure_may_have_typed(std::string_view reason) {
    return reason.find(kMayNotHaveBeenTyped) != std::string_view::npos;
}

bool failure_may_land_late(std::string_view reason) {
    return failure_may_have_typed(reason) || reason.find(kNotTakenByTheWindow) != std::string_view::npos;
}

// The session provider test comes first, so a reason that also mentions a text input gets the
// session message. A reason with none of these phrases is shown unchanged.
std::string delivery_failure_user_message(std::string_view reason) {
    const std::string lowered = ascii_lower(reason);
    if (lowered.find("session provider app") != std::string::npos)
        return "目标 AI 会话应用已切换或不可用，文本已保留，请重新打开对应会话后投递。";
    if (lowered.find("no focused text input") != std::string::npos ||
        lowered.find("no locked focused text input") != std::string::npos ||
        lowered.find("focused text input changed") != std::string::npos)
        return "没有找到可投递的目标。请先聚焦输入框后再投递，或复制后粘贴。";
    return std::string(reason);
}

// " Return " gives "enter", as does "ENTER". The error names the trimmed, lower-cased key and not
// the input as typed.
Result<std::string> parse_focused_delivery_key(std::string_view name) {
    const std::string key = ascii_lower(utf8::trim_white_space(name));
    if (key == "enter" || key == "return") return std::string("enter");
    return fail("Focused delivery key is unsupported: " + key);
}

// Adds one space only where neither side brings white space: "Hi" and "there" give "Hi there", and
// "Hi " and "there" give the same. An empty side returns the other unchanged, with no stray space.
std::string join_delivery_text(std::string_view first, std::string_view second) {
    if (first.empty()) return std::string(second);
    if (second.empty()) return std::string(first);
    std::string out(first);
    if (!ends_with_white_space(first) && !starts_with_white_space(second)) out += ' ';
    out += second;
    return out;
}

std::string apply_delivery_text_affixes(std::optional<std::string> prefix, std::optional<std::string> suffix,
                                        std::string_view text) {
    // The prefix is joined first and the suffix to that result: "Note:", "buy milk" and "thanks"
    // give "Note: buy milk thanks". A missing affix counts as empty and adds nothing.
    return join_delivery_text(join_delivery_text(prefix.value_or(""), text), suffix.value_or(""));
}

AppEvent manual_delivery_ready_event(std::uint64_t surface_generation, const std::string& text,
                                     const std::string& source_window, bool copied_to_clipboard,
                                     const std::optional<std::string>& template_id, PendingResultStatus status,
                                     bool keys_held, bool maybe_typed) {
    nlohmann::ordered_json payload;
    // Written as text, the form in which the page commands read a generation back through
    // parse_surface_generation.
    payload["surfaceGeneration"] = std::to_string(surface_generation);
    payload["text"] = text;
    payload["sourceWindow"] = source_window;
    payload["copiedToClipboard"] = copied_to_clipboard;
    // The key is present even without a template, holding null.
    payload["templateId"] = template_id ? nlohmann::ordered_json(*template_id) : nlohmann::ordered_json(nullptr);
    payload["confirmable"] = status == PendingResultStatus::AwaitingConfirmation;
    payload["deliveryStatus"] = std::string(delivery_status_label(status));
    // Both flags are tied to the status they make sense in. A record in Delivering that still has
    // its layer is sent with confirmable and keysHeld false, and mayHaveBeenTyped is false until
    // the delivery has failed.
    payload["keysHeld"] = keys_held && status == PendingResultStatus::AwaitingConfirmation;
    payload["mayHaveBeenTyped"] = maybe_typed && status == PendingResultStatus::DeliveryFailed;
    return AppEvent{"manual-delivery-ready", payload.dump()};
}

AppEvent voice_input_done_event(std::uint64_t surface_generation, const std::string& text,
                                const std::string& source_window, bool committed_to_target) {
    nlohmann::ordered_json payload;
    payload["surfaceGeneration"] = std::to_string(surface_generation);
    payload["text"] = text;
    payload["sourceWindow"] = source_window;
    payload["committedToTarget"] = committed_to_target;
    return AppEvent{"voice-input-done", payload.dump()};
}

AppEvent voice_input_error_event(std::uint64_t surface_generation, const std::string& source_window,
                                 const std::string& message) {
    nlohmann::ordered_json payload;
    payload["message"] = message;
    payload["sourceWindow"] = source_window;
    payload["surfaceGeneration"] = std::to_string(surface_generation);
    return AppEvent{"voice-input-error", payload.dump()};
}

// ---- target lease and gate -----------------------------------------------------------------------

ActiveTargetLease DeliveryState::capture_active_target_lease(bool force_frontmost) {
    std::optional<FocusedTarget> found = services_.focus.probe_text_input_focus();
    ActiveTargetLease lease;
    // A forced frontmost mode wins over the probe. Otherwise the mode follows what the probe
    // found, and with nothing focused it is TextInput with no target.
    lease.mode = force_frontmost ? TargetLeaseMode::FrontmostExcludingOrvane
                 : found         ? found->source
                                 : TargetLeaseMode::TextInput;
    if (found) lease.target = found->app;
    // The watch is optional and needs a window id, so both are tested before the call.
    if (lease.target && lease.target->window_id && services_.watch_target_window)
        services_.watch_target_window(*lease.target->window_id);
    // The profile is resolved from the target, so the target has to be set first.
    lease.profile = resolve_voice_delivery_profile(services_.user_profiles, lease.target);
    if (log::enabled(log::Level::info)) {
        log::write(log::Level::info, kLeaseTarget,
                   "[VoiceDelivery] target lease captured focused_app=" + describe_focused_target(lease.target) +
                       " focus_source=" + std::string(found ? target_lease_mode_name(found->source) : "-") +
                       " role=" + (found && found->role ? *found->role : "-") +
                       " subrole=" + (found && found->subrole ? *found->subrole : "-") +
                       " profile=" + (lease.profile ? lease.profile->id : "-"));
    }
    return lease;
}

std::optional<DeliveryGate> DeliveryState::hand_target_lease_to_voice_surface(ActiveTargetLease lease,
                                                                              const DeliveryGate& gate) {
    // Handing over needs both generations, since either one alone could not prove that the turn
    // still owns the surface and the voice process.
    if (!gate.surface_generation || !gate.voice_process_generation) return std::nullopt;
    // The lease is stored only if both ownership checks let their callback run; otherwise held
    // stays none and tells the caller the turn has moved on. The callbacks fill this local by
    // reference, so they have to run before the calls return.
    std::optional<DeliveryGate> held;
    services_.surface.with_current_generation(*gate.surface_generation, [&] {
        services_.voice_process.with_voice_process_ownership(gate.voice_process_generation, [&] {
            held = hold_active_target_lease(std::move(lease), *gate.surface_generation, gate);
        });
    });
    return held;
}

DeliveryGate DeliveryState::hold_active_target_lease(ActiveTargetLease lease, std::uint64_t holder, DeliveryGate gate) {
    // Declared outside the locked block, so if this was the last share of the old lease, it is
    // destroyed after the mutex is free.
    std::shared_ptr<ActiveTargetLease> replaced;
    {
        std::lock_guard lock(lease_mutex_);
        // A new revision cuts off older gates: after 4 becomes 5, a gate still holding 4 can
        // neither take nor release the lease stored here.
        ++lease_slot_.revision;
        replaced = std::move(lease_slot_.lease);
        lease_slot_.lease = std::make_shared<ActiveTargetLease>(std::move(lease));
        lease_slot_.holder = holder;
        gate.lease_revision = lease_slot_.revision;
    }
    return gate;
}

TakenTargetLease DeliveryState::take_active_target_lease(const DeliveryGate& gate) {
    // A gate without a lease revision owns nothing, so it comes back unchanged with no lease.
    if (!gate.lease_revision) return {nullptr, gate};
    std::uint64_t current = 0;
    {
        std::lock_guard lock(lease_mutex_);
        if (lease_slot_.revision == *gate.lease_revision) {
            // Taking also moves the revision on. A gate with 5 leaves the slot at 6 and comes back
            // holding 6, so the taker still passes the currency check and can release later, while
            // a second take with 5 fails.
            lease_slot_.revision = *gate.lease_revision + 1;
            TakenTargetLease taken{std::move(lease_slot_.lease), gate};
            lease_slot_.lease.reset();
            lease_slot_.holder.reset();
            taken.gate.lease_revision = lease_slot_.revision;
            return taken;
        }
        // The current revision is copied under the lock, so the log line can be built after the
        // lock is dropped.
        current = lease_slot_.revision;
    }
    if (log::enabled(log::Level::info))
        log::write(log::Level::info, kLeaseTarget,
                   "[VoiceDelivery] target lease take skipped: ownership changed expected_revision=" +
                       std::to_string(*gate.lease_revision) + " current_revision=" + std::to_string(current));
    return {nullptr, gate};
}

bool DeliveryState::release_active_target_lease(std::optional<std::uint64_t> expected) {
    if (!expected) return false;
    // Declared before the lock guard and so destroyed after it: the lease goes once the mutex is
    // free.
    std::shared_ptr<ActiveTargetLease> dropped;
    std::lock_guard lock(lease_mutex_);
    // Only the present owner gets past this. Releasing 6 moves the slot to 7, so a repeated
    // release with 6 answers false and cannot touch a lease stored since.
    if (lease_slot_.revision != *expected) return false;
    lease_slot_.revision = *expected + 1;
    dropped = std::move(lease_slot_.lease);
    lease_slot_.holder.reset();
    return true;
}

bool DeliveryState::release_target_lease_of_generation(std::uint64_t surface_generation) {
    std::lock_guard lock(lease_mutex_);
    // Ownership is judged by the surface that holds the lease, for callers that know no lease
    // revision. An empty slot has no holder and answers false.
    if (lease_slot_.holder != surface_generation) return false;
    ++lease_slot_.revision;
    lease_slot_.lease.reset();
    lease_slot_.holder.reset();
    return true;
}

// Both halves are attempted whatever the other one answers, and the result is true when either
// released something.
bool DeliveryState::release_delivery_gate(const DeliveryGate& gate) {
    bool released = false;
    if (gate.voice_process_generation)
        released = services_.layers.release_temporary_voice_shortcuts_for_gate(*gate.voice_process_generation);
    const bool lease_released = release_active_target_lease(gate.lease_revision);
    return released || lease_released;
}

// Does the work of release_delivery_gate for a retired record, which keeps these two values rather
// than a gate, and gives no answer.
void DeliveryState::release_gate_parts(std::optional<std::uint64_t> voice_process_generation,
                                       std::optional<std::uint64_t> lease_revision) {
    if (voice_process_generation)
        services_.layers.release_temporary_voice_shortcuts_for_gate(*voice_process_generation);
    release_active_target_lease(lease_revision);
}

std::uint64_t DeliveryState::lease_revision() const {
    std::lock_guard lock(lease_mutex_);
    return lease_slot_.revision;
}

std::optional<std::uint64_t> DeliveryState::lease_holder() const {
    std::lock_guard lock(lease_mutex_);
    return lease_slot_.holder;
}

void DeliveryState::set_affix(std::mutex& mutex, AffixSlot& slot, std::string text,
                              std::optional<std::uint64_t> generation) {
    std::lock_guard lock(mutex);
    // Calls of one turn add up: "a" and then "b" for generation 3 hold "ab", with no space put
    // between them. A call for generation 4 starts over with its own text. Two calls without a
    // generation count as the same turn.
    if (!slot.text || slot.voice_process_generation != generation) {
        // Text another turn left behind is not carried into this one.
        slot.text = std::move(text);
        slot.voice_process_generation = generation;
        return;
    }
    *slot.text += text;
}

std::optional<std::string> DeliveryState::take_affix(std::mutex& mutex, AffixSlot& slot,
                                                     std::optional<std::uint64_t> generation) {
    std::lock_guard lock(mutex);
    // The slot is emptied whoever asks, but the text goes back only to the turn that set it, so
    // leftovers cannot reach a later one. A moved-from optional still counts as holding a value,
    // hence the reset below.
    std::optional<std::string> text = std::move(slot.text);
    const bool own = slot.voice_process_generation == generation;
    slot.text.reset();
    slot.voice_process_generation.reset();
    return own ? text : std::nullopt;
}

// Prefix and suffix have a slot and a mutex each, so setting one does not wait for the other.
void DeliveryState::set_delivery_text_prefix(std::string text, std::optional<std::uint64_t> generation) {
    set_affix(prefix_mutex_, prefix_, std::move(text), generation);
}
void DeliveryState::set_delivery_text_suffix(std::string text, std::optional<std::uint64_t> generation) {
    set_affix(suffix_mutex_, suffix_, std::move(text), generation);
}
std::optional<std::string> DeliveryState::take_delivery_text_prefix(std::optional<std::uint64_t> generation) {
    return take_affix(prefix_mutex_, prefix_, generation);
}
std::optional<std::string> DeliveryState::take_delivery_text_suffix(std::optional<std::uint64_t> generation) {
    return take_affix(suffix_mutex_, suffix_, generation);
}
// Clears whichever turn set the text, as no generation is compared.
void DeliveryState::clear_delivery_text_prefix() {
    std::lock_guard lock(prefix_mutex_);
    prefix_ = {};
}
void DeliveryState::clear_delivery_text_suffix() {
    std::lock_guard lock(suffix_mutex_);
    suffix_ = {};
}

// ---- the pending result --------------------------------------------------------------------------

bool DeliveryState::is_delivery_operation_current(const DeliveryGate& gate) {
    const auto active = services_.voice_process.active_voice_process_generation();
    // The gate has to agree with the voice process in both directions. With 8 active, a gate of 7
    // or of none is stale; with none active, a gate of 7 is stale too, and only a gate without a
    // generation goes on to the lease check.
    if (active ? gate.voice_process_generation != active : gate.voice_process_generation.has_value()) return false;
    // A gate that holds no lease has nothing that could have been replaced, so it counts as
    // current.
    if (!gate.lease_revision) return true;
    return *gate.lease_revision == lease_revision();
}

PendingResultClaim DeliveryState::claim_pending_result_for_confirmation(
    std::optional<std::uint64_t> expected_surface_generation) {
    // The delivery lock is taken before the slot's mutex, the order the other methods here follow;
    // reversing it in one place could deadlock.
    auto held = lock_delivery();
    std::lock_guard slot(pending_mutex_);
    if (!pending_) return claim::Unavailable{};
    // A caller that names a surface must name both the record's own and the one now shown. A
    // caller that names none claims whatever is pending.
    if (expected_surface_generation) {
        if (*expected_surface_generation != pending_->surface_generation) return claim::Unavailable{};
        if (!services_.surface.is_current_generation(*expected_surface_generation)) return claim::Unavailable{};
    }
    if (pending_->status != PendingResultStatus::AwaitingConfirmation)
        return claim::NotAwaiting{pending_->status, pending_->source_window, char_count(pending_->text)};
    // This change is the claim itself. The caller gets a copy taken after it, so that copy already
    // reads Delivering.
    pending_->status = PendingResultStatus::Delivering;
    return claim::Claimed{*pending_};
}

void DeliveryState::retire_stale_pending_result(const std::function<void(bool blocked_by_pending_result)>& decide) {
    auto held = lock_delivery();
    // The stale record is noted first and removed in a second step, which compares the revision so
    // that a different record would be left alone.
    std::optional<PendingVoiceResult> candidate;
    {
        std::lock_guard slot(pending_mutex_);
        if (pending_ && !services_.surface.is_current_generation(pending_->surface_generation)) candidate = pending_;
    }
    if (candidate) {
        std::optional<PendingVoiceResult> retired;
        {
            std::lock_guard slot(pending_mutex_);
            if (pending_ && pending_->revision == candidate->revision) {
                retired = std::move(pending_);
                pending_.reset();
            }
        }
        if (retired) {
            // The layer, the temporary shortcuts and the lease are let go after the record has
            // left the slot, with pending_mutex_ free during those calls.
            release_owned_voice_result_fallbacks(retired->voice_result_layer_revision);
            release_gate_parts(retired->voice_process_generation, retired->lease_revision);
            if (log::enabled(log::Level::info))
                log::write(log::Level::info, kPendingTarget,
                           "[VoiceDelivery] Retired stale pending result before accepting a new shortcut generation=" +
                               std::to_string(retired->revision));
        }
    }
    bool blocking = false;
    {
        std::lock_guard slot(pending_mutex_);
        // Only a result that waits or is being delivered blocks a new shortcut; a failed one or
        // one left for a manual send does not.
        blocking = pending_ && (pending_->status == PendingResultStatus::AwaitingConfirmation ||
                                pending_->status == PendingResultStatus::Delivering);
    }
    // The callback runs with the delivery lock still held, so no claim can slip in between the
    // answer and what the caller does with it. For the same reason it must not call methods that
    // take that lock.
    decide(blocking);
}

bool DeliveryState::has_pending_result_awaiting_confirmation() const {
    std::lock_guard slot(pending_mutex_);
    return pending_ && pending_->status == PendingResultStatus::AwaitingConfirmation;
}

std::pair<bool, std::uint64_t> DeliveryState::pending_result_access_state() const {
    std::lock_guard slot(pending_mutex_);
    // Without a result the generation is 0, a value parse_surface_generation refuses as a real
    // one.
    if (!pending_) return {false, 0};
    return {pending_->status == PendingResultStatus::AwaitingConfirmation, pending_->surface_generation};
}

std::optional<std::string> DeliveryState::pending_result_template_id() const {
    std::lock_guard slot(pending_mutex_);
    return pending_ ? pending_->template_id : std::nullopt;
}

std::optional<PendingVoiceResult> DeliveryState::pending_result() const {
    std::lock_guard slot(pending_mutex_);
    return pending_;
}

bool DeliveryState::pending_result_holds_keys(std::uint64_t revision) const {
    std::lock_guard slot(pending_mutex_);
    return pending_ && pending_->revision == revision &&
           pending_->status == PendingResultStatus::AwaitingConfirmation &&
           pending_->voice_result_layer_revision.has_value();
}

bool DeliveryState::rebind_pending_result_surface_generation(std::uint64_t surface_generation) {
    auto held = lock_delivery();
    std::lock_guard slot(pending_mutex_);
    if (!pending_ || pending_->status != PendingResultStatus::AwaitingConfirmation) return false;
    // Only the surface changes. The revision stays, so work that refers to the record by revision
    // still finds it.
    pending_->surface_generation = surface_generation;
    return true;
}

bool DeliveryState::restore_pending_result_presentation() {
    auto held = lock_delivery();
    const auto copy = pending_result();
    // A result on its way to the target is not shown again, as that would offer it for
    // confirmation a second time.
    if (!copy || copy->status == PendingResultStatus::Delivering) return false;
    bool restored = false;
    services_.surface.with_current_generation(copy->surface_generation, [&] {
        std::optional<std::uint64_t> registered;
        // Only a waiting result needs keys to answer it, so a failed or manual-send result is
        // shown again without a layer.
        if (copy->status == PendingResultStatus::AwaitingConfirmation)
            registered = services_.layers.register_voice_result_layer();
        {
            std::lock_guard slot(pending_mutex_);
            // The copy was read before the layer was registered, so the slot is compared once more
            // by revision and status before the new layer is written into it.
            if (pending_ && pending_->revision == copy->revision && pending_->status == copy->status) {
                if (copy->status == PendingResultStatus::AwaitingConfirmation) {
                    pending_->voice_result_layer_revision = registered;
                    // When the voice process no longer accepts the result, the record drops its
                    // generation. A later confirmation then skips arming and delivers the text
                    // instead of failing on a session that has ended.
                    if (pending_->voice_process_generation &&
                        !services_.voice_process.mark_voice_process_result_ready(*pending_->voice_process_generation,
                                                                                 pending_->editable_by_voice))
                        pending_->voice_process_generation.reset();
                }
                restored = true;
                return;
            }
        }
        // The record changed in the meantime, so nobody owns the layer just registered; it is
        // given back, or its keys would stay captured.
        if (registered) (void)services_.layers.update_voice_result_keyboard_layer(registered);
    });
    // Also reached when the surface is no longer current and the callback did not run.
    if (!restored) return false;
    if (copy->status == PendingResultStatus::AwaitingConfirmation) services_.activity.arm();
    emit_manual_delivery_ready(*copy, false);
    return true;
}

bool DeliveryState::result_waits_under(std::uint64_t surface_generation) const {
    std::lock_guard slot(pending_mutex_);
    return pending_ && pending_->surface_generation == surface_generation &&
           pending_->status == PendingResultStatus::AwaitingConfirmation;
}

// The answer says whether a result was waiting under this surface, not whether it could be shown
// again, so a failed restore still gives true.
bool DeliveryState::give_back_after_failed_revision(std::uint64_t surface_generation, const std::string& reason) {
    if (!result_waits_under(surface_generation)) return false;
    if (!restore_pending_result_presentation()) return true;
    // The delivery lock was dropped when the restore returned, so the record is read again; the
    // error is shown only if it still waits.
    const auto shown = pending_result();
    if (!shown || shown->status != PendingResultStatus::AwaitingConfirmation) return true;
    std::string message(kRevisionFailedMessage);
    if (!reason.empty()) message.append(": ").append(reason);
    services_.surface.emit_if_current(
        shown->surface_generation, voice_input_error_event(shown->surface_generation, shown->source_window, message));
    return true;
}

bool DeliveryState::let_go_of_result_keys(std::string_view what) {
    auto held = lock_delivery();
    const auto record = pending_result();
    if (!record || record->status != PendingResultStatus::AwaitingConfirmation || !record->voice_result_layer_revision)
        return false;
    const std::uint64_t owned = *record->voice_result_layer_revision;
    // The layer is already gone at this revision, so there is nothing to give back and no event to
    // send.
    if (services_.layers.voice_result_layer_absent_at_revision(owned)) return false;
    const LayerRelease release = services_.layers.update_voice_result_keyboard_layer(owned);
    // If the release did not happen, the record keeps its layer revision, so the later release on
    // completion or retirement can try again.
    if (release.kind != LayerRelease::Kind::Released) {
        if (release.kind == LayerRelease::Kind::Failed)
            log::write(log::Level::warn, kPendingTarget,
                       "[Shortcut] voice-result keys not given back: " + release.error);
        return false;
    }
    {
        // The result goes on waiting with no layer of its own: answered from the floater (or by a
        // confirmation already on its way), it is delivered as one that never held the keys.
        std::lock_guard slot(pending_mutex_);
        // Clearing the revision is what makes complete_pending_delivery skip its layer checks for
        // this result.
        if (pending_ && pending_->revision == record->revision) pending_->voice_result_layer_revision.reset();
    }
    log::write(log::Level::info, kPendingTarget,
               "[Shortcut] voice-result keys given back on " + std::string(what) +
                   "; the result waits on the floater revision=" + std::to_string(record->revision));
    nlohmann::ordered_json payload;
    payload["surfaceGeneration"] = std::to_string(record->surface_generation);
    services_.surface.emit_if_current(record->surface_generation,
                                      AppEvent{std::string(kVoiceResultKeysReleased), payload.dump()});
    return true;
}

bool DeliveryState::release_owned_voice_result_fallbacks(std::optional<std::uint64_t> owned) {
    // True means that no layer of this owner remains: it never had one, the layer is already
    // absent, or it was released just now. Calling again for a released layer therefore does no
    // harm.
    if (!owned) return true;
    if (services_.layers.voice_result_layer_absent_at_revision(*owned)) return true;
    const LayerRelease release = services_.layers.update_voice_result_keyboard_layer(owned);
    if (release.kind == LayerRelease::Kind::Failed) {
        log::write(log::Level::error, kPendingTarget,
                   "[Shortcut] Failed to release owned voice-result keyboard fallbacks: " + release.error);
        return false;
    }
    return release.kind == LayerRelease::Kind::Released;
}

void DeliveryState::emit_manual_delivery_ready(const PendingVoiceResult& record, bool copied) {
    // Whether the keys are held is read from the slot at this moment and not from the record
    // passed in, which may be an older copy. That read takes pending_mutex_, so the caller must
    // not hold it.
    services_.surface.emit_if_current(
        record.surface_generation,
        manual_delivery_ready_event(record.surface_generation, record.text, record.source_window, copied,
                                    record.template_id, record.status, pending_result_holds_keys(record.revision),
                                    record.maybe_typed));
}

// The unnamed lock parameter makes the caller show that it holds the delivery lock. If a
// confirmation has meanwhile moved the record to Delivering, the replacement is refused and the
// text being sent stays as it was.
bool DeliveryState::replace_pending_result_if_awaiting(const Lock&, std::uint64_t expected, PendingVoiceResult record) {
    std::lock_guard slot(pending_mutex_);
    if (!pending_ || pending_->revision != expected || pending_->status != PendingResultStatus::AwaitingConfirmation)
        return false;
    pending_ = std::move(record);
    return true;
}

bool DeliveryState::settle_revised_pending_result(const Lock&, std::uint64_t revision, std::uint64_t layer,
                                                  std::optional<std::uint64_t> voice_process_generation) {
    std::lock_guard slot(pending_mutex_);
    if (!pending_ || pending_->revision != revision || pending_->status != PendingResultStatus::AwaitingConfirmation)
        return false;
    // Layer and voice process are written together in one hold of the mutex, so a reader does not
    // see the new layer beside the old process.
    pending_->voice_result_layer_revision = layer;
    pending_->voice_process_generation = voice_process_generation;
    return true;
}

std::optional<PendingVoiceResult> DeliveryState::take_pending_result_of_revision(const Lock&, std::uint64_t revision) {
    std::lock_guard slot(pending_mutex_);
    if (!pending_ || pending_->revision != revision) return std::nullopt;
    // Moving from the optional leaves it holding an emptied record, so the reset is needed for the
    // slot to read as free.
    std::optional<PendingVoiceResult> taken = std::move(pending_);
    pending_.reset();
    return taken;
}

std::optional<PendingVoiceResult> DeliveryState::take_pending_result_of_generation(
    const Lock&, std::optional<std::uint64_t> surface_generation) {
    std::lock_guard slot(pending_mutex_);
    // Without a generation whatever is pending is taken. The status is not asked, so a result in
    // Delivering can go too; its delivery then finds the revision missing when it ends.
    if (!pending_ || (surface_generation && pending_->surface_generation != *surface_generation)) return std::nullopt;
    std::optional<PendingVoiceResult> taken = std::move(pending_);
    pending_.reset();
    return taken;
}

}  // namespace orvane::delivery
