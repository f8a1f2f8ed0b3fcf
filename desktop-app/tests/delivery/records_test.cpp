/*
 * Checks the small records that delivery decisions rest on: the focused application and its text
 * form, the kind of a session's route, the matcher that recognises a terminal's process, and the
 * outcome values. Most tests give literal values to one function and compare the result. The
 * matcher is tested both when filled in by hand and when built from a `TerminalContext`. One test
 * runs the `RecordingTargetDelivery` test double on an `io_context` to confirm that it answers
 * from its script first and then with its default.
 */
#include "delivery/records.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "recording_target_delivery.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace orvane::delivery {
namespace {

TEST(DescribeFocusedTarget, PrintsDashForEachMissingValue) {
    struct Case {
        std::optional<FocusedAppIdentity> target;
        std::string expected;
    };
    // An absent target prints as a single dash, while a target with missing fields keeps every
    // label and puts a dash after it. The text gives the pid before the executable, the reverse of
    // the field order in the struct.
    const Case cases[] = {
        {std::nullopt, "-"},
        {FocusedAppIdentity{std::nullopt, "Editor", std::nullopt, std::nullopt},
         "name=Editor identity=- pid=- executable=-"},
        {FocusedAppIdentity{"xterm", "Terminal", "/usr/bin/xterm", 4242},
         "name=Terminal identity=xterm pid=4242 executable=/usr/bin/xterm"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_focused_target(c.target), c.expected);
}

TEST(WezTermIdentity, TextFormLeavesTheSocketEmptyWhenAbsent) {
    // The `socket=` label stays even without a value, so the text has the same two parts in both
    // cases.
    EXPECT_EQ(format_wezterm_identity({"7", std::nullopt}), "pane=7;socket=");
    EXPECT_EQ(format_wezterm_identity({"7", "/run/wez.sock"}), "pane=7;socket=/run/wez.sock");
}

TEST(SessionDeliveryRoute, KindFollowsTheFirstRuleThatHolds) {
    // Starts with both terminal identities set and removes one at a time, so each step uncovers
    // the next rule: WezTerm wins over iTerm2, and a terminal route with neither falls back to the
    // deep link.
    TerminalSessionRoute terminal;
    terminal.iterm2_identity = "w0t0p0";
    terminal.wezterm_identity = WezTermIdentity{"3", std::nullopt};
    EXPECT_EQ(session_route_kind({terminal}), SessionRouteKind::WezTermPane);
    terminal.wezterm_identity.reset();
    EXPECT_EQ(session_route_kind({terminal}), SessionRouteKind::ITerm2Session);
    terminal.iterm2_identity.reset();
    EXPECT_EQ(session_route_kind({terminal}), SessionRouteKind::TerminalDeepLink);
    EXPECT_EQ(session_route_kind({DirectSessionRoute{}}), SessionRouteKind::Direct);
    EXPECT_EQ(session_route_kind({ProviderAppSessionRoute{}}), SessionRouteKind::ProviderApp);
}

TEST(ProcessNameMatcher, MatchesProcessNameIgnoringCaseOrExecutableFileName) {
    // The first list is compared with the target's identity, the second with the file name of its
    // executable. Either one is enough. Both slash and backslash end a directory part.
    ProcessNameMatcher matcher{{"WezTerm"}, {"wezterm-gui"}};
    EXPECT_TRUE(process_name_matches(matcher, {"wezterm", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_TRUE(process_name_matches(matcher, {std::nullopt, std::nullopt, "/opt/wez/wezterm-gui", std::nullopt}));
    EXPECT_TRUE(process_name_matches(matcher, {std::nullopt, std::nullopt, "C:\\wez\\wezterm-gui", std::nullopt}));
    // The executable's file name ignores ASCII case as the identity does.
    EXPECT_TRUE(process_name_matches(matcher, {"xterm", std::nullopt, "/usr/bin/WEZTERM-GUI", std::nullopt}));
    // The match is on the whole file name: `wezterm` is not `wezterm-gui`.
    EXPECT_FALSE(process_name_matches(matcher, {"xterm", std::nullopt, "/usr/bin/wezterm", std::nullopt}));
    // The lists do not cross over. `wezterm-gui` is only an executable name and `WezTerm` only an
    // identity, so swapping them matches neither.
    EXPECT_FALSE(process_name_matches(matcher, {"wezterm-gui", std::nullopt, "/usr/bin/WezTerm", std::nullopt}));
}

TEST(ProcessNameMatcher, IsMadeFromWhatTheHookReportedOfTheTerminal) {
    using quor::core::TerminalContext;
    // "WezTerm" is "wezterm" to the matcher, which folds ASCII case: it is listed once.
    const std::vector<std::string> wez_names = {"wezterm-gui", "wezterm"};
    // Entries follow the order bundle id, program, WezTerm pane. Blank text counts as absent, and
    // if nothing remains there is no matcher at all. A program contributes only its file name, and
    // a pane adds the WezTerm identifier and names and sets the last flag. On a duplicate the
    // first spelling stays: `/usr/bin/WEZTERM` gives `WEZTERM`, then `wezterm-gui` is added and
    // `wezterm` is left out.
    const struct {
        const char* name;
        std::optional<std::string> bundle, program, pane;
        std::optional<ProcessNameMatcher> expected;
    } cases[] = {
        {"nothing named", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"blank texts name nothing", " ", "\t", "  ", std::nullopt},
        {"a bundle id, trimmed", "  com.example.Term ", std::nullopt, std::nullopt,
         ProcessNameMatcher{{"com.example.Term"}, {}, false}},
        {"a program path gives its file name", std::nullopt, " /usr/bin/xterm ", std::nullopt,
         ProcessNameMatcher{{}, {"xterm"}, false}},
        {"a Windows program path too", std::nullopt, "C:\\Tools\\alacritty.exe", std::nullopt,
         ProcessNameMatcher{{}, {"alacritty.exe"}, false}},
        {"only a WezTerm pane", std::nullopt, std::nullopt, "7",
         ProcessNameMatcher{{std::string(kWezTermAppIdentifier)}, wez_names, true}},
        {"all three, in order", "com.example.Term", "kitty", "7",
         ProcessNameMatcher{
             {"com.example.Term", std::string(kWezTermAppIdentifier)}, {"kitty", "wezterm-gui", "wezterm"}, true}},
        {"the pane's program named by the hook is not listed twice", std::nullopt, "/usr/bin/WEZTERM", "7",
         ProcessNameMatcher{{std::string(kWezTermAppIdentifier)}, {"WEZTERM", "wezterm-gui"}, true}},
    };
    for (const auto& c : cases) {
        // Names the table row in any failure reported from inside the loop.
        SCOPED_TRACE(c.name);
        TerminalContext context;
        context.terminal_bundle_id = c.bundle;
        context.terminal_program = c.program;
        context.wezterm_pane_id = c.pane;
        EXPECT_EQ(ProcessNameMatcher::for_terminal_context(context), c.expected);
    }
}

TEST(ProcessNameMatcher, ARecognisedProcessMatchesOnlyWithAFocusedTextInput) {
    quor::core::TerminalContext context;
    context.wezterm_pane_id = "7";
    const auto wezterm = ProcessNameMatcher::for_terminal_context(context);
    ASSERT_TRUE(wezterm);
    // The first two targets carry one clue each, an identity or an executable path, which shows
    // that either suffices. The third has both, and neither belongs to WezTerm.
    const FocusedAppIdentity by_id{std::string(kWezTermAppIdentifier), std::nullopt, std::nullopt, std::nullopt};
    const FocusedAppIdentity by_file{std::nullopt, std::nullopt, "/usr/bin/wezterm-gui", std::nullopt};
    const FocusedAppIdentity other{"xterm", std::nullopt, "/usr/bin/xterm", std::nullopt};
    EXPECT_TRUE(wezterm->matches(by_id, true));
    EXPECT_TRUE(wezterm->matches(by_file, true));
    // No accessibility roles on this desktop: a WezTerm window without a text input does not match.
    EXPECT_FALSE(wezterm->matches(by_file, false));
    // A focused text input is a further condition and not a match in itself: an unrecognised
    // process stays unmatched.
    EXPECT_FALSE(wezterm->matches(other, true));
}

TEST(DeliveryOperationOutcome, StagingValuesAreTheOperationValues) {
    // Pins the number itself, so inserting or reordering enumerators before `Discarded` fails
    // here.
    EXPECT_EQ(static_cast<int>(DeliveryOperationKind::Discarded), 6);
    EXPECT_EQ(DeliveryOperationOutcome::from_staging(StagingOutcome::NotStaged), DeliveryOperationOutcome::discarded());
    EXPECT_EQ(DeliveryOperationOutcome::from_staging(StagingOutcome::Staged).kind, DeliveryOperationKind::Staged);
}

TEST(RecordingTargetDelivery, RecordsRequestsAndAnswersFromItsScript) {
    RecordingTargetDelivery delivery;
    // Only one answer is scripted for two deliveries, so the second has to come from the default.
    delivery.push_answer(target_outcome::StepFailed{"paste failed", 3});
    TargetDeliveryRequest request;
    request.text = "hello";
    boost::asio::io_context io;
    // The coroutine takes the request by reference and does not run before `io.run()`, so
    // `request` must stay alive and unchanged until then. Both deliveries run on this one thread
    // in the order they were spawned, which decides who gets the scripted answer.
    auto first = boost::asio::co_spawn(io, delivery.deliver_to_target(request), boost::asio::use_future);
    auto second = boost::asio::co_spawn(io, delivery.deliver_to_target(request), boost::asio::use_future);
    // Has to come before the `get()` calls: they block until a result is there, and this same
    // thread produces it.
    io.run();
    EXPECT_EQ(first.get(), TargetDeliveryResult(target_outcome::StepFailed{"paste failed", 3}));
    EXPECT_EQ(second.get(), TargetDeliveryResult(target_outcome::Delivered{}));
    ASSERT_EQ(delivery.requests().size(), 2u);
    EXPECT_EQ(delivery.requests()[0].text, "hello");
}

TEST(TargetDeliveryOutcome, AgentVariantsCarryTheirAnswer) {
    auto manual = agent_conversation_outcome(target_outcome::AgentManualSendRequired{4, 9, "press send"});
    ASSERT_TRUE(manual);
    // The two numbers and the message arrive unchanged and in order, beside the result that names
    // the variant.
    EXPECT_EQ(*manual, (AgentConversationOutcome{AgentConversationResult::ManualSendRequired, 4, 9, "press send"}));
    // An outcome that is not an agent variant gives no value, so callers have to test the result
    // before using it.
    EXPECT_FALSE(agent_conversation_outcome(target_outcome::Cancelled{}));
}

}  // namespace
}  // namespace orvane::delivery
