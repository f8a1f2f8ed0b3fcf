// The question's record behind the page's commands: confirmation crops once and lets the frame
// go, reads check age and id, closing happens once, and a submission always settles the flags
// and the slot, even when its coroutine is dropped half way.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane_desktop/operation_steps.hpp"
#include "screenshot_quick_ask/quick_ask_session.hpp"

namespace orvane::screenshot_quick_ask {
namespace {

namespace asio = boost::asio;

// Work area and bounds are equal and the scale is 1, so fractions of a selection turn straight
// into pixels: 0.25 across is 256, 0.25 down is 32.
const platform::MonitorInfo kSessionMonitor{
    .name = "Xvfb", .bounds = {0, 0, 1024, 128}, .work_area = {0, 0, 1024, 128}, .scale_factor = 1.0};

// The session's hooks write into the fields above it, so a test reads what the session did from
// plain vectors and counters. The lambdas hold `this`: a copied or moved rig would still report
// into the old one. `session` stays the last member, so it is built after the fields its hooks use
// and destroyed before them.
struct SessionRig {
    // This clock moves when a test adds to it, which lets the age limit be crossed to the
    // millisecond without waiting.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
    std::vector<platform::MonitorInfo> monitors{kSessionMonitor};
    std::vector<ComposerPlacement> placed;
    std::vector<std::string> events;
    int collapsed = 0;
    std::vector<std::string> released;
    QuickAskSession session{QuickAskSession::Hooks{
        .clock = [this] { return now; },
        .monitors = [this] { return monitors; },
        .place_composer = [this](const ComposerPlacement& p) { placed.push_back(p); },
        .emit_companion = [this](std::string_view name, const nlohmann::json&) { events.emplace_back(name); },
        .present_companion_collapsed = [this] { ++collapsed; },
        .release_voice_shortcuts = [this](const std::string& id) { released.push_back(id); },
        .latency = {},
    }};

    // Stands in for a finished capture. The monitor key comes from kSessionMonitor rather than
    // from `monitors`, so a test that edits `monitors` afterwards makes the stored key stop
    // matching. The age counts from the rig's clock at this call.
    void open(std::string id) {
        QuickAskRecord record;
        record.capture_id = std::move(id);
        record.monitor_key = screenshot_monitor_key(kSessionMonitor);
        record.frame.width = 1024;
        record.frame.height = 128;
        // Four bytes a pixel: 1024 × 128 × 4 = 524288 bytes, matching the width and height set
        // above, which the later crop reads by.
        record.frame.pixels.assign(std::size_t{1024} * 128 * 4, 0x7f);
        // Not a real PNG: the tests compare these bytes as they stand and decode the thumbnail
        // alone.
        record.preview.png = "preview-bytes";
        record.created_at = now;
        session.store_and_mark_open(std::move(record));
    }
};

// Fractions of the 1024 × 128 frame: x runs from 256 to 320 and y from 32 to 96, a 64 × 64 pixel
// crop whose right edge is the 320 the composer's place is counted from.
const desktop::NormalizedBounds kPicked{0.25, 0.25, 0.0625, 0.5};

TEST(QuickAskSession, ConfirmCropsOnceFreesTheFrameAndPlacesTheComposer) {
    SessionRig rig;
    rig.open("a-1");
    EXPECT_EQ(rig.session.active_capture_id(), std::optional<std::string>("a-1"));
    auto before = rig.session.image("a-1", QuickAskImageKind::Thumbnail);
    // The thumbnail is the crop, so there is none until a selection is confirmed; the preview can
    // be read from the start.
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error().message(), kNoThumbnail);
    EXPECT_EQ(*rig.session.image("a-1", QuickAskImageKind::Preview), "preview-bytes");

    auto confirmed = rig.session.confirm_selection("a-1", kPicked);
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error().message();
    EXPECT_EQ((*confirmed)["phase"], "composing");
    EXPECT_EQ((*confirmed)["hasThumbnail"], true);
    EXPECT_EQ((*confirmed)["imageWidth"], 1024);
    // The crop replaces the full frame: from here on the thumbnail is the picture the record
    // keeps.
    EXPECT_FALSE(rig.session.holds_frame());
    ASSERT_EQ(rig.placed.size(), 1u);
    EXPECT_EQ(rig.placed[0].left, 320 + 12);  // 12 px right of the selection
    EXPECT_EQ(rig.placed[0].top, 0);          // the panel is taller than this monitor's work area
    // The preview is let go with the frame, yet reading it still succeeds and gives an empty
    // string, unlike the thumbnail before confirmation, which is an error.
    EXPECT_EQ(*rig.session.image("a-1", QuickAskImageKind::Preview), "");
    const std::string thumbnail = *rig.session.image("a-1", QuickAskImageKind::Thumbnail);
    auto decoded = desktop::decode_capture_png(thumbnail);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 64u);

