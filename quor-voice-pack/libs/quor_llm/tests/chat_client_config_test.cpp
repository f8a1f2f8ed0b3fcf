#include "quor_llm/chat_client_config.hpp"

#include <gtest/gtest.h>

namespace quor::llm {
namespace {

TEST(ChatClientConfig, DefaultsTalkToALocalOllama) {
    const ChatClientConfig config = default_chat_client_config();
    EXPECT_EQ(config.base_url, "http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(config.base_url, default_ollama_chat_url());
    EXPECT_EQ(config.model, "qwen2.5:7b");
    EXPECT_EQ(config.api_key, "");
    EXPECT_EQ(config.system_prompt, "You are a helpful assistant.");
    EXPECT_EQ(config.api_version, std::nullopt);
    EXPECT_EQ(config.provider_id, std::nullopt);
    EXPECT_EQ(config.proxy, std::nullopt);
    EXPECT_EQ(config.max_tokens, 512u);
    EXPECT_FLOAT_EQ(config.temperature, 0.7f);
    EXPECT_FALSE(config.json_output);
    EXPECT_EQ(config.protocol, ChatWireProtocol::ollama_native);
}

TEST(ChatClientConfig, WireProtocolFollowsTheFamilyEndpointThenTheId) {
    const struct {
        std::string_view id;
        ChatWireProtocol expected;
    } rows[] = {
        {"openai", ChatWireProtocol::openai_compatible},
        {"deepseek", ChatWireProtocol::openai_compatible},
        {"ollama", ChatWireProtocol::ollama_native},
        {"google", ChatWireProtocol::google_native},
        {"Gemini", ChatWireProtocol::google_native},       // an alias of the family
        {"azure_openai", ChatWireProtocol::azure_openai},  // no chat model: by its id
        // Another spelling of that family falls back on the family's own id, not on the spelling.
        {"Azure-OpenAI", ChatWireProtocol::azure_openai},
        {" azure_openai ", ChatWireProtocol::azure_openai},
        {"voice_server", ChatWireProtocol::openai_compatible},
        {"unknown-provider", ChatWireProtocol::openai_compatible},
        {"", ChatWireProtocol::openai_compatible},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(chat_wire_protocol(row.id), row.expected) << row.id;
    }
}

}  // namespace
}  // namespace quor::llm
