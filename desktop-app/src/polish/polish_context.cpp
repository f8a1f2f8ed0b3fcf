#include "polish/polish_context.hpp"

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "polish/polish_scenarios.hpp"

namespace orvane::polish {

namespace ppc = polish_prompt_context;

namespace {
constexpr std::string_view kPolishContextLog = "app_lib::polish_context";

}  // namespace

std::size_t polish_char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

const PolishTemplate* find_polish_template(const std::vector<PolishTemplate>& templates, std::string_view request) {
    const std::string_view key = utf8::trim_white_space(request);
    for (const auto& t : templates) {
        if (t.id == key) return &t;
        for (const auto& alias : t.aliases)
            if (utf8::trim_white_space(alias) == key) return &t;
    }
    return nullptr;
}

boost::asio::awaitable<Result<ppc::PolishPromptContext>> prepare_polish_context(
    std::string template_id, std::optional<std::string> target_language, SelectedTextCapture selection,
    llm::LlmConfig llm_config, PolishConfig polish_config, PolishContextNeighbours neighbours) {
    const PolishTemplate* found = find_polish_template(polish_config.templates, template_id);
    if (!found) co_return fail(std::string(kTemplateNotFound));
    ppc::PolishPromptContext context;
    context.polish_template = *found;
    context.template_id = found->id;

    if (neighbours.focused_app) {
        auto focused = neighbours.focused_app();
        if (focused) {
            context.focused_app = std::move(*focused);
        } else {
            ORVANE_LOG_DEBUG(kPolishContextLog, "[PolishContext] Focused app context unavailable: {}",
                             focused.error().message());
        }
    }
    if (selection == SelectedTextCapture::capture && neighbours.selected_text) {
        auto selected = neighbours.selected_text();
        if (!selected) {
            ORVANE_LOG_DEBUG(kPolishContextLog, "[PolishContext] Selected text context unavailable: {}",
                             selected.error().message());
        } else if (*selected) {
            std::string text(utf8::trim_white_space(**selected));
            if (!text.empty()) context.selected_text = ppc::SelectedTextContext{std::move(text), "clipboard_copy"};
        }
    }
    std::optional<std::string> profile_id;
    if (neighbours.delivery_profile) {
        if (auto profile = neighbours.delivery_profile(context.focused_app)) {
            profile_id = profile->id;
            context.delivery_profile = std::move(profile->value);
        }
    }
    std::optional<std::string> app_identity, app_name;
    if (context.focused_app) {
        app_identity = context.focused_app->platform_identity;
        app_name = context.focused_app->display_name;
    }
    context.polish_scenario = match_voice_polish_scenario(app_identity, app_name, profile_id, context.template_id);
    if (neighbours.memory_block) {
        auto loading = neighbours.memory_block();
        Result<std::optional<std::string>> memory = co_await std::move(loading);
        if (!memory) co_return std::unexpected(std::move(memory.error()));
        context.memory = std::move(*memory);
    }
    if (neighbours.hotword_snapshot)
        context.hotwords = collect_polish_hotwords(limit_voice_dictionary_hotwords(neighbours.hotword_snapshot()));
    if (target_language) {
        std::string code(utf8::trim_white_space(*target_language));
        if (!code.empty()) context.target_language = std::move(code);
    }
    context.llm_config = std::move(llm_config);
    context.polish_config = std::move(polish_config);
    co_return context;
}

Result<std::vector<prompt_templates::PromptRenderMessage>> render_polish_template_messages(
    const ppc::PolishPromptContext& context, std::string_view input) {
    const nlohmann::json variables = ppc::build_polish_prompt_variables(context, input);
    const std::string prompt(utf8::trim_white_space(context.polish_template.prompt));
    auto rendered = ORVANE_TRY(prompt_templates::lookup_prompt_template(prompt, variables));
    return std::vector<prompt_templates::PromptRenderMessage>{{"user", std::move(rendered)}};
}

}  // namespace orvane::polish
