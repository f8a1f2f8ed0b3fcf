/*
 * Sends whole requests through TargetDeliveryBackend and checks which route takes them and what
 * result comes back. A request first has to match the voice-result layer; then an agent target
 * wins over a session route, and a request with neither goes to the focused app, by paste or by
 * the steps of a delivery plan. The fixture wires the real focused steps and session routes to
 * fakes that share one key log and one virtual clock, so order and waits can be compared. A last
 * test covers ProbeFocusedTargetChecks, which the fixture replaces with FakeChecks.
 */
#include "delivery/target_route_choice.hpp"

#include <gtest/gtest.h>

#include "target_fakes.hpp"

namespace orvane::delivery {
namespace {

using namespace std::chrono_literals;
using namespace target_outcome;
using platform::Selection;
using testing::FakeTerminalTargets;
using testing::InlineMainThread;
using testing::KeyLog;
using testing::LoggedInput;
using testing::StepClipboard;
using testing::VirtualClock;

// Supplies the focus facts the backend decides on. Both probe methods raise the same counter, so
// probes == 0 means that neither was called.
class FakeChecks final : public FocusedTargetChecks {
public:
    std::optional<FocusedTarget> frontmost;
    std::optional<std::string> verify_error;
    // Left empty, the focused route pastes the request's text; when set, the plan's steps are run
    // instead.
    std::optional<DeliveryPlanSelection> plan;
    int probes = 0;
    std::optional<FocusedTarget> frontmost_focused_target() override {
        ++probes;
        return frontmost;
    }
    std::optional<FocusedTarget> probe_focused_text_input() override {
        ++probes;
        // The text input probe finds nothing, so a request that does not allow the frontmost app
        // ends in "No focused text input".
        return std::nullopt;
    }
    // The locked identity is ignored here, so the error for a missing lock has to come from the
    // backend itself.
    Result<void> verify_locked_focused_target(const std::optional<FocusedAppIdentity>&,
                                              const std::optional<FocusedTarget>& current) override {
        if (verify_error) return fail(*verify_error);
        if (!current) return fail("No focused text input");
        return {};
    }
    std::optional<DeliveryPlanSelection> select_delivery_plan(const std::optional<ResolvedDeliveryProfile>&,
                                                              const FocusedAppIdentity&, const std::string&) override {
        return plan;
    }
    std::optional<ReactivationTarget> focused_app_activation_target(
        const std::optional<FocusedAppIdentity>& target) override {
        if (!target) return std::nullopt;
        return ReactivationTarget{target->platform_identity, target->executable_path, desktop::DesktopAppIdentity{}};
    }
};

// One object serves both layer interfaces. It reports no layer at any revision, so Enter needs no
// release, and the 10 seen in Delivered{10} is this revision.
class FakeLayers final : public VoiceResultLayerQuery, public VoiceResultLayerGuard {
public:
    bool matches = true;
    std::uint64_t revision = 10;
    std::pair<bool, std::uint64_t> voice_result_layer_matches(std::optional<std::uint64_t>) override {
        return {matches, revision};
    }
    bool absent_at_revision(std::uint64_t) override { return true; }
    LayerRelease release_voice_result_layer(std::uint64_t) override { return {}; }
    Result<void> check_before_enter(std::uint64_t) override { return {}; }
};

// Scripts the agent conversation step by step. The defaults describe a conversation that is sent,
// and a case changes one field to break one stage.
class FakeAgent final : public AgentConversationSteps {
public:
    std::optional<std::string> begin_refusal;
    bool active = true;
    bool finalizing_allowed = true;
    ComposerWait wait = ComposerWait::Ready;
    std::optional<std::string> release_error;
    std::optional<std::string> send_error;
    std::vector<std::string> calls;

