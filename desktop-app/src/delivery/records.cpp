#include "delivery/records.hpp"

#include <algorithm>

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
    // The process name is what the platform reports as the application's identity.
    if (identity.platform_identity) {
        for (const auto& name : matcher.process_names)
            if (ascii_iequals(name, *identity.platform_identity)) return true;
    }
    if (identity.executable_path) {
        std::string_view path = *identity.executable_path;
        auto slash = path.find_last_of("/\\");
        std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
        for (const auto& name : matcher.executable_names)
            if (name == file) return true;
    }
    return false;
}

SessionRouteKind session_route_kind(const SessionDeliveryRoute& route) noexcept {
    if (std::holds_alternative<DirectSessionRoute>(route.route)) return SessionRouteKind::Direct;
    if (std::holds_alternative<ProviderAppSessionRoute>(route.route)) return SessionRouteKind::ProviderApp;
    const auto& terminal = std::get<TerminalSessionRoute>(route.route);
    if (terminal.wezterm_identity) return SessionRouteKind::WezTermPane;
    if (!terminal.iterm2_identity) return SessionRouteKind::TerminalDeepLink;
    return SessionRouteKind::ITerm2Session;
}

const SessionRouteBase& session_route_base(const SessionDeliveryRoute& route) noexcept {
    return std::visit([](const auto& kind) -> const SessionRouteBase& { return kind; }, route.route);
}

std::string_view plan_kind_yaml_name(DeliveryProfilePlanKind kind) noexcept {
    switch (kind) {
        case DeliveryProfilePlanKind::Plain: return "plain";
        case DeliveryProfilePlanKind::SystemSmartKey: return "system_smart_key";
        case DeliveryProfilePlanKind::AppleNotesNative: return "apple_notes_native";
    }
    return "plain";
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
