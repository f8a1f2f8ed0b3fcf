#include "delivery/assembly.hpp"

#include "lib/app_identity.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/directories.hpp"
#include "platform/input_synthesis.hpp"

namespace orvane::delivery {

namespace {

constexpr std::string_view kTerminalTargetsUnavailable =
    "terminal session targets are not available";
constexpr std::string_view kAgentConversationUnavailable =
    "agent conversation delivery is not available";

// Until the terminal and agent-session targets land, no session has a terminal this program can
// reach: every route ends in its own "not found" answer or this text.
class NoTerminalTargets final : public TerminalTargets {
  public:
    std::optional<SessionBinding> resolve_session_location_route(const std::string&,
                                                                 const std::string&) override {
        return std::nullopt;
    }
    bool find_terminal_entry_with_flag(const quor::core::TerminalContext&,
                                       const std::string&) override {
        return false;
    }
    bool is_agent_surface_enabled(const std::string&) override { return false; }
    std::expected<std::optional<TerminalTarget>, std::string> resolve_session_terminal_target(
        const std::string&, const std::string&) override {
        return std::optional<TerminalTarget>{};
    }
    Result<void> activate_terminal_target(const TerminalTarget&) override { return unavailable(); }
    Result<void> run_tmux(const std::optional<std::string>&,
                          const std::vector<std::string>&) override {
        return unavailable();
    }
    Result<void> run_wezterm_cli(const std::optional<std::string>&,
                                 const std::vector<std::string>&) override {
        return unavailable();
    }
    std::optional<SessionNavigation> find_agent_session_record(const std::string&,
                                                               const std::string&) override {
        return std::nullopt;
    }
    std::optional<SessionDeepLinkRoute> first_matching_session_route(const std::string&,
                                                                     const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> find_iterm2_session_entry(
        const quor::core::TerminalContext&) override {
        return std::nullopt;
    }
    std::string hash_terminal_key_pair(const std::string& first,
                                       const std::string& second) override {
        return first + "\n" + second;
    }
    Result<FocusedAppIdentity> probe_terminal_focused_input() override {
        return fail(std::string(kTerminalTargetsUnavailable));
    }
    Result<FocusedAppIdentity> frontmost_app_excluding_self() override {
        return fail(std::string(kTerminalTargetsUnavailable));
    }

  private:
    static Result<void> unavailable() { return fail(std::string(kTerminalTargetsUnavailable)); }
};

// Until the floater and the keyboard's status lights land, nobody listens for these: each signal
// is dropped. Nothing of a turn (least of all its dictated text) is kept for the life of the
// program.
class UnheardDeliverySignals final : public DeliverySignals {
  public:
    void signal_voice_target_delivery(const std::string&, std::uint64_t) override {}
    void post_keyboard_status_light_update(std::uint64_t) override {}
};

// Until the agent conversation delivery lands, a result meant for an agent's conversation is
// refused before anything is sent.
class NoAgentConversation final : public AgentConversationSteps {
  public:
    std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string>
    begin_agent_delivery_generation(std::optional<std::uint64_t>) override {
        return std::unexpected(std::string(kAgentConversationUnavailable));
    }
    bool is_agent_delivery_generation_active(std::uint64_t) override { return false; }
    bool begin_finalizing_agent_delivery_generation(std::uint64_t) override { return false; }
    void end_agent_delivery_generation(std::uint64_t) override {}
    ComposerWait wait_for_provider_composer(const Context&, const ProviderDesktopApp&,
                                            const std::string&, std::string&) override {
        return ComposerWait::Cancelled;
    }
    Result<std::uint64_t> release_voice_result_fallback(const Context&) override {
        return fail(std::string(kAgentConversationUnavailable));
    }
    Result<void> verify_agent_composer_and_send(const Context&, const ProviderDesktopApp&,
                                                const std::string&) override {
        return fail(std::string(kAgentConversationUnavailable));
    }
    std::uint64_t current_revision(const Context& context) override { return context.revision; }
};

}  // namespace

struct DeliveryAssembly::StandIns {
    InMemoryDeliverySurface surface;
    InMemoryDeliveryVoiceProcess voice_process;
    NoAgentDeliveryGenerations agent_generations;
    UnheardDeliverySignals signals;
    NoTerminalTargets terminals;
    NoAgentConversation agent;
};

DeliveryAssembly::DeliveryAssembly(DeliveryAssemblyParts parts)
    : parts_(std::move(parts)), stand_ins_(std::make_unique<StandIns>()) {
    // Connections of its own on $DISPLAY, closed with the assembly.
    if (!parts_.windows) parts_.windows = platform::make_x11_desktop_windows();
    if (!parts_.launcher) parts_.launcher = platform::make_gio_app_launcher();
    if (!parts_.clipboard) parts_.clipboard = platform::make_x11_clipboard();
    if (!parts_.make_input) parts_.make_input = [] { return platform::make_input_synthesis(); };
    primitives_ = std::make_unique<desktop::DesktopPrimitives>(*parts_.windows, *parts_.launcher);
    frontmost_ = std::make_unique<DesktopFrontmostAppSource>(*primitives_);
    focus_ = std::make_unique<FocusProbe>(*frontmost_);
    user_profiles_ = std::make_unique<UserDeliveryProfiles>(
        *platform::make_app_directories(std::string(app::kAppIdentifier)));

    desktop::FocusClock& clock = desktop::steady_focus_clock();
    restorer_ = std::make_shared<ClipboardRestorer>(parts_.clipboard, clock);
    PasteEnvironment environment;
    environment.clipboard = parts_.clipboard;
    environment.windows = parts_.windows;
    environment.main_thread = parts_.main_thread;
    environment.make_input = parts_.make_input;
    environment.restorer = restorer_;
    environment.clock = &clock;
    paste_ = std::make_unique<FocusedPaste>(std::move(environment));
    focused_ = std::make_unique<FocusedDeliverySteps>(
        *paste_, *parts_.layers,
        [primitives = primitives_.get()](
            const desktop::DesktopAppIdentity& identity) -> Result<std::string> {
            auto activated = primitives->activate_desktop_app(identity);
            if (!activated) return fail(activated.error().display_text());
            return std::move(*activated);
        },
        clock);
    checks_ = std::make_unique<ProbeFocusedTargetChecks>(*focus_, user_profiles_.get());
    routes_ = std::make_unique<SessionRoutes>(stand_ins_->terminals, *parts_.launcher, clock);
    target_ = std::make_unique<TargetDeliveryBackend>(
        parts_.runtime, TargetDeliveryParts{parts_.layers.get(), parts_.layers.get(), checks_.get(),
                                            &stand_ins_->agent, focused_.get(), routes_.get(),
                                            parts_.launcher.get(), parts_.make_input});

    DeliverySurface& surface = parts_.surface ? *parts_.surface : stand_ins_->surface;
    state_ = std::make_unique<DeliveryState>(DeliveryServices{
        surface, parts_.voice_process ? *parts_.voice_process : stand_ins_->voice_process, *parts_.layers, stand_ins_->agent_generations,
        *parts_.clipboard, *focus_, user_profiles_.get()});
    // Until the agent conversation delivery lands there is no agent outcome to settle.
    confirmation_ = std::make_unique<DeliveryConfirmation>(
        *state_, *target_, stand_ins_->signals,
        [](const DeliveryOperationOutcome&) { return DeliveryOperationOutcome::discarded(); });
    lifecycle_ = std::make_unique<FloaterLifecycle>(
        *state_, stand_ins_->signals,
        [](std::uint64_t, CompanionSurfaceDismissReason) { return Result<bool>(false); });
}

DeliveryAssembly::~DeliveryAssembly() = default;

void DeliveryAssembly::drain_clipboard_restores() { restorer_->drain(); }

}  // namespace orvane::delivery
