/*
 * Runs the whole paste through the clipboard against doubles: the user's clipboard is remembered,
 * our text is offered, the paste keys go out, and a fetch of the text by the target is awaited as
 * proof before the old contents return. The fixture holds the doubles, make() wires them into a
 * FocusedPaste, and a hook on the key click plays the part of the target program. The restorer
 * works apart from the paste call, so the tests call drain() before they judge what the clipboard
 * holds at the end. Tables of cases cover whose fetch counts, what each failing step answers, and
 * when a fetch needs a further sign.
 */
#include "delivery/paste_text.hpp"

#include <gtest/gtest.h>

#include "delivery/delivery_state.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/focused_input_fakes.hpp"
#include "target_fakes.hpp"

namespace orvane::delivery {
namespace {

using namespace std::chrono_literals;
using platform::Selection;
using testing::InlineMainThread;
using testing::KeyLog;
using testing::LoggedInput;
using testing::StalledMainThread;
using testing::StepClipboard;
using testing::VirtualClock;

constexpr std::uint32_t kTargetPid = 500;
// X11 gives a client a range of ids, so the ids made here by setting low bits belong to the same
// client: 0x400000 | 5 is the front window 0x400005, and 0x400000 | 7 a sibling.
constexpr std::uint64_t kTargetClient = 0x400000;

class PasteTextTest : public ::testing::Test {
protected:
    // Besides running before each test, this is called again inside several case loops to replace
    // the doubles, so that logged keys, planned errors and hooks do not leak into the next case.
    // The clock is not replaced and keeps the sleeps it has logged. The clipboard starts with both
    // text and an image, because both have to come back.
    void SetUp() override {
        clipboard_ = std::make_shared<StepClipboard>(clock_);
        clipboard_->inner.texts[Selection::Clipboard] = "user text";
        clipboard_->inner.png = "PNGDATA";
        windows_ = std::make_shared<platform::fakes::FakeDesktopWindows>();
        platform::WindowFacts front;
        front.id = kTargetClient | 5;
        front.client_id = kTargetClient;
        front.pid = kTargetPid;
        front.wm_class = "Zenity";
        windows_->windows = {front};
        windows_->active = front.id;
        keys_ = std::make_shared<KeyLog>();
        restorer_ = std::make_shared<ClipboardRestorer>(clipboard_, clock_);
        input_error_.reset();
    }

    // Shares the fixture's doubles with the paste, so a test can change them and read them after
    // this returns. The clock is handed over as a plain pointer and the input factory captures
    // this, so the returned object must not outlive the fixture. The doubles are taken as they are
    // now: call this after the last SetUp().
    FocusedPaste make(std::shared_ptr<platform::MainThreadPoster> main_thread = std::make_shared<InlineMainThread>(),
                      std::shared_ptr<const platform::ProcessFactsReader> processes = nullptr,
                      std::shared_ptr<platform::FocusedInputReader> inputs = nullptr) {
        // A caller that wants just the later arguments passes {} for the first one, which makes a
        // null pointer rather than picking the default.
        if (!main_thread) main_thread = std::make_shared<InlineMainThread>();
        PasteEnvironment env;
        env.processes = std::move(processes);
        env.focused_inputs = std::move(inputs);
        env.clipboard = clipboard_;
        env.windows = windows_;
        env.main_thread = std::move(main_thread);
        // The error is looked up when an input is asked for, not when the paste is built, so an
        // error set after make() still takes effect.
        env.make_input = [this]() -> Result<std::unique_ptr<platform::InputSynthesis>> {
            if (input_error_) return fail(*input_error_);
            return std::make_unique<LoggedInput>(keys_);
        };
        env.restorer = restorer_;
        env.clock = &clock_;
        env.timings.evidence_window = 200ms;  // real time; only the failing cases wait it out
        env.timings.main_thread_limit = 200ms;
        env.timings.drawing_window = 300ms;
        env.timings.own_drawing_watch = 0ms;
        env.timings.sign_poll = 50ms;
        return FocusedPaste(std::move(env));
    }

