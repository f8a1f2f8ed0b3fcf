#include "pet_activity/pet_hook_targets.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/logging.hpp"
#include "session_store/hook_intake.hpp"

namespace orvane::pet_activity {

// Every approval that waits keeps its entry: the feed never drops a waiting one for another.
static_assert(session_store::kShownApprovalsLimit <= kCompanionFeedLimit);

namespace {
constexpr std::string_view kPetHookTargetsLog = "pet_activity::hooks";
}

void PetHookForwardTargets::push_companion_feed_item(const nlohmann::json& item) {
    nlohmann::json entry = item;
    // A jump target names only where to go; its one kind is implied.
    if (auto jump = entry.find("jumpTarget"); jump != entry.end() && jump->is_object() && !jump->contains("kind"))
        (*jump)["kind"] = "session_location";
    auto read = json::from_value<CompanionMessage>(entry);
    if (!read) {
        ORVANE_LOG_WARN(kPetHookTargetsLog, "[PetActivity] companion feed item dropped: {}", read.error().message());
        return;
    }
    tracker_->push_companion_feed_item(std::move(*read));
}

void PetHookForwardTargets::record_pet_state(const std::string& provider, const std::string& session_id,
                                             std::string_view state, const std::optional<std::string>& user,
                                             const std::optional<std::string>& assistant) {
    const auto pet_state = pet_state_from_word(state);
    if (!pet_state) return;
    std::optional<PetActivityTracker::Messages> messages;
    if (user || assistant) messages = PetActivityTracker::Messages{user, assistant};
    tracker_->update_pet_activity(provider, session_id, *pet_state, messages);
}

void PetHookForwardTargets::bind_session_location(const quor::core::HookSessionSnapshot& snapshot,
                                                  quor::core::HookEventType event) {
    if (!snapshot.terminal_context) return;
    using E = quor::core::HookEventType;
    std::optional<PetState> state;
    switch (event) {
        case E::user_prompt_submit:
        case E::pre_tool_use:
        case E::post_tool_use:
            // A call of a Codex helper agent that works on after its main agent's turn leaves
            // the session idle: its place is no busier.
            if (snapshot.status != quor::core::HookSessionStatus::idle) state = PetState::busy;
            break;
        case E::stop:
        case E::session_end: state = PetState::pending; break;
        case E::session_start:
        case E::subagent_stop:
        case E::notification:
        case E::permission_request: break;
    }
    if (!state) return;
    tracker_->set_pet_activity_for_binding(session_store::canonical_provider_name(snapshot.provider), snapshot.key,
                                           *state);
}

void PetHookForwardTargets::end_companion_approval(const std::string& request_id, std::string_view ending) {
    using E = CompanionRequestEnding;
    namespace ss = session_store;
    static constexpr struct {
        std::string_view word;
        E ending;
        std::string_view note;  // "" for none: the entry's summary stays
    } kEndings[] = {
        {ss::kApprovalAllowed, E::allowed, ""},
        {ss::kApprovalDenied, E::denied, ""},
        {ss::kApprovalAskedInTerminal, E::asked_in_terminal, ""},
        {ss::kApprovalExpired, E::expired, kExpiredNote},
        {ss::kApprovalWithdrawn, E::withdrawn, kWithdrawnNote},
        {ss::kApprovalHandedBack, E::handed_back, kHandedBackNote},
        {ss::kApprovalAnsweredInTerminal, E::answered_in_terminal, kAnsweredInTerminalNote},
        {ss::kApprovalAgentGone, E::agent_gone, kAgentGoneNote},
        {ss::kApprovalDeclinedNoTerminal, E::declined_no_terminal, kDeclinedNoTerminalNote},
    };
    const auto* found =
        std::find_if(std::begin(kEndings), std::end(kEndings), [&](const auto& e) { return e.word == ending; });
    if (found == std::end(kEndings)) {
        ORVANE_LOG_WARN(kPetHookTargetsLog, "[PetActivity] request {} ended in an unknown way: {}", request_id, ending);
        return;
    }
    const bool resolved = found->ending == E::allowed || found->ending == E::asked_in_terminal ||
                          found->ending == E::answered_in_terminal;
    std::optional<std::string> note;
    if (!found->note.empty()) note = std::string(found->note);
    tracker_->set_companion_request_status(
        request_id, resolved ? CompanionMessageStatus::resolved : CompanionMessageStatus::failed, note, found->ending);
}

void PetHookForwardTargets::attach(const std::shared_ptr<quor::core::HookDaemon>& daemon) {
    std::lock_guard lock(mutex_);
    daemon_ = daemon;
    register_if_ready();
}

void PetHookForwardTargets::serve_pages() {
    std::lock_guard lock(mutex_);
    pages_ = true;
    register_if_ready();
}

void PetHookForwardTargets::register_if_ready() {
    if (!pages_ || registration_) return;
    auto daemon = daemon_.lock();
    if (!daemon) return;
    registration_.emplace(daemon->register_approval_consumer());
    ORVANE_LOG_INFO(kPetHookTargetsLog, "[PetActivity] approval consumer registered: the pet can show approvals");
}

}  // namespace orvane::pet_activity