    // A different selection, so a second crop would show: the call must fail and the first
    // thumbnail must stay byte for byte the same.
    auto again = rig.session.confirm_selection("a-1", {0.5, 0.5, 0.25, 0.25});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(*rig.session.image("a-1", QuickAskImageKind::Thumbnail), thumbnail);
}

TEST(QuickAskSession, ReadsCheckTheRecord) {
    SessionRig rig;
    auto missing = rig.session.session();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), kSessionMissing);
    rig.open("a-1");
    // Ids are compared with their case: "A-1" does not name the capture "a-1".
    EXPECT_EQ(rig.session.image("A-1", QuickAskImageKind::Preview).error().message(), kSessionStale);
    EXPECT_EQ(rig.session.confirm_selection("a-2", kPicked).error().message(), kSessionStale);
    // The limit is inclusive: at exactly 300 s the record is still readable, and at 300.001 s each
    // read reports it as expired, even with the right id.
    rig.now += std::chrono::seconds(300);
    EXPECT_TRUE(rig.session.session().has_value());
    rig.now += std::chrono::milliseconds(1);
    EXPECT_EQ(rig.session.session().error().message(), kSessionExpired);
    EXPECT_EQ(rig.session.image("a-1", QuickAskImageKind::Preview).error().message(), kSessionExpired);
    EXPECT_TRUE(rig.session.holds_frame());  // the expired record stays until it is closed
}

TEST(QuickAskSession, MonitorGoneKeepsTheSelection) {
    SessionRig rig;
    rig.open("a-1");
    // The key covers the work area, so a change from 128 to 100 makes the lookup fail although a
    // monitor of the same name is still listed.
    rig.monitors[0].work_area.height = 100;
    auto confirmed = rig.session.confirm_selection("a-1", kPicked);
    ASSERT_FALSE(confirmed.has_value());
    EXPECT_EQ(confirmed.error().message(), desktop::kScreenshotMonitorGone);
    EXPECT_TRUE(rig.placed.empty());
    // The failure comes after the selection was taken: the phase has already moved on, while no
    // composer was placed.
    EXPECT_EQ((*rig.session.session())["phase"], "composing");
}

// A question whose monitor is switched off closes (it could only fail there) and gives the
// companion back; while its monitor is there, nothing closes.
TEST(QuickAskSession, AQuestionWhoseMonitorIsGoneCloses) {
    SessionRig rig;
    rig.open("a-1");
    EXPECT_FALSE(rig.session.close_if_monitor_gone());
    EXPECT_TRUE(rig.session.open());
    rig.monitors.clear();  // switched off
    // An empty monitor list matches no key, so this closes the question through the same hooks as
    // close(): one event, one collapsed companion, one release of the voice shortcuts.
    EXPECT_TRUE(rig.session.close_if_monitor_gone());
    EXPECT_FALSE(rig.session.open());
    EXPECT_EQ(rig.events, (std::vector<std::string>{std::string(kClosedEvent)}));
    EXPECT_EQ(rig.collapsed, 1);
    EXPECT_EQ(rig.released, (std::vector<std::string>{"a-1"}));
    EXPECT_FALSE(rig.session.close_if_monitor_gone()) << "closed once";
}

TEST(QuickAskSession, ClosingHappensOnceAndTheWatchdogSparesANewerCapture) {
    SessionRig rig;
    rig.open("a-1");
    rig.session.close();
    // With nothing open the second call must leave the hooks alone; the counts below would be 2
    // otherwise.
    rig.session.close();
    EXPECT_EQ(rig.events, (std::vector<std::string>{std::string(kClosedEvent)}));
    EXPECT_EQ(rig.collapsed, 1);
    EXPECT_EQ(rig.released, (std::vector<std::string>{"a-1"}));
    EXPECT_FALSE(rig.session.active_capture_id().has_value());

    rig.open("b-1");
    // The watchdog names the capture it was started for. A late call for "a-1" finds "b-1" in the
    // slot and does nothing.
    rig.session.expire("a-1");
    EXPECT_EQ(rig.session.active_capture_id(), std::optional<std::string>("b-1"));
    rig.session.expire("b-1");
    EXPECT_FALSE(rig.session.session().has_value());
    // One event from closing "a-1" and one from expiring "b-1"; the call with the old id added
    // none.
    EXPECT_EQ(rig.events.size(), 2u);

    // A record left without the open flag is not the active capture.
    rig.open("c-1");
    rig.session.abandon_presentation();
    EXPECT_FALSE(rig.session.active_capture_id().has_value());
}

using TurnOutcome = std::expected<std::string, QuickAskSession::TurnFailure>;

