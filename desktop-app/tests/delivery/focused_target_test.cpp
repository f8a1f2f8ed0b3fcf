/*
 * Follows a delivery target from the app in front to a plan. FocusProbe turns the source's answer
 * into a FocusedTarget, verify_locked_focused_target compares a stored identity with a current
 * one, and select_delivery_plan builds the steps for a locked or freshly probed target. The source
 * is a hand-set double whose call count shows when the focus was really asked for. Log lines are
 * compared word for word, so changing their wording breaks these tests. The label and preview
 * helpers are checked on their own.
 */
#include "delivery/focused_target.hpp"

#include <gtest/gtest.h>

#include "delivery/text.hpp"
#include "fakes.hpp"
#include "log_capture.hpp"

namespace orvane::delivery {
namespace {

// Leaves window_id unset, so a comparison of two such identities falls back on process, identity
// and path.
FocusedAppIdentity identity(std::optional<std::string> platform, std::optional<std::string> name,
                            std::optional<std::string> path, std::optional<std::uint32_t> pid) {
    return FocusedAppIdentity{std::move(platform), std::move(name), std::move(path), pid};
}

// Takes the app by value and returns the changed copy, so it can wrap identity(...) inside a table
// row.
FocusedAppIdentity in_window(FocusedAppIdentity app, std::uint64_t window) {
    app.window_id = window;
    return app;
}

// Gives a current target the same source as the probe's fallback, with both fields in between left
// empty.
FocusedTarget frontmost(FocusedAppIdentity app) {
    return FocusedTarget{std::move(app), std::nullopt, std::nullopt, TargetLeaseMode::FrontmostExcludingOrvane};
}

TEST(FocusProbe, TextInputProbeIsUnsupportedAndFallsBackToTheFrontmostApp) {
    testing::LogCapture logs;
    testing::FakeFrontmostAppSource source;
    FocusProbe probe(source);
    source.set(identity("xterm", "XTerm", "/usr/bin/xterm", 42));
    // The direct text input probe fails without consulting the source, as the count of 0 shows.
    // Only the wider probe below falls back to the frontmost app.
    EXPECT_FALSE(probe.probe_focused_text_input());
    EXPECT_EQ(source.calls(), 0);
    auto found = probe.probe_text_input_focus();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->app.process_id, 42u);
    EXPECT_EQ(found->source, TargetLeaseMode::FrontmostExcludingOrvane);
    EXPECT_FALSE(found->role);
    EXPECT_EQ(logs.starting_with("[VoiceDelivery] Text input focus probe unavailable: ")[0],
              "[VoiceDelivery] Text input focus probe unavailable: Desktop app focus is unsupported on Linux text "
              "input focus probe");
    // With no app set the fallback fails as well. The one log line belongs to this call, since the
    // successful probe before it wrote none.
    source.set(std::nullopt);
    EXPECT_FALSE(probe.probe_text_input_focus());
    EXPECT_EQ(logs.starting_with("[VoiceDelivery] External focused app unavailable: ").size(), 1u);
}

TEST(VerifyLockedFocusedTarget, ComparesProcessThenIdentityThenPath) {
    struct Case {
        const char* name;
        FocusedAppIdentity locked;
        std::optional<FocusedTarget> current;
        std::string error;  // empty: verified
    };
    // The rows fix an order of evidence. Window ids known on both sides decide alone, even against
    // an equal pid: 0x400005 and 0x400009 in process 1 are refused. Otherwise an equal pid is
    // enough, then an equal identity, then an equal path. Identity and path are trimmed but
    // compared with case, and blank identities don't count as equal. Pids 1 and 2 with the same
    // path therefore still pass.
    const Case cases[] = {
        {"same pid, different executables", identity(std::nullopt, "A", "/a", 7),
         frontmost(identity(std::nullopt, "B", "/b", 7)), ""},
        {"identities equal after trimming", identity(" code", std::nullopt, std::nullopt, std::nullopt),
         frontmost(identity("code ", std::nullopt, std::nullopt, 9)), ""},
        {"identity case differs, paths differ", identity("Code", std::nullopt, "/x", std::nullopt),
         frontmost(identity("code", std::nullopt, "/y", std::nullopt)), std::string(kFocusedTargetChanged)},
        {"identity case differs, paths agree", identity("Code", std::nullopt, "/x", std::nullopt),
         frontmost(identity("code", std::nullopt, " /x", std::nullopt)), ""},
        {"blank identities never match", identity("  ", std::nullopt, std::nullopt, std::nullopt),
         frontmost(identity(" ", std::nullopt, std::nullopt, std::nullopt)), std::string(kFocusedTargetChanged)},
        {"display name alone is not compared", identity(std::nullopt, "Same", std::nullopt, std::nullopt),
         frontmost(identity(std::nullopt, "Same", std::nullopt, std::nullopt)), std::string(kFocusedTargetChanged)},
        {"different pids, same path", identity(std::nullopt, std::nullopt, "/usr/bin/xterm", 1),
         frontmost(identity(std::nullopt, std::nullopt, "/usr/bin/xterm", 2)), ""},
        {"no current target", identity("x", std::nullopt, std::nullopt, 1), std::nullopt,
         std::string(kNoFocusedTextInput)},
        // Two windows of one program are two targets; the same window is the target whatever
        // else differs.
        {"same program, another window", in_window(identity("xterm", "XTerm", "/usr/bin/xterm", 1), 0x400005),
         frontmost(in_window(identity("xterm", "XTerm", "/usr/bin/xterm", 2), 0x600005)),
         std::string(kFocusedTargetChanged)},
        {"same process, another window", in_window(identity("xterm", "XTerm", "/usr/bin/xterm", 1), 0x400005),
         frontmost(in_window(identity("xterm", "XTerm", "/usr/bin/xterm", 1), 0x400009)),
         std::string(kFocusedTargetChanged)},
        {"same window", in_window(identity("xterm", "XTerm", "/usr/bin/xterm", 1), 0x400005),
         frontmost(in_window(identity("xterm", "XTerm", "/usr/bin/xterm", 1), 0x400005)), ""},
        {"window known on one side only",
         in_window(identity(std::nullopt, std::nullopt, "/usr/bin/xterm", 1), 0x400005),
         frontmost(identity(std::nullopt, std::nullopt, "/usr/bin/xterm", 2)), ""},
    };
    for (const auto& c : cases) {
        auto result = verify_locked_focused_target(c.locked, c.current);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message(), c.error) << c.name;
        }
    }
}

