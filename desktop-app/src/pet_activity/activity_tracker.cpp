#include "pet_activity/activity_tracker.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"

namespace orvane::pet_activity {

namespace {

constexpr std::string_view kPetActivityLog = "pet_activity";

std::string_view kind_name(config::CompanionMessageKind kind) {
    using K = config::CompanionMessageKind;
    switch (kind) {
        case K::user_prompt: return "UserPrompt";
        case K::assistant_message: return "AssistantMessage";
        case K::hook_status: return "HookStatus";
        case K::user_question: return "UserQuestion";
        case K::approval: return "Approval";
        case K::helper_task: return "HelperTask";
    }
    return "HookStatus";
}

std::string_view status_name(CompanionMessageStatus status) {
    switch (status) {
        case CompanionMessageStatus::passive: return "Passive";
        case CompanionMessageStatus::pending: return "Pending";
        case CompanionMessageStatus::resolved: return "Resolved";
        case CompanionMessageStatus::failed: return "Failed";
    }
    return "Passive";
}

std::optional<std::string> trimmed_message(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = utf8::trimmed(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

std::optional<PetState> pet_state_from_word(std::string_view word) {
    if (word == "Idle") return PetState::idle;
    if (word == "Busy") return PetState::busy;
    if (word == "Listening") return PetState::listening;
    if (word == "Pending") return PetState::pending;
    return std::nullopt;
}

PetActivityTracker::PetActivityTracker(ActivityOutlets outlets) : outlets_(std::move(outlets)) {}

std::vector<CompanionMessage> PetActivityTracker::companion_feed_snapshot() const {
    std::lock_guard lock(mutex_);
    return {feed_.begin(), feed_.end()};
}

std::optional<PetActivity> PetActivityTracker::current_pet_activity() const {
    std::lock_guard lock(mutex_);
    return activity_;
}

void PetActivityTracker::push_companion_feed_item(CompanionMessage item) {
    ORVANE_LOG_INFO(kPetActivityLog,
                    "[PetActivity] companion feed item provider={} session_id={} id={} kind={} status={} "
                    "jump_target={} request_id={}",
                    item.provider, item.session_id, item.id, kind_name(item.kind), status_name(item.status),
                    item.jump_target ? "Some(" + item.jump_target->provider + "/" + item.jump_target->session_id + ")"
                                     : std::string("None"),
                    item.request ? "Some(" + item.request->request_id + ")" : std::string("None"));
    std::vector<CompanionMessage> copy;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(feed_.begin(), feed_.end(), [&](const auto& e) { return e.id == item.id; });
        if (found != feed_.end()) {
            const bool keep = found->status == CompanionMessageStatus::pending && found->request && !item.request;
            if (!keep) *found = std::move(item);
        } else {
            feed_.push_back(std::move(item));
        }
        while (feed_.size() > kCompanionFeedLimit) {
            auto victim = std::find_if(feed_.begin(), feed_.end(),
                                       [](const auto& e) { return e.status != CompanionMessageStatus::pending; });
            feed_.erase(victim == feed_.end() ? feed_.begin() : victim);
        }
        copy.assign(feed_.begin(), feed_.end());
    }
    emit_feed(copy);
}

void PetActivityTracker::set_companion_request_status(std::string_view request_id, CompanionMessageStatus status,
                                                      std::optional<std::string> note,
                                                      std::optional<CompanionRequestEnding> ending) {
    std::vector<CompanionMessage> copy;
    {
        std::lock_guard lock(mutex_);
        bool matched = false;
        for (auto& e : feed_) {
            if (e.request && e.request->request_id == request_id) {
                e.status = status;
                if (note) e.summary = *note;
                if (ending) e.ending = ending;
                matched = true;
            }
        }
        if (!matched) return;
        copy.assign(feed_.begin(), feed_.end());
    }
    emit_feed(copy);
}

void PetActivityTracker::update_pet_activity(const std::string& provider, const std::string& session_id, PetState state,
                                             std::optional<Messages> messages) {
    if (utf8::trim_white_space(provider).empty() || utf8::trim_white_space(session_id).empty()) return;
    Messages trimmed;
    if (messages) trimmed = {trimmed_message(messages->user), trimmed_message(messages->assistant)};
    const bool has_messages = trimmed.user || trimmed.assistant;
    PetActivity full;
    {
        std::lock_guard lock(mutex_);
        if (activity_) {
            const bool same_session = activity_->provider == provider && activity_->session_id == session_id;
            if (same_session && !has_messages && activity_->state == state) return;
            // An idle report from another session never takes the pet away from the one it follows.
            if (state == PetState::idle && !same_session) return;
        }
        full = PetActivity{provider,
                           session_id,
                           state,
                           config::PetActivitySource::hook,
                           outlets_.now_ms ? outlets_.now_ms() : 0,
                           trimmed.user,
                           trimmed.assistant};
        activity_ = full;
        activity_->user_message.reset();
        activity_->assistant_message.reset();
    }
    emit_activity(full);
}

void PetActivityTracker::set_pet_activity_for_binding(const std::string& provider, const std::string& session_id,
                                                      PetState state) {
    PetActivity full{
        provider,     session_id,  state, config::PetActivitySource::hook, outlets_.now_ms ? outlets_.now_ms() : 0,
        std::nullopt, std::nullopt};
    {
        std::lock_guard lock(mutex_);
        activity_ = full;
    }
    emit_activity(full);
}

void PetActivityTracker::emit_feed(const std::vector<CompanionMessage>& feed) const {
    const config::CompanionFeed payload{feed};
    if (outlets_.emit) outlets_.emit(kFeedChangedEvent, json::to_text(payload));
    if (outlets_.publish) {
        auto value = json::try_to_value(payload);
        outlets_.publish(kFeedChangedBusEvent, value ? *value : nlohmann::json::object());
    }
}

void PetActivityTracker::emit_activity(const PetActivity& activity) const {
    if (outlets_.emit) outlets_.emit(kActivityChangedEvent, json::to_text(activity));
    if (outlets_.publish) {
        auto value = json::try_to_value(activity);
        outlets_.publish(kActivityChangedBusEvent, value ? *value : nlohmann::json::object());
    }
}

}  // namespace orvane::pet_activity
