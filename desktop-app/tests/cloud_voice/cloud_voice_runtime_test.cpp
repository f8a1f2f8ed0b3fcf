/*
 * Checks how a cloud entry, a token source and the environment become the settings of one
 * recognition turn. Helpers build an entry and reduce the resolved settings to an address or an
 * "error: ..." string, so success and failure compare as plain text. The fixture keeps the
 * environment from deciding a result unless a test sets it. The last test goes through the shared
 * configuration state, where a change made after construction must reach the next turn.
 */
#include "cloud_voice/cloud_voice_runtime.hpp"

#include <gtest/gtest.h>

#include "../orvane_account/result_text.hpp"

#include <cstdlib>

namespace orvane::cloud_voice {
namespace {

using orvane::testing::error_of;

// The value is captured by copy, so the returned function gives the same answer on each call;
// std::nullopt plays the signed-out user.
TokenFn token(std::optional<std::string> value) {
    return [value] { return value; };
}

// Without a model the "asr.stream" key stays absent, which is a different case from a key holding
// blanks. The address table covers both, and both end at volcengine/seed-asr.
CloudVoiceConfig with_entry(std::string endpoint, std::optional<std::string> model = std::nullopt) {
    CloudVoiceConfig config;
    auto& entry = config.providers["orvane-cloud"];
    entry.enabled = true;
    entry.endpoint = std::move(endpoint);
    if (model) entry.models["asr.stream"] = *model;
    return config;
}

// The recognition address of a turn, or its error text.
std::string address(const CloudVoiceConfig& config, const TokenFn& tok = token("tok")) {
    auto runtime = resolve_orvane_cloud_asr_runtime(config, tok);
    // The error has to be handled before the dereference below. std::get would also throw if the
    // settings held another engine's alternative, which fails the test.
    if (!runtime) return "error: " + runtime.error();
    return std::get<quor::voice::VolcengineAsrConfig>(*runtime).endpoint;
}

// Environment variables belong to the whole process, so they are cleared on both sides of a test:
// before it against values from the developer's shell, after it against leaks into the next test.
class CloudVoiceRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* name : {"ORVANE_VOICE_HTTP_BASE_URL", "VITE_ORVANE_VOICE_HTTP_BASE_URL",
                                 "ORVANE_VOICE_BASE_URL", "VITE_ORVANE_VOICE_BASE_URL"})
            ::unsetenv(name);
    }
};

TEST_F(CloudVoiceRuntimeTest, SignedOutComesFirst) {
    // This endpoint would be refused for plain http on a remote host, so getting the sign-in text
    // proves that the token is looked at before the endpoint.
    EXPECT_EQ(address(with_entry("http://bad.example"), token(std::nullopt)), "error: 请先登录后再使用语音输入");
    // A default-constructed TokenFn counts as signed out and yields the same text.
    EXPECT_EQ(address(CloudVoiceConfig{}, TokenFn{}), "error: 请先登录后再使用语音输入");
}