TEST(VerifyLockedFocusedTarget, LogsNameBothTargets) {
    testing::LogCapture logs;
    const auto locked = identity("xterm", "XTerm", "/usr/bin/xterm", 5);
    // Without a current target the line names the locked app alone; the second check below names
    // both.
    ASSERT_FALSE(verify_locked_focused_target(locked, std::nullopt));
    EXPECT_EQ(logs.starting_with("[VoiceDelivery] delivery blocked: locked focused target unavailable")[0],
              "[VoiceDelivery] delivery blocked: locked focused target unavailable locked_app=name=XTerm "
              "identity=xterm pid=5 executable=/usr/bin/xterm");
    // Pid, identity and path must all fail to agree here, or the check would pass and log nothing.
    // Fields without a value are printed as "-".
    ASSERT_FALSE(verify_locked_focused_target(locked, frontmost(identity("vim", std::nullopt, std::nullopt, 6))));
    EXPECT_EQ(logs.starting_with("[VoiceDelivery] delivery blocked: focused target changed")[0],
              "[VoiceDelivery] delivery blocked: focused target changed locked_app=name=XTerm identity=xterm pid=5 "
              "executable=/usr/bin/xterm current_app=name=- identity=vim pid=6 executable=- "
              "source=frontmost_excluding_orvane");
}

