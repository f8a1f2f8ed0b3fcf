/*
 * Exercises the steps that deliver text into the focused app: bringing the app back, pasting,
 * sending the confirmation key, and raising a window by id. The fixture joins a real FocusedPaste
 * and ClipboardRestorer to fake keys, clipboard, layer guard and clock, so a pressed "v" leads to
 * a clipboard fetch just as a live application would cause. A revision number is passed through
 * the confirmation step, which may advance it when the voice-result layer is released. Results are
 * read from the key log, the recorded sleeps, the warnings and that revision.
 */
#include "delivery/target_focused.hpp"

#include <gtest/gtest.h>

#include "platform/testing/desktop_fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "target_fakes.hpp"

namespace orvane::delivery {
namespace {

using namespace std::chrono_literals;
using platform::Selection;
using testing::InlineMainThread;
using testing::KeyLog;
using testing::LoggedInput;
using testing::StepClipboard;
using testing::VirtualClock;

// A guard with scripted answers: a test sets the fields first, and the overrides return them
// whatever revision is passed in.
class FakeLayer final : public VoiceResultLayerGuard {
public:
    // With the default true there is no layer to release, so the confirmation key goes out without
    // the 120ms wait.
    bool absent = true;
    LayerRelease release;
    std::optional<std::string> check_error;
    std::vector<std::uint64_t> released_at;
    std::vector<std::uint64_t> checked_at;

    bool absent_at_revision(std::uint64_t) override { return absent; }
    LayerRelease release_voice_result_layer(std::uint64_t expected) override {
        released_at.push_back(expected);
        return release;
    }
    Result<void> check_before_enter(std::uint64_t revision) override {
        checked_at.push_back(revision);
        if (check_error) return fail(*check_error);
        return {};
    }
};

class TargetFocusedTest : public ::testing::Test {
protected:
    TargetFocusedTest() {
        clipboard_ = std::make_shared<StepClipboard>(clock_);
        keys_ = std::make_shared<KeyLog>();
        // Plays the part of the focused application: a plain "v" click makes process 42 ask for
        // the clipboard as UTF8_STRING. Without this fetch a paste would have no sign that its
        // text was taken.
        keys_->on_click = [this](const platform::SyntheticKey& key) {
            if (key == platform::SyntheticKey{U'v'}) {
                platform::ClipboardFetch f;
                f.requestor_pid = 42;
                f.target = "UTF8_STRING";
                clipboard_->fetch(f);
            }
        };
        restorer_ = std::make_shared<ClipboardRestorer>(clipboard_, clock_);
        PasteEnvironment env;
        env.clipboard = clipboard_;
        env.main_thread = std::make_shared<InlineMainThread>();
        env.make_input = [this]() -> Result<std::unique_ptr<platform::InputSynthesis>> {
            return std::make_unique<LoggedInput>(keys_);
        };
        env.restorer = restorer_;
        env.clock = &clock_;
        env.timings.evidence_window = 200ms;
        // Must come before steps_, whose construction dereferences paste_; an empty optional there
        // would be undefined behaviour.
        paste_.emplace(std::move(env));
        steps_.emplace(
            *paste_, layer_,
            [this](const desktop::DesktopAppIdentity&) -> Result<std::string> {
                // Counted before the error check, so a failed attempt still shows up as one
                // activation.
                activations_++;
                if (activation_error_) return fail(*activation_error_);
                return std::string("gedit");
            },
            clock_);
    }
    // The destructor body runs before the members are destroyed, so the restorer is drained while
    // clipboard_ and clock_ still exist.
    ~TargetFocusedTest() override { restorer_->drain(); }

