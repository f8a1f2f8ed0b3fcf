#pragma once

// Gathering the context of one polish request: the template (by id or alias), the focused
// application and its selected text, the delivery profile, the matched scenario, the memory block
// and the hotwords. The neighbours that answer these are small functions; an absent one answers
// none.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "llm/llm_config.hpp"
#include "polish/polish_config.hpp"
#include "polish/polish_prompt_context.hpp"

namespace orvane::polish {

inline constexpr std::string_view kTemplateNotFound = "Template not found";

// The resolved delivery profile of a focused application: its id and its JSON form.
struct PolishDeliveryProfile {
    std::string id;
    nlohmann::json value;
};

// Characters (Unicode scalar values) of UTF-8 text: the unit of every polish count.
std::size_t polish_char_count(std::string_view text);

struct PolishContextNeighbours {
    std::function<Result<std::optional<polish_prompt_context::FocusedAppContext>>()> focused_app;
    std::function<Result<std::optional<std::string>>()> selected_text;
    std::function<std::optional<PolishDeliveryProfile>(const std::optional<polish_prompt_context::FocusedAppContext>&)>
        delivery_profile;
    // The memory block of the user's profile, exactly as the prompt sees it: rendered by the
    // profile's owner from the polish kinds, none when a switch is off or no item fits. Read again
    // for every context, so an edit made a moment ago is in the next prompt. Fails when the store
    // cannot be opened, prepared or read; that fails the context with the same text.
    std::function<boost::asio::awaitable<Result<std::optional<std::string>>>()> memory_block;
    // The voice dictionary's enabled entries, in its order; the context keeps at most 24 of them.
    std::function<std::optional<std::vector<std::string>>()> hotword_snapshot;
};

// The first template whose stored id equals the trimmed request, or one of whose trimmed aliases
// does.
const PolishTemplate* find_polish_template(const std::vector<PolishTemplate>& templates, std::string_view request);

enum class SelectedTextCapture : std::uint8_t { skip, capture };

// Runs on the caller's task; the neighbours are asked in turn, the memory profile awaited.
boost::asio::awaitable<Result<polish_prompt_context::PolishPromptContext>> prepare_polish_context(
    std::string template_id, std::optional<std::string> target_language, SelectedTextCapture selection,
    llm::LlmConfig llm_config, PolishConfig polish_config, PolishContextNeighbours neighbours);

// The template's prompt rendered for `input` as one user message; fails with the renderer's text.
Result<std::vector<prompt_templates::PromptRenderMessage>> render_polish_template_messages(
    const polish_prompt_context::PolishPromptContext& context, std::string_view input);

}  // namespace orvane::polish
