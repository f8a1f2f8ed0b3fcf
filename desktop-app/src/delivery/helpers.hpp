#pragma once

// Small services the delivery module offers to other parts of the program: the shortcut side of
// cancelling the Voice floater, the texts an auto-committed result is staged with, trimming of
// optional texts, upstream speech model names and a case-insensitive name list.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quor::catalog::appcat {
struct ProviderCatalog;
}

namespace orvane::delivery {

// The gesture decisions, numbered as the voice-process runtime numbers them.
enum class VoiceGestureDecision : std::uint8_t {
    Start = 0,
    StartFromDoubleTap = 1,
    StartReadyResultEditing = 2,
    Stop = 3,
    StopReadyResultEditing = 4,
    Cancel = 5,
    CancelPreparation = 6,
    ConfirmReadyResult = 7,
    CancelReadyResult = 8,
    Ignore = 9,
};
// Cancel, CancelPreparation and CancelReadyResult.
bool is_cancellation_decision(VoiceGestureDecision decision) noexcept;

// What cancelling the floater from its page reaches in the shortcut code.
struct FloaterCancelSeams {
    // Dismisses the terminal Voice surface of a generation (as Escape would); true when dismissed.
    std::function<Result<bool>(std::uint64_t surface_generation)> dismiss_terminal_voice_surface;
    // Escape for the voice process of a current surface generation; none when the generation is stale.
    std::function<std::optional<bool>(std::uint64_t surface_generation, std::uint64_t voice_process_generation)>
        keyboard_fallback_if_surface_current;
    std::function<bool()> settle_agent_delivery_generation;
    // Escape for the active voice process, dispatched; the decision it led to.
    std::function<VoiceGestureDecision()> escape_voice_process;
};
// True when the call dismissed the terminal surface, settled an agent delivery or cancelled.
bool cancel_voice_floater_shortcut_state(const FloaterCancelSeams& seams,
                                         std::optional<std::uint64_t> surface_generation);

struct PolishContextTexts {
    std::string original_text;
    std::string text;
    std::string template_id;
    bool operator==(const PolishContextTexts&) const = default;
};
// None without context or with a blank original text; else copies, untrimmed.
std::optional<PolishContextTexts> polish_pipeline_context_texts(std::string_view text, std::string_view original_text,
                                                                std::string_view template_id, bool has_context);

// The trimmed text, or none for none or a blank text.
std::optional<std::string> trim_optional_owned_text(std::optional<std::string> value);

// The model name the upstream service expects: the catalog model's upstream id, else the trimmed
// model (empty when absent).
std::string resolve_upstream_model_id(const quor::catalog::appcat::ProviderCatalog& catalog,
                                      std::string_view provider_id, std::string_view capability,
                                      const std::optional<std::string>& model);
std::string resolve_upstream_model_id(std::string_view provider_id, std::string_view capability,
                                      const std::optional<std::string>& model);

Error provider_lacks_chat_stream_error(std::string_view provider_id);

// Appends `name` unless an entry equals it with ASCII letters folded.
void push_unique_name_ignoring_ascii_case(std::vector<std::string>& names, std::string_view name);

}  // namespace orvane::delivery
