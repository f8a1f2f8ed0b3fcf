#pragma once

// What the coding agents are doing, as the desktop pet shows it: the session the pet follows and
// its state, and the companion feed, a bounded list of short messages about the agents' sessions
// (prompts, answers, questions, approval requests). Nothing of it is kept past the program's run.
// Every change goes to the pages at once (and to the bus's stream subscribers), after the lock.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/stored_forms.hpp"

namespace orvane::pet_activity {

using PetActivity = config::PetActiveSession;
using config::CompanionMessage;
using config::CompanionMessageStatus;
using config::CompanionRequestEnding;
using config::PetState;

inline constexpr std::size_t kCompanionFeedLimit = 50;
inline constexpr std::string_view kActivityChangedEvent = "pet-activity-changed";
inline constexpr std::string_view kActivityChangedBusEvent = "pet.activity_changed";
inline constexpr std::string_view kFeedChangedEvent = "pet-companion-feed-changed";
inline constexpr std::string_view kFeedChangedBusEvent = "pet.companion_feed_changed";

struct ActivityOutlets {
    // The page event, to every page, with its JSON text.
    std::function<void(std::string_view name, const std::string& payload_json)> emit;
    // The bus event to the stream subscribers; unset when no bus runs.
    std::function<void(std::string_view name, const nlohmann::json& payload)> publish;
    // Milliseconds since the Unix epoch (0 before it).
    std::function<std::uint64_t()> now_ms;
};

class PetActivityTracker {
public:
    explicit PetActivityTracker(ActivityOutlets outlets);

    std::vector<CompanionMessage> companion_feed_snapshot() const;
    std::optional<PetActivity> current_pet_activity() const;

    // Same id: replaced in place, except that a pending entry waiting for the user is not replaced
    // by one without a request. Beyond 50 entries the oldest not pending goes (or the oldest).
    void push_companion_feed_item(CompanionMessage item);
    // `note`, when given, replaces the entry's summary: why the request ended as it did.
    void set_companion_request_status(std::string_view request_id, CompanionMessageStatus status,
                                      std::optional<std::string> note = std::nullopt,
                                      std::optional<CompanionRequestEnding> ending = std::nullopt);

    struct Messages {
        std::optional<std::string> user;
        std::optional<std::string> assistant;
    };
    void update_pet_activity(const std::string& provider, const std::string& session_id, PetState state,
                             std::optional<Messages> messages = std::nullopt);
    void set_pet_activity_for_binding(const std::string& provider, const std::string& session_id, PetState state);

private:
    void emit_feed(const std::vector<CompanionMessage>& feed) const;
    void emit_activity(const PetActivity& activity) const;

    ActivityOutlets outlets_;
    mutable std::mutex mutex_;
    std::deque<CompanionMessage> feed_;
    std::optional<PetActivity> activity_;
};

// The pet's state word as the hook forwarder says it ("Idle", "Busy", "Listening", "Pending").
std::optional<PetState> pet_state_from_word(std::string_view word);

}  // namespace orvane::pet_activity
