/*
 * Pins how a provider profile and an optional account token become a chat client configuration or
 * an error text. The table test feeds hand-made profiles straight to build_chat_client_config;
 * later tests reach the same rules through resolve_llm_selection, which starts from a whole
 * LlmConfig and a token source. The cloud address depends on a process-wide environment variable,
 * so the table test clears it first and the environment test clears it when done.
 */
#include "llm/llm_selection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "llm/cloud_endpoints.hpp"

namespace orvane::llm {
namespace {

// Plays a signed-in account: each call returns a copy of the same token. Built with nullopt, it
// would read as signed out.
class FixedToken final : public AccountTokenSource {
public:
    explicit FixedToken(std::optional<std::string> token) : token_(std::move(token)) {}
    std::optional<std::string> access_token() const override { return token_; }

private:
    std::optional<std::string> token_;
};

// The id doubles as the provider, so a row picks its provider by id alone. Fields not named here,
// such as the proxy, keep their defaults and are set by the test afterwards.
LlmProviderProfile profile(std::string id, std::string key = "", std::string base = "", std::string model = "") {
    return LlmProviderProfile{.id = id, .provider = id, .api_key = key, .base_url = base, .model = model};
}

// Flattens success and failure to one string so that a single table column can hold both. An empty
// key leaves the last separator standing, as in the ollama row's "llama9:1b | ".
std::string outcome(const Result<quor::llm::ChatClientConfig>& r) {
    if (!r) return "error: " + r.error().message();
    return r->base_url + " | " + r->model + " | " + r->api_key;
}

TEST(LlmSelection, FindProfile) {
    const LlmConfig config = default_llm_config();
    // An id of blanks counts as nothing selected, not as an unknown id.
    EXPECT_EQ(find_llm_profile(config, "  ").error().message(), "Polish LLM provider is not selected");
    // The lookup trims, ignores case and follows an alias: " Gemini " finds the profile whose id
    // is "google".
    EXPECT_EQ(find_llm_profile(config, " Gemini ")->id, "google");
    EXPECT_EQ(find_llm_profile(config, " my-ai ").error().message(), "LLM provider my-ai is not configured");
    EXPECT_EQ(resolve_polish_llm_selection(config, "orvane-cloud", " m "),
              std::make_optional(std::make_pair(std::string("orvane-cloud"), std::string("m"))));
    EXPECT_EQ(resolve_polish_llm_selection(config, "", "m"), std::nullopt);
    EXPECT_EQ(default_cloud_chat_model(), "orvane-cloud/deepseek-v4-flash");
}

// One table over both paths: the cloud profile with the account's token, and other profiles.
TEST(LlmSelection, ChatClientConfigTable) {
    ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
    // Read after the variable is cleared, so the expected strings follow the built-in address
    // without repeating it.
    const std::string cloud = cloud_chat_base_url();
    const std::optional<std::string> token = "tok";
    // Cloud rows take the key from the account, so the profile's "ignored" is not in the outcome,
    // and both "m" and "orvane-cloud/anything" end as the same wire model. The other rows pass no
    // token and use the profile's key, trimmed from " sk " to "sk". An unknown model is replaced
    // by the default for openai but kept for ollama. The "cloud base in clear" address has both a
    // wrong scheme and a foreign origin, and the scheme's text wins.
    const struct {
        const char* name;
        LlmProviderProfile profile;
        std::optional<std::string> token;
        std::string expected;
    } rows[] = {
        {"cloud", profile("orvane-cloud", "ignored", "", "orvane-cloud/anything"), token,
         cloud + " | deepseek/deepseek-v4-flash | tok"},
        {"cloud signed out", profile("orvane-cloud", "", "", "m"), std::nullopt, "error: 请先登录后再使用语音输入"},
        {"cloud blank token", profile("orvane-cloud", "", "", "m"), "  ", "error: 请先登录后再使用语音输入"},
        {"cloud without model", profile("orvane-cloud", "", "", " "), token,
         "error: Active LLM provider model is not selected"},
        {"cloud base of another origin", profile("orvane-cloud", "", "https://evil.example", "m"), token,
         "error: Orvane endpoint must be the Orvane cloud address"},
        {"cloud base of its own origin", profile("orvane-cloud", "", cloud, "m"), token,
         cloud + " | deepseek/deepseek-v4-flash | tok"},
        {"cloud base in clear", profile("orvane-cloud", "", "http://evil.example", "m"), token,
         "error: Orvane endpoint must use https, except localhost in debug builds"},
        {"deepseek without key", profile("deepseek", " "), std::nullopt,
         "error: Active LLM provider API key is not set"},
        {"deepseek", profile("deepseek", " sk "), std::nullopt, "https://api.deepseek.com/v1 | deepseek-v4-flash | sk"},
        {"ollama without key, unknown model", profile("ollama", "", "", "llama9:1b"), std::nullopt,
         "http://localhost:11434/api/chat | llama9:1b | "},
        {"openai unknown model takes its default", profile("openai", "k", "", "nope"), std::nullopt,
         "https://api.openai.com/v1 | gpt-5.5 | k"},
        {"openai base as written minus slash", profile("openai", "k", "https://proxy.example/api/", ""), std::nullopt,
         "https://proxy.example/api | gpt-5.5 | k"},
        {"remote plain http refused", profile("openai", "k", "http://proxy.example/api", ""), std::nullopt,
         "error: LLM provider endpoint must use https, except for loopback hosts"},
        {"loopback plain http allowed", profile("openai", "k", "http://127.0.0.1:8080/v1", ""), std::nullopt,
         "http://127.0.0.1:8080/v1 | gpt-5.5 | k"},
        {"azure lists no chat model", profile("azure_openai", "k"), std::nullopt,
         "error: Provider azure_openai does not support LLM chat streaming"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(outcome(build_chat_client_config(row.profile, row.token)), row.expected) << row.name;
}

// Covers the fields that outcome() does not print.
TEST(LlmSelection, SettingsBeyondAddressAndModel) {
    auto cloud = build_chat_client_config(profile("orvane-cloud", "", "", "m"), std::string("t"));
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->protocol, quor::llm::ChatWireProtocol::openai_compatible);
    EXPECT_EQ(cloud->provider_id, "orvane-cloud");
    EXPECT_EQ(cloud->max_tokens, 0u);
    EXPECT_EQ(cloud->proxy, std::nullopt);
    EXPECT_EQ(cloud->system_prompt, "You are a helpful assistant.");

    LlmProviderProfile google = profile("google", "k");
    google.proxy = " http://proxy:1 ";
    auto g = build_chat_client_config(google, std::nullopt);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a success.
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(g->protocol, quor::llm::ChatWireProtocol::google_native);
    // The two openai-compatible results checked here carry a provider id; the google_native one
    // has none.
    EXPECT_EQ(g->provider_id, std::nullopt);
    EXPECT_EQ(g->proxy, "http://proxy:1");
    auto d = build_chat_client_config(profile("deepseek", "k"), std::nullopt);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->provider_id, "deepseek");
}

TEST(LlmSelection, ResolveGoesThroughTheCloudProfile) {
    LlmConfig config = default_llm_config();
    EXPECT_EQ(outcome(resolve_llm_selection(config, NoAccountTokenSource{})), "error: 请先登录后再使用语音输入");
    auto r = resolve_llm_selection(config, FixedToken("tok"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->model, "deepseek/deepseek-v4-flash");
    // Drops the cloud profile, which stands first, while the active id still names it. The token
    // is supplied so that the sign-in error cannot hide this one.
    config.providers.erase(config.providers.begin());
    EXPECT_EQ(outcome(resolve_llm_selection(config, FixedToken("tok"))),
              "error: LLM provider orvane-cloud is not configured");
}

TEST(LlmSelection, CloudBaseFromTheEnvironment) {
    ::setenv("ORVANE_VOICE_HTTP_BASE_URL", "http://cloud.example", 1);
    EXPECT_EQ(outcome(resolve_llm_selection(default_llm_config(), FixedToken("t"))),
              "error: Orvane endpoint must use https, except localhost in debug builds");
    // Signed out, the sign-in text comes first.
    EXPECT_EQ(outcome(resolve_llm_selection(default_llm_config(), NoAccountTokenSource{})),
              "error: 请先登录后再使用语音输入");
    ::setenv("ORVANE_VOICE_HTTP_BASE_URL", "https://cloud.example/v1/", 1);
    auto r = resolve_llm_selection(default_llm_config(), FixedToken("t"));
    ASSERT_TRUE(r) << r.error().message();
    // The trailing slash goes and "/v1" is not added twice.
    EXPECT_EQ(r->base_url, "https://cloud.example/v1");
    ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
}

}  // namespace
}  // namespace orvane::llm
