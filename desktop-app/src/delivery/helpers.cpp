/*
 * Holds stateless helpers for cancelling the Voice floater, preparing optional texts, resolving
 * model names and keeping name lists free of repeats. Cancellation reaches the rest of the program
 * only through the callbacks in `FloaterCancelSeams`, and their order decides what gets cancelled.
 */
#include "delivery/helpers.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "quor_provider_catalog/app_catalog.hpp"

namespace orvane::delivery {

namespace {

// Folds only A to Z, so other bytes, including those of UTF-8 letters outside ASCII, must be
// identical. Texts of different lengths are unequal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return fold(x) == fold(y);
    });
}

}  // namespace

bool is_cancellation_decision(VoiceGestureDecision decision) noexcept {
    return decision == VoiceGestureDecision::Cancel || decision == VoiceGestureDecision::CancelPreparation ||
           decision == VoiceGestureDecision::CancelReadyResult;
}

// With a generation, only that surface is addressed: dismissal is tried first, and both a false
// answer and an error go on to the keyboard fallback. A stale generation makes the fallback empty,
// which counts as false.
bool cancel_voice_floater_shortcut_state(const FloaterCancelSeams& seams, std::optional<std::uint64_t> generation) {
    if (generation) {
        auto dismissed = seams.dismiss_terminal_voice_surface(*generation);
        if (dismissed && *dismissed) return true;
        if (!dismissed)
            log::write(log::Level::error, "app_lib::shortcut::registry",
                       "[Shortcut] Failed to dismiss terminal Voice surface before cancellation: " +
                           dismissed.error().message());
        // The same number names the surface and its voice process.
        return seams.keyboard_fallback_if_surface_current(*generation, *generation).value_or(false);
    }
    // Settling an agent delivery ends the call, so the same cancel does not also send Escape to
    // the voice process.
    if (seams.settle_agent_delivery_generation()) return true;
    return is_cancellation_decision(seams.escape_voice_process());
}

std::optional<PolishContextTexts> polish_pipeline_context_texts(std::string_view text, std::string_view original_text,
                                                                std::string_view template_id, bool has_context) {
    if (!has_context || utf8::trim_white_space(original_text).empty()) return std::nullopt;
    // The original text comes first in the struct but second in the parameters. Only the original
    // is tested for blankness, so `text` may be empty here.
    return PolishContextTexts{std::string(original_text), std::string(text), std::string(template_id)};
}

std::optional<std::string> trim_optional_owned_text(std::optional<std::string> value) {
    if (!value) return std::nullopt;
    const std::string_view trimmed = utf8::trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    // `trimmed` is a view into `value`, so the result must be copied before the function returns.
    return std::string(trimmed);
}

// The catalog lookup receives the model untrimmed. When it finds nothing, the name passes through
// trimmed, so " m1 " gives "m1" and an unlisted model can still be named.
std::string resolve_upstream_model_id(const quor::catalog::appcat::ProviderCatalog& catalog,
                                      std::string_view provider_id, std::string_view capability,
                                      const std::optional<std::string>& model) {
    const auto* found = quor::catalog::appcat::find_provider_catalog_model(
        catalog, provider_id, capability, model ? std::optional<std::string_view>(*model) : std::nullopt);
    if (found) return found->upstream_model_id;
    return model ? std::string(utf8::trim_white_space(*model)) : std::string();
}

std::string resolve_upstream_model_id(std::string_view provider_id, std::string_view capability,
                                      const std::optional<std::string>& model) {
    return resolve_upstream_model_id(quor::catalog::appcat::app_provider_catalog(), provider_id, capability, model);
}

Error provider_lacks_chat_stream_error(std::string_view provider_id) {
    return Error("provider " + std::string(provider_id) + " does not support llm.chat_stream in provider catalog");
}

// The first spelling stays: adding "Claude" to a list holding "claude" changes nothing. Order of
// insertion is kept.
void push_unique_name_ignoring_ascii_case(std::vector<std::string>& names, std::string_view name) {
    for (const auto& entry : names)
        if (equal_ignoring_ascii_case(entry, name)) return;
    names.emplace_back(name);
}

}  // namespace orvane::delivery