    // The paste key makes `fetcher` fetch our text.
    void fetch_on_paste_key(platform::ClipboardFetch fetcher) {
        // Sets the hook on the present keys_, so it must follow a repeated SetUp(), which would
        // drop it. A later call replaces the hook, and one test can go through several fetchers.
        keys_->on_click = [this, fetcher](const platform::SyntheticKey&) { clipboard_->fetch(fetcher); };
    }

    // Describes who asks for the text and in which form. A pid or client of 0 plays one that could
    // not be found out, which lets a test leave a single way to recognise the target. The window
    // id is derived from the client: 0x400000 gives 0x400009.
    static platform::ClipboardFetch fetch_by(std::uint32_t pid, std::uint64_t client,
                                             std::string target = "UTF8_STRING") {
        platform::ClipboardFetch f;
        f.requestor_pid = pid;
        f.requestor_client_id = client;
        f.requestor_window = client | 9;
        f.target = std::move(target);
        return f;
    }

public:
    // These are public because the arrange functions of the case tables reach them through a
    // PasteTextTest&. A test body is a member of a derived class, and C++ does not let it use
    // protected members through a reference to the base.
    VirtualClock clock_;
    std::shared_ptr<StepClipboard> clipboard_;
    std::shared_ptr<platform::fakes::FakeDesktopWindows> windows_;
    std::shared_ptr<KeyLog> keys_;
    std::shared_ptr<ClipboardRestorer> restorer_;
    std::optional<std::string> input_error_;
};

// The fetcher is known by its pid alone here, as its client is 0. The single logged sleep of 160ms
// and the restoration at 160ms on the same clock show that the contents come back after one pause,
// with no further waiting on that clock.
TEST_F(PasteTextTest, AFetchByTheTargetIsTheProofAndEverythingOfferedComesBackAfter160ms) {
    fetch_on_paste_key(fetch_by(kTargetPid, 0));
    auto paste = make();
    ASSERT_TRUE(paste.paste_text_via_clipboard("hello", PasteTarget{kTargetPid}));
    restorer_->drain();
    EXPECT_EQ(keys_->keys, (std::vector<std::string>{"+ctrl", "v", "-ctrl"}));
    EXPECT_EQ(clipboard_->inner.texts[Selection::Clipboard], "user text");
    EXPECT_EQ(clipboard_->inner.png, "PNGDATA");
    ASSERT_EQ(clipboard_->restored_at.size(), 1u);
    EXPECT_EQ(clipboard_->restored_at[0], 160ms);
    EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{160ms}));
}

TEST_F(PasteTextTest, OnlyTextFetchesByTheTargetApplicationCount) {
    // A fetch counts when its pid or its client leads to the target, and when it asks for text.
    // Pid 500 with the foreign client 0x800000 passes by the pid; pid 0 with client 0x400000
    // passes by the client of the front window; pid 900 with 0x900000 matches neither. Asking for
    // TARGETS merely lists the forms on offer, so it proves nothing even when it comes from the
    // target itself.
    const struct {
        const char* name;
        platform::ClipboardFetch fetch;
        std::optional<std::uint32_t> captured_pid;
        bool taken;
    } cases[] = {
        {"same process", fetch_by(kTargetPid, 0x800000), kTargetPid, true},
        {"same client, other pid unknown", fetch_by(0, kTargetClient), kTargetPid, true},
        {"front window's process when none was captured", fetch_by(kTargetPid, 0), std::nullopt, true},
        {"clipboard manager", fetch_by(900, 0x900000), kTargetPid, false},
        {"target asks only for the list of forms", fetch_by(kTargetPid, kTargetClient, "TARGETS"), kTargetPid, false},
        {"target takes an image", fetch_by(kTargetPid, kTargetClient, "image/png"), kTargetPid, false},
        {"text/plain form", fetch_by(kTargetPid, 0, "text/plain;charset=utf-8"), kTargetPid, true},
        // The window in front belongs to another process than the captured one: the keys went to
        // it, so its fetch is the paste landing there, never a paste not taken.
        {"front window of another process", fetch_by(0, kTargetClient), 321u, true},
        {"front window's process, another one captured", fetch_by(kTargetPid, 0), 321u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fetch_on_paste_key(c.fetch);
        auto paste = make();
        auto result = paste.paste_text_via_clipboard("hello", PasteTarget{c.captured_pid});
        EXPECT_EQ(result.has_value(), c.taken);
        if (!c.taken) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), kPasteNotTaken);
        }
        // The cases share one clipboard, without a fresh SetUp(). The restoration has to be
        // finished before the next case remembers the contents, or our "hello" could be taken for
        // the user's text.
        restorer_->drain();
        EXPECT_EQ(clipboard_->inner.texts[Selection::Clipboard], "user text");
    }
}

