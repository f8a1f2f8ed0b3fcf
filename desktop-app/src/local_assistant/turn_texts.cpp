/*
 * Builds the prompt of one request by filling a template context, rendering it and sorting the
 * resulting messages into system text, history and the final user text. Selected text and
 * application context are serialised to JSON and escaped before they enter the context. The
 * personalization additions go in after rendering, before the messages are sorted.
 */
#include "local_assistant/turn_texts.hpp"

#include <variant>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "local_agent/assistant_instructions.hpp"
#include "prompt_templates/prompt_catalog.hpp"

namespace orvane::local_assistant {

namespace agent = quor::llm::agent;

namespace {

// Starts with a blank line because it is appended directly to the personalization rule.
constexpr std::string_view kSmartAssistantProfileHeading =
    "\n\nOrvane 个性化画像（仅在相关时使用，不要复述为系统说明）：\n";

// The value as JSON text, or the writer's complaint.
Result<std::string> json_text_of(const nlohmann::json& value) {
    // Turns an exception into an error result, so the caller can add which input could not be
    // serialised.
    try {
        return json::dump_tree(value);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace

Result<std::string> recovered_text_or_retry_error(std::optional<std::string> recovered) {
    if (recovered) return std::move(*recovered);
    return fail(std::string(kAssistantRetryText));
}

std::string escape_prompt_json(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size());
    for (const char c : json_text) {
        switch (c) {
            case '&': out += "\\u0026"; break;
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            default: out += c;
        }
    }
    return out;
}

nlohmann::json smart_assistant_app_context_json(const std::optional<std::string>& display_name,
                                                const std::optional<std::string>& platform_identity) {
    nlohmann::json out = nlohmann::json::object();
    out["display_name"] = display_name ? nlohmann::json(*display_name) : nlohmann::json(nullptr);
    out["platform_identity"] = platform_identity ? nlohmann::json(*platform_identity) : nlohmann::json(nullptr);
    return out;
}

Result<SmartAssistantPrompt> build_smart_assistant_prompt(std::string_view request,
                                                          const std::optional<std::string>& selected_text,
                                                          const std::optional<nlohmann::json>& app_context,
                                                          bool result_revision,
                                                          const std::optional<std::string>& profile_text,
                                                          bool personalization_learning_enabled,
                                                          std::string_view current_time) {
    // Text from outside the spoken request reaches the model only as data: a JSON value whose
    // "<", ">" and "&" are escaped, so nothing in it can close the tag it sits in.
    nlohmann::json context = nlohmann::json::object();
    context["voice_request"] = std::string(request);
    context["question"] = std::string(request);
    context["selected_text_json"] = nullptr;
    context["app_context_json"] = nullptr;
    if (app_context) {
        auto text = json_text_of(*app_context);
        if (!text) return fail("serialize Dovuz Uvozeradi App context: " + text.error().message());
        context["app_context_json"] = escape_prompt_json(*text);
    }
    if (selected_text) {
        auto text = json_text_of(nlohmann::json(*selected_text));
        if (!text) return fail("serialize Dovuz Uvozeradi selected text: " + text.error().message());
        context["selected_text_json"] = escape_prompt_json(*text);
    }
    // Given here, so the render context's own clock text (a different form) is not used.
    context["current_time"] = std::string(current_time);
    context["result_revision"] = result_revision;
    context["personalization_learning_enabled"] = personalization_learning_enabled;
    auto messages = ORVANE_TRY(prompt_templates::render_named_prompt_template("text_assistant", context));

    // The first system message carries the personalization rule and the profile.
    for (auto& message : messages) {
        // The break at the end of this branch limits the additions to the first system message;
        // without it the rule and the profile would be repeated in each further one.
        if (message.role != "system") continue;
        message.content =
            utf8::trimmed(message.content) + "\n\n" + std::string(local_agent::kPersonalizationUpdateRule);
        // The heading is added together with a block, so it never stands without a profile under
        // it.
        if (auto block = local_agent::format_personalization_profile_block(profile_text))
            message.content += std::string(kSmartAssistantProfileHeading) + *block;
        break;
    }
    std::optional<std::size_t> last_user;
    // The test compares before it decrements, so three messages are visited as 2, 1, 0, and an
    // empty list ends at once without the unsigned index wrapping.
    for (std::size_t i = messages.size(); i-- > 0;) {
        if (messages[i].role == "user") {
            last_user = i;
            break;
        }
    }
    if (!last_user) return fail("Dovuz Uvozeradi prompt has no user message");

    SmartAssistantPrompt prompt;
    std::vector<std::string> systems;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& message = messages[i];
        // The index is tested before the role, since the last user message would otherwise land in
        // the history. Messages system, user A, assistant B, user C give the history A, B and the
        // user text C.
        if (i == *last_user)
            prompt.user_text = message.content;
        else if (message.role == "user")
            prompt.history.emplace_back(agent::UserMessage{{agent::TextPart{message.content}}});
        else if (message.role == "system")
            systems.push_back(message.content);
        else if (message.role == "assistant")
            prompt.history.emplace_back(agent::AssistantMessage{{agent::TextPart{message.content}}});
        else
            return fail("Dovuz Uvozeradi prompt uses unsupported role: " + message.role);
    }
    // Without a system message the rule and the profile would have been attached to nothing, so
    // this fails instead of losing them silently.
    if (systems.empty()) return fail("Dovuz Uvozeradi prompt has no system message");
    // The separator is added only once there is text before it: "A" and "B" join with one blank
    // line between them and none at the start.
    for (const auto& system : systems) prompt.system_text += (prompt.system_text.empty() ? "" : "\n\n") + system;
    return prompt;
}

}  // namespace orvane::local_assistant