TEST_F(CloudVoiceRuntimeTest, ProxyAddresses) {
    const std::string https_text = "error: Orvane endpoint must use https, except localhost in debug builds";
    const struct {
        std::string endpoint;
        std::optional<std::string> model;
        std::string expected;
    } rows[] = {
        {"https://voice.test/v1/", "orvane-cloud/seed-asr",
         "wss://voice.test/proxy/asr/ws?model=volcengine%2Fseed-asr"},
        {"https://voice.test", std::nullopt, "wss://voice.test/proxy/asr/ws?model=volcengine%2Fseed-asr"},
        {"https://voice.test/api/v1", "  ", "wss://voice.test/api/proxy/asr/ws?model=volcengine%2Fseed-asr"},
        {"https://voice.test", "ORVANE-CLOUD/SEED-ASR", "wss://voice.test/proxy/asr/ws?model=volcengine%2Fseed-asr"},
        {"https://voice.test", "Volcengine/Seed-ASR", "wss://voice.test/proxy/asr/ws?model=volcengine%2Fseed-asr"},
        {"https://voice.test", "custom/asr-1", "wss://voice.test/proxy/asr/ws?model=custom%2Fasr-1"},
        {"https://voice.test", " my model ", "wss://voice.test/proxy/asr/ws?model=my%20model"},
        // Reserved characters cannot add parameters or cut the address.
        {"https://voice.test", "m?x=1&y=2#frag%", "wss://voice.test/proxy/asr/ws?model=m%3Fx%3D1%26y%3D2%23frag%25"},
        {"https://voice.test", "\u6a21\u578b", "wss://voice.test/proxy/asr/ws?model=%E6%A8%A1%E5%9E%8B"},
        {"HTTPS://voice.test", std::nullopt, "wss://voice.test/proxy/asr/ws?model=volcengine%2Fseed-asr"},
        {"https://voice.test/x/https://y", std::nullopt,
         "wss://voice.test/x/https://y/proxy/asr/ws?model=volcengine%2Fseed-asr"},
        {"http://127.0.0.1:8080/v1", std::nullopt, "ws://127.0.0.1:8080/proxy/asr/ws?model=volcengine%2Fseed-asr"},
        {"http://localhost:8080", std::nullopt, "ws://localhost:8080/proxy/asr/ws?model=volcengine%2Fseed-asr"},
        {"http://voice.test", std::nullopt, https_text},
        {"wss://voice.test", std::nullopt, https_text},
        {"https://user:pw@voice.test", std::nullopt, "error: Orvane endpoint must not contain user credentials"},
        {"https://", std::nullopt, "error: Orvane endpoint is not a valid URL"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(address(with_entry(row.endpoint, row.model)), row.expected)
            << row.endpoint << " " << row.model.value_or("-");
}

TEST_F(CloudVoiceRuntimeTest, BlankOrMissingEntryUsesTheEnvironment) {
    ::setenv("ORVANE_VOICE_HTTP_BASE_URL", "https://env.test/", 1);
    // An enabled entry with a blank endpoint behaves like a missing one; the slash ending the
    // variable's value does not double up in the path.
    EXPECT_EQ(address(with_entry("  ")), "wss://env.test/proxy/asr/ws?model=volcengine%2Fseed-asr");
    EXPECT_EQ(address(CloudVoiceConfig{}), "wss://env.test/proxy/asr/ws?model=volcengine%2Fseed-asr");
    ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
    // With neither an entry nor a variable, the built-in host is used.
    EXPECT_EQ(address(CloudVoiceConfig{}), "wss://voice.orvane.app/proxy/asr/ws?model=volcengine%2Fseed-asr");
}

TEST_F(CloudVoiceRuntimeTest, TheRestOfTheSettings) {
    auto config = with_entry("https://voice.test");
    // The blanks around the proxy are trimmed away, whereas the token below must come through with
    // its blanks intact.
    config.providers["orvane-cloud"].credentials["proxy"] = "  http://proxy.test:3128 ";
    auto runtime = resolve_orvane_cloud_asr_runtime(config, token(" tok "));
    ASSERT_TRUE(runtime);
    const auto& volc = std::get<quor::voice::VolcengineAsrConfig>(*runtime);
    EXPECT_EQ(volc.bearer_token, " tok ");
    EXPECT_EQ(volc.language, "zh-CN");
    EXPECT_EQ(volc.proxy, "http://proxy.test:3128");
    EXPECT_TRUE(volc.access_key.empty() && volc.app_key.empty() && volc.resource_id.empty());
    // The entry's own proxy field wins over the credential, which still holds the proxy.test
    // address here.
    config.providers["orvane-cloud"].proxy = " socks5://p ";
    EXPECT_EQ(cloud_voice_provider_proxy(config.providers["orvane-cloud"]), "socks5://p");
    config.providers["orvane-cloud"].proxy = " ";
    // Both sources have to be blank for the result to be std::nullopt; a blank field alone would
    // fall through to the credential.
    config.providers["orvane-cloud"].credentials["proxy"] = "";
    EXPECT_EQ(cloud_voice_provider_proxy(config.providers["orvane-cloud"]), std::nullopt);
}

TEST_F(CloudVoiceRuntimeTest, SeamCopiesTheSharedConfigurationPerTurn) {
    auto shared = std::make_shared<CloudVoiceConfigState>();
    std::optional<std::string> current;
    // The lambda refers to the local variable, so assigning "tok" later signs the user in without
    // building a new runtime.
    auto runtime = make_cloud_voice_runtime(shared, [&current] { return current; });
    EXPECT_EQ(error_of(runtime->resolve_cloud_voice_runtime("gpt-4o-transcribe")), kSignInRequired);
    current = "tok";
    // Set after the runtime was made: the address below appears only if the configuration is read
    // at resolve time, not at construction.
    shared->set(with_entry("https://one.test"));
    auto first = runtime->resolve_cloud_voice_runtime(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<quor::voice::VolcengineAsrConfig>(*first).endpoint,
              "wss://one.test/proxy/asr/ws?model=volcengine%2Fseed-asr");
    // The requested model does not change the runtime.
    EXPECT_EQ(runtime->resolve_cloud_voice_runtime("orvane-cloud"), first);
}

}  // namespace
}  // namespace orvane::cloud_voice
