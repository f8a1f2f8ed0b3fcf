#include "delivery/target_routes.hpp"

#include <algorithm>
#include <cstdio>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "delivery/target_deep_link.hpp"

namespace orvane::delivery {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTargetRoutesLog = "app_lib::shortcut::polish_confirmation::target_delivery";
constexpr auto kReadinessLimit = 1500ms;
constexpr auto kReadinessPoll = 100ms;
constexpr auto kTerminalStable = 150ms;
constexpr auto kProviderStable = 250ms;
constexpr std::string_view kCmuxUnavailable = "CMUX is only available on macOS.";
constexpr std::string_view kGenericTerminal = "Exact session delivery is unavailable for generic terminal windows";

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
    if (!text || !utf8::is_valid(*text)) return std::nullopt;
    const auto trimmed = utf8::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string file_name_of(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

struct ReadinessWait {
    std::function<Result<FocusedAppIdentity>()> probe;
    std::function<bool(const FocusedAppIdentity&)> matches;
    std::function<std::string(const FocusedAppIdentity&)> describe;
    std::chrono::milliseconds stable;
    std::string label;  // "terminal focused input" or "provider app ... client_id=<id>"
};

// Polls until an observation has matched for the stable time, or until the limit.
std::optional<FocusedAppIdentity> wait_until_ready(desktop::FocusClock& clock, const ReadinessWait& wait,
                                                   std::string_view unavailable_line, std::string_view ready_line,
                                                   std::string_view timed_out_line) {
    const auto started = clock.now();
    // When the current run of matching observations began; `matching` says whether one runs.
    std::chrono::steady_clock::time_point first_match = started;
    bool matching = false;
    std::string observed = "unavailable";
    for (;;) {
        const auto now = clock.now();
        std::optional<FocusedAppIdentity> candidate;
        auto observation = wait.probe();
        if (!observation) {
            observed = "error=" + observation.error().message();
            ORVANE_LOG_DEBUG(kTargetRoutesLog, "{}{}", unavailable_line, observation.error().message());
            matching = false;
        } else {
            observed = wait.describe(*observation);
            if (wait.matches(*observation)) {
                if (!matching) first_match = now;
                matching = true;
                if (now - first_match >= wait.stable) candidate = std::move(*observation);
            } else {
                matching = false;
            }
        }
        if (candidate) {
            ORVANE_LOG_INFO(kTargetRoutesLog, "{}{}", ready_line, observed);
            return candidate;
        }
        if (now - started >= kReadinessLimit) {
            ORVANE_LOG_WARN(kTargetRoutesLog, "{}{}", timed_out_line, observed);
            return std::nullopt;
        }
        clock.sleep_for(kReadinessPoll);
    }
}

}  // namespace

bool is_valid_tmux_pane_id(std::string_view pane) {
    return pane.size() > 1 && pane[0] == '%' && all_digits(pane.substr(1));
}

bool is_valid_wezterm_pane_id(std::string_view pane) { return all_digits(pane); }

std::string tmux_literal_text_argument(std::string_view text) {
    std::string argument(text);
    if (argument.ends_with(';')) argument.insert(argument.size() - 1, 1, '\\');
    return argument;
}

std::optional<std::string> terminal_typing_refusal(std::string_view text) {
    if (text.empty()) return "there is no text to type into the terminal";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned code = byte;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                code = next;  // U+0080..U+009F, the C1 controls
            else
                continue;
        } else if (byte >= 0x80) {
            continue;
        }
        if (code == '\n' || code == '\r') continue;
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "U+%04X", code);
            return "the text holds the control character " + std::string(hex) +
                   ", which the terminal would take as a key press; only line breaks may be typed";
        }
    }
    return std::nullopt;
}

std::optional<std::string> describe_wezterm_route_invalidation(const std::string& surface_id, bool surface_enabled,
                                                               bool capability_advertised,
                                                               const std::optional<WezTermIdentity>& recorded,
                                                               const std::optional<WezTermIdentity>& current,
                                                               const std::string& recorded_generation,
                                                               const std::string& current_generation) {
    if (surface_id != "wezterm" || !surface_enabled) return "Session delivery capability is no longer enabled";
    if (!capability_advertised) return "Session WezTerm capability is no longer advertised";
    if (!recorded || !current || recorded->pane != current->pane || recorded->socket != current->socket) {
        return "Session WezTerm identity changed";
    }
    if (recorded_generation != current_generation) return "Session WezTerm route generation changed";
    return std::nullopt;
}

std::optional<WezTermIdentity> wezterm_identity_from_context(const quor::core::TerminalContext& context) {
    auto pane = trimmed_text(context.wezterm_pane_id);
    if (!pane) return std::nullopt;
    return WezTermIdentity{std::move(*pane), trimmed_text(context.wezterm_unix_socket)};
}

