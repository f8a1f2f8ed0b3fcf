#pragma once

// Revising a pending result by a spoken instruction: the result-editing capture is stopped, the
// assistant rewrites the pending text, and the rewrite replaces the pending result only when
// nothing else changed it in the meantime.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "delivery/delivery_state.hpp"

namespace orvane::delivery {

inline constexpr std::string_view kRevisionChangedMessage = "待确认结果已发生变化，未应用本次修订。";
inline constexpr std::string_view kRevisionUnchangedMessage = "未更新待确认结果。";
inline constexpr std::string_view kRevisionCannotStageMutations =
    "Dovuz Uvozeradi result revision cannot stage mutation tools.";
// The reason a revision fails when the model answered the instruction with no text at all.
inline constexpr std::string_view kRevisionEmptyAnswer = "The model gave an empty answer";

// How the voice session's stop of the editing capture ended.
namespace editing_stop {
struct Cancelled {};
struct Failed {
    std::string error;
};
struct Stopped {
    DeliveryGate gate;
    std::string final_text;
    std::string further_text;
};
}  // namespace editing_stop
using EditingStopOutcome = std::variant<editing_stop::Cancelled, editing_stop::Failed, editing_stop::Stopped>;

struct RevisionRequest {
    std::optional<std::string> target_display_name;
    std::optional<std::string> target_platform_identity;
    std::string instruction;
    std::string text;
    std::uint64_t surface_generation = 0;
};

struct RevisionAnswer {
    std::string output;
    // The assistant proposed an action through its mutation tools.
    bool staged_action = false;
};

// What the editing flow needs of the voice session and the assistant.
class ResultEditingServices {
public:
    virtual ~ResultEditingServices() = default;
    // The Voice surface generation of the active voice session, if one is running.
    virtual boost::asio::awaitable<std::optional<std::uint64_t>> active_voice_session_generation() = 0;
    virtual void emit_voice_input_processing(std::uint64_t surface_generation) = 0;
    virtual boost::asio::awaitable<EditingStopOutcome> stop_voice_session(std::uint64_t surface_generation) = 0;
    virtual boost::asio::awaitable<std::expected<RevisionAnswer, std::string>> run_revision(
        RevisionRequest request) = 0;
    // Finishes the assistant turn with the revised text or a message.
    virtual boost::asio::awaitable<std::expected<void, std::string>> finish_assistant_turn(
        std::string presentation) = 0;
};

enum class ReplaceOutcome : std::uint8_t { NotCurrent, Changed, Staged };

class ResultRevision {
public:
    ResultRevision(DeliveryState& state, ResultEditingServices& services) : state_(state), services_(services) {}

    boost::asio::awaitable<void> stop_result_editing(std::optional<std::uint64_t> expected_surface_generation);
    bool stage_revised_pending_result(const PendingVoiceResult& pending, std::string revised_text);
    ReplaceOutcome replace_pending_result_if_current(const DeliveryState::Lock& held, PendingVoiceResult revised,
                                                     std::uint64_t expected_revision);

private:
    boost::asio::awaitable<std::expected<void, std::string>> apply_instruction(std::string instruction);
    // The result waits again as it was, and the floater says the revision failed and why.
    void give_back_after_failed_revision(const std::string& reason);

    DeliveryState& state_;
    ResultEditingServices& services_;
};

}  // namespace orvane::delivery
