// The agent desktop route through the target delivery with the real generation and steps: each
// step acts only while the delivery owns its generation, Enter goes at least 120 ms after the
// program's own Enter fallback was given back, and each failure has its text.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "composer_wait_double.hpp"
#include "agent_conversation/desktop_route.hpp"
#include "delivery/target_deep_link.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "shortcut/registry.hpp"

namespace orvane::agent_conversation {
namespace {

using delivery::LayerRelease;
namespace outcome = delivery::target_outcome;

// Runs a real target delivery over the real generation bookkeeping and route steps, replacing just
// the edges: link opener, layer release, composer wait, pause and key press. All of these but the
// opener append to one shared event list, so a test can assert their order, and a test scripts a
// failure by setting a field before it calls deliver. Later tests cover link filtering, provider
// names and a link passed through GIO to a registered handler process. The callbacks capture the
// fixture's address, so a fixture has to stay where it was built.
struct Route {
    std::vector<std::string> events;
    LayerRelease release{LayerRelease::Kind::Released, 0, {}};
    // Empty lets the wait end as ready; a text ends it with a manual send for that reason.
    std::optional<std::string> composer_unready;
    std::function<void()> at_composer;  // what happens while the composer is awaited
    shortcut::ShortcutRegistry registry;
    shortcut::ScriptedComposerProbe probe;
    // The ownership callback accepts a begin that expects no layer revision and answers revision
    // 0; a begin that expects one is refused.
    std::shared_ptr<AgentDeliveryGeneration> generations = std::make_shared<AgentDeliveryGeneration>(
        std::make_shared<shortcut::AgentComposerDelivery>(), [](std::optional<std::uint64_t> expected) {
            return std::pair<bool, std::uint64_t>{!expected, 0};
        });
    // The steps share the generation object with the fixture, so a test can end or inspect the
    // delivery while they run. Members are built in declaration order: generations has to stand
    // above steps, and steps and launcher above backend, which gets plain pointers to both.
    std::shared_ptr<AgentDesktopConversation> steps =
        std::make_shared<AgentDesktopConversation>(AgentDesktopConversation::Parts{
            .generations = generations,
            .release_layer =
                [this](std::optional<std::uint64_t>) {
                    events.push_back("release");
                    return release;
                },
            .composer = std::make_shared<doubles::ComposerWaitDouble>(
                [this] {
                    events.push_back("composer");
                    if (at_composer) at_composer();
                },
                [this] { return composer_unready; }),
            .enter_on_main_thread =
                [this](const shortcut::AgentComposerEnter& given) {
                    // The given request is const, so a copy gets its key press replaced by one
                    // that records an event. The surrounding Enter step is the real one, fed with
                    // the generation record and the scripted probe, so a missing "Enter" event
                    // shows that it stopped before the key.
                    shortcut::AgentComposerEnter enter = given;
                    enter.press_enter = [this]() -> Result<void> {
                        events.push_back("Enter");
                        return {};
                    };
                    return shortcut::run_agent_composer_enter(
                        *generations->record(), registry, [](const shortcut::GlobalHotkey&) { return false; }, probe,
                        enter);
                },
            .pause = [this](std::chrono::milliseconds d) { events.push_back("pause " + std::to_string(d.count())); },
        });
    platform::fakes::FakeAppLauncher launcher;
    delivery::TargetDeliveryBackend backend{nullptr,
                                            delivery::TargetDeliveryParts{.agent = steps.get(), .launcher = &launcher}};