// Builds a turn that notes the question and then the picture, two entries a call, and gives a
// fixed answer. An empty `seen` therefore proves that the turn was never started. The coroutine
// reads `seen` and `answer` from the lambda object, not from its own frame, so whoever runs the
// Turn must keep it alive until the coroutine ends.
QuickAskSession::Turn answering(std::vector<std::string>* seen, TurnOutcome answer) {
    return [seen, answer](std::string question, std::string png) -> asio::awaitable<TurnOutcome> {
        seen->push_back(question);
        seen->push_back(std::move(png));
        co_return answer;
    };
}

// Runs one submission to its end on an io_context of its own. The captures by reference hold
// because run() returns once no work is left, before the locals go. It suits turns that finish by
// themselves: `out` is read without a check.
std::expected<std::string, std::string> submit_now(QuickAskSession& session, std::string id, std::string question,
                                                   QuickAskSession::Turn turn) {
    asio::io_context io;
    std::optional<std::expected<std::string, std::string>> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            out = co_await session.submit(std::move(id), std::move(question), std::move(turn));
        },
        asio::detached);
    io.run();
    return *out;
}

TEST(QuickAskSession, SubmissionChecksThenAnswersAndSettles) {
    std::vector<std::string> seen;
    {
        SessionRig rig;  // blank before anything else, even without a capture
        // The three refusals show the order of the checks: blank text before a missing capture,
        // and a missing capture before a missing selection.
        EXPECT_EQ(submit_now(rig.session, "a-1", "   ", answering(&seen, "x")).error(), kQuestionBlank);
        EXPECT_EQ(submit_now(rig.session, "a-1", "what?", answering(&seen, "x")).error(), kSessionMissing);
        rig.open("a-1");
        EXPECT_EQ(submit_now(rig.session, "a-1", "what?", answering(&seen, "x")).error(), kSelectFirst);
        EXPECT_TRUE(seen.empty());
    }
    // `kept`: the capture stays for another Send (its picture and window with it).
    struct Case {
        // `answer` is what the fake turn gives back, `shown` what submit() must make of it.
        TurnOutcome answer;
        std::expected<std::string, std::string> shown;
        bool kept = false;
    };
    // The flag in TurnFailure decides whether the text is interpreted. With true, known refusals
    // become fixed messages, and another 400 keeps its reason behind the refusal prefix: "LLM API
    // error 400 Bad Request: question flagged" ends as "question flagged". With false the text
    // passes unchanged. A picture the model cannot take ends the capture, since sending it again
    // could not help; a timeout or a refused question keeps it.
    const std::vector<Case> cases = {
        {std::string("a red square"), std::string("a red square")},
        {std::unexpected(QuickAskSession::TurnFailure{
             "LLM API error 400 Bad Request: {\"error\":\"image input unsupported\"}", true}),
         std::unexpected(std::string(kVisionUnsupported))},
        {std::unexpected(QuickAskSession::TurnFailure{
             "LLM API error 400 Bad Request: Image too large: the image exceeds the 5 MB limit", true}),
         std::unexpected(std::string(kImageTooLarge))},
        {std::unexpected(QuickAskSession::TurnFailure{"request timed out after 4000 ms", true}),
         std::unexpected(std::string(kQuestionFailed)), true},
        {std::unexpected(QuickAskSession::TurnFailure{"LLM API error 400 Bad Request: question flagged", true}),
         std::unexpected(std::string(kQuestionRefusedPrefix) + "question flagged"), true},
        // Recording the answer failed: the recorder's text, even when it reads like a refusal.
        {std::unexpected(QuickAskSession::TurnFailure{"LLM API error 400: image store failed", false}),
         std::unexpected(std::string("LLM API error 400: image store failed"))},
    };
    for (const auto& c : cases) {
        SessionRig rig;
        rig.open("a-1");
        ASSERT_TRUE(rig.session.confirm_selection("a-1", kPicked).has_value());
        const std::string thumbnail = *rig.session.image("a-1", QuickAskImageKind::Thumbnail);
        seen.clear();
        EXPECT_EQ(submit_now(rig.session, "a-1", "  what is this?\n", answering(&seen, c.answer)), c.shown);
        ASSERT_EQ(seen.size(), 2u);
        // The blanks and the newline around the question are trimmed before the turn sees it.
        EXPECT_EQ(seen[0], "what is this?");
        EXPECT_EQ(seen[1], thumbnail);
        // Whatever the outcome, the flag is down again; left up, it would block the next Send.
        EXPECT_FALSE(rig.session.question_in_flight());
        if (!c.kept) {
            // The slot is empty, so a further submission fails at the record check. The shortcuts
            // were released once, by the first submission, and not again by this one.
            EXPECT_EQ(submit_now(rig.session, "a-1", "again", answering(&seen, "x")).error(), kSessionMissing);
            EXPECT_EQ(rig.released, (std::vector<std::string>{"a-1"}));
            continue;
        }
        // Sent again, the same picture is asked about, and the answer lets the capture go.
        EXPECT_TRUE(rig.released.empty());
        // The turn appends, so without this the size check below would find 4 entries instead of
        // 2.
        seen.clear();
        EXPECT_EQ(submit_now(rig.session, "a-1", "again", answering(&seen, "a red square")),
                  std::string("a red square"));
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1], thumbnail);
        EXPECT_EQ(submit_now(rig.session, "a-1", "again", answering(&seen, "x")).error(), kSessionMissing);
        EXPECT_EQ(rig.released, (std::vector<std::string>{"a-1"}));
    }
}

