#pragma once

// The records that the delivery code passes between its steps: who had the focus, how a result
// reaches an agent session, which delivery profile applies, the plan that delivers it, and how a
// delivery operation ended. They hold data only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quor::core {
struct TerminalContext;
}

namespace orvane::delivery {

// ---- the focused application --------------------------------------------------------------------

struct FocusedAppIdentity {
    std::optional<std::string> platform_identity;
    std::optional<std::string> display_name;
    std::optional<std::string> executable_path;
    std::optional<std::uint32_t> process_id;
    // The window the application was found by. Two windows of one program are two targets: text
    // meant for one never goes to the other.
    std::optional<std::uint64_t> window_id;
    bool operator==(const FocusedAppIdentity&) const = default;
};

// "name=<display> identity=<identity> pid=<pid> executable=<path>", "-" for each missing value;
// an absent target is "-".
std::string describe_focused_target(const std::optional<FocusedAppIdentity>& target);
std::string describe_focused_target(const FocusedAppIdentity& target);
// The same four values as the agent code writes them ("name=... identity=... pid=... executable=...").
std::string format_delivery_target_identity(const FocusedAppIdentity& target);

// How the current focused target was found.
enum class TargetLeaseMode : std::uint8_t { TextInput, FrontmostExcludingOrvane };
// "text_input" or "frontmost_excluding_orvane".
std::string_view target_lease_mode_name(TargetLeaseMode mode) noexcept;

// What a focus probe reports.
struct FocusedTarget {
    FocusedAppIdentity app;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    TargetLeaseMode source = TargetLeaseMode::FrontmostExcludingOrvane;
    bool operator==(const FocusedTarget&) const = default;
};

// ---- routes to an agent session -----------------------------------------------------------------

enum class FocusedTargetStability : std::uint8_t { Stable, BestEffort };

enum class DirectAdapter : std::uint8_t { Tmux = 0, Cmux = 1 };

struct ProviderDesktopApp {
    std::string client_id;
    std::vector<std::string> macos_bundle_ids;
    std::vector<std::string> windows_executables;
    bool operator==(const ProviderDesktopApp&) const = default;
};

struct WezTermIdentity {
    std::string pane;
    std::optional<std::string> socket;
    bool operator==(const WezTermIdentity&) const = default;
};
// "pane=<pane>;socket=<socket>", the socket empty when there is none.
std::string format_wezterm_identity(const WezTermIdentity& identity);

// How the terminal that carries an agent session is recognised: by its application identifier
// (on this desktop the desktop-file id the platform reports as the identity) or by the file name of
// its executable. A WezTerm matcher knows WezTerm's own names besides those the hook reported.
struct ProcessNameMatcher {
    std::vector<std::string> app_identifiers;
    std::vector<std::string> executable_names;
    bool is_wezterm = false;
    bool operator==(const ProcessNameMatcher&) const = default;