TEST_F(PasteTextTest, AWindowTargetIsPastedOnlyWhileThatWindowIsInFront) {
    // The sibling shares pid, client and class with the target, so the window id is the one thing
    // that can tell them apart.
    const std::uint64_t front = kTargetClient | 5;
    const struct {
        const char* name;
        std::optional<std::uint64_t> active;
        bool pasted;
    } cases[] = {
        {"the target window in front", front, true},
        {"a sibling window of the same program in front", kTargetClient | 7, false},
        {"no window in front", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Copied by value, because push_back may move the vector's elements and leave a reference
        // dangling.
        platform::WindowFacts sibling = windows_->windows[0];
        sibling.id = kTargetClient | 7;
        windows_->windows.push_back(sibling);
        windows_->active = c.active;
        // The fetch would prove the paste in all three cases, so a refusal can come from nothing
        // but the window check.
        fetch_on_paste_key(fetch_by(kTargetPid, kTargetClient));
        auto paste = make();
        auto result = paste.paste_text_via_clipboard("hello", PasteTarget{kTargetPid, front});
        restorer_->drain();
        EXPECT_EQ(clipboard_->inner.texts[Selection::Clipboard], "user text");
        if (c.pasted) {
            EXPECT_TRUE(result);
            EXPECT_EQ(keys_->keys, (std::vector<std::string>{"+ctrl", "v", "-ctrl"}));
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), kPasteWindowChanged);
        // The message is also what decides that the undelivered text is kept for the user to copy,
        // so changing its wording touches more than what is displayed.
        EXPECT_TRUE(keeps_failed_delivery_for_copy(result.error().message()));
        EXPECT_TRUE(keys_->keys.empty());
        // No keys and no restoration, with the user's text still in place: the refusal comes
        // before the clipboard is changed.
        EXPECT_TRUE(clipboard_->restored_at.empty());
    }
}