bool provider_app_matches(const ProviderDesktopApp& app, const FocusedAppIdentity& observed) {
    std::vector<std::string> names;
    if (observed.platform_identity) names.push_back(lower_ascii(*observed.platform_identity));
    if (observed.executable_path) names.push_back(lower_ascii(file_name_of(*observed.executable_path)));
    return std::ranges::any_of(app.windows_executables, [&](const std::string& exe) {
        return std::ranges::find(names, lower_ascii(exe)) != names.end();
    });
}

std::expected<SessionRouteExit, std::string> SessionRoutes::take_session_route(const SessionDeliveryRoute& route) {
    switch (session_route_kind(route)) {
        case SessionRouteKind::Direct: return direct(std::get<DirectSessionRoute>(route.route));
        case SessionRouteKind::ProviderApp: return provider_app(std::get<ProviderAppSessionRoute>(route.route));
        case SessionRouteKind::WezTermPane: return wezterm(std::get<TerminalSessionRoute>(route.route));
        case SessionRouteKind::ITerm2Session: return iterm2(std::get<TerminalSessionRoute>(route.route));
        case SessionRouteKind::TerminalDeepLink: return terminal_deep_link(std::get<TerminalSessionRoute>(route.route));
    }
    return refuse("Session delivery route is no longer available");
}

std::expected<SessionRouteExit, std::string> SessionRoutes::direct(const DirectSessionRoute& route) {
    const auto binding = terminals_.resolve_session_location_route(route.provider_id, route.session_id);
    if (!binding) return refuse("Session delivery route is no longer available");
    if (!binding->context) return refuse("Session delivery route lost terminal context");
    if (!terminals_.find_terminal_entry_with_flag(*binding->context, route.surface_id) ||
        !terminals_.is_agent_surface_enabled(route.surface_id)) {
        return refuse("Session delivery capability is no longer enabled");
    }
    auto resolved = terminals_.resolve_session_terminal_target(route.provider_id, route.session_id);
    if (!resolved) return std::unexpected(resolved.error());
    if (!*resolved) return refuse("Session delivery target is no longer available");
    TerminalTarget target = std::move(**resolved);
    std::optional<DirectAdapter> adapter;
    if (target.backend == TerminalBackend::Tmux) adapter = DirectAdapter::Tmux;
    if (target.backend == TerminalBackend::Cmux) adapter = DirectAdapter::Cmux;
    if (!adapter) return refuse("Session delivery target is no longer direct-capable");
    if (*adapter != route.adapter) return refuse("Session delivery adapter changed");
    // The targets' records name panes and paths: they go to the debug log only.
    ORVANE_LOG_INFO(kTargetRoutesLog,
                    "[SessionVoice] direct delivery revalidated provider={} session_id={} original_generation={}",
                    route.provider_id, route.session_id, route.generation);
    ORVANE_LOG_DEBUG(kTargetRoutesLog, "[SessionVoice] direct delivery targets original_target={} resolved_target={}",
                     route.original_target, target.json);
    Result<void> activated;
    if (target.backend == TerminalBackend::Cmux) {
        activated = fail(std::string(kCmuxUnavailable));
    } else if (!target.tmux_pane || !is_valid_tmux_pane_id(*target.tmux_pane)) {
        activated = fail("invalid tmux pane id");
    } else {
        activated = terminals_.activate_terminal_target(target);
    }
    if (!activated) return std::unexpected("Session delivery target is unreachable: " + activated.error().message());
    return route_exit::DirectTarget{std::move(target)};
}

Result<void> SessionRoutes::inject_text_into_terminal_target(const TerminalTarget& target, const std::string& text) {
    switch (target.backend) {
        case TerminalBackend::Cmux: return fail(std::string(kCmuxUnavailable));
        case TerminalBackend::TerminalApp: return fail(std::string(kGenericTerminal));
        case TerminalBackend::Tmux: break;
    }
    if (!target.tmux_pane || !is_valid_tmux_pane_id(*target.tmux_pane)) return fail("invalid tmux pane id");
    if (auto refused = terminal_typing_refusal(text)) return fail(*refused);
    // "-l" types the text literally and "--" ends the options, so no text is read as a flag or key.
    ORVANE_TRY(terminals_.run_tmux(
        target.tmux_socket, {"send-keys", "-t", *target.tmux_pane, "-l", "--", tmux_literal_text_argument(text)}));
    return terminals_.run_tmux(target.tmux_socket, {"send-keys", "-t", *target.tmux_pane, "Enter"});
}

bool SessionRoutes::open_navigation_link(const std::string& client_id, const std::string& link) {
    auto opened = open_client_link(launcher_, client_id, link);
    if (!opened)
        ORVANE_LOG_DEBUG(kTargetRoutesLog, "[SessionVoice] navigation link not opened: {}", opened.error().message());
    return opened.has_value();
}