    delivery::TargetDeliveryResult deliver() {
        delivery::TargetDeliveryRequest request;
        request.agent_conversation_target = "codex";
        request.text = "fix the failing test";
        return backend.deliver(request);
    }
};

TEST(AgentDesktopRoute, ADeliveryOpensTheLinkReleasesTheFallbackWaitsThenPressesEnter) {
    Route r;
    auto result = r.deliver();
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(std::holds_alternative<outcome::AgentSent>(*result));
    ASSERT_EQ(r.launcher.opened.size(), 1u);
    EXPECT_EQ(r.launcher.opened[0].rfind("codex:", 0), 0u) << r.launcher.opened[0];
    // The opened link is kept in the launcher's own list and so is absent here. The pause is
    // recorded and not slept, which lets the test check the requested 120 ms exactly and without
    // delay.
    EXPECT_EQ(r.events, (std::vector<std::string>{"composer", "release", "pause 120", "Enter"}));
    EXPECT_EQ(r.probe.calls, 1);
    // Held but no longer active: generation 1 has left the active phase, yet keeps the slot until
    // a projection claims and finishes it.
    EXPECT_TRUE(r.generations->agent_delivery_generation_held()) << "a sent delivery stays finalize pending";
    EXPECT_FALSE(r.generations->is_agent_delivery_generation_active(1));
}

TEST(AgentDesktopRoute, EachStepThatCannotGoOnEndsTheDeliveryWithItsOwnOutcome) {
    struct Case {
        const char* name;
        std::function<void(Route&)> script;
        std::string kind;  // "stopped", "manual: <text>"
        bool held;         // the generation afterwards
    };
    // The cases fall into two groups. A delivery that lost its ownership ends as Cancelled with an
    // empty slot; one that still owns its generation but cannot press Enter asks for a manual send
    // and keeps the slot.
    const std::vector<Case> cases = {
        {"a gesture between the link and Enter",
         [](Route& r) { r.at_composer = [&r] { (void)r.generations->settle_agent_delivery_generation(); }; }, "stopped",
         false},
        {"a composer that cannot be confirmed here", [](Route& r) { r.composer_unready = "unsupported"; },
         "manual: unsupported", true},
        {"the registry moved on before the release",
         [](Route& r) {
             // NotReleased is treated as lost ownership, so no reason text reaches the outcome,
             // unlike the Failed release in the next case.
             r.release = {LayerRelease::Kind::NotReleased, 3, {}};
         },
         "stopped", false},
        {"fallback keys still registered",
         [](Route& r) {
             // The release's own text is passed on behind the route's prefix, so the reason names
             // both the failed step and the key that is still registered.
             r.release = {LayerRelease::Kind::Failed, 4, "voice-result keyboard fallbacks remain registered: Escape"};
         },
         "manual: release voice-result keyboard fallback failed: voice-result keyboard fallbacks remain registered: "
         "Escape",
         true},
        {"the final composer check", [](Route& r) { r.probe.answer = fail("composer text differs"); },
         "manual: final composer verification or Enter dispatch failed: composer text differs", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Route r;
        // The script has to run before deliver, which goes through the steps before it returns.
        // The gesture case therefore installs a callback that settles the generation in the middle
        // of the composer wait.
        c.script(r);
        auto result = r.deliver();
        ASSERT_TRUE(result) << result.error();
        // A result that is neither cancelled nor manual stays "other", which no case expects, so a
        // delivery sent by mistake fails the comparison.
        std::string kind = "other";
        if (std::holds_alternative<outcome::Cancelled>(*result)) kind = "stopped";
        if (const auto* manual = std::get_if<outcome::AgentManualSendRequired>(&*result))
            kind = "manual: " + manual->reason;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "Enter"), 0) << "no Enter";
        EXPECT_EQ(r.generations->agent_delivery_generation_held(), c.held);
    }
}

TEST(AgentDesktopRoute, AConfirmationWithoutAFallbackReleaseIsRefused) {
    Route r;
    // Begin and send are called directly with no release step between them, so there is no release
    // time from which the wait before Enter could be counted.
    auto begun = r.steps->begin_agent_delivery_generation(std::nullopt);
    ASSERT_TRUE(begun);
    auto sent = r.steps->verify_agent_composer_and_send({begun->first, begun->second}, {}, "text");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), kFallbackReleaseMissing);
}

TEST(AgentDesktopRoute, OnlyTheClientsOwnSchemeReachesTheOpener) {
    platform::fakes::FakeAppLauncher launcher;
    // The scheme has to match in full: "codex-evil" merely starts with the right word, and
    // "claude" belongs to another client than the one named in the call.
    for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "/usr/bin/xterm",
                             "https://example.com", "claude://new?q=x", "codex-evil://x"}) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(delivery::open_client_link(launcher, "codex_desktop", link));
    }
    // A well-formed codex link is still refused when the client name is unknown, so both arguments
    // have to agree.
    EXPECT_FALSE(delivery::open_client_link(launcher, "unknown-client", "codex://new"));
    EXPECT_TRUE(launcher.opened.empty());
    // The accepted link proves that the empty list above came from refusals and not from a
    // launcher that records nothing.
    EXPECT_TRUE(delivery::open_client_link(launcher, "codex_desktop", "codex://threads/new?prompt=x"));
    EXPECT_EQ(launcher.opened, std::vector<std::string>{"codex://threads/new?prompt=x"});
}