TEST_F(PasteTextTest, FailuresOfEachStepAnswerTheirTextAndTheClipboardStillComesBack) {
    // The restored column follows the order of the steps. A failed snapshot leaves nothing to put
    // back, so no restoration is expected. From the attempt to set the text onwards one is
    // expected, even if setting failed. A missing display found during the snapshot is reported as
    // unavailable input, not as a clipboard that could not be read.
    struct Case {
        const char* name;
        std::function<void(PasteTextTest&)> arrange;
        std::string message;
        bool restored;
    };
    const Case cases[] = {
        {"snapshot", [](PasteTextTest& t) { t.clipboard_->snapshot_error = "owner gone"; },
         "read clipboard text: owner gone", false},
        {"no display", [](PasteTextTest& t) { t.clipboard_->snapshot_error = "no X11 display"; },
         "input simulation unavailable: no X11 display", false},
        {"set", [](PasteTextTest& t) { t.clipboard_->set_error = "open clipboard"; },
         "set clipboard text: open clipboard", true},
        {"no input", [](PasteTextTest& t) { t.input_error_ = "no X11 display"; },
         "input simulation unavailable: no X11 display", true},
        {"key", [](PasteTextTest& t) { t.keys_->click_error = "keyboard gone"; }, "paste text: keyboard gone", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Has to come after SetUp(), which makes new doubles and clears input_error_ and would
        // wipe out the planned failure.
        c.arrange(*this);
        auto paste = make();
        auto result = paste.paste_text_via_clipboard("hello", PasteTarget{kTargetPid});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        restorer_->drain();
        EXPECT_EQ(clipboard_->restored_at.size(), c.restored ? 1u : 0u);
        EXPECT_EQ(clipboard_->inner.texts[Selection::Clipboard], "user text");
    }
}

TEST_F(PasteTextTest, TheConfirmationKeyIsOneReturnOrSaysWhyItWasNot) {
    struct Case {
        const char* name;
        std::function<void(PasteTextTest&)> arrange;
        std::optional<std::string> message;
    };
    // The three rows stop at different points: nothing fails, the input cannot be made, or the key
    // itself fails. A failing click is not logged, so the key list stays empty in both failing
    // rows.
    const Case cases[] = {
        {"sent", [](PasteTextTest&) {}, std::nullopt},
        {"no input", [](PasteTextTest& t) { t.input_error_ = "no X11 display"; },
         "input simulation unavailable: no X11 display"},
        {"key", [](PasteTextTest& t) { t.keys_->click_error = "keyboard gone"; },
         "tap focused delivery key: keyboard gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(*this);
        auto paste = make();
        auto confirmed = paste.confirm_focused_input({});
        if (c.message) {
            ASSERT_FALSE(confirmed);
            EXPECT_EQ(confirmed.error().message(), *c.message);
            EXPECT_TRUE(keys_->keys.empty());
        } else {
            ASSERT_TRUE(confirmed) << confirmed.error().message();
            EXPECT_EQ(keys_->keys, (std::vector<std::string>{"return"}));
        }
    }
}

// The failed "v" is missing from the log, while the press and the release of Control are both
// there. Without the release the user's keyboard would go on as if Control were held down.
TEST_F(PasteTextTest, AFailedKeyStillReleasesControl) {
    keys_->click_error = "keyboard gone";
    auto paste = make();
    ASSERT_FALSE(paste.paste_text_via_clipboard("hello", PasteTarget{kTargetPid}));
    EXPECT_EQ(keys_->keys, (std::vector<std::string>{"+ctrl", "-ctrl"}));
}

// The job is still queued when the paste gives up after its limit of 200ms. By then the caller has
// been told of the failure, so a job that runs late must notice this and do nothing; otherwise
// text would be pasted after the failure was reported.
TEST_F(PasteTextTest, AMainThreadThatNeverRunsTheJobIsGivenUpAndTheJobNeverSendsKeys) {
    auto stalled = std::make_shared<StalledMainThread>();
    auto paste = make(stalled);
    auto result = paste.paste_text_via_clipboard("hello", PasteTarget{kTargetPid});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(
        "Paste text main-thread dispatch failed: the main thread did not run the job within "))
        << result.error().message();
    // Lets the late job run after all; the empty key list is meaningful just because of this call.
    stalled->run_all();
    EXPECT_TRUE(keys_->keys.empty());
    restorer_->drain();
    EXPECT_EQ(clipboard_->inner.texts[Selection::Clipboard], "user text");

    // The confirmation goes through the same stalled thread and has to name its own action, so
    // that the two failures can be told apart.
    auto confirmed = paste.confirm_focused_input({});
    ASSERT_FALSE(confirmed);
    EXPECT_TRUE(
        confirmed.error().message().starts_with("Verify and confirm focused input main-thread dispatch failed: "))
        << confirmed.error().message();
}

TEST_F(PasteTextTest, AJobDroppedWithoutAnswerAndAMissingMainThreadAreNamed) {
    class DroppingMainThread final : public platform::MainThreadPoster {
    public:
        // Lets the job be destroyed without running it. The waiting side then learns that no
        // answer can come, which is reported as a failed result and not as a time limit that ran
        // out.
        void post(std::function<void()>) override {}
    };
    // The temporary shared_ptr lives until the end of this whole expression, so the plain pointer
    // stays valid during the call.
    auto dropped = run_main_thread_job(std::make_shared<DroppingMainThread>().get(), kPasteAction, 5s,
                                       [] { return Result<void>{}; });
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().message(), "Paste text main-thread result failed: receiving on a closed channel");
    // Called directly, because make() would replace a null main thread with one that works.
    auto none = run_main_thread_job(nullptr, kPasteAction, 5s, [] { return Result<void>{}; });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Paste text main-thread dispatch failed: no main thread");
}

