/*
 * Checks how the program finds and vets its server addresses. A base address comes from the first
 * usable environment variable in a fixed order, is trimmed, and falls back to a built-in default
 * when nothing is left. Endpoint validation then returns either the trimmed address or an error
 * text, and further helpers complete a base path or reduce an address to what may be logged or
 * compared. The lookups read the live environment at each call, so the fixture empties the
 * variables around every test.
 */
#include "server_addresses/server_addresses.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::server_addresses {
namespace {

class ServerAddressesTest : public ::testing::Test {
protected:
    // Cleared before each test so that settings of the machine cannot replace the defaults, and
    // after it so that values do not reach later tests. A variable added to the lookups belongs in
    // the list below as well.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* name :
             {"ORVANE_AUTH_BASE_URL", "VITE_ORVANE_AUTH_BASE_URL", "ORVANE_VOICE_HTTP_BASE_URL",
              "VITE_ORVANE_VOICE_HTTP_BASE_URL", "ORVANE_VOICE_BASE_URL", "VITE_ORVANE_VOICE_BASE_URL",
              "ORVANE_VOICE_WS_BASE_URL", "VITE_ORVANE_VOICE_WS_BASE_URL"})
            ::unsetenv(name);
    }
};

TEST_F(ServerAddressesTest, TrimTrailingSlashes) {
    const struct {
        std::string_view in, out;
    } rows[] = {
        {"/", ""},
        {"   ", ""},
        {" https://a.example// ", "https://a.example"},
        {"\u3000https://a.example/\u3000", "https://a.example"},
        {"//a//b", "//a//b"},
        {"https://a.example/x/", "https://a.example/x"},
    };
    for (const auto& row : rows) EXPECT_EQ(trim_trailing_slashes(row.in), row.out) << row.in;
}

TEST_F(ServerAddressesTest, ResolutionOrder) {
    EXPECT_EQ(auth_base_url(), kDefaultAuthBaseUrl);
    EXPECT_EQ(voice_http_base_url(), kDefaultVoiceHttpBaseUrl);
    EXPECT_EQ(voice_ws_base_url(), kDefaultVoiceWsBaseUrl);
    ::setenv("VITE_ORVANE_AUTH_BASE_URL", "https://vite.example", 1);
    // The name with the VITE_ prefix counts while the plain one is unset; as soon as both are set,
    // the plain one wins.
    EXPECT_EQ(auth_base_url(), "https://vite.example");
    ::setenv("ORVANE_AUTH_BASE_URL", "  https://plain.example// ", 1);
    EXPECT_EQ(auth_base_url(), "https://plain.example");
    // The first variable that is set decides, even when it holds nothing usable.
    ::setenv("ORVANE_VOICE_BASE_URL", "https://later.example", 1);
    ::setenv("ORVANE_VOICE_HTTP_BASE_URL", "///", 1);
    // "///" trims to an empty string, and that leads to the default rather than on to
    // ORVANE_VOICE_BASE_URL, which is set. Once the variable is removed, the next name gets its
    // turn.
    EXPECT_EQ(voice_http_base_url(), kDefaultVoiceHttpBaseUrl);
    ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
    EXPECT_EQ(voice_http_base_url(), "https://later.example");
    // A value that is not UTF-8 is skipped.
    ::setenv("ORVANE_VOICE_WS_BASE_URL", "wss://\xff.example", 1);
    ::setenv("VITE_ORVANE_VOICE_WS_BASE_URL", "wss://next.example", 1);
    // The byte 0xff cannot occur in UTF-8, so this variable counts as unset, unlike "///" above,
    // which ended the search.
    EXPECT_EQ(voice_ws_base_url(), "wss://next.example");
}

