#include "delivery/records.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "delivery/helpers.hpp"
#include "quor_pallo_core/hook_records.hpp"

namespace orvane::delivery {

namespace {

void append_or_dash(std::string& out, const std::optional<std::string>& value) {
    out += value ? std::string_view(*value) : std::string_view("-");
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view after_last_separator(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text trimmed of white space; none when absent or blank.
std::optional<std::string_view> trimmed_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view view = utf8::trim_white_space(*text);
    if (view.empty()) return std::nullopt;
    return view;
}

}  // namespace

std::string describe_focused_target(const FocusedAppIdentity& target) {
    std::string out = "name=";
    append_or_dash(out, target.display_name);
    out += " identity=";
    append_or_dash(out, target.platform_identity);
    out += " pid=";
    out += target.process_id ? std::to_string(*target.process_id) : std::string("-");
    out += " executable=";
    append_or_dash(out, target.executable_path);
    return out;
}

std::string describe_focused_target(const std::optional<FocusedAppIdentity>& target) {
    return target ? describe_focused_target(*target) : std::string("-");
}

std::string format_delivery_target_identity(const FocusedAppIdentity& target) {
    return describe_focused_target(target);
}

std::string_view target_lease_mode_name(TargetLeaseMode mode) noexcept {
    return mode == TargetLeaseMode::TextInput ? "text_input" : "frontmost_excluding_orvane";
}

std::string format_wezterm_identity(const WezTermIdentity& identity) {
    return "pane=" + identity.pane + ";socket=" + identity.socket.value_or("");
}

bool process_name_matches(const ProcessNameMatcher& matcher, const FocusedAppIdentity& identity) {
    if (identity.platform_identity) {
        for (const auto& id : matcher.app_identifiers)
            if (ascii_iequals(id, *identity.platform_identity)) return true;
    }
    if (identity.executable_path) {
        const std::string_view file = after_last_separator(*identity.executable_path);
        for (const auto& name : matcher.executable_names)
            if (ascii_iequals(name, file)) return true;
    }
    return false;
}

std::optional<ProcessNameMatcher> ProcessNameMatcher::for_terminal_context(const quor::core::TerminalContext& context) {
    ProcessNameMatcher matcher;
    if (auto bundle = trimmed_text(context.terminal_bundle_id))
        push_unique_name_ignoring_ascii_case(matcher.app_identifiers, *bundle);
    if (auto program = trimmed_text(context.terminal_program))
        push_unique_name_ignoring_ascii_case(matcher.executable_names, after_last_separator(*program));
    if (trimmed_text(context.wezterm_pane_id)) {
        matcher.is_wezterm = true;
        push_unique_name_ignoring_ascii_case(matcher.app_identifiers, kWezTermAppIdentifier);
        for (std::string_view name : {"wezterm-gui", "wezterm", "WezTerm"})
            push_unique_name_ignoring_ascii_case(matcher.executable_names, name);
    }
    if (matcher.app_identifiers.empty() && matcher.executable_names.empty()) return std::nullopt;
    return matcher;
}

bool ProcessNameMatcher::matches(const FocusedAppIdentity& process, bool focused_text_input) const {
    return process_name_matches(*this, process) && focused_text_input;
}

SessionRouteKind session_route_kind(const SessionDeliveryRoute& route) noexcept {
    if (std::holds_alternative<DirectSessionRoute>(route.route)) return SessionRouteKind::Direct;
    if (std::holds_alternative<ProviderAppSessionRoute>(route.route)) return SessionRouteKind::ProviderApp;
    const auto& terminal = std::get<TerminalSessionRoute>(route.route);
    if (terminal.wezterm_identity) return SessionRouteKind::WezTermPane;
    if (!terminal.iterm2_identity) return SessionRouteKind::TerminalDeepLink;
    return SessionRouteKind::ITerm2Session;
}

std::string_view plan_kind_display_name(DeliveryProfilePlanKind kind) noexcept {
    switch (kind) {
        case DeliveryProfilePlanKind::Plain: return "Plain";
        case DeliveryProfilePlanKind::SystemSmartKey: return "SystemSmartKey";
        case DeliveryProfilePlanKind::AppleNotesNative: return "AppleNotesNative";
    }
    return "Plain";
}

std::string_view paragraph_format_name(AppleNotesParagraphFormat format) noexcept {
    switch (format) {
        case AppleNotesParagraphFormat::Title: return "Title";
        case AppleNotesParagraphFormat::Heading: return "Heading";
        case AppleNotesParagraphFormat::Subheading: return "Subheading";
        case AppleNotesParagraphFormat::Body: return "Body";
        case AppleNotesParagraphFormat::BulletedList: return "BulletedList";
        case AppleNotesParagraphFormat::NumberedList: return "NumberedList";
        case AppleNotesParagraphFormat::Checklist: return "Checklist";
    }
    return "Body";
}

DeliveryPlan plain_delivery_plan(std::string_view text) {
    DeliveryPlan plan;
    plan.steps.emplace_back(InsertTextStep{std::string(text)});
    return plan;
}

}  // namespace orvane::delivery
