#pragma once

// The settings of one streaming chat client, and the request format it speaks. The caller that
// picks a profile fills one of these per chat call; the completion adapter copies it per
// completion and may change the model, the token limit and the temperature of its copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::llm {

enum class ChatWireProtocol { ollama_native, openai_compatible, google_native, azure_openai };

struct ChatClientConfig {
    // The whole-call limit of every request, in seconds; none leaves the client's default.
    std::optional<std::uint64_t> timeout_secs;
    std::string base_url;
    std::string model;
    std::string api_key;  // a secret: never logged
    std::string system_prompt;
    std::optional<std::string> api_version;
    std::optional<std::string> provider_id;
    std::optional<std::string> proxy;
    std::uint32_t max_tokens = 0;  // 0: no limit is sent
    float temperature = 0.7f;
    bool json_output = false;
    ChatWireProtocol protocol = ChatWireProtocol::ollama_native;
    friend bool operator==(const ChatClientConfig&, const ChatClientConfig&) = default;
};

// Plain HTTP to the loopback host, port 11434, path "/api/chat".
std::string default_ollama_chat_url();

// Ollama at its default address, model "qwen2.5:7b", system prompt "You are a helpful
// assistant.", 512 tokens, temperature 0.7, no JSON output, no key, version, provider or proxy.
ChatClientConfig default_chat_client_config();

// The request format for a provider id: the protocol of the family catalog's "llm.chat_stream"
// endpoint when there is one ("azure_openai", "ollama_native", "google_native"; any other gives
// OpenAI-compatible); without one, by the id itself ("ollama", "google", "azure_openai"; any other
// gives OpenAI-compatible).
ChatWireProtocol chat_wire_protocol(std::string_view provider_id);

}  // namespace quor::llm