// Rows marked `whatwg` differ from a browser's URL parser (Node's WHATWG `URL`): there the address
// parses, here it is refused, which only ever refuses more.
TEST_F(ServerAddressesTest, EndpointChecks) {
    constexpr std::string_view kInvalid = "Orvane endpoint is not a valid URL";
    constexpr std::string_view kCreds = "Orvane endpoint must not contain user credentials";
    // The rows keep views into these two strings, so they must be declared before the table and
    // outlive it.
    const std::string https_text = "Orvane endpoint must use https, except localhost in debug builds";
    const std::string wss_text = "Orvane endpoint must use wss, except localhost in debug builds";
    const struct {
        std::string_view address;
        std::string_view scheme;
        std::string_view expected;
    } rows[] = {
        {"https://cloud.example/v1/", "https", "https://cloud.example/v1"},
        {"HTTPS://Cloud.Example", "https", "HTTPS://Cloud.Example"},
        {" https://cloud.example// ", "https", "https://cloud.example"},
        {"http://cloud.example", "https", https_text},
        {"http://127.example.com", "https", https_text},
        {"http://localhost:8080", "https", "http://localhost:8080"},
        {"http://127.0.0.1:9/x", "https", "http://127.0.0.1:9/x"},
        {"http://[::1]:9", "https", "http://[::1]:9"},
        {"ws://127.0.0.1:9/proxy/asr/ws?model=a%2Fb", "wss", "ws://127.0.0.1:9/proxy/asr/ws?model=a%2Fb"},
        {"ws://cloud.example/x", "wss", wss_text},
        {"https://cloud.example", "wss", wss_text},
        {"ftp://h", "https", https_text},
        {"http://user:pw@cloud.example", "https", https_text},  // the scheme is reported first
        {"https://user@cloud.example", "https", kCreds},
        {"https://:pw@cloud.example", "https", kCreds},
        {"https://@cloud.example", "https", "https://@cloud.example"},
        {"https://", "https", kInvalid},
        {"not a url", "https", kInvalid},
        {"https://h ex.example", "https", kInvalid},
        {"https://h.example:99999", "https", kInvalid},
        {"https:h.example", "https", kInvalid},       // whatwg: https://h.example/
        {"https:/h.example", "https", kInvalid},      // whatwg: https://h.example/
        {"https://h.example\\x", "https", kInvalid},  // whatwg: https://h.example/x
    };
    for (const auto& row : rows) {
        auto got = validate_orvane_endpoint_url(row.address, row.scheme);
        // Success and failure fold into one string, so a row that is wrongly accepted or refused
        // shows up as a plain difference.
        EXPECT_EQ(got ? *got : got.error().message(), row.expected) << row.address << " " << row.scheme;
    }
}

TEST_F(ServerAddressesTest, OpenAiCompatibleBase) {
    // "/v1" is added unless the path already has a v1 segment or ends in a known operation such as
    // audio/speech. The comparison minds case, so "/V1" becomes "/V1/v1". An empty address gives
    // "/v1" alone.
    const struct {
        std::string_view in, out;
    } rows[] = {
        {"https://a.example/v1/", "https://a.example/v1"},
        {"https://a.example/api/v1/x", "https://a.example/api/v1/x"},
        {"https://a.example/V1", "https://a.example/V1/v1"},
        {"https://a.example", "https://a.example/v1"},
        {"", "/v1"},
        {"https://a.example/audio/speech", "https://a.example/audio/speech"},
        {"https://a.example/chat/completions/", "https://a.example/chat/completions"},
    };
    for (const auto& row : rows) EXPECT_EQ(normalize_openai_compatible_base_url(row.in), row.out) << row.in;
}

TEST_F(ServerAddressesTest, LoggedFormHasNoSecrets) {
    // User part, query and fragment can each carry a secret, so scheme, host and path are what
    // remains.
    EXPECT_EQ(loggable_url("https://user:pw@cloud.example/v1?token=x#f"), "https://cloud.example/v1");
    // The origin is lower-cased and always names the port, 443 for https when none is given, so
    // two spellings of one server compare equal.
    EXPECT_EQ(url_origin("HTTPS://Cloud.Example/x"), "https://cloud.example:443");
    EXPECT_EQ(url_origin("https://cloud.example:8443"), "https://cloud.example:8443");
}

}  // namespace
}  // namespace orvane::server_addresses
