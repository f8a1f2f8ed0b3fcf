#pragma once

// Pipeline event handling: turns one event of a session's pipeline into the session's result
// slots, voice events and latency marks, and cleans up a session whose pipeline failed. Called by
// the session's loop, one event at a time and in order.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "voice_input/state.hpp"

namespace orvane::voice_input {

struct PipelineEventContext {
    std::string session_id;
    std::string source_window;
    std::string mode;
    std::uint64_t surface_generation = 0;
    std::optional<std::string> client_id;
    bool wake_word = false;
    bool remote_audio = false;
};

// The bookkeeping of one polish session, owned by its loop.
struct PipelinePolishTracker {
    PreparedPolishContext prepared_polish;
    std::string asr_text;
    std::string polish_text;
    std::uint64_t delta_count = 0;
    bool empty_asr = false;
    // When the pipeline host started with polishing on: the record spans the whole dictation.
    std::string started_at;
    std::chrono::steady_clock::time_point started{};
};

// True while the manager's session has this id and this surface generation.
asio::awaitable<bool> is_active_voice_operation(const VoiceApp& app, const std::string& session_id,
                                                std::uint64_t surface_generation);

asio::awaitable<void> handle_pipeline_events(const VoiceApp& app, PipelineEvent event,
                                             const PipelineEventContext& context,
                                             std::optional<PipelinePolishTracker>& tracker);

// Whose turn a failed session was: its floater and the page that started it.
struct FailedVoiceTurn {
    std::string session_id;
    std::string source_window;
    std::uint64_t surface_generation = 0;
    std::optional<std::string> client_id;
};

// A turn that fails after words were recognised keeps them: the session leaves the manager, and
// the words become the pending result of the turn's Voice surface (Insert / Copy / Dismiss), the
// failure `message` told with why they were kept. `tracker` is the polish bookkeeping of the
// session's own loop, which also records the failed polish; without it a polish session's
// transcript is read from the session. False when the session is gone, nothing was recognised or
// nothing takes a pending result: the caller then ends the session as any failure.
// `cancelled`: the user cancelled the turn (a hold of its toggled shortcut) rather than it failing;
// the words wait all the same, and the floater says it was cancelled.
asio::awaitable<bool> keep_words_of_failed_turn(const VoiceApp& app, const FailedVoiceTurn& turn,
                                                const PipelinePolishTracker* tracker, const std::string& message,
                                                bool cancelled = false);

// `reason` is "pipeline_error" or "asr_diagnostic".
asio::awaitable<void> clear_failed_voice_session(const VoiceApp& app, const PipelineEventContext& context,
                                                 std::optional<PipelinePolishTracker>& tracker, std::string message,
                                                 std::string_view reason);

}  // namespace orvane::voice_input
