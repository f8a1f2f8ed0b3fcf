// The JSON forms a screenshot question travels in: the page's three requests and the image kind,
// read from an object or an array of their values and written back compactly, and the record's
// view and window entries the page reads back, compared as values (page replies travel as trees).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "../support/form_rows.hpp"
#include "screenshot_quick_ask/page_requests.hpp"

namespace orvane::screenshot_quick_ask {
namespace {

using form_rows::check_form_rows;
using form_rows::FormRow;

// Each row holds an input text, whether it reads, and then either the compact text written back or
// the failure's words. Keys may come in any order and an unknown one such as "unit" is skipped,
// but a repeated key is refused instead of letting the last value win. Whole numbers are accepted
// and come back as fractions, 0 as 0.0. The form checks shape, not range: y 1 with height 1 reads
// although it reaches past the image, and the crop is what refuses such bounds.
TEST(NormalizedBoundsForm, FourFractionsByNameOrInOrder) {
    const FormRow rows[] = {
        {R"({"x":0.1,"y":0.2,"width":0.5,"height":0.25})", true, R"({"x":0.1,"y":0.2,"width":0.5,"height":0.25})"},
        {R"({"height":0.25,"width":0.5,"y":0.2,"x":0.1,"unit":"px"})", true,
         R"({"x":0.1,"y":0.2,"width":0.5,"height":0.25})"},
        {R"([0.1, 0.2, 0.5, 0.25])", true, R"({"x":0.1,"y":0.2,"width":0.5,"height":0.25})"},
        {R"({"x":0,"y":1,"width":1,"height":1})", true, R"({"x":0.0,"y":1.0,"width":1.0,"height":1.0})"},
        {R"({"x":0.1,"y":0.2,"width":0.5})", false, "missing field `height`"},
        {R"({"x":"0.1","y":0.2,"width":0.5,"height":0.25})", false, "invalid type: string \"0.1\", expected f64"},
        {R"({"x":null,"y":0.2,"width":0.5,"height":0.25})", false, "invalid type: null, expected f64"},
        {R"({"x":0.1,"x":0.3,"y":0.2,"width":0.5,"height":0.25})", false, "duplicate field `x`"},
        {R"({"X":0.1,"y":0.2,"width":0.5,"height":0.25})", false, "missing field `x`"},
        {R"([0.1, 0.2, 0.5])", false, "invalid length 3, expected struct NormalizedBounds with 4 elements"},
        {R"("0.1,0.2,0.5,0.25")", false, "invalid type: string \"0.1,0.2,0.5,0.25\", expected struct NormalizedBounds"},
    };
    check_form_rows<desktop::NormalizedBounds>(rows);
}

// The outer value and the nested bounds choose between object and array form independently, so an
// object may hold array bounds and the reverse. Whichever was read, the object form with captureId
// first is written back. The snake case capture_id counts as an unknown key, which is why that row
// reports captureId as missing and not as misspelt.
TEST(ScreenshotSelectionRequestForm, CaptureIdAndBounds) {
    const FormRow rows[] = {
        {R"({"captureId":"c1","bounds":{"x":0.1,"y":0.2,"width":0.5,"height":0.25}})", true,
         R"({"captureId":"c1","bounds":{"x":0.1,"y":0.2,"width":0.5,"height":0.25}})"},
        {R"(["c1",[0.1,0.2,0.5,0.25]])", true,
         R"({"captureId":"c1","bounds":{"x":0.1,"y":0.2,"width":0.5,"height":0.25}})"},
        {R"({"bounds":[0.1,0.2,0.5,0.25],"captureId":"c1","windowId":"X11:0x1"})", true,
         R"({"captureId":"c1","bounds":{"x":0.1,"y":0.2,"width":0.5,"height":0.25}})"},
        // A bounds value short of a key fails on it before the question runs.
        {R"({"captureId":"c1","bounds":{"y":0.2,"width":0.5,"height":0.25}})", false, "missing field `x`"},
        {R"({"captureId":"c1","bounds":{"x":0.1,"y":0.2,"height":0.25}})", false, "missing field `width`"},
        {R"({"capture_id":"c1","bounds":[0.1,0.2,0.5,0.25]})", false, "missing field `captureId`"},
        {R"({"captureId":"c1"})", false, "missing field `bounds`"},
        {R"({"captureId":7,"bounds":[0.1,0.2,0.5,0.25]})", false, "invalid type: integer `7`, expected a string"},
        {R"({"captureId":"c1","captureId":"c2","bounds":[0.1,0.2,0.5,0.25]})", false, "duplicate field `captureId`"},
        {R"(["c1"])", false, "invalid length 1, expected struct ScreenshotSelectionRequest with 2 elements"},
        {R"(null)", false, "invalid type: null, expected struct ScreenshotSelectionRequest"},
    };
    check_form_rows<ScreenshotSelectionRequest>(rows);
}

// A kind may also arrive as a map whose one key names it and whose value is null. An empty map and
// a map with two keys fail alike, because neither names exactly one kind, and a value other than
// null under the key is refused too. Names are matched with their case, so "Preview" is unknown.
TEST(ScreenshotImageKindForm, TwoNamesNoAlias) {
    const FormRow rows[] = {
        {R"("preview")", true, R"("preview")"},
        {R"("thumbnail")", true, R"("thumbnail")"},
        {R"({"thumbnail":null})", true, R"("thumbnail")"},
        {R"("full")", false, "unknown variant `full`, expected `preview` or `thumbnail`"},
        {R"("Preview")", false, "unknown variant `Preview`"},
        {R"({})", false, "invalid value: map, expected map with a single key"},
        {R"({"preview":null,"thumbnail":null})", false, "invalid value: map, expected map with a single key"},
        {R"({"preview":1})", false, "invalid type: integer `1`"},
        {R"(1)", false, "invalid type: integer `1`, expected string or map"},
    };
    check_form_rows<ScreenshotImageKind>(rows);
    // The page's kind and the session's kind are separate enums joined by this mapping, so a kind
    // added to the page's form needs its counterpart here as well.
    EXPECT_EQ(session_image_kind(ScreenshotImageKind::preview), QuickAskImageKind::Preview);
    EXPECT_EQ(session_image_kind(ScreenshotImageKind::thumbnail), QuickAskImageKind::Thumbnail);
}

// The kind inside a request accepts the same two spellings as on its own, so {"preview":null} is
// written back as the plain name. A bad kind fails the whole request with the kind's own message.
TEST(ScreenshotImageRequestForm, CaptureIdAndKind) {
    const FormRow rows[] = {
        {R"({"captureId":"c1","kind":"thumbnail"})", true, R"({"captureId":"c1","kind":"thumbnail"})"},
        {R"(["c1","preview"])", true, R"({"captureId":"c1","kind":"preview"})"},
        {R"({"kind":{"preview":null},"captureId":"c1","scale":2})", true, R"({"captureId":"c1","kind":"preview"})"},
        {R"({"captureId":"c1","kind":"full"})", false, "unknown variant `full`"},
        {R"({"captureId":"c1"})", false, "missing field `kind`"},
        {R"({"kind":"preview"})", false, "missing field `captureId`"},
        {R"(["c1"])", false, "invalid length 1, expected struct ScreenshotImageRequest with 2 elements"},
    };
    check_form_rows<ScreenshotImageRequest>(rows);
}

// An empty question is a valid form, while null is not taken as an empty one. Text outside ASCII
// is written back as it came, not as escapes.
TEST(ScreenshotSubmitRequestForm, CaptureIdAndQuestion) {
    const FormRow rows[] = {
        {R"({"captureId":"c1","question":"这是什么？"})", true, R"({"captureId":"c1","question":"这是什么？"})"},
        // An extra "model" is not the page's to choose: skipped.
        {R"({"captureId":"c1","question":"q","model":"gpt-x"})", true, R"({"captureId":"c1","question":"q"})"},
        {R"(["c1",""])", true, R"({"captureId":"c1","question":""})"},
        {R"({"captureId":"c1"})", false, "missing field `question`"},
        {R"({"captureId":"c1","question":null})", false, "invalid type: null, expected a string"},
        {R"({"captureId":"c1","question":"a","question":"b"})", false, "duplicate field `question`"},
        {R"(["c1"])", false, "invalid length 1, expected struct ScreenshotSubmitRequest with 2 elements"},
    };
    check_form_rows<ScreenshotSubmitRequest>(rows);
}

// The record's view as confirm_screenshot_quick_ask_selection and get_screenshot_quick_ask_session
// answer it, and its window entries.
TEST(ScreenshotCaptureViewForm, SevenKeysWithNullBeforeASelection) {
    // The monitor has the same 256 by 128 size as the frame stored below, so one fraction means
    // the same pixel in both.
    const platform::MonitorInfo monitor{
        .name = "Xvfb", .bounds = {0, 0, 256, 128}, .work_area = {0, 0, 256, 128}, .scale_factor = 1.0};
    // The clock stands still at the instant the records are created, so their age stays zero and
    // the 300 second limit cannot end the question during the test. The monitor list returns the
    // very monitor the record's key is made from. The hooks left empty are not needed for the
    // confirmation to succeed.
    QuickAskSession session{QuickAskSession::Hooks{
        .clock = [] { return std::chrono::steady_clock::time_point{} + std::chrono::hours(1); },
        .monitors = [monitor] { return std::vector<platform::MonitorInfo>{monitor}; },
        .place_composer = {},
        .emit_companion = {},
        .present_companion_collapsed = {},
        .release_voice_shortcuts = {},
        .latency = {},
    }};
    // Stores a fresh record under the given id and marks the question open, going through the
    // session's own entry point so that the views below come from real session state.
    auto open = [&](std::string id, std::vector<ScreenshotWindow> windows) {
        QuickAskRecord record;
        record.capture_id = std::move(id);
        // The key must come from the monitor the hook lists; a different work area or scale would
        // give a key that matches no listed monitor.
        record.monitor_key = screenshot_monitor_key(monitor);
        record.frame.width = 256;
        record.frame.height = 128;
        // Four bytes for each pixel, 131072 in all; the buffer has to agree with the width and
        // height set above for the crop to be accepted.
        record.frame.pixels.assign(std::size_t{256} * 128 * 4, 0x40);
        record.windows = std::move(windows);
        record.created_at = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        session.store_and_mark_open(std::move(record));
    };

    // Before a selection the key selectedBounds is present and null, not left out, so the page can
    // read the same seven keys in both phases.
    open("c1", {});
    EXPECT_EQ(session.session().value(),
              nlohmann::json::parse(R"({"captureId":"c1","phase":"selecting","imageWidth":256,"imageHeight":128,)"
                                    R"("windows":[],"selectedBounds":null,"hasThumbnail":false})"));
    // Quarters and halves are exact in binary, so the bounds can be compared for equality after a
    // trip through text. On this frame they select 128 by 64 pixels starting at (64, 32), well
    // above the 24 pixel minimum.
    const desktop::NormalizedBounds picked{0.25, 0.25, 0.5, 0.5};
    // Confirming moves the phase from selecting to composing, fills in the bounds and makes the
    // thumbnail, and answers with the view after those changes.
    auto confirmed = session.confirm_selection("c1", picked);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(*confirmed,
              nlohmann::json::parse(R"({"captureId":"c1","phase":"composing","imageWidth":256,"imageHeight":128,)"
                                    R"("windows":[],"selectedBounds":{"x":0.25,"y":0.25,"width":0.5,"height":0.5},)"
                                    R"("hasThumbnail":true})"));
    // The bounds written to the page read back, in the page's form, as the selection confirmed.
    EXPECT_EQ(json::from_text<desktop::NormalizedBounds>(confirmed->at("selectedBounds").dump()).value(), picked);
    // Reading the session afterwards must give the same view the confirmation answered with, so
    // the page may use either one.
    EXPECT_EQ(session.session().value(), *confirmed);
    // Ends the first question so that the second record starts with no selection or thumbnail left
    // over.
    session.close();

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The second window has a NaN coordinate and empty texts. NaN is unequal even to itself, so
    // comparing the trees directly could not succeed; the view is written to text and parsed again
    // before the comparison. The empty name and title stay empty strings here, since names are
    // filled in when windows are collected and not when the view is written.
    open("c2", {{"X11:0x1", "XTerm", "shell", {0, 0, 1, 0.5}}, {"X11:0x2", "", "", {nan, 0.5, 0.5, 0.5}}});
    // The tree keeps the NaN; the text the page receives holds null.
    EXPECT_EQ(nlohmann::json::parse(session.session().value().at("windows").dump()),
              nlohmann::json::parse(R"([{"id":"X11:0x1","appName":"XTerm","title":"shell",)"
                                    R"("bounds":{"x":0.0,"y":0.0,"width":1.0,"height":0.5}},)"
                                    R"({"id":"X11:0x2","appName":"","title":"",)"
                                    R"("bounds":{"x":null,"y":0.5,"width":0.5,"height":0.5}}])"));
    // The record engine's text writer gives the same bounds, NaN as null too.
    EXPECT_EQ(json::to_text(desktop::NormalizedBounds{nan, 0.5, 0.5, 0.5}),
              R"({"x":null,"y":0.5,"width":0.5,"height":0.5})");
}

}  // namespace
}  // namespace orvane::screenshot_quick_ask
