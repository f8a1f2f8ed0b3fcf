/*
 * Supplies the default chat settings, aimed at a local Ollama server, and picks the wire protocol
 * for a provider id. The choice asks the provider catalog first and falls back to a few known ids.
 */
#include "quor_llm/chat_client_config.hpp"

#include "quor_provider_catalog/family_queries.hpp"

namespace quor::llm {

std::string default_ollama_chat_url() { return "http://127.0.0.1:11434/api/chat"; }

ChatClientConfig default_chat_client_config() {
    ChatClientConfig config;
    config.base_url = default_ollama_chat_url();
    config.model = "qwen2.5:7b";
    config.system_prompt = "You are a helpful assistant.";
    config.max_tokens = 512;
    config.temperature = 0.7f;
    config.protocol = ChatWireProtocol::ollama_native;
    return config;
}

ChatWireProtocol chat_wire_protocol(std::string_view given_id) {
    // Any spelling the catalog knows stands for its family's own id, in the lookup and in the
    // fallback by id alike.
    const std::optional<std::string> family = catalog::famcat::find_provider_family(given_id);
    // The view may point into family, which therefore has to live to the end of the function.
    const std::string_view provider_id = family ? std::string_view(*family) : given_id;
    auto resolved = catalog::famcat::resolve_provider_capability(provider_id, "llm.chat_stream");
    if (resolved && resolved->endpoint && resolved->endpoint->protocol) {
        const std::string& protocol = *resolved->endpoint->protocol;
        if (protocol == "azure_openai") return ChatWireProtocol::azure_openai;
        if (protocol == "ollama_native") return ChatWireProtocol::ollama_native;
        if (protocol == "google_native") return ChatWireProtocol::google_native;
        // A protocol the catalog names but this list lacks counts as OpenAI compatible; the id is
        // not consulted then.
        return ChatWireProtocol::openai_compatible;
    }
    // Reached only when the catalog gives no protocol for the chat stream.
    if (provider_id == "ollama") return ChatWireProtocol::ollama_native;
    if (provider_id == "google") return ChatWireProtocol::google_native;
    if (provider_id == "azure_openai") return ChatWireProtocol::azure_openai;
    return ChatWireProtocol::openai_compatible;
}

}  // namespace quor::llm
