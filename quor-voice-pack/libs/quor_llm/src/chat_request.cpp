/*
 * Builds the HTTP request for one chat turn: the address, the key header and the JSON body, each
 * chosen by the configured protocol. build_chat_request_body drives it: it settles the address and
 * the reply format, adds the header, then has the message mappers of chat_message build the body,
 * and the first failure ends the work with that error. The body stays a JSON tree until
 * write_request_body turns it into text. The stream format stored in the request tells the reader
 * of the reply how to parse it, so it must match the protocol that shaped the body.
 */
#include "quor_llm/chat_request.hpp"

#include <cmath>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"

namespace quor::llm {
namespace {

using orvane::fail;

// Returns a string of its own because the trimmed view points into the local cleaned copy.
std::string trimmed(std::string_view text) {
    const std::string valid = orvane::utf8::replace_invalid(text);
    return std::string(orvane::utf8::trim_white_space(valid));
}

// Removes a whole run of slashes, so "base/v1//" becomes "base/v1" and a path added afterwards
// starts with exactly one.
std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

// Accepts the characters HTTP allows in a header name. Setting bit 0x20 folds upper case onto
// lower case, so 'A' (0x41) is tested as 'a' (0x61); bytes from 0x80 up match none of the tests.
bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Matches model names with the vendor in front, whatever the case: "DeepSeek/x" matches,
// "deepseek-x" has no slash and doesn't.
bool names_deepseek_family(std::string_view model) {
    const std::string t = trimmed(model);
    const auto slash = t.find('/');
    // The family name has 8 letters, so the slash must sit at index 8. The same test covers a
    // missing slash (npos) and guarantees that t[0] to t[7] exist for the loop.
    if (slash != 8) return false;
    constexpr std::string_view family = "deepseek";
    for (std::size_t i = 0; i < family.size(); ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != family[i]) return false;
    }
    return true;
}

Json temperature_value(float temperature) {
    const double widened = static_cast<double>(temperature);
    // JSON can't express NaN or infinity, so those are sent as null.
    if (!std::isfinite(widened)) return nullptr;
    return widened;
}

// Starting from an explicit array means that an empty list is written as [] and not as null.
Json array_of(std::vector<Json> items) {
    Json out = Json::array();
    for (auto& item : items) out.push_back(std::move(item));
    return out;
}

std::string request_url(const ChatClientConfig& config) {
    // An untouched base_url holds the Ollama default, which is meaningless for the other
    // protocols. They take this as "not configured" and put their own base in its place.
    const bool is_default = config.base_url == default_ollama_chat_url();
    switch (config.protocol) {
        case ChatWireProtocol::ollama_native: return append_path_suffix(config.base_url, "/api/chat");
        case ChatWireProtocol::openai_compatible:
            return append_path_suffix(is_default ? std::string(kOpenAiApiBase) : config.base_url, "/chat/completions");
        case ChatWireProtocol::google_native: {
            const std::string base = is_default ? std::string(kGeminiApiBase) : config.base_url;
            std::string model = trimmed(config.model);
            // The path added below already contains "/models/", so a name given as "models/abc" is
            // cut by 7 characters to "abc" to avoid repeating it.
            if (model.starts_with("models/")) model.erase(0, 7);
            // A base that already names the streaming method is taken as the full address, and the
            // model setting then plays no part in it.
            std::string url =
                base.find(":streamGenerateContent") != std::string::npos
                    ? base
                    : std::string(without_trailing_slashes(base)) + "/models/" + model + ":streamGenerateContent";
            // With alt=sse Google answers in "data:" lines. The stream reader skips Google lines
            // without that prefix, so leaving this out would lose the answer.
            if (url.find("alt=sse") == std::string::npos) url = append_query_param(url, "alt=sse");
            // The key goes in a header: URLs end up in logs and proxies.
            return url;
        }
        // Azure names the deployment in the path, taken from config.model, which is why the body
        // for this protocol is built without a model. There is no shared public base to fall back
        // on, so the Ollama default is replaced by an empty one.
        case ChatWireProtocol::azure_openai: {
            const std::string base = is_default ? std::string() : config.base_url;
            std::string url = base.find("/chat/completions") != std::string::npos
                                  ? base
                                  : std::string(without_trailing_slashes(base)) + "/openai/deployments/" +
                                        config.model + "/chat/completions";
            // A version already present in the configured address wins over the setting.
            if (config.api_version && url.find("api-version=") == std::string::npos)
                url = append_query_param(url, "api-version=" + *config.api_version);
            return url;
        }
    }
    return config.base_url;
}

}  // namespace

ChatStreamFormat stream_format_of(ChatWireProtocol protocol) {
    switch (protocol) {
        case ChatWireProtocol::ollama_native: return ChatStreamFormat::ollama;
        case ChatWireProtocol::google_native: return ChatStreamFormat::google;
        case ChatWireProtocol::openai_compatible:
        case ChatWireProtocol::azure_openai: return ChatStreamFormat::open_ai;
    }
    return ChatStreamFormat::open_ai;
}

// The suffix is looked for anywhere in the base, not just at its end, so a full address with a
// query after the path ("base/api/chat?x=1") is kept as it is. Otherwise "base/v1/" with
// "/chat/completions" gives "base/v1/chat/completions".
std::string append_path_suffix(std::string_view base, std::string_view suffix) {
    if (base.find(suffix) != std::string_view::npos) return std::string(base);
    return std::string(without_trailing_slashes(base)) + std::string(suffix);
}

