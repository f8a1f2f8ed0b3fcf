/*
 * Checks the values and pure functions behind the main window, the local API ports, the page's
 * content security policy and the address handed to the page. Inputs are passed in directly, so no
 * window, socket or browser takes part. The port tests pin down which numbers may be tried, the
 * policy test feeds such a list in and looks for exactly those origins, and the last test covers
 * writing the bound address into the document and parsing a port back out of an address.
 */
#include "shell/app_config.hpp"

#include <gtest/gtest.h>

namespace {
using namespace orvane::shell;

TEST(AppConfig, TheMainWindowIsFramelessTransparentAndCentred) {
    EXPECT_EQ(kMainWindow.label, "main");
    EXPECT_EQ(kMainWindow.title, "Orvane");
    EXPECT_EQ(kMainWindow.page, "/index.html");
    EXPECT_EQ(kMainWindow.inner_size.width, 1280);
    EXPECT_EQ(kMainWindow.inner_size.height, 860);
    EXPECT_EQ(kMainWindow.min_inner_size.width, 1024);
    EXPECT_EQ(kMainWindow.min_inner_size.height, 680);
    EXPECT_FALSE(kMainWindow.decorations);
    EXPECT_TRUE(kMainWindow.transparent);
    EXPECT_TRUE(kMainWindow.centered);
    EXPECT_TRUE(kMainWindow.resizable && kMainWindow.maximizable && kMainWindow.minimizable);
    EXPECT_EQ(kDeepLinkScheme, "orvane");
}

TEST(AppConfig, TheMainWindowFitsTheWorkAreaItOpensOn) {
    struct Case {
        WindowSize work_area;
        WindowSize size, min_size;
    };
    // Width and height are limited separately, and the minimum is lowered too, so it never exceeds
    // the area. With 1280 x 640 the width stays 1280, while the height drops from 860 to 640 and
    // the minimum height from 680 to 640. A 0 x 0 area counts as unknown and leaves the configured
    // sizes alone.
    const Case cases[] = {
        {{1600, 1000}, {1280, 860}, {1024, 680}},  // room enough: as configured
        {{1024, 768}, {1024, 768}, {1024, 680}},   // a 1024 x 768 screen without panels
        {{1024, 728}, {1024, 728}, {1024, 680}},   // less a panel of 40
        {{800, 600}, {800, 600}, {800, 600}},      // smaller than the smallest size
        {{1280, 640}, {1280, 640}, {1024, 640}},  {{0, 0}, {1280, 860}, {1024, 680}},  // no work area known
    };
    for (const Case& c : cases) {
        const WindowFit fit = fit_in_work_area(kMainWindow, c.work_area);
        const std::string at = std::to_string(c.work_area.width) + "x" + std::to_string(c.work_area.height);
        EXPECT_EQ(fit.size.width, c.size.width) << at;
        EXPECT_EQ(fit.size.height, c.size.height) << at;
        EXPECT_EQ(fit.min_size.width, c.min_size.width) << at;
        EXPECT_EQ(fit.min_size.height, c.min_size.height) << at;
    }
}

TEST(AppConfig, LocalApiPortsFollowTheConfiguredBase) {
    struct Case {
        std::optional<std::string_view> configured;
        std::uint16_t first;
        std::size_t count;
    };
    // Text that is not wholly a port from 1 to 65535 falls back to 17831; one leading plus and
    // leading zeros are accepted. The list stops at the highest port instead of wrapping: 65530
    // gives 65530 to 65535, which is 6 ports.
    for (const Case& c :
         {Case{std::nullopt, 17831, 10}, Case{"20000", 20000, 10}, Case{"junk", 17831, 10}, Case{"0", 17831, 10},
          Case{"70000", 17831, 10}, Case{"65530", 65530, 6}, Case{"+17900", 17900, 10}, Case{"00080", 80, 10},
          Case{"-1", 17831, 10}, Case{"65536", 17831, 10}, Case{"17a", 17831, 10}, Case{"", 17831, 10},
          Case{" 17900", 17831, 10}, Case{"+", 17831, 10}, Case{"++1", 17831, 10}, Case{"-0", 17831, 10},
          Case{"+0", 17831, 10}}) {
        const auto ports = local_api_ports(c.configured);
        // This has to stop the test on a mismatch, since front() on an empty list is undefined.
        ASSERT_EQ(ports.size(), c.count);
        EXPECT_EQ(ports.front(), c.first);
    }
}

TEST(AppConfig, PolicyAdmitsHashedScriptsLoopbackApiPortsAndTheServiceOrigins) {
    const PageHash hashes[] = {{PageHash::Kind::Script, "'sha256-AAA='"}, {PageHash::Kind::Script, "'sha256-BBB='"}};
    const std::uint16_t ports[] = {17831, 17832};
    const std::string policy = content_security_policy(hashes, ports);
    // Searching backwards from position 0 can only match at the very start, so this tests a
    // prefix.
    EXPECT_EQ(policy.rfind("default-src 'self' http://localhost:17831 http://localhost:17832 "
                           "http://127.0.0.1:17831 http://127.0.0.1:17832; ",
                           0),
              0u)
        << policy;
    EXPECT_NE(policy.find("; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "), std::string::npos);
    EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline'; style-src-elem 'self' "
                          "'unsafe-inline'; style-src-attr 'unsafe-inline'; "),
              std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self' https://account.orvane.app https://voice.orvane.app "
                          "wss://voice.orvane.app ws://localhost:17831"),
              std::string::npos);
    EXPECT_NE(policy.find("; frame-src 'self'; img-src 'self' http://localhost:17831"), std::string::npos);
    EXPECT_TRUE(policy.ends_with(" data: blob:; font-src 'self' data:")) << policy;
    // Never evaluated code, inline scripts without a hash, or any loopback port.
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    // A wildcard port would admit whatever else listens on the loopback interface, so each port is
    // spelled out.
    EXPECT_EQ(policy.find(":*"), std::string::npos);
    EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

}  // namespace

namespace {

TEST(AppConfig, TheDocumentCarriesTheBoundAddressFirstInItsHead) {
    // The tag goes straight after the opening head tag, so it is already in the document when the
    // first script runs.
    EXPECT_EQ(with_local_api_address("<!doctype html><html><head><script src=\"/a.js\"></script></head></html>",
                                     "http://127.0.0.1:17833"),
              "<!doctype html><html><head><meta name=\"orvane-local-api\" content=\"http://127.0.0.1:17833\">"
              "<script src=\"/a.js\"></script></head></html>");
    // Without a head the tag is put before everything. Quotes and angle brackets are dropped from
    // the address, so it cannot end the attribute early: 1"><script> becomes 1script.
    EXPECT_EQ(with_local_api_address("<p>x</p>", "http://127.0.0.1:1\"><script>"),
              "<meta name=\"orvane-local-api\" content=\"http://127.0.0.1:1script\"><p>x</p>");
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> port;
    };
    for (const Case& c : {Case{"http://127.0.0.1:17833", 17833}, Case{"http://127.0.0.1:0", std::nullopt},
                          Case{"http://localhost:17833", std::nullopt}, Case{"http://127.0.0.1:70000", std::nullopt},
                          Case{"http://127.0.0.1:12x", std::nullopt}, Case{"", std::nullopt}}) {
        EXPECT_EQ(local_api_port_of(c.text), c.port) << c.text;
    }
}

}  // namespace
