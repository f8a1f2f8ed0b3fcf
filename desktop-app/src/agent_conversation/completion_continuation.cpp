/*
 * Holds at most one offer to continue a finished agent turn. An offer is armed with validated
 * texts, claimed once, then either released for another claim or finished, which empties the slot.
 * Each store method that touches the slot takes the mutex and drops an expired offer first, so
 * later checks see a live offer or none. A claim is matched by its two keys rather than by a
 * handle, so a late release or finish for a replaced offer changes nothing.
 */
#include "agent_conversation/completion_continuation.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace orvane::agent_conversation {

namespace {

Result<std::string> require_non_blank_field(std::string_view name, std::string_view text) {
    std::string trimmed = utf8::trimmed(text);
    if (trimmed.empty()) return fail(std::string(name) + " is required");
    return trimmed;
}

}  // namespace

json::RecordSpec json_spec(const ArmCompletionContinuationRequest*) {
    return json::RecordSpec("ArmCompletionContinuationRequest").camel_case();
}

std::optional<std::string> normalize_continuation_provider(std::string_view provider) {
    std::string key;
    for (const char c : utf8::trimmed(provider)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '-' || c == '_') continue;
        key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (key == "codex") return std::string("codex");
    if (key == "claude" || key == "claudecode") return std::string("claude-code");
    return std::nullopt;
}

// Two digits at most keep the sum small, so it cannot overflow. "45" gives 4, then 45, and so 45
// seconds; "0", "95", "007" and "5s" all fall back to the default.
std::chrono::milliseconds continuation_lifetime_from(const std::optional<std::string>& seconds) {
    if (!seconds || seconds->empty() || seconds->size() > 2) return kContinuationLifetime;
    int value = 0;
    for (const char c : *seconds) {
        if (c < '0' || c > '9') return kContinuationLifetime;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kContinuationLifetime.count()) return kContinuationLifetime;
    return std::chrono::seconds(value);
}

// The deadline itself counts as expired, and a claimed offer expires too: claiming does not extend
// its time.
void CompletionContinuationStore::expire_locked() {
    if (slot_ && clock_() >= slot_->expires_at) slot_.reset();
}

// False for an empty slot, so callers may dereference slot_ once this has returned true.
bool CompletionContinuationStore::same_keys_locked(std::string_view completion_key,
                                                   std::string_view surface_generation) const {
    return slot_ && slot_->texts.completion_key == completion_key &&
           slot_->texts.surface_generation == surface_generation;
}

Result<ArmCompletionContinuationResponse> CompletionContinuationStore::arm(
    const ArmCompletionContinuationRequest& request) {
    // Asked before the mutex is taken, so the two locks are not nested. An empty function counts
    // as disabled.
    const bool enabled = vibe_coding_enabled_ && vibe_coding_enabled_();
    std::lock_guard lock(mutex_);
    expire_locked();
    if (!enabled) {
        if (slot_ && !slot_->claimed) slot_.reset();
        return ArmCompletionContinuationResponse{false, false};
    }
    // A claimed offer is not replaced, whatever the request holds, because its claimant still has
    // to release or finish it.
    if (slot_ && slot_->claimed) return ArmCompletionContinuationResponse{false, true};
    // Built aside and moved in last: a blank field or unknown provider returns early and leaves
    // the earlier offer as it was.
    Pending pending;
    pending.texts.completion_key = ORVANE_TRY(require_non_blank_field("completionKey", request.completion_key));
    pending.texts.feed_item_id = ORVANE_TRY(require_non_blank_field("feedItemId", request.feed_item_id));
    auto provider = normalize_continuation_provider(request.provider);
    if (!provider) return fail(std::string(kUnsupportedContinuationProvider));
    pending.texts.provider = std::move(*provider);
    pending.texts.session_id = ORVANE_TRY(require_non_blank_field("sessionId", request.session_id));
    pending.texts.surface_generation =
        ORVANE_TRY(require_non_blank_field("surfaceGeneration", request.surface_generation));
    pending.expires_at = clock_() + lifetime_;
    slot_ = std::move(pending);
    return ArmCompletionContinuationResponse{true, true};
}

bool CompletionContinuationStore::clear(std::string_view completion_key, std::string_view surface_generation) {
    const std::string key = utf8::trimmed(completion_key);
    const std::string generation = utf8::trimmed(surface_generation);
    std::lock_guard lock(mutex_);
    expire_locked();
    if (!same_keys_locked(key, generation)) return false;
    // The claimant still holds the texts, so the slot stays; with armed off, release_claim refuses
    // to offer it again.
    if (slot_->claimed) {
        slot_->armed = false;
        return false;
    }
    slot_.reset();
    return true;
}

std::optional<ClaimedContinuation> CompletionContinuationStore::claim() {
    std::lock_guard lock(mutex_);
    expire_locked();
    if (!slot_ || slot_->claimed || !slot_->armed) return std::nullopt;
    slot_->claimed = true;
    return slot_->texts;
}

// The deadline stays as armed: with 90 seconds, an offer claimed at 30 and released at 50 can be
// claimed for 40 more.
bool CompletionContinuationStore::release_claim(const ClaimedContinuation& claimed) {
    std::lock_guard lock(mutex_);
    expire_locked();
    if (!same_keys_locked(claimed.completion_key, claimed.surface_generation) || !slot_->claimed || !slot_->armed)
        return false;
    slot_->claimed = false;
    return true;
}

bool CompletionContinuationStore::finish(const ClaimedContinuation& claimed) {
    std::lock_guard lock(mutex_);
    expire_locked();
    if (!same_keys_locked(claimed.completion_key, claimed.surface_generation) || !slot_->claimed) return false;
    slot_.reset();
    return true;
}

}  // namespace orvane::agent_conversation