// Picks the separator by whether a query has begun: "u" with "a=1" gives "u?a=1", and "u?b=2"
// gives "u?b=2&a=1". The parameter is added as given, so escaping is up to the caller.
std::string append_query_param(std::string_view url, std::string_view param) {
    std::string out(url);
    out += url.find('?') != std::string_view::npos ? '&' : '?';
    out += param;
    return out;
}

// Name and value are both checked before the map is touched, so a failure leaves the headers
// unchanged. A name that is already there gets the new value.
Result<void> insert_request_header(HeaderMap& headers, std::string_view name, std::string_view value) {
    if (name.empty()) return fail("invalid header name");
    for (unsigned char c : name)
        if (!is_token_char(c)) return fail("invalid header name");
    // Control characters are refused, above all CR and LF, which would end the header and start
    // another. Tab (0x09) falls between the two ranges and is allowed, as are bytes from 0x80 up.
    for (unsigned char c : value)
        if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return fail("invalid header value");
    headers[std::string(name)] = std::string(value);
    return {};
}

// Shared by the OpenAI-compatible and Azure protocols, which differ here only in include_model.
// Optional settings are left out when unset, so that the service applies its own defaults.
Result<Json> build_openai_chat_body(const ChatClientConfig& config, std::vector<ChatMessage> messages,
                                    std::vector<ChatTool> tools, bool include_model) {
    auto mapped = map_openai_chat_messages(std::move(messages));
    if (!mapped) return std::unexpected(mapped.error());
    Json body = Json::object();
    body["messages"] = array_of(std::move(*mapped));
    body["stream"] = true;
    body["temperature"] = temperature_value(config.temperature);
    if (include_model) body["model"] = config.model;
    // Zero stands for "no limit set" and is not sent.
    if (config.max_tokens != 0) body["max_tokens"] = config.max_tokens;
    if (!tools.empty()) {
        Json list = Json::array();
        for (const auto& tool : tools) list.push_back(to_json(tool));
        body["tools"] = std::move(list);
    }
    if (config.json_output) body["response_format"] = Json{{"type", "json_object"}};
    // The model name is tested as well as the provider, so a model of this family reached through
    // another provider's service also has its thinking switched off.
    const bool thinking_off =
        config.provider_id == "deepseek" || config.provider_id == "volcengine" || names_deepseek_family(config.model);
    if (thinking_off) body["thinking"] = Json{{"type", "disabled"}};
    // This provider takes a plain boolean in place of the object above.
    if (config.provider_id == "aliyun") body["enable_thinking"] = false;
    return body;
}

Result<ChatHttpRequest> build_chat_request_body(const ChatClientConfig& config, std::vector<ChatMessage> messages,
                                                std::vector<ChatTool> tools) {
    ChatHttpRequest request;
    request.url = request_url(config);
    request.stream_format = stream_format_of(config.protocol);

    // Trimming keeps a line feed pasted along with the key from failing the header check. A blank
    // key adds no header, which suits a local server that needs none.
    if (const std::string key = trimmed(config.api_key); !key.empty()) {
        Result<void> inserted;
        switch (config.protocol) {
            case ChatWireProtocol::ollama_native:
            case ChatWireProtocol::openai_compatible:
                inserted = insert_request_header(request.headers, "Authorization", "Bearer " + key);
                break;
            case ChatWireProtocol::azure_openai:
                inserted = insert_request_header(request.headers, "api-key", key);
                break;
            case ChatWireProtocol::google_native:
                inserted = insert_request_header(request.headers, "x-goog-api-key", key);
                break;
        }
        if (!inserted) return std::unexpected(inserted.error());
    }

    switch (config.protocol) {
        case ChatWireProtocol::openai_compatible:
        case ChatWireProtocol::azure_openai: {
            // The messages are moved from in whichever case runs, so nothing after this switch may
            // use them.
            auto body = build_openai_chat_body(config, std::move(messages), std::move(tools),
                                               config.protocol == ChatWireProtocol::openai_compatible);
            if (!body) return std::unexpected(body.error());
            request.body = std::move(*body);
            break;
        }
        case ChatWireProtocol::ollama_native: {
            auto mapped = map_ollama_chat_messages(std::move(messages));
            if (!mapped) return std::unexpected(mapped.error());
            Json body = Json::object();
            body["model"] = config.model;
            body["messages"] = array_of(std::move(*mapped));
            body["stream"] = true;
            body["think"] = false;
            body["options"] =
                Json{{"num_predict", config.max_tokens}, {"temperature", temperature_value(config.temperature)}};
            if (config.json_output) body["format"] = "json";
            request.body = std::move(body);
            break;
        }
        case ChatWireProtocol::google_native: {
            auto mapped = map_google_chat_contents(std::move(messages));
            if (!mapped) return std::unexpected(mapped.error());
            Json body = Json::object();
            body["contents"] = array_of(std::move(mapped->contents));
            Json generation = Json::object();
            generation["temperature"] = temperature_value(config.temperature);
            if (config.max_tokens != 0) generation["maxOutputTokens"] = config.max_tokens;
            if (config.json_output) generation["responseMimeType"] = "application/json";
            body["generationConfig"] = std::move(generation);
            // The member is added only when there was a system message, so no empty instruction is
            // sent.
            if (!mapped->system_parts.empty())
                body["systemInstruction"] = Json{{"parts", array_of(std::move(mapped->system_parts))}};
            request.body = std::move(body);
            break;
        }
    }
    return request;
}

std::string write_request_body(const Json& body) { return orvane::json::dump_tree_replacing_invalid(body); }

// Drops the query and fragment, where keys and tokens may sit: "u/chat?key=abc" is logged as
// "u/chat". With neither present, the npos position makes substr return the whole address.
std::string url_for_log(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

}  // namespace quor::llm
