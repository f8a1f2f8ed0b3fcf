#include "llm/cloud_endpoints.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::llm {
namespace {

TEST(CloudEndpoints, OpenAiCompatibleBaseGetsOneV1) {
    const struct {
        std::string_view in, out;
    } rows[] = {
        {"https://a.example", "https://a.example/v1"},
        {"https://a.example///", "https://a.example/v1"},
        {"https://a.example/v1", "https://a.example/v1"},
        {"https://a.example/v1/", "https://a.example/v1"},
        {"https://a.example/api/v1/x", "https://a.example/api/v1/x"},
        {"https://a.example/chat/completions", "https://a.example/chat/completions"},
        {"https://a.example/audio/speech", "https://a.example/audio/speech"},
        {"https://a.example/v1beta", "https://a.example/v1beta/v1"},
    };
    for (const auto& row : rows) EXPECT_EQ(normalize_openai_compatible_base_url(row.in), row.out) << row.in;
}

TEST(CloudEndpoints, EnvironmentNamesTheCloudBaseInItsOrder) {
    ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
    ::unsetenv("VITE_ORVANE_VOICE_HTTP_BASE_URL");
    ::unsetenv("ORVANE_VOICE_BASE_URL");
    ::unsetenv("VITE_ORVANE_VOICE_BASE_URL");
    EXPECT_EQ(cloud_chat_base_url(), std::string(kDefaultVoiceServiceBaseUrl) + "/v1");
    ::setenv("VITE_ORVANE_VOICE_BASE_URL", "https://later.example", 1);
    ::setenv("ORVANE_VOICE_HTTP_BASE_URL", "https://first.example/v1/", 1);
    EXPECT_EQ(cloud_chat_base_url(), "https://first.example/v1");
    ::setenv("ORVANE_VOICE_HTTP_BASE_URL", "", 1);  // set but empty: the default, not the next one
    EXPECT_EQ(cloud_chat_base_url(), std::string(kDefaultVoiceServiceBaseUrl) + "/v1");
    ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
    EXPECT_EQ(cloud_chat_base_url(), "https://later.example/v1");
    ::unsetenv("VITE_ORVANE_VOICE_BASE_URL");
}

TEST(CloudEndpoints, ValidationTexts) {
    const struct {
        std::string_view address;
        std::string_view expected;  // the address back, or the error
    } rows[] = {
        {"https://cloud.example/v1/", "https://cloud.example/v1"},
        {"not a url", "Orvane endpoint is not a valid URL"},
        {"http://cloud.example/v1", "Orvane endpoint must use https, except localhost in debug builds"},
        {"http://localhost/v1", "http://localhost/v1"},  // a loopback host may be plain http
        {"https://user:pw@cloud.example/v1", "Orvane endpoint must not contain user credentials"},
    };
    for (const auto& row : rows) {
        auto got = validate_orvane_endpoint_url(row.address, "https");
        EXPECT_EQ(got ? *got : got.error().message(), row.expected) << row.address;
    }
}

TEST(CloudEndpoints, OriginsAndLoopbackHosts) {
    EXPECT_EQ(url_origin("https://Cloud.Example/v1"), "https://cloud.example:443");
    EXPECT_EQ(url_origin("https://cloud.example:443/x"), url_origin("https://cloud.example/y"));
    EXPECT_NE(url_origin("https://cloud.example:8443/x"), url_origin("https://cloud.example/x"));
    EXPECT_EQ(url_origin("nonsense"), std::nullopt);
    EXPECT_TRUE(is_loopback_url("http://localhost:11434/api/chat"));
    EXPECT_TRUE(is_loopback_url("http://127.0.0.2:8080"));
    EXPECT_TRUE(is_loopback_url("http://[::1]:8080/v1"));
    EXPECT_FALSE(is_loopback_url("http://127.example.com/v1"));
    EXPECT_FALSE(is_loopback_url("http://192.168.1.2/v1"));
}

}  // namespace
}  // namespace orvane::llm