    // Declared first and so destroyed last, because the clipboard, the restorer and the paste
    // environment are all handed this clock.
    VirtualClock clock_;
    std::shared_ptr<StepClipboard> clipboard_;
    std::shared_ptr<KeyLog> keys_;
    std::shared_ptr<ClipboardRestorer> restorer_;
    FakeLayer layer_;
    std::optional<FocusedPaste> paste_;
    std::optional<FocusedDeliverySteps> steps_;
    int activations_ = 0;
    std::optional<std::string> activation_error_;
};

TEST_F(TargetFocusedTest, ReactivationWaits220msOnlyAfterASuccessfulActivation) {
    ReactivationTarget usable{"gedit", "/usr/bin/gedit", desktop::DesktopAppIdentity{}};
    // A target without an app identity gives the activation callback nothing to work with, so it
    // must not be called; the warning prints "-" for both missing names.
    ReactivationTarget unusable{std::nullopt, std::nullopt, std::nullopt};
    const struct {
        const char* name;
        std::optional<ReactivationTarget> target;
        std::optional<std::string> error;
        bool throws;
        int activations;
        std::vector<std::chrono::milliseconds> sleeps;
        // Empty means that no warning may be logged. The wording separates a returned error
        // ("activation failed") from a thrown exception ("activation task failed").
        std::string warning;
    } cases[] = {
        {"no target", std::nullopt, std::nullopt, false, 0, {}, ""},
        {"nothing to activate",
         unusable,
         std::nullopt,
         false,
         0,
         {},
         "[VoiceDelivery] cannot reactivate focused delivery target identity=- executable=-"},
        {"activation failed",
         usable,
         "Desktop app is not running",
         false,
         1,
         {},
         "[VoiceDelivery] focused delivery target activation failed: Desktop app is not running"},
        {"activation threw",
         usable,
         std::nullopt,
         true,
         1,
         {},
         "[VoiceDelivery] focused delivery target activation task failed: window system went away"},
        {"activated", usable, std::nullopt, false, 1, {220ms}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LogCapture logs(log::Level::warn);
        // A clock of its own per case keeps the sleeps list down to this case's reactivation wait,
        // with nothing from the fixture's clock_ or an earlier case.
        VirtualClock clock;
        activations_ = 0;
        activation_error_ = c.error;
        FocusedDeliverySteps steps(
            *paste_, layer_,
            [this, throws = c.throws](const desktop::DesktopAppIdentity&) -> Result<std::string> {
                activations_++;
                // The exception has to be caught inside reactivate_focused_delivery_target and
                // turned into a warning; if it escaped, the test would fail here.
                if (throws) throw std::runtime_error("window system went away");
                if (activation_error_) return fail(*activation_error_);
                return std::string("gedit");
            },
            clock);
        steps.reactivate_focused_delivery_target(c.target);
        EXPECT_EQ(activations_, c.activations);
        EXPECT_EQ(clock.sleeps(), c.sleeps);
        // Filtering by prefix keeps unrelated warnings out, while the full comparison below still
        // catches a duplicate.
        const auto warnings = logs.starting_with("[VoiceDelivery]");
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    }
}

// Two guard questions come before the key: whether a layer must be released, and whether Enter may
// still be sent. A failure in either one sends nothing.
TEST_F(TargetFocusedTest, TheConfirmationKeyReleasesTheLayerOnlyWhenItCouldCatchTheKey) {
    struct Case {
        const char* name;
        std::string key;
        bool absent;
        LayerRelease release;
        std::optional<std::string> check_error;
        // The failure's last flag is true in the two rows where ownership changed, and false for a
        // failed release, a registered common key or an unsupported key.
        std::expected<std::uint64_t, FocusedDeliveryFailure> answer;
        // The revision is updated through the argument. Starting from 5, a release answering 9
        // leaves 9, a failed release answering 11 leaves 11 and also carries 11 in the error, and
        // NotReleased leaves 5.
        std::uint64_t revision_after;
        std::vector<std::string> keys;
        bool waited;
    };
    using F = FocusedDeliveryFailure;
    using K = LayerRelease::Kind;
    // Key names are trimmed and lower-cased before matching, so "  RETURN " sends return and "Tab"
    // is reported as "tab". The guard's "ownership changed before Enter" text becomes a failure
    // without a revision, whereas its other text is passed on together with revision 5.
    const Case cases[] = {
        {"no layer: at once", "enter", true, {}, std::nullopt, 5u, 5, {"return"}, false},
        {"Return in capitals", "  RETURN ", true, {}, std::nullopt, 5u, 5, {"return"}, false},
        {"released", "enter", false, {K::Released, 9, ""}, std::nullopt, 9u, 9, {"return"}, true},
        {"registry moved on",
         "enter",
         false,
         {K::NotReleased, 0, ""},
         std::nullopt,
         std::unexpected(F{std::nullopt, "voice-result keyboard fallback ownership changed", true}),
         5,
         {},
         false},
        {"release error",
         "enter",
         false,
         {K::Failed, 11, "voice-result keyboard fallbacks remain registered: Enter"},
         std::nullopt,
         std::unexpected(F{11u, "voice-result keyboard fallbacks remain registered: Enter", false}),
         11,
         {},
         false},
        {"ownership changed before Enter",
         "enter",
         true,
         {},
         "voice-result keyboard fallback ownership changed before Enter",
         std::unexpected(F{std::nullopt, "voice-result keyboard fallback ownership changed", true}),
         5,
         {},
         false},
        {"common key still registered",
         "enter",
         true,
         {},
         "Orvane common-key shortcut remains registered before Enter: Enter",
         std::unexpected(F{5u, "Orvane common-key shortcut remains registered before Enter: Enter", false}),
         5,
         {},
         false},
        {"tab",
         "Tab",
         true,
         {},
         std::nullopt,
         std::unexpected(F{std::nullopt, "Focused delivery key is unsupported: tab", false}),
         5,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        keys_->keys.clear();
        // Assigning a fresh value resets the fake in place, so layer_ keeps its address for
        // steps_, which was built with it.
        layer_ = FakeLayer{};
        layer_.absent = c.absent;
        layer_.release = c.release;
        layer_.check_error = c.check_error;
        // The activation callback is left empty because sending a confirmation key does not bring
        // an app forward.
        FocusedDeliverySteps steps(*paste_, layer_, {}, clock);
        std::uint64_t revision = 5;
        EXPECT_EQ(steps.send_focused_input_confirmation(c.key, revision), c.answer);
        EXPECT_EQ(revision, c.revision_after);
        EXPECT_EQ(keys_->keys, c.keys);
        // The 120ms pause belongs to a successful release; the rows that had no layer, or failed,
        // record no sleep.
        EXPECT_EQ(clock.sleeps(),
                  c.waited ? std::vector<std::chrono::milliseconds>{120ms} : std::vector<std::chrono::milliseconds>{});
    }
}

TEST_F(TargetFocusedTest, APasteWithEnterAnswersTheRevisionAfterTheKeyAndAFailedPasteSendsNoKey) {
    // A layer is present, so Enter first needs a release, which moves the revision from 3 to 8;
    // the paste then answers 8.
    layer_.absent = false;
    layer_.release = {LayerRelease::Kind::Released, 8, ""};
    std::uint64_t revision = 3;
    auto pasted = steps_->paste_text_into_focused_app("hi", PasteTarget{42}, revision, true);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(*pasted, std::optional<std::uint64_t>{8});
    // Ctrl goes up before return is pressed, otherwise the application would receive Ctrl+Return.
    EXPECT_EQ(keys_->keys, (std::vector<std::string>{"+ctrl", "v", "-ctrl", "return"}));

    keys_->keys.clear();
    // Set back to 3 to show that a paste without Enter leaves the revision alone, even though the
    // guard would still answer 8 if asked to release.
    revision = 3;
    auto without_enter = steps_->paste_text_into_focused_app("hi", PasteTarget{42}, revision, false);
    ASSERT_TRUE(without_enter);
    EXPECT_EQ(*without_enter, std::nullopt);
    EXPECT_EQ(revision, 3u);

    keys_->keys.clear();
    // The fake application fetches as process 42 while the paste is aimed at 7, so the fetch does
    // not count. Ctrl+V has already gone out, but the return must not follow it.
    auto not_taken = steps_->paste_text_into_focused_app("hi", PasteTarget{7}, revision, true);
    ASSERT_FALSE(not_taken);
    EXPECT_EQ(not_taken.error(), (FocusedDeliveryFailure{std::nullopt, std::string(kPasteNotTaken), false}));
    EXPECT_EQ(keys_->keys, (std::vector<std::string>{"+ctrl", "v", "-ctrl"}));
}

// The window a turn began in is brought back by its id, never by its program's name, and a window
// that is gone or refuses is reported in words that keep the text for copy.
TEST(RaiseLockedWindow, BringsBackTheWindowByIdOrSaysWhyItCannot) {
    constexpr std::uint64_t kLocked = 0x400005, kSibling = 0x600005;
    const struct {
        const char* name;
        bool locked_exists;
        std::uint64_t active;
        std::optional<std::string> activation_error;
        std::string error;  // empty: raised
        // Ids the window system was asked to raise. A refusal still lists kLocked because the
        // attempt was made, while a missing window or one already in front causes no request.
        std::vector<std::uint64_t> activated;
    } cases[] = {
        {"already in front", true, kLocked, std::nullopt, "", {}},
        {"a sibling window in front", true, kSibling, std::nullopt, "", {kLocked}},
        {"the window is gone", false, kSibling, std::nullopt, std::string(kLockedWindowGone), {}},
        {"the window manager refuses",
         true,
         kSibling,
         "no such window",
         std::string(kLockedWindowNotRaised) + ": no such window",
         {kLocked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        auto windows = std::make_shared<platform::fakes::FakeDesktopWindows>();
        platform::WindowFacts sibling;
        sibling.id = kSibling;
        sibling.pid = 42;
        sibling.executable_path = "/usr/bin/xterm";
        windows->windows = {sibling};
        if (c.locked_exists) {
            // Both windows share one executable and differ in id and pid. The sibling comes first
            // in the list, so a lookup by program would find the wrong window.
            platform::WindowFacts locked = sibling;
            locked.id = kLocked;
            locked.pid = 43;
            windows->windows.push_back(locked);
        }
        windows->active = c.active;
        windows->activation_error = c.activation_error;
        auto clipboard = std::make_shared<StepClipboard>(clock);
        auto restorer = std::make_shared<ClipboardRestorer>(clipboard, clock);
        PasteEnvironment env;
        env.clipboard = clipboard;
        env.windows = windows;
        env.main_thread = std::make_shared<InlineMainThread>();
        // Raising a window must work without synthetic input, so creating any here is an error.
        env.make_input = []() -> Result<std::unique_ptr<platform::InputSynthesis>> { return fail("no keys here"); };
        env.restorer = restorer;
        env.clock = &clock;
        FocusedPaste paste(std::move(env));
        FakeLayer layer;
        int by_name = 0;
        FocusedDeliverySteps steps(
            paste, layer,
            [&by_name](const desktop::DesktopAppIdentity&) -> Result<std::string> {
                ++by_name;
                return std::string("xterm");
            },
            clock);
        auto raised = steps.raise_locked_window(kLocked);
        if (c.error.empty()) {
            EXPECT_TRUE(raised);
            EXPECT_EQ(windows->active, std::optional<std::uint64_t>(kLocked));
        } else {
            ASSERT_FALSE(raised);
            EXPECT_EQ(raised.error().message(), c.error);
            // The copy rule must recognise the message even with the window manager's reason
            // appended, as in the refused row.
            EXPECT_TRUE(keeps_failed_delivery_for_copy(raised.error().message()));
        }
        EXPECT_EQ(windows->activated, c.activated);
        // Proves that the fallback by application identity stayed out of it, in the failing rows
        // too.
        EXPECT_EQ(by_name, 0);
        restorer->drain();
    }
}

}  // namespace
}  // namespace orvane::delivery