TEST_F(PasteTextTest, XtermStyleTerminalsPasteThePointerSelectionOnShiftInsertAndGetItBack) {
    windows_->windows[0].wm_class = "XTerm";
    clipboard_->inner.texts[Selection::Primary] = "user selection";
    std::optional<std::string> primary_at_paste;
    // Reads the selection at the moment of the key, before the fetch, since by the end of the test
    // it holds the user's words again. The fetch must name Primary as its selection, because that
    // is where Shift+Insert makes the terminal look.
    keys_->on_click = [this, &primary_at_paste](const platform::SyntheticKey&) {
        primary_at_paste = *clipboard_->inner.texts[Selection::Primary];
        auto f = fetch_by(kTargetPid, 0);
        f.selection = Selection::Primary;
        clipboard_->fetch(f);
    };
    auto paste = make();
    ASSERT_TRUE(paste.paste_text_via_clipboard("hello", PasteTarget{kTargetPid}));
    restorer_->drain();
    EXPECT_EQ(keys_->keys, (std::vector<std::string>{"+shift", "insert", "-shift"}));
    EXPECT_EQ(primary_at_paste, "hello");
    EXPECT_EQ(clipboard_->inner.texts[Selection::Primary], "user selection");
    EXPECT_EQ(clipboard_->inner.texts[Selection::Clipboard], "user text");
}

// The pointer selection held no text before the paste: afterwards it holds none either, not the
// pasted text, on the way that worked and on the one that failed.
TEST_F(PasteTextTest, AnEmptyPointerSelectionIsLeftEmptyAfterAShiftInsertPaste) {
    windows_->windows[0].wm_class = "XTerm";
    // Both rounds use the same clipboard, so the entry is erased at the start of each. Without a
    // fetch in the second round the paste waits out its evidence window and fails. The comparison
    // with std::nullopt, not with an empty string, shows that the selection is given back as
    // holding no text.
    for (bool taken : {true, false}) {
        clipboard_->inner.texts.erase(Selection::Primary);
        keys_->on_click = [this, taken](const platform::SyntheticKey&) {
            if (!taken) return;
            auto f = fetch_by(kTargetPid, 0);
            f.selection = Selection::Primary;
            clipboard_->fetch(f);
        };
        auto paste = make();
        EXPECT_EQ(static_cast<bool>(paste.paste_text_via_clipboard("secret words", PasteTarget{kTargetPid})), taken);
        restorer_->drain();
        EXPECT_EQ(clipboard_->inner.texts[Selection::Primary], std::nullopt) << "taken=" << taken;
        EXPECT_EQ(clipboard_->inner.texts[Selection::Clipboard], "user text") << "taken=" << taken;
    }
}

// The modifiers come up in the reverse order of going down, with "v" clicked while both are held.
TEST_F(PasteTextTest, CommonTerminalsPasteOnControlShiftV) {
    windows_->windows[0].wm_class = "Gnome-terminal";
    fetch_on_paste_key(fetch_by(kTargetPid, 0));
    auto paste = make();
    ASSERT_TRUE(paste.paste_text_via_clipboard("ls", PasteTarget{kTargetPid}));
    EXPECT_EQ(keys_->keys, (std::vector<std::string>{"+ctrl", "+shift", "v", "-shift", "-ctrl"}));
}