TEST(QuickAskSession, ASecondSubmissionWaitsOutAndADroppedOneLeavesTheWindowClosable) {
    SessionRig rig;
    rig.open("a-1");
    ASSERT_TRUE(rig.session.confirm_selection("a-1", kPicked).has_value());
    std::optional<std::expected<std::string, std::string>> second;
    {
        asio::io_context io;
        // Waits an hour on a timer of the same io_context, so within the test it stays suspended
        // and is destroyed along with `io`.
        QuickAskSession::Turn slow = [&io](std::string, std::string) -> asio::awaitable<TurnOutcome> {
            asio::steady_timer never(io, std::chrono::hours(1));
            co_await never.async_wait(asio::use_awaitable);
            co_return std::string("late");
        };
        asio::co_spawn(io, rig.session.submit("a-1", "first", slow), asio::detached);
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { second = co_await rig.session.submit("a-1", "second", slow); },
            asio::detached);
        // At most 50 steps of 10 ms, about half a second. A plain run() would stay with the first
        // submission's timer for an hour.
        for (int i = 0; i < 50 && !second; ++i) io.run_one_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->error(), kAlreadySubmitted);
        EXPECT_TRUE(rig.session.question_in_flight());
        int closes = 0;
        // True tells the caller that the session handles the closing. While a question is in
        // flight the callback is not called.
        EXPECT_TRUE(rig.session.take_over_close([&] { ++closes; }));
        EXPECT_EQ(closes, 0);  // prevented, and nothing more while the question runs
    }                          // the page went away: the first submission's coroutine is dropped mid-turn
    // A dropped coroutine never runs the code after its co_await, so the flag and the record must
    // be settled by destructors as its frame is destroyed.
    EXPECT_FALSE(rig.session.question_in_flight());
    EXPECT_FALSE(rig.session.session().has_value());
    int closes = 0;
    // The record is gone but the window has not been closed yet: the session still takes over, and
    // with no question running it calls the callback at once.
    EXPECT_TRUE(rig.session.take_over_close([&] { ++closes; }));
    EXPECT_EQ(closes, 1);
    rig.session.close();
    // After close() there is nothing left to take over, so the caller's own closing goes ahead.
    EXPECT_FALSE(rig.session.take_over_close([&] { ++closes; }));
}

TEST(QuickAskSession, ASubmissionThatEndsAfterTheWatchdogLeavesANewerCaptureAlone) {
    SessionRig rig;
    rig.open("a-1");
    ASSERT_TRUE(rig.session.confirm_selection("a-1", kPicked).has_value());
    {
        asio::io_context io;
        QuickAskSession::Turn slow = [&io](std::string, std::string) -> asio::awaitable<TurnOutcome> {
            asio::steady_timer never(io, std::chrono::hours(1));
            co_await never.async_wait(asio::use_awaitable);
            co_return std::string("late");
        };
        asio::co_spawn(io, rig.session.submit("a-1", "what is this?", slow), asio::detached);
        // The submission has to be inside its turn before the clock moves; otherwise the record
        // check would refuse it and nothing would be left to end late.
        for (int i = 0; i < 50 && !rig.session.question_in_flight(); ++i) io.run_one_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(rig.session.question_in_flight());
        // The model is still answering when the capture's 300 s are up: the watchdog closes it,
        // and the user takes the next screenshot.
        rig.now += std::chrono::seconds(301);
        // Expiry does not wait for the question in flight: the slot is freed for "b-1" while the
        // first coroutine is still suspended.
        rig.session.expire("a-1");
        rig.open("b-1");
        ASSERT_EQ(rig.session.active_capture_id(), std::optional<std::string>("b-1"));
    }  // the first submission ends now
    // The ending coroutine lowers its flag but may empty the slot only when its own capture is
    // still there; here the slot holds "b-1".
    EXPECT_FALSE(rig.session.question_in_flight());
    EXPECT_EQ(rig.session.active_capture_id(), std::optional<std::string>("b-1"));
    // Confirming needs the record and its frame, so this shows more than the id above: the picture
    // survived too.
    EXPECT_TRUE(rig.session.confirm_selection("b-1", kPicked).has_value()) << "the newer capture is still there";
}

}  // namespace
}  // namespace orvane::screenshot_quick_ask