TEST(AgentDesktopRoute, TheProviderNamesTheRouteAccepts) {
    struct Case {
        const char* given;
        std::optional<std::string> provider;
    };
    // Outer spaces are trimmed and "claude" is an alias of "claude-code", but case and the hyphen
    // count: "Codex" and "claudecode" are refused.
    for (const Case& c : {Case{" codex ", "codex"}, Case{"claude", "claude-code"}, Case{"claude-code", "claude-code"},
                          Case{"Codex", std::nullopt}, Case{"claudecode", std::nullopt}, Case{"", std::nullopt}}) {
        SCOPED_TRACE(c.given);
        auto normalized = normalize_agent_desktop_conversation_provider(c.given);
        if (c.provider) {
            EXPECT_EQ(normalized, *c.provider);
        } else {
            ASSERT_FALSE(normalized);
            EXPECT_EQ(normalized.error(), "Unsupported Agent Desktop conversation provider: " + std::string(c.given));
        }
    }
    EXPECT_EQ(ExactAgentSessionError{ExactAgentSessionError::IntegrationRequired{"Codex"}}.display_text(),
              "Exact Agent session requires the Codex integration");
    EXPECT_EQ(ExactAgentSessionError{ExactAgentSessionError::UnverifiedTarget{}}.display_text(),
              "Exact Agent session opened without a verified delivery target");
}

}  // namespace
}  // namespace orvane::agent_conversation

namespace orvane::agent_conversation {
namespace {

// GIO reads the data directories once per process (each test runs in its own): a throw-away
// handler of the codex scheme is registered in a data home made before the first launch.
TEST(AgentDesktopRouteWithAHandler, TheHandlerReceivesExactlyTheRoutesLinkAndNeverARefusedOne) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs from sharing a data home and reading each other's
    // received links.
    const fs::path home = fs::temp_directory_path() / ("orvane-agent-route-" + std::to_string(::getpid()));
    fs::create_directories(home / "applications");
    fs::create_directories(home / "config");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const fs::path received = home / "received";
    {
        // The inner block closes the stream, so the script is completely written before it is made
        // executable and launched.
        std::ofstream script(home / "handler.sh");
        // The script appends its first argument as one line, so a second launch would show up as a
        // second line instead of overwriting the first.
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << received.string() << "\n";
    }
    fs::permissions(home / "handler.sh", fs::perms::owner_all);
    {
        std::ofstream entry(home / "applications" / "orvane-route-test.desktop");
        // The handler also claims the file, javascript and data schemes. A refused link that
        // slipped through would thus be recorded here and break the final comparison, instead of
        // vanishing for want of a handler.
        entry << "[Desktop Entry]\nType=Application\nName=Route test\nMimeType=x-scheme-handler/codex;"
                 "x-scheme-handler/file;x-scheme-handler/javascript;x-scheme-handler/data;\nExec="
              << (home / "handler.sh").string() << " %u\n";
        std::ofstream associations(home / "config" / "mimeapps.list");
        associations << "[Default Applications]\nx-scheme-handler/codex=orvane-route-test.desktop\n"
                        "x-scheme-handler/file=orvane-route-test.desktop\n"
                        "x-scheme-handler/javascript=orvane-route-test.desktop\n"
                        "x-scheme-handler/data=orvane-route-test.desktop\n";
    }
    // Made after both environment variables are set, so that GIO finds the throw-away handler.
    auto launcher = platform::make_gio_app_launcher();
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "/etc/passwd"})
        EXPECT_FALSE(delivery::open_client_link(*launcher, "codex_desktop", refused)) << refused;

    Route r;
    // A second backend joins the fixture's steps to the GIO launcher; the fixture's own backend
    // would send the link to the fake one.
    delivery::TargetDeliveryBackend backend{
        nullptr, delivery::TargetDeliveryParts{.agent = r.steps.get(), .launcher = launcher.get()}};
    // Ends the delivery right after the link was opened, so the test needs neither a real composer
    // nor an Enter.
    r.composer_unready = "unsupported";
    delivery::TargetDeliveryRequest request;
    request.agent_conversation_target = "codex";
    request.text = "fix the failing test";
    auto result = backend.deliver(request);
    ASSERT_TRUE(result) << result.error();
    const auto* manual = std::get_if<outcome::AgentManualSendRequired>(&*result);
    ASSERT_TRUE(manual) << "the link opened, so the composer holds the text: a manual send is asked";
    EXPECT_EQ(manual->reason, "unsupported");

    // The expected link is built by the route's own validation from the same target and text, so
    // the test does not repeat the link format.
    auto validated = delivery::validate_agent_desktop_navigation("codex", request.text);
    ASSERT_TRUE(validated);
    // The handler is a separate process that may start late, so the file is polled every 50 ms for
    // up to 60 s, and the loop ends at the first content.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string links;
    while (std::chrono::steady_clock::now() < end) {
        // Until the handler has run the file does not exist; the stream then yields nothing, links
        // stays empty and polling goes on.
        std::ifstream in(received);
        links.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!links.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // any later launch would have written by now
    std::ifstream in(received);
    // Read again in full, since the poll may have seen the file before a later line was added.
    links.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    EXPECT_EQ(links, validated->navigation.deep_link + "\n") << "exactly the route's link, once";
    std::error_code ignored;
    // The error_code overload does not throw, so a failed cleanup cannot fail the test.
    fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace orvane::agent_conversation