// What the window in front draws, as the paste key makes it draw or not.
class ScriptedDrawing final : public platform::DrawingWatch {
public:
    explicit ScriptedDrawing(std::shared_ptr<bool> drawn) : drawn_(std::move(drawn)) {}
    // Forgets what was drawn before the keys, so that just a drawing caused by the paste can
    // count. The flag is shared with the test, whose key hook sets it again when the case says
    // that the window draws.
    void keys_going_out() override { *drawn_ = false; }
    // Answers at once from the flag and ignores the time limit, so a window that draws nothing
    // costs no waiting in this double.
    bool drawn_by(std::chrono::steady_clock::time_point) override { return *drawn_; }

private:
    std::shared_ptr<bool> drawn_;
};

// A fetch proves a paste into a terminal (known by its class or by the pseudo-terminal its program
// holds) at once; any other window fetched from must also have drawn something new afterwards
// (the watch weighs its drawing against what it drew by itself) or hold the text in its focused
// editable input. A focused object that is no editable input took nothing; a window that shows
// no sign and whose input cannot be read, or does not hold the text, may or may not have typed
// it. Either way the paste fails, no Enter follows, and the user's clipboard still comes back. A
// desktop that cannot tell what a window draws keeps the fetch as the proof.
TEST_F(PasteTextTest, AFetchWithNothingShownIsNoPasteUnlessTheWindowIsATerminal) {
    // For an editable input the change in how often the text occurs decides, not its mere
    // presence. With "echo whole", going from none to one or from one to two is a paste, while one
    // before and one after is unproven. An input that is not editable gives the firmer answer
    // kPasteNoTextInput. Both terminal rows succeed with no drawing and no readable input.
    struct Case {
        const char* name;
        std::optional<std::string> wm_class;
        bool holds_pseudo_terminal;
        bool can_watch;
        bool draws;
        std::optional<platform::FocusedTextInput> input;
        std::optional<std::string_view> failure;  // none: taken
        std::vector<std::string> keys;
        // What the focused input held before the keys; none: what it holds after them.
        std::optional<platform::FocusedTextInput> input_before = std::nullopt;
    };
    const std::vector<std::string> control_v{"+ctrl", "v", "-ctrl"};
    const std::vector<std::string> shift_insert{"+shift", "insert", "-shift"};
    const Case cases[] = {
        {"page draws the text", "Chromium", false, true, true, std::nullopt, std::nullopt, control_v},
        {"editable input holds the text", "Chromium", false, true, false,
         platform::FocusedTextInput{"before echo whole after", true}, std::nullopt, control_v,
         platform::FocusedTextInput{"before  after", true}},
        {"editable input held the same words before the keys", "Chromium", false, true, false,
         platform::FocusedTextInput{"echo whole", true}, kPasteUnproven, control_v},
        {"editable input holds the words once more", "Chromium", false, true, false,
         platform::FocusedTextInput{"echo whole echo whole", true}, std::nullopt, control_v,
         platform::FocusedTextInput{"echo whole", true}},
        {"editable input without the text", "Chromium", false, true, false, platform::FocusedTextInput{"", true},
         kPasteUnproven, control_v},
        {"page with no field", "Chromium", false, true, false, platform::FocusedTextInput{}, kPasteNoTextInput,
         control_v},
        {"focus unreadable", "Chromium", false, true, false, std::nullopt, kPasteUnproven, control_v},
        {"drawing not known", "Chromium", false, false, false, std::nullopt, std::nullopt, control_v},
        {"known terminal",
         "qterminal",
         false,
         true,
         false,
         std::nullopt,
         std::nullopt,
         {"+ctrl", "+shift", "v", "-shift", "-ctrl"}},
        {"terminal by its pseudo-terminal", "Someterm", true, true, false, std::nullopt, std::nullopt, shift_insert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        windows_->windows[0].wm_class = c.wm_class;
        auto drawn = std::make_shared<bool>(false);
        // Left unset, the windows offer no watch at all, which is the case of a desktop that
        // cannot tell what is drawn.
        if (c.can_watch)
            windows_->drawing = [drawn](std::uint64_t) { return std::make_unique<ScriptedDrawing>(drawn); };
        auto inputs = std::make_shared<platform::fakes::FakeFocusedInputReader>();
        // Seeds what the input holds before the keys. Where input_before is empty the final
        // content is used, so the text does not change across the paste. Without an input there is
        // no entry for the pid, and the focus cannot be read.
        if (c.input) inputs->inputs[kTargetPid] = c.input_before.value_or(*c.input);
        // Plays the target in the order of a real program: it fetches the text first, then draws
        // or fills its input. The seeded content is replaced here, so a reading from before the
        // keys differs from one taken afterwards.
        keys_->on_click = [this, c, drawn, inputs](const platform::SyntheticKey&) {
            clipboard_->fetch(fetch_by(kTargetPid, 0));
            if (c.draws) *drawn = true;
            if (c.input) {
                std::lock_guard lock(inputs->mutex);
                inputs->inputs[kTargetPid] = *c.input;
            }
        };
        auto processes = std::make_shared<platform::fakes::FixedProcessFacts>();
        if (c.holds_pseudo_terminal) processes->pseudo_terminals[kTargetPid] = kTargetPid + 1;
        auto paste = make({}, processes, inputs);
        auto result = paste.paste_text_via_clipboard("echo whole", PasteTarget{kTargetPid});
        EXPECT_EQ(result.has_value(), !c.failure.has_value());
        // EXPECT_EQ does not stop the test, so the result is checked again before its error is
        // read; a paste that succeeded against expectation has none.
        if (c.failure && !result) {
            EXPECT_EQ(result.error().message(), *c.failure);
        }
        EXPECT_EQ(keys_->keys, c.keys);
        restorer_->drain();
        EXPECT_EQ(clipboard_->inner.texts[Selection::Clipboard], "user text");
    }
}

TEST_F(PasteTextTest, AClipboardTakenByAnotherProgramMeanwhileIsLeftToIt) {
    // The fetch comes first and proves the paste; then another program takes the clipboard before
    // the restoration is due. Putting the old text back now would destroy what that program has
    // just offered, so no restoration may be logged and "theirs" has to stay.
    keys_->on_click = [this](const platform::SyntheticKey&) {
        clipboard_->fetch(fetch_by(kTargetPid, 0));
        clipboard_->taken_by_other(999);
    };
    auto paste = make();
    ASSERT_TRUE(paste.paste_text_via_clipboard("hello", PasteTarget{kTargetPid}));
    restorer_->drain();
    EXPECT_TRUE(clipboard_->restored_at.empty());
    EXPECT_EQ(clipboard_->inner.texts[Selection::Clipboard], "theirs");
}

// Being empty is a state to restore like any other: one restoration is logged, and the text is
// absent afterwards, not an empty string. The pasted text is empty as well, and the fetch still
// proves it.
TEST_F(PasteTextTest, AnEmptyClipboardIsEmptyAgainAfterThePaste) {
    clipboard_->inner.texts[Selection::Clipboard].reset();
    clipboard_->inner.png.reset();
    fetch_on_paste_key(fetch_by(kTargetPid, 0));
    auto paste = make();
    ASSERT_TRUE(paste.paste_text_via_clipboard("", PasteTarget{kTargetPid}));
    restorer_->drain();
    EXPECT_FALSE(clipboard_->inner.texts[Selection::Clipboard].has_value());
    EXPECT_EQ(clipboard_->restored_at.size(), 1u);
}

}  // namespace
}  // namespace orvane::delivery