std::expected<SessionRouteExit, std::string> SessionRoutes::provider_app(const ProviderAppSessionRoute& route) {
    const auto record = terminals_.find_agent_session_record(route.provider_id, route.session_id);
    if (!record) return refuse("Session app navigation is no longer available");
    if (record->client_id != route.expected_client_id) return refuse("Session app navigation identity changed");
    if (!open_navigation_link(record->client_id, record->deep_link)) return refuse("Session app navigation failed");
    const std::string client = route.provider_app.client_id;
    ReadinessWait wait{[this] { return terminals_.frontmost_app_excluding_self(); },
                       [&](const FocusedAppIdentity& seen) { return provider_app_matches(route.provider_app, seen); },
                       [](const FocusedAppIdentity& seen) { return format_delivery_target_identity(seen); },
                       kProviderStable, client};
    auto ready = wait_until_ready(
        clock_, wait, "[SessionVoice] provider app frontmost probe unavailable client_id=" + client + " error=",
        "[SessionVoice] provider app ready client_id=" + client + " observed=",
        "[SessionVoice] provider app readiness timed out client_id=" + client + " observed=");
    if (!ready) return refuse("Session provider app changed or is unavailable");
    return route_exit::ProviderAppReady{std::move(*ready)};
}

std::expected<SessionRouteExit, std::string> SessionRoutes::terminal_ready(const TerminalSessionRoute& route) {
    ReadinessWait wait{[this] { return terminals_.probe_terminal_focused_input(); },
                       [&](const FocusedAppIdentity& seen) { return process_name_matches(route.carrier, seen); },
                       [](const FocusedAppIdentity& seen) { return describe_focused_target(seen); }, kTerminalStable,
                       route.surface_id};
    auto ready = wait_until_ready(clock_, wait, "[SessionVoice] terminal focused-input probe unavailable error=",
                                  "[SessionVoice] terminal focused input ready observed=",
                                  "[SessionVoice] terminal focused-input readiness timed out observed=");
    if (!ready) return refuse("Session terminal focused input changed or is unavailable");
    return route_exit::TerminalInputReady{std::move(*ready), route.stability};
}

std::expected<SessionRouteExit, std::string> SessionRoutes::wezterm(const TerminalSessionRoute& route) {
    const auto binding = terminals_.resolve_session_location_route(route.provider_id, route.session_id);
    if (!binding) return refuse("Session WezTerm route is no longer available");
    if (!binding->context) return refuse("Session WezTerm route lost terminal context");
    const auto current = wezterm_identity_from_context(*binding->context);
    if (!current) return refuse("Session WezTerm activation is no longer available");
    const std::string generation =
        terminals_.hash_terminal_key_pair(route.surface_id, format_wezterm_identity(*current));
    const bool enabled = terminals_.is_agent_surface_enabled(route.surface_id);
    const bool advertised = terminals_.find_terminal_entry_with_flag(*binding->context, route.surface_id);
    if (auto reason = describe_wezterm_route_invalidation(route.surface_id, enabled, advertised, route.wezterm_identity,
                                                          current, route.generation, generation)) {
        return std::unexpected(std::move(*reason));
    }
    if (!is_valid_wezterm_pane_id(current->pane))
        return refuse("Session WezTerm activation failed: invalid WezTerm pane id");
    // The whole delivery already runs as one job on the blocking pool: the activation is waited for
    // here, and a failure of its own is answered as a failed activation task would be.
    Result<void> activated;
    try {
        activated = terminals_.activate_wezterm_pane(current->pane, current->socket);
    } catch (const std::exception& e) {
        activated = fail(std::string(kWezTermActivationJoinFailure) + e.what());
    }
    if (!activated) return std::unexpected("Session WezTerm activation failed: " + activated.error().message());
    return terminal_ready(route);
}

std::expected<SessionRouteExit, std::string> SessionRoutes::terminal_deep_link(const TerminalSessionRoute& route) {
    const auto link = terminals_.first_matching_session_route(route.provider_id, route.session_id);
    if (!link) return refuse("Session terminal navigation is no longer available");
    if (link->integration_id != route.surface_id) return refuse("Session terminal navigation identity changed");
    if (!open_navigation_link(link->integration_id, link->deep_link))
        return refuse("Session terminal navigation failed");
    return terminal_ready(route);
}

std::expected<SessionRouteExit, std::string> SessionRoutes::iterm2(const TerminalSessionRoute& route) {
    if (!terminals_.is_agent_surface_enabled(route.surface_id)) {
        return refuse("Session delivery capability is no longer enabled");
    }
    const auto binding = terminals_.resolve_session_location_route(route.provider_id, route.session_id);
    if (!binding) return refuse("Session iTerm2 route is no longer available");
    const auto session = binding->context ? terminals_.find_iterm2_session_entry(*binding->context) : std::nullopt;
    if (!session) return refuse("Session iTerm2 activation is no longer available");
    if (auto parsed = desktop::parse_iterm2_session_identity(*session); !parsed) {
        return std::unexpected("Session iTerm2 activation failed: " + parsed.error().message());
    }
    if (route.surface_id != "iterm2" || !route.iterm2_identity ||
        lower_ascii(*route.iterm2_identity) != lower_ascii(*session)) {
        return refuse("Session iTerm2 identity changed");
    }
    return terminal_ready(route);
}

}  // namespace orvane::delivery
