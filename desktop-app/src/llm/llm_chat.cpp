#include "llm/llm_chat.hpp"

#include "base/error.hpp"
#include "base/json/tree_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "quor_llm/chat_collect.hpp"

namespace orvane::llm {
namespace {

constexpr std::string_view kLlmChatLog = "app_lib::llm_chat";
using Json = nlohmann::json;

std::string type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean `" + orvane::json::dump_tree(value) + "`";
        case Json::value_t::string: return "string " + orvane::json::dump_tree(value);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::number_float: return "floating point `" + orvane::json::dump_tree(value) + "`";
        default: return "integer `" + orvane::json::dump_tree(value) + "`";
    }
}

std::unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
    return fail("invalid type: " + type_name(value) + ", expected " + std::string(expected));
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    return ORVANE_TRY(read_string(value));
}

Result<LlmChatMessage> read_message(const Json& value) {
    LlmChatMessage message;
    if (value.is_array()) {
        if (value.size() != 2)
            return fail("invalid length " + std::to_string(value.size()) +
                        ", expected struct LlmChatMessage with 2 elements");
        message.role = ORVANE_TRY(read_string(value[0]));
        message.content = ORVANE_TRY(read_string(value[1]));
        return message;
    }
    if (!value.is_object()) return invalid_type(value, "struct LlmChatMessage");
    const auto role = value.find("role");
    const auto content = value.find("content");
    if (role == value.end()) return fail("missing field `role`");
    if (content == value.end()) return fail("missing field `content`");
    message.role = ORVANE_TRY(read_string(*role));
    message.content = ORVANE_TRY(read_string(*content));
    return message;
}

Result<std::vector<LlmChatMessage>> read_messages(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<LlmChatMessage> messages;
    for (const auto& item : value) messages.push_back(ORVANE_TRY(read_message(item)));
    return messages;
}

std::string trimmed_copy(std::string_view text) {
    return std::string(utf8::trim_white_space(utf8::replace_invalid(text)));
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

Result<LlmChatRequest> read_llm_chat_request(const Json& value) {
    LlmChatRequest request;
    if (value.is_array()) {
        if (value.empty() || value.size() > 4)
            return fail("invalid length " + std::to_string(value.size()) +
                        ", expected struct LlmChatRequest with 4 elements");
        request.messages = ORVANE_TRY(read_messages(value[0]));
        if (value.size() > 1) request.provider_id = ORVANE_TRY(read_optional_string(value[1]));
        if (value.size() > 2) request.model = ORVANE_TRY(read_optional_string(value[2]));
        if (value.size() > 3) request.request_id = ORVANE_TRY(read_optional_string(value[3]));
        return request;
    }
    if (!value.is_object()) return invalid_type(value, "struct LlmChatRequest");
    const auto messages = value.find("messages");
    if (messages == value.end()) return fail("missing field `messages`");
    request.messages = ORVANE_TRY(read_messages(*messages));
    if (auto it = value.find("providerId"); it != value.end())
        request.provider_id = ORVANE_TRY(read_optional_string(*it));
    if (auto it = value.find("model"); it != value.end()) request.model = ORVANE_TRY(read_optional_string(*it));
    if (auto it = value.find("requestId"); it != value.end())
        request.request_id = ORVANE_TRY(read_optional_string(*it));
    return request;
}

Json llm_chat_response_json(const LlmChatResponse& response) {
    return Json{{"content", response.content}, {"providerId", response.provider_id}, {"model", response.model}};
}

std::vector<quor::llm::ChatMessage> llm_chat_messages(const std::vector<LlmChatMessage>& messages) {
    std::vector<quor::llm::ChatMessage> out;
    for (const auto& message : messages) {
        std::string content = trimmed_copy(message.content);
        if (content.empty()) continue;
        const std::string role = trimmed_copy(message.role);
        std::string mapped = role == "assistant" ? "assistant" : role == "system" ? "system" : "user";
        out.push_back(quor::llm::ChatMessage::text(std::move(mapped), std::move(content)));
    }
    return out;
}

boost::asio::awaitable<Result<LlmChatResponse>> run_llm_chat(LlmChatRequest request, LlmChatDeps deps) {
    const LlmConfig config = deps.config();
    ORVANE_CO_TRY(LlmProviderProfile profile, find_llm_profile(config, kCloudProviderId));
    profile.model = default_cloud_chat_model();
    const std::optional<std::string> token = deps.token ? deps.token() : std::nullopt;
    ORVANE_CO_TRY(auto client_config, deps.build_config(profile, token));
    if (!client_config.timeout_secs) client_config.timeout_secs = kLlmChatDefaultTimeoutSecs;

    auto messages = llm_chat_messages(request.messages);
    if (messages.empty()) co_return fail("Chat message is empty");
    const std::string request_id = request.request_id.value_or("");

    std::size_t chars = 0;
    for (const auto& m : messages) chars += char_count(m.content);
    log::write(log::Level::info, kLlmChatLog,
               "[LlmChat] start request_id=" + request_id + " messages=" + std::to_string(messages.size()) +
                   " chars=" + std::to_string(chars));
    if (log::enabled(log::Level::debug)) {
        for (const auto& m : messages)
            log::write(log::Level::debug, kLlmChatLog, "[LlmChat] " + m.role + ": " + m.content);
    }

    auto emit = deps.emit_delta;
    auto answer = co_await quor::llm::collect_chat_completion(
        std::move(client_config), std::move(messages),
        [&request_id, emit](std::string_view delta, std::string_view) {
            if (request_id.empty() || !emit) return;
            emit(Json{{"requestId", request_id}, {"delta", std::string(delta)}});
        },
        deps.limits);
    if (!answer) {
        log::write(log::Level::warn, kLlmChatLog,
                   "[LlmChat] failed request_id=" + request_id + ": " + answer.error().message());
        co_return std::unexpected(answer.error());
    }
    log::write(log::Level::info, kLlmChatLog,
               "[LlmChat] done request_id=" + request_id + " chars=" + std::to_string(char_count(*answer)));
    co_return LlmChatResponse{std::move(*answer), profile.id, profile.model};
}

}  // namespace orvane::llm
