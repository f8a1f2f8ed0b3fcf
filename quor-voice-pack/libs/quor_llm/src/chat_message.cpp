/*
 * Turns chat messages into the JSON that OpenAI-compatible, Ollama and Google services expect, and
 * reads the answer text back out of their reply documents. Each mapper walks the messages in
 * order, checks a message's images before building its entry, and gives up with an error at the
 * first message it can't express, so a caller gets the whole list or nothing. The neutral to_json
 * overloads build tool calls for the OpenAI and Ollama mappers. On the way back, the text overload
 * of the extractor parses and hands over to the tree overload. Nothing here keeps state between
 * calls.
 */
#include "quor_llm/chat_message.hpp"

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"

namespace quor::llm {
namespace {

using orvane::fail;

// Stops at the first bad image and passes its error on; a message without images passes because
// the loop never runs.
Result<void> validate_images(const ChatMessage& message) {
    for (const auto& image : message.images) {
        if (auto ok = validate_chat_image(image); !ok) return ok;
    }
    return {};
}

// An id that is set but empty still counts, because the test is whether the optional holds a
// value, not whether it has text.
bool has_tool_fields(const ChatMessage& message) {
    return !message.tool_calls.empty() || message.tool_call_id.has_value();
}

// The image travels as a data URL in one string: a png with data "AAAA" becomes
// "data:image/png;base64,AAAA". That is why validate_chat_image refuses a payload that already
// starts with "data:", which would otherwise carry the prefix twice.
Json openai_image_content_part(const ChatImage& image) {
    return Json{
        {"image_url", Json{{"url", "data:" + std::string(mime_type(image.media_type)) + ";base64," + image.data}}},
        {"type", "image_url"}};
}

// Google takes the MIME type and the base64 text as separate members, so no data URL is built
// here.
Json google_inline_image_part(const ChatImage& image) {
    return Json{{"inlineData", Json{{"data", image.data}, {"mimeType", std::string(mime_type(image.media_type))}}}};
}

}  // namespace

// These short names go into the neutral JSON of to_json, while the service requests use mime_type;
// the two aren't interchangeable. A new enumerator needs a case in both switches, or it falls
// through to the png result at the end.
std::string_view serialized_name(ChatImageMediaType type) {
    switch (type) {
        case ChatImageMediaType::png: return "png";
        case ChatImageMediaType::jpeg: return "jpeg";
        case ChatImageMediaType::gif: return "gif";
        case ChatImageMediaType::webp: return "webp";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer.
    return "png";
}

std::string_view mime_type(ChatImageMediaType type) {
    switch (type) {
        case ChatImageMediaType::png: return "image/png";
        case ChatImageMediaType::jpeg: return "image/jpeg";
        case ChatImageMediaType::gif: return "image/gif";
        case ChatImageMediaType::webp: return "image/webp";
    }
    return "image/png";
}

Json to_json(const ChatImage& image) {
    return Json{{"media_type", std::string(serialized_name(image.media_type))}, {"data", image.data}};
}

Json to_json(const ChatToolDefinition& definition) {
    return Json{
        {"name", definition.name}, {"description", definition.description}, {"parameters", definition.parameters}};
}

Json to_json(const ChatTool& tool) { return Json{{"type", tool.type}, {"function", to_json(tool.function)}}; }

Json to_json(const ChatToolFunction& function) {
    return Json{{"name", function.name}, {"arguments", function.arguments}};
}

Json to_json(const ChatToolCall& call) {
    return Json{{"id", call.id}, {"type", call.type}, {"function", to_json(call.function)}};
}

// Role and content are written even when empty, while images, tool_call_id and tool_calls are left
// out when absent instead of being written as null or []. A plain user message therefore has just
// two members.
Json to_json(const ChatMessage& message) {
    Json out{{"role", message.role}, {"content", message.content}};
    if (!message.images.empty()) {
        Json images = Json::array();
        for (const auto& image : message.images) images.push_back(to_json(image));
        out["images"] = std::move(images);
    }
    if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
    if (!message.tool_calls.empty()) {
        Json calls = Json::array();
        for (const auto& call : message.tool_calls) calls.push_back(to_json(call));
        out["tool_calls"] = std::move(calls);
    }
    return out;
}

// The checks run on a cleaned and trimmed copy, and image.data itself is left as it was. A payload
// of nothing but white space counts as empty. The base64 isn't decoded, so passing means only that
// there is some text and that it doesn't begin with "data:".
Result<void> validate_chat_image(const ChatImage& image) {
    // The cleaned copy needs a name of its own because the trimmed text below is a view, which
    // would dangle if it pointed into a temporary.
    const std::string valid = orvane::utf8::replace_invalid(image.data);
    const std::string_view data = orvane::utf8::trim_white_space(valid);
    if (data.empty()) return fail("chat image base64 payload is empty");
    if (data.starts_with("data:")) return fail("chat image payload must not include a data URL prefix");
    return {};
}

// Gives one entry for each message, in the same order. Messages come in by value so that their
// texts can be moved out, which means a caller that still needs its history must pass a copy.
Result<std::vector<Json>> map_openai_chat_messages(std::vector<ChatMessage> messages) {
    std::vector<Json> out;
    out.reserve(messages.size());
    for (auto& message : messages) {
        if (auto ok = validate_images(message); !ok) return std::unexpected(ok.error());
        // Without images the content is a plain string; with images it becomes an array of parts,
        // built further down. The role and tool checks below apply only to messages with images,
        // since this branch ends in continue.
        if (message.images.empty()) {
            // What `to_json` gives, with the texts moved in: a request carries the whole history,
            // and copying every message through an initializer list is most of its cost.
            Json entry = Json::object();
            entry["role"] = std::move(message.role);
            entry["content"] = std::move(message.content);
            if (message.tool_call_id) entry["tool_call_id"] = std::move(*message.tool_call_id);
            if (!message.tool_calls.empty()) {
                Json calls = Json::array();
                for (const auto& call : message.tool_calls) calls.push_back(to_json(call));
                entry["tool_calls"] = std::move(calls);
            }
            out.push_back(std::move(entry));
            continue;
        }
        if (message.role != "user") return fail("only user chat messages can contain images");
        // In the image form only content and role are written, so a message that also had tool
        // fields would lose them silently; it is refused instead.
        if (has_tool_fields(message)) return fail("image chat messages cannot contain tool fields");
        Json parts = Json::array();
        // Empty text adds no part: a message with no text and two images gives two image parts,
        // while "Look" with one image gives a text part followed by an image part.
        if (!message.content.empty()) parts.push_back(Json{{"text", message.content}, {"type", "text"}});
        for (const auto& image : message.images) parts.push_back(openai_image_content_part(image));
        // The role can be a literal because any other role was refused above.
        out.push_back(Json{{"content", std::move(parts)}, {"role", "user"}});
    }
    return out;
}

// Ollama keeps the text in content as a string and takes images in a list beside it. Since neither
// displaces the other, a user message may carry images and tool fields together here, which the
// OpenAI and Google mappers refuse.
Result<std::vector<Json>> map_ollama_chat_messages(std::vector<ChatMessage> messages) {
    std::vector<Json> out;
    out.reserve(messages.size());
    for (const auto& message : messages) {
        if (auto ok = validate_images(message); !ok) return std::unexpected(ok.error());
        if (!message.images.empty() && message.role != "user")
            return fail("only user chat messages can contain images");
        Json entry{{"content", message.content}, {"role", message.role}};
        if (message.tool_call_id) entry["tool_call_id"] = *message.tool_call_id;
        if (!message.tool_calls.empty()) {
            Json calls = Json::array();
            for (const auto& call : message.tool_calls) calls.push_back(to_json(call));
            entry["tool_calls"] = std::move(calls);
        }
        if (!message.images.empty()) {
            Json images = Json::array();
            // Just the base64 text goes out, with no data URL and no media type.
            for (const auto& image : message.images) images.push_back(image.data);
            entry["images"] = std::move(images);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// System messages are pulled out into system_parts and the rest go to contents, each group in its
// original order. For example system, user, assistant gives one system part and two contents with
// the roles "user" and "model".
Result<GoogleContents> map_google_chat_contents(std::vector<ChatMessage> messages) {
    GoogleContents out;
    for (const auto& message : messages) {
        if (auto ok = validate_images(message); !ok) return std::unexpected(ok.error());
        // This must come before the general case, since the role mapping at the end would
        // otherwise send a system message as "user".
        if (message.role == "system") {
            if (!message.images.empty()) return fail("system chat messages cannot contain images");
            out.system_parts.push_back(Json{{"text", message.content}});
            continue;
        }
        if (!message.images.empty() && has_tool_fields(message))
            return fail("Google native image mapping does not support tool message fields");
        Json parts = Json::array();
        if (!message.content.empty()) parts.push_back(Json{{"text", message.content}});
        for (const auto& image : message.images) parts.push_back(google_inline_image_part(image));
        // Google names the answering side "model"; any other role that gets this far is sent as
        // "user".
        out.contents.push_back(
            Json{{"parts", std::move(parts)}, {"role", message.role == "assistant" ? "model" : "user"}});
    }
    return out;
}

// Text that doesn't parse gives nullopt, the same result as a document without answer text, so a
// caller can't tell the two apart from the result.
std::optional<std::string> extract_chat_response_text(ChatStreamFormat format, std::string_view document) {
    Json parsed = orvane::json::parse_tree_or_discarded(document);
    if (parsed.is_discarded()) return std::nullopt;
    return extract_chat_response_text(format, parsed);
}

// Never returns an empty string: a document with nothing to show gives nullopt, so a caller can
// forward whatever it gets. Members that are missing or have an unexpected type are passed over
// without an error, since stream documents often carry no text.
std::optional<std::string> extract_chat_response_text(ChatStreamFormat format, const Json& document) {
    std::string text;
    switch (format) {
        case ChatStreamFormat::open_ai: {
            if (!document.is_object()) return std::nullopt;
            const auto choices = document.find("choices");
            if (choices == document.end() || !choices->is_array()) return std::nullopt;
            for (const auto& choice : *choices) {
                if (!choice.is_object()) continue;
                // Stream pieces hold their text under "delta" and whole completions under
                // "message". The second is looked at only when the first is absent, so one loop
                // reads both forms.
                auto member = choice.find("delta");
                if (member == choice.end()) member = choice.find("message");
                if (member == choice.end() || !member->is_object()) continue;
                const auto content = member->find("content");
                // The type test also skips a null content, which comes with tool calls. Text from
                // several choices is joined in order with nothing between.
                if (content != member->end() && content->is_string()) text += content->get_ref<const std::string&>();
            }
            break;
        }
        case ChatStreamFormat::ollama: {
            if (!document.is_object()) return std::nullopt;
            const Json* value = nullptr;
            if (auto message = document.find("message"); message != document.end() && message->is_object()) {
                if (auto content = message->find("content"); content != message->end()) value = &*content;
            }
            // The "response" member is only a fallback for documents without message content.
            // Content that is present but not a string gives nullopt and does not lead here.
            if (!value) {
                if (auto response = document.find("response"); response != document.end()) value = &*response;
            }
            // A closing document often has empty content; it gives nullopt so that no empty piece
            // is passed on.
            if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
            return value->get<std::string>();
        }
        case ChatStreamFormat::google: {
            if (!document.is_object()) return std::nullopt;
            const auto candidates = document.find("candidates");
            if (candidates == document.end() || !candidates->is_array()) return std::nullopt;
            for (const auto& candidate : *candidates) {
                if (!candidate.is_object()) continue;
                const auto content = candidate.find("content");
                if (content == candidate.end() || !content->is_object()) continue;
                const auto parts = content->find("parts");
                if (parts == content->end() || !parts->is_array()) continue;
                for (const auto& part : *parts) {
                    if (!part.is_object()) continue;
                    // Parts marked as the model's thinking are kept out of the answer. Only a real
                    // boolean true counts, so a part with "thought": false still adds its text.
                    if (auto thought = part.find("thought");
                        thought != part.end() && thought->is_boolean() && thought->get<bool>())
                        continue;
                    if (part.contains("functionCall")) continue;
                    if (auto t = part.find("text"); t != part.end() && t->is_string())
                        text += t->get_ref<const std::string&>();
                }
            }
            break;
        }
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace quor::llm
