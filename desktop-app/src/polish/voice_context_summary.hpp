#pragma once

// A short summary of the context one dictation was polished with, kept beside the context: what
// template, how much memory text, how many hotwords, which language, application, delivery
// profile and scenario, and whether text was selected. Never the texts themselves.

#include <nlohmann/json.hpp>

#include "polish/polish_prompt_context.hpp"

namespace orvane::polish {

// Every member present: absent values are "" or 0, never null.
nlohmann::json voice_delivery_context_from_session(const polish_prompt_context::PolishPromptContext& context);

}  // namespace orvane::polish