// A locked target goes into the selection unchanged, and only the SystemSmartKey profile yields a
// plan in this test. The other two kinds give an empty result, which the caller has to handle.
TEST(SelectDeliveryPlan, KindRule) {
    testing::LogCapture logs(log::Level::info);
    testing::FakeFrontmostAppSource source;
    FocusProbe probe(source);
    const ResolvedDeliveryProfile smart{"keys", "Keys", "h", std::nullopt, DeliveryProfilePlanKind::SystemSmartKey};
    const ResolvedDeliveryProfile notes{"apple_notes", "N", "h", std::nullopt,
                                        DeliveryProfilePlanKind::AppleNotesNative};
    const ResolvedDeliveryProfile plain{"p", "P", "h", std::nullopt, DeliveryProfilePlanKind::Plain};
    const auto locked = identity("x", std::nullopt, std::nullopt, 1);

    auto selected = select_delivery_plan(probe, nullptr, smart, locked, "hello world");
    ASSERT_TRUE(selected);
    // The text becomes a single insert step. Its 11 characters, space included, are the count in
    // the log line below.
    EXPECT_EQ(selected->plan.steps, (std::vector<DeliveryPlanStep>{InsertTextStep{"hello world"}}));
    EXPECT_EQ(selected->plan.profile_id, "keys");
    EXPECT_EQ(selected->target, locked);
    EXPECT_EQ(selected->profile, smart);
    // At Info the dictated text itself stays out of the line.
    EXPECT_EQ(
        logs.starting_with("[VoiceDelivery] plan selected")[0],
        "[VoiceDelivery] plan selected profile=keys kind=SystemSmartKey smart_key=- steps=[InsertText(chars=11)]");

    EXPECT_FALSE(select_delivery_plan(probe, nullptr, notes, locked, "x"));
    EXPECT_FALSE(select_delivery_plan(probe, nullptr, plain, locked, "x"));
    // No profile given: resolved for the target; the Codex identity resolves to a plain profile.
    EXPECT_FALSE(select_delivery_plan(probe, nullptr, std::nullopt, identity("com.openai.codex", {}, {}, {}), "x"));
    EXPECT_FALSE(select_delivery_plan(probe, nullptr, std::nullopt, std::nullopt, "x"));
    // The source was never given an app, so this lookup fails, yet the double still counts it. A
    // total of 1 also proves that the calls with a locked target did not probe.
    EXPECT_EQ(source.calls(), 1) << "without a locked target the focus is probed";
}

// Labels here carry a preview of the text, unlike the plan line logged at Info. The count is in
// characters, not bytes: three ideographs, a space and "four" make 8, though they take 14 bytes in
// UTF-8.
TEST(DeliveryPlanStepLabel, LabelsEachStep) {
    EXPECT_EQ(delivery_plan_step_label(InsertTextStep{"一二三 four"}), "InsertText(chars=8, preview=一二三 four)");
    EXPECT_EQ(delivery_plan_step_label(InsertTextAndEnterStep{"a"}), "InsertTextAndEnter(chars=1, preview=a)");
    EXPECT_EQ(delivery_plan_step_label(PressEnterStep{}), "PressEnter");
    EXPECT_EQ(delivery_plan_step_label(ApplyAppleNotesParagraphFormatStep{AppleNotesParagraphFormat::NumberedList}),
              "ApplyAppleNotesParagraphFormat(NumberedList)");
    EXPECT_EQ(delivery_plan_step_label(MarkAppleNotesChecklistItemStep{}), "MarkAppleNotesChecklistItem");
}

TEST(DeliveryTextPreview, CollapsesWhiteSpaceAndCutsAt32Characters) {
    // The ideographic space U+3000 counts as white space like the tab and the newline. Runs shrink
    // to one space and the ends are dropped.
    EXPECT_EQ(delivery_text_preview("  a \n\t b\u3000c  "), "a b c");
    // Six groups of four letters, six spaces and "yz" make 24 + 6 + 2 = 32, the longest text shown
    // whole.
    const std::string exactly32 = "abcd efgh ijkl mnop qrst uvwx yz";
    ASSERT_EQ(exactly32.size(), 32u);
    EXPECT_EQ(delivery_text_preview(exactly32), exactly32);
    // At 33 characters the first 32 stay and the dots come on top, so the preview is 35 long.
    EXPECT_EQ(delivery_text_preview(exactly32 + "!"), exactly32 + "...");
    EXPECT_EQ(delivery_text_preview(exactly32 + " z"), exactly32 + "...");
    EXPECT_EQ(delivery_text_preview(std::string(40, 'x')), std::string(32, 'x') + "...");
    EXPECT_EQ(char_count("一二三"), 3u);
}

}  // namespace
}  // namespace orvane::delivery