    std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> begin_agent_delivery_generation(
        std::optional<std::uint64_t>) override {
        calls.push_back("begin");
        if (begin_refusal) return std::unexpected(*begin_refusal);
        // Generation 4 starts at revision 20, and later calls answer 21. The number in a result
        // therefore shows how far the delivery got: AgentFailed{4, 20} stopped before the composer
        // was used.
        return std::pair<std::uint64_t, std::uint64_t>{4, 20};
    }
    bool is_agent_delivery_generation_active(std::uint64_t) override { return active; }
    bool begin_finalizing_agent_delivery_generation(std::uint64_t) override {
        calls.push_back("finalize");
        return finalizing_allowed;
    }
    void end_agent_delivery_generation(std::uint64_t) override { calls.push_back("end"); }
    ComposerWait wait_for_provider_composer(const Context&, const ProviderDesktopApp& app, const std::string&,
                                            std::string& reason) override {
        calls.push_back("wait " + app.client_id);
        reason = "composer not focused";
        return wait;
    }
    Result<std::uint64_t> release_voice_result_fallback(const Context&) override {
        calls.push_back("release");
        if (release_error) return fail(*release_error);
        return 21;
    }
    Result<void> verify_agent_composer_and_send(const Context&, const ProviderDesktopApp&,
                                                const std::string&) override {
        calls.push_back("send");
        if (send_error) return fail(*send_error);
        return {};
    }
    // Lets a failed release still report 21, since the release itself returns an error and no
    // revision.
    std::uint64_t current_revision(const Context&) override { return 21; }
};

// Process 42 matches the requestor in the fixture's clipboard fetch, so a paste aimed at this
// identity counts as taken.
FocusedAppIdentity gedit() {
    FocusedAppIdentity id;
    id.platform_identity = "gedit";
    id.executable_path = "/usr/bin/gedit";
    id.process_id = 42;
    return id;
}

class RouteChoiceTest : public ::testing::Test {
protected:
    RouteChoiceTest() {
        clipboard_ = std::make_shared<StepClipboard>(clock_);
        clipboard_->inner.texts[Selection::Clipboard] = "mine";
        keys_ = std::make_shared<KeyLog>();
        keys_->on_click = [this](const platform::SyntheticKey& key) {
            if (key != platform::SyntheticKey{U'v'}) return;
            platform::ClipboardFetch f;
            f.requestor_pid = 42;
            f.target = "UTF8_STRING";
            clipboard_->fetch(f);
        };
        restorer_ = std::make_shared<ClipboardRestorer>(clipboard_, clock_);
        PasteEnvironment env;
        env.clipboard = clipboard_;
        env.main_thread = std::make_shared<InlineMainThread>();
        env.make_input = input();
        env.restorer = restorer_;
        env.clock = &clock_;
        env.timings.evidence_window = 200ms;
        paste_.emplace(std::move(env));
        focused_.emplace(
            *paste_, layers_,
            [this](const desktop::DesktopAppIdentity&) -> Result<std::string> {
                // Activation is written into the key log, which makes its place before the first
                // key visible in the same comparison.
                keys_->add("activate");
                return std::string("gedit");
            },
            clock_);
        routes_.emplace(terminals_, launcher_, clock_);
        checks_.frontmost =
            FocusedTarget{gedit(), std::nullopt, std::nullopt, TargetLeaseMode::FrontmostExcludingOrvane};
        // The parts hold raw pointers into this fixture, so focused_ and routes_ must be filled
        // before they are dereferenced here. The two layer slots take the same object through its
        // two interfaces.
        backend_.emplace(nullptr, TargetDeliveryParts{&layers_, &layers_, &checks_, &agent_, &*focused_, &*routes_,
                                                      &launcher_, input()});
    }
    ~RouteChoiceTest() override { restorer_->drain(); }

    // Input objects are created on demand but log to the one shared keys_, so pasted keys and
    // typed text end up in a single sequence.
    InputFactory input() {
        return [this]() -> Result<std::unique_ptr<platform::InputSynthesis>> {
            return std::make_unique<LoggedInput>(keys_);
        };
    }

