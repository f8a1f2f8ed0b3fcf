#pragma once

// The one pending offer to answer a coding agent's finished turn by voice: the pages arm it (for
// 90 seconds) and clear it; the vibe-coding shortcut claims it, opens the agent's session and
// then releases or finishes it. One slot, not a list; a continuation is known by its completion
// key and its surface generation, compared byte for byte. A spoken answer goes to the session as
// text only: nothing here approves or decides anything the agent asked.

#include <boost/describe.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace orvane::agent_conversation {

inline constexpr std::chrono::seconds kContinuationLifetime{90};
// The environment variable that shortens the lifetime, in whole seconds from 1 to 90 (for tests
// that hold a shortcut past it); anything else leaves it at 90 seconds.
inline constexpr std::string_view kContinuationLifetimeVariable = "ORVANE_COMPLETION_CONTINUATION_SECONDS";
std::chrono::milliseconds continuation_lifetime_from(const std::optional<std::string>& seconds);
inline constexpr std::string_view kUnsupportedContinuationProvider = "Unsupported continuation provider";

struct ArmCompletionContinuationRequest {
    std::string completion_key;
    std::string feed_item_id;
    std::string provider;
    std::string session_id;
    std::string surface_generation;
};
BOOST_DESCRIBE_STRUCT(ArmCompletionContinuationRequest, (),
                      (completion_key, feed_item_id, provider, session_id, surface_generation))
json::RecordSpec json_spec(const ArmCompletionContinuationRequest*);

struct ArmCompletionContinuationResponse {
    bool armed = false;
    bool vibe_coding_enabled = false;
    bool operator==(const ArmCompletionContinuationResponse&) const = default;
};

// The five texts a claim hands out, and gives back to release or finish.
struct ClaimedContinuation {
    std::string completion_key;
    std::string feed_item_id;
    std::string provider;
    std::string session_id;
    std::string surface_generation;
    bool operator==(const ClaimedContinuation&) const = default;
};

// "codex" for Codex, "claude-code" for "claude" and "claudecode" (trimmed, lower-cased, inner
// spaces, tabs, line breaks, hyphens and underscores dropped); none otherwise.
std::optional<std::string> normalize_continuation_provider(std::string_view provider);

class CompletionContinuationStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `vibe_coding_enabled` reads the shortcut actions under their own lock, before the store's.
    // `lifetime`: how long an armed continuation lasts (a test may shorten it).
    CompletionContinuationStore(Clock clock, std::function<bool()> vibe_coding_enabled,
                                std::chrono::milliseconds lifetime = kContinuationLifetime)
        : clock_(std::move(clock)), vibe_coding_enabled_(std::move(vibe_coding_enabled)), lifetime_(lifetime) {}

    // The pages re-arm what they show well within this, so that the offer never outlives it.
    std::chrono::milliseconds lifetime() const { return lifetime_; }

    Result<ArmCompletionContinuationResponse> arm(const ArmCompletionContinuationRequest& request);
    bool clear(std::string_view completion_key, std::string_view surface_generation);
    std::optional<ClaimedContinuation> claim();
    bool release_claim(const ClaimedContinuation& claimed);
    bool finish(const ClaimedContinuation& claimed);

private:
    struct Pending {
        ClaimedContinuation texts;
        std::chrono::steady_clock::time_point expires_at;
        bool armed = true;
        bool claimed = false;
    };
    // Empties an expired slot; the caller holds the lock.
    void expire_locked();
    bool same_keys_locked(std::string_view completion_key, std::string_view surface_generation) const;

    Clock clock_;
    std::function<bool()> vibe_coding_enabled_;
    std::chrono::milliseconds lifetime_;
    std::mutex mutex_;
    std::optional<Pending> slot_;
};

}  // namespace orvane::agent_conversation