    // From what the session's hook reported of its terminal: the bundle id (trimmed) as the one
    // app identifier, the terminal program's file name as the one executable name, and WezTerm's
    // identifier and executables when a WezTerm pane is named. None when both lists stay empty.
    static std::optional<ProcessNameMatcher> for_terminal_context(const quor::core::TerminalContext& context);
    // A recognised process whose focused element is a text input. (Where windows carry
    // accessibility roles a WezTerm window also answers without one; this desktop has none.)
    bool matches(const FocusedAppIdentity& process, bool focused_text_input) const;
};
// WezTerm's desktop-file id, its identity on this desktop.
inline constexpr std::string_view kWezTermAppIdentifier = "org.wezfurlong.wezterm";
// True when the process is recognised: its identity equals one of the app identifiers, or the file
// name of its executable path (after the last '/' or '\') one of the executable names, both
// ignoring ASCII case.
bool process_name_matches(const ProcessNameMatcher& matcher, const FocusedAppIdentity& identity);

struct SessionRouteBase {
    std::string provider_id;
    std::string session_id;
    std::string generation;
    bool operator==(const SessionRouteBase&) const = default;
};

struct DirectSessionRoute : SessionRouteBase {
    std::string surface_id;
    std::string original_target;
    DirectAdapter adapter = DirectAdapter::Tmux;
    bool operator==(const DirectSessionRoute&) const = default;
};

struct ProviderAppSessionRoute : SessionRouteBase {
    std::string expected_client_id;
    ProviderDesktopApp provider_app;
    bool operator==(const ProviderAppSessionRoute&) const = default;
};

// The terminal kinds: a WezTerm pane, an iTerm2 session or a terminal reached by a deep link,
// told apart by which identities are present.
struct TerminalSessionRoute : SessionRouteBase {
    std::string surface_id;
    ProcessNameMatcher carrier;
    std::optional<FocusedTargetStability> stability;
    std::optional<std::string> iterm2_identity;
    std::optional<WezTermIdentity> wezterm_identity;
    bool operator==(const TerminalSessionRoute&) const = default;
};

struct SessionDeliveryRoute {
    std::variant<DirectSessionRoute, ProviderAppSessionRoute, TerminalSessionRoute> route;
    bool operator==(const SessionDeliveryRoute&) const = default;
};

enum class SessionRouteKind : std::uint8_t { Direct, ProviderApp, WezTermPane, ITerm2Session, TerminalDeepLink };
SessionRouteKind session_route_kind(const SessionDeliveryRoute& route) noexcept;

// ---- delivery profiles --------------------------------------------------------------------------

enum class DeliveryProfilePlanKind : std::uint8_t { Plain = 0, SystemSmartKey = 1, AppleNotesNative = 2 };
// "Plain", "SystemSmartKey", "AppleNotesNative".
std::string_view plan_kind_display_name(DeliveryProfilePlanKind kind) noexcept;

// The profile that applies to a target; owned by whoever resolved it.
struct ResolvedDeliveryProfile {
    std::string id;
    std::string label;
    std::string prompt_hint;
    std::optional<std::string> system_smart_key_id;
    DeliveryProfilePlanKind plan_kind = DeliveryProfilePlanKind::Plain;
    bool operator==(const ResolvedDeliveryProfile&) const = default;
};

// ---- delivery plans -----------------------------------------------------------------------------

enum class AppleNotesParagraphFormat : std::uint8_t {
    Title,
    Heading,
    Subheading,
    Body,
    BulletedList,
    NumberedList,
    Checklist,
};
std::string_view paragraph_format_name(AppleNotesParagraphFormat format) noexcept;

struct InsertTextStep {
    std::string text;
    bool operator==(const InsertTextStep&) const = default;
};
struct InsertTextAndEnterStep {
    std::string text;
    bool operator==(const InsertTextAndEnterStep&) const = default;
};
struct PressEnterStep {
    bool operator==(const PressEnterStep&) const = default;
};
struct ApplyAppleNotesParagraphFormatStep {
    AppleNotesParagraphFormat format = AppleNotesParagraphFormat::Body;
    bool operator==(const ApplyAppleNotesParagraphFormatStep&) const = default;
};
struct MarkAppleNotesChecklistItemStep {
    bool operator==(const MarkAppleNotesChecklistItemStep&) const = default;
};
// The alternatives are in tag order (0 to 4).
using DeliveryPlanStep = std::variant<InsertTextStep, InsertTextAndEnterStep, PressEnterStep,
                                      ApplyAppleNotesParagraphFormatStep, MarkAppleNotesChecklistItemStep>;

struct DeliveryPlan {
    std::vector<DeliveryPlanStep> steps;
    std::optional<std::string> profile_id;
    bool operator==(const DeliveryPlan&) const = default;
};

struct DeliveryPlanSelection {
    DeliveryPlan plan;
    ResolvedDeliveryProfile profile;
    std::optional<FocusedAppIdentity> target;
    bool operator==(const DeliveryPlanSelection&) const = default;
};

// One InsertText step with the whole text and no profile id.
DeliveryPlan plain_delivery_plan(std::string_view text);

// ---- how a delivery operation ended -------------------------------------------------------------

// Which of the three agent conversation answers target delivery gave.
enum class AgentConversationResult : std::uint8_t { Sent, ManualSendRequired, Failed };

struct AgentConversationOutcome {
    AgentConversationResult result = AgentConversationResult::Sent;
    std::uint64_t generation = 0;
    std::uint64_t layer_revision = 0;
    // The reason (manual send) or message (failure); absent when sent.
    std::optional<std::string> text;
    bool operator==(const AgentConversationOutcome&) const = default;
};

// Values in declaration order; 5 is reserved and never produced.
enum class DeliveryOperationKind : std::uint8_t {
    AgentConversation = 0,
    PendingAgentConversation = 1,
    Completed = 2,
    Staged = 3,
    StagedManualSend = 4,
    Discarded = 6,
};

// Staging answers with three of the operation's values.
enum class StagingOutcome : std::uint8_t {
    Staged = static_cast<std::uint8_t>(DeliveryOperationKind::Staged),
    StagedManualSend = static_cast<std::uint8_t>(DeliveryOperationKind::StagedManualSend),
    NotStaged = static_cast<std::uint8_t>(DeliveryOperationKind::Discarded),
};

// What an agent conversation hand-back carries besides the agent answer: the operation's texts,
// profile, target and routes, its lease and surface tokens, and (for a pending result) the
// pending result's revision and the voice process generation armed for result editing.
struct AgentHandBack {
    AgentConversationOutcome agent;
    std::string original_text;
    std::string text;
    std::optional<std::string> template_id;
    std::string source_window;
    std::optional<ResolvedDeliveryProfile> profile;
    std::optional<FocusedAppIdentity> target;
    std::optional<std::string> agent_conversation_target;
    std::optional<SessionDeliveryRoute> session_route;
    bool allow_frontmost = false;
    bool press_enter = false;
    std::optional<std::uint64_t> lease_revision;
    std::optional<std::uint64_t> surface_generation;
    // Results produced just now: the voice process whose temporary Voice shortcuts the turn holds.
    std::optional<std::uint64_t> voice_process_generation;
    // Pending results only.
    std::optional<std::uint64_t> pending_revision;
    std::optional<std::uint64_t> armed_voice_process_generation;
    // Set for a claimed pending result, which asks for a voice-input-done event.
    bool emit_voice_input_done = false;
    bool operator==(const AgentHandBack&) const = default;
};

struct DeliveryOperationOutcome {
    DeliveryOperationKind kind = DeliveryOperationKind::Discarded;
    // Present for the two agent conversation kinds.
    std::optional<AgentHandBack> agent;
    bool operator==(const DeliveryOperationOutcome&) const = default;

    static DeliveryOperationOutcome completed() { return {DeliveryOperationKind::Completed, std::nullopt}; }
    static DeliveryOperationOutcome discarded() { return {DeliveryOperationKind::Discarded, std::nullopt}; }
    static DeliveryOperationOutcome from_staging(StagingOutcome staged) {
        return {static_cast<DeliveryOperationKind>(staged), std::nullopt};
    }
};

}  // namespace orvane::delivery