    // With no agent target, session route or Enter set, this request takes the focused route;
    // tests change the fields they are about.
    TargetDeliveryRequest request(std::string text = "hello") {
        TargetDeliveryRequest r;
        r.locked_target = gedit();
        r.allow_frontmost = true;
        r.source_window = "floater";
        r.text = std::move(text);
        return r;
    }

    // Members are destroyed in reverse order, so backend_ goes first, while the objects it points
    // to are still alive.
    VirtualClock clock_;
    std::shared_ptr<StepClipboard> clipboard_;
    std::shared_ptr<KeyLog> keys_;
    std::shared_ptr<ClipboardRestorer> restorer_;
    FakeLayers layers_;
    FakeChecks checks_;
    FakeAgent agent_;
    FakeTerminalTargets terminals_;
    platform::fakes::FakeAppLauncher launcher_;
    std::optional<FocusedPaste> paste_;
    std::optional<FocusedDeliverySteps> focused_;
    std::optional<SessionRoutes> routes_;
    std::optional<TargetDeliveryBackend> backend_;
};

TEST_F(RouteChoiceTest, AStaleLayerIsRefusedBeforeAnyProbeKeyOrLink) {
    layers_.matches = false;
    auto r = request();
    // The session route is set so that a missing layer check would show up as a terminal command
    // as well as a probe or a key.
    r.session_route = SessionDeliveryRoute{DirectSessionRoute{}};
    EXPECT_EQ(backend_->deliver(r), TargetDeliveryResult(Cancelled{}));
    EXPECT_EQ(checks_.probes, 0);
    EXPECT_TRUE(keys_->keys.empty());
    EXPECT_TRUE(terminals_.commands.empty());
    EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(RouteChoiceTest, TheFocusedRouteReactivatesPastesAndConfirms) {
    auto r = request();
    r.press_enter = true;
    // The 10 is the layer revision after Enter; deliveries without Enter answer an empty optional
    // instead.
    EXPECT_EQ(backend_->deliver(r), TargetDeliveryResult(Delivered{10}));
    EXPECT_EQ(keys_->keys, (std::vector<std::string>{"activate", "+ctrl", "v", "-ctrl", "return"}));
    // The first wait is the 220ms after activation, before Ctrl+V goes out; later sleeps are left
    // open.
    EXPECT_EQ(clock_.sleeps().front(), 220ms);
}

// Refusals made before anything is done come back as plain errors, while a step that ran and
// failed comes back as StepFailed.
TEST_F(RouteChoiceTest, FocusedRouteFailuresAnswerTheirTexts) {
    auto no_lock = request();
    no_lock.locked_target.reset();
    EXPECT_EQ(backend_->deliver(no_lock),
              TargetDeliveryResult(std::unexpected(std::string("No locked focused text input"))));
    auto strict = request();
    strict.allow_frontmost = false;
    EXPECT_EQ(backend_->deliver(strict), TargetDeliveryResult(std::unexpected(std::string("No focused text input"))));
    // The log would also hold "activate", so both refusals happened before the app was brought
    // forward.
    EXPECT_TRUE(keys_->keys.empty());

    // The application never fetched the text: a failed step whose text is kept for copy.
    checks_.frontmost->app.process_id = 42;
    auto other = request();
    // The paste is now aimed at process 7 while the fetch still comes from 42, so it is not
    // accepted as evidence for this target.
    other.locked_target->process_id = 7;
    EXPECT_EQ(backend_->deliver(other), TargetDeliveryResult(StepFailed{std::string(kPasteNotTaken), std::nullopt}));
}

// The plan's own texts are typed and the request's "hello" does not appear. The request's
// press_enter adds one return when the plan has none: {"a"} gives type:a, return, while a plan
// with two Enters of its own gives two and not three.
TEST_F(RouteChoiceTest, PlansRunTheirStepsInOrder) {
    ResolvedDeliveryProfile smart;
    smart.plan_kind = DeliveryProfilePlanKind::SystemSmartKey;
    const struct {
        const char* name;
        // Steps run in order and stop at the first failure: in the formatting row "a" and "b" are
        // already typed when the format step fails, and the requested Enter is not sent.
        std::vector<DeliveryPlanStep> steps;
        bool press_enter;
        TargetDeliveryResult result;
        std::vector<std::string> keys;
    } cases[] = {
        {"typed, one Enter added", {InsertTextStep{"a"}}, true, Delivered{10}, {"activate", "type:a", "return"}},
        {"typed, no Enter", {InsertTextStep{"a"}}, false, Delivered{std::nullopt}, {"activate", "type:a"}},
        {"the plan's own Enter only",
         {InsertTextAndEnterStep{"a"}, PressEnterStep{}},
         true,
         Delivered{10},
         {"activate", "type:a", "return", "return"}},
        {"formatting after two texts",
         {InsertTextStep{"a"}, InsertTextStep{"b"}, ApplyAppleNotesParagraphFormatStep{}},
         true,
         StepFailed{std::string(kAppleNotesUnavailable), std::nullopt},
         {"activate", "type:a", "type:b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keys_->keys.clear();
        checks_.plan = DeliveryPlanSelection{DeliveryPlan{c.steps, std::nullopt}, smart, gedit()};
        auto r = request();
        r.press_enter = c.press_enter;
        EXPECT_EQ(backend_->deliver(r), c.result);
        EXPECT_EQ(keys_->keys, c.keys);
    }
}

TEST_F(RouteChoiceTest, SessionRoutesEndInInjectionOrTheirError) {
    terminals_.binding = SessionBinding{quor::core::TerminalContext{}};
    TerminalTarget pane;
    pane.backend = TerminalBackend::Tmux;
    pane.tmux_pane = "%1";
    terminals_.target = std::optional<TerminalTarget>{pane};
    DirectSessionRoute direct;
    direct.surface_id = "tmux";
    // The text is full of shell characters to show that it reaches the terminal unchanged.
    auto r = request("ls; echo $(id)");
    r.session_route = SessionDeliveryRoute{direct};
    EXPECT_EQ(backend_->deliver(r), TargetDeliveryResult(Delivered{std::nullopt}));
    // In tmux, -l sends the keys literally and -- ends the options. The text stays one argument,
    // so the semicolon and $(id) are neither split nor run on the way.
    EXPECT_EQ(terminals_.commands.front(),
              (std::vector<std::string>{"send-keys", "-t", "%1", "-l", "--", "ls; echo $(id)"}));
    // The same request fails once the session has no binding, and the answer is an error text with
    // no fall back to the focused app.
    terminals_.binding.reset();
    EXPECT_EQ(backend_->deliver(r),
              TargetDeliveryResult(std::unexpected(std::string("Session delivery route is no longer available"))));
}

// The base request names both an agent and a session route. Empty terminal commands in all rows
// show that the session route is not tried, even after the agent route fails or is cancelled.
TEST_F(RouteChoiceTest, TheAgentRouteTakesPrecedenceAndEndsInOneOfItsResults) {
    auto base = request("ship it");
    base.agent_conversation_target = "codex";
    base.session_route = SessionDeliveryRoute{DirectSessionRoute{}};
    struct Case {
        const char* name;
        std::function<void(FakeAgent&, TargetDeliveryRequest&)> arrange;
        TargetDeliveryResult result;
    };
    // The stage decides the kind of result. A refused start, a lost generation or a refused
    // finalizing is Cancelled; bad text or an unsupported provider is AgentFailed; trouble from
    // the composer onwards asks for a manual send and carries the reason, prefixed with the step
    // that failed.
    const Case cases[] = {
        {"sent", [](FakeAgent&, TargetDeliveryRequest&) {}, AgentSent{4, 21}},
        {"refused start",
         [](FakeAgent& a, TargetDeliveryRequest&) {
             a.begin_refusal = "Agent composer delivery generation is finalizing";
         },
         Cancelled{}},
        {"blank text", [](FakeAgent&, TargetDeliveryRequest& r) { r.text = "  "; },
         AgentFailed{4, 20,
                     "Agent Desktop conversation delivery failed before prefill: conversation text cannot be empty"}},
        {"provider without conversation",
         [](FakeAgent&, TargetDeliveryRequest& r) { r.agent_conversation_target = "hermes"; },
         AgentFailed{4, 20,
                     "Agent Desktop conversation delivery failed before prefill: provider does not support a Desktop "
                     "conversation"}},
        {"manual send",
         [](FakeAgent& a, TargetDeliveryRequest&) {
             a.wait = AgentConversationSteps::ComposerWait::ManualSendRequired;
         },
         AgentManualSendRequired{4, 21, "composer not focused"}},
        {"release failed", [](FakeAgent& a, TargetDeliveryRequest&) { a.release_error = "registry busy"; },
         AgentManualSendRequired{4, 21, "release voice-result keyboard fallback failed: registry busy"}},
        {"send failed", [](FakeAgent& a, TargetDeliveryRequest&) { a.send_error = "composer lost"; },
         AgentManualSendRequired{4, 21, "final composer verification or Enter dispatch failed: composer lost"}},
        {"superseded", [](FakeAgent& a, TargetDeliveryRequest&) { a.active = false; }, Cancelled{}},
        {"finalizing refused", [](FakeAgent& a, TargetDeliveryRequest&) { a.finalizing_allowed = false; }, Cancelled{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the fake in place, because backend_ keeps a pointer to agent_.
        agent_ = FakeAgent{};
        auto r = base;
        c.arrange(agent_, r);
        EXPECT_EQ(backend_->deliver(r), c.result);
        EXPECT_TRUE(terminals_.commands.empty());
    }
    // The launcher is not reset between rows, so the front entry is from the first one, "sent".
    // The space in "ship it" has to be percent-encoded as %20 to fit in the link's query.
    EXPECT_EQ(launcher_.opened.front(), "codex://threads/new?prompt=ship%20it");
}

}  // namespace
}  // namespace orvane::delivery

namespace orvane::delivery {
namespace {

// Asking for the frontmost app fails here, so whatever the checks answer must come from the
// identity passed to them.
class NoFrontmost final : public FrontmostAppSource {
public:
    std::expected<FocusedAppIdentity, std::string> frontmost_app_excluding_self() override {
        return std::unexpected(std::string("no X11 display"));
    }
    std::string_view platform_name() const override { return "Linux"; }
};

TEST(ProbeFocusedTargetChecksTest, TheCapturedApplicationIsBroughtBackByItsExecutable) {
    NoFrontmost source;
    FocusProbe probe(source);
    ProbeFocusedTargetChecks checks(probe, nullptr);
    EXPECT_EQ(checks.focused_app_activation_target(std::nullopt), std::nullopt);
    auto by_path = checks.focused_app_activation_target(gedit());
    ASSERT_TRUE(by_path && by_path->activation);
    // The directory is dropped: "/usr/bin/gedit" becomes "gedit". The name is stored in
    // windowsExes although the source reports Linux.
    EXPECT_EQ(by_path->activation->windowsExes, std::vector<std::string>{"gedit"});
    FocusedAppIdentity nameless;
    nameless.display_name = "Something";
    auto nothing = checks.focused_app_activation_target(nameless);
    ASSERT_TRUE(nothing);
    // A display name alone still yields a target, but one without an activation identity, which
    // the reactivation step answers with a warning instead of an activation.
    EXPECT_FALSE(nothing->activation);
    // With both arguments empty the missing lock is reported first; the missing text input is
    // reported once a lock exists.
    EXPECT_EQ(checks.verify_locked_focused_target(std::nullopt, std::nullopt).error().message(), kNoLockedInput);
    EXPECT_EQ(checks.verify_locked_focused_target(gedit(), std::nullopt).error().message(), kNoFocusedTextInput);
}

}  // namespace
}  // namespace orvane::delivery
