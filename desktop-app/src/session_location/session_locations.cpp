#include "session_location/session_locations.hpp"

#include "base/json/record.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "delivery/target_deep_link.hpp"
#include "orvane_desktop/app_focus.hpp"
#include "platform/app_launcher.hpp"
#include "quor_pallo_core/interaction.hpp"
#include "quor_pallo_core/terminal_identity.hpp"
#include "quor_pallo_core/wire_json.hpp"

namespace orvane::session_location {

namespace {

constexpr std::string_view kSessionLocationLog = "app_lib::session_location";
constexpr std::string_view kActivationLog = "app_lib::session_location::activation";
constexpr std::string_view kSettingsTarget = "applications";
constexpr std::string_view kProcessActivationMacos = "Process-based Terminal.app activation is only supported on macOS";

std::string location_trimmed(std::string_view text) {
    // Ids are mostly plain ASCII already trimmed: white space can start or end a text only with an
    // ASCII blank or a multi-byte sequence, so printable ASCII at both ends needs no decoding.
    auto printable = [](char c) { return c > 0x20 && c < 0x7f; };
    if (!text.empty() && printable(text.front()) && printable(text.back())) return std::string(text);
    return utf8::is_valid(text) ? std::string(utf8::trim_white_space(text)) : std::string(text);
}

// The prefix rules of one normalised provider id on a trimmed, non-empty id.
std::optional<std::string_view> strip_normalized_prefix(std::string_view id, std::string_view rest) {
    if (id == "codex") {
        if (rest.starts_with("claude:") || rest.starts_with("claude-code:")) return std::nullopt;
        if (rest.starts_with("codex:")) rest.remove_prefix(6);
    } else {
        if (rest.starts_with("codex:")) return std::nullopt;
        if (rest.starts_with("claude-code:")) {
            rest.remove_prefix(12);
        } else if (rest.starts_with("claude:")) {
            rest.remove_prefix(7);
        }
    }
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::optional<std::string> location_present(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = location_trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string variants_debug(const std::vector<std::string>& variants) {
    std::string out = "[";
    for (std::size_t i = 0; i < variants.size(); ++i) out += (i ? ", \"" : "\"") + variants[i] + "\"";
    return out + "]";
}

// What a context names, for the Info lines: which fields are there, never their values.
std::string context_shape(const std::optional<quor::core::TerminalContext>& context) {
    if (!context) return "None";
    std::string out = "Some(";
    auto add = [&](std::string_view name, bool present) {
        if (!present) return;
        if (out.size() > 5) out += ",";
        out += name;
    };
    add("pid", context->process_id.has_value());
    add("tty", context->tty.has_value());
    add("tmux_pane", context->tmux_pane.has_value());
    add("tmux_socket", context->tmux_socket_path.has_value());
    add("wezterm_pane", context->wezterm_pane_id.has_value());
    add("cmux", context->is_cmux);
    out += " integrations=" + std::to_string(context->integrations.size());
    return out + ")";
}

bool advertises(const quor::core::TerminalIntegration& entry, quor::core::TerminalIntegrationCapability capability) {
    return std::ranges::find(entry.capabilities, capability) != entry.capabilities.end();
}

std::string_view route_kind_name(const SessionLocationBackend& backend) {
    switch (backend.value.index()) {
        case 0: return "tmux";
        case 1: return "terminal_window";
        default: return "cmux";
    }
}

SessionLocationActivationResult activated(ActivationMethod method, std::optional<std::string> id) {
    return {ActivationStatus::activated, method, std::move(id), std::nullopt, std::nullopt};
}

SessionLocationActivationResult setup_required(const std::string& id) {
    return {ActivationStatus::setup_required, std::nullopt, id, terminal_integration_display_name(id).value_or(id),
            std::string(kSettingsTarget)};
}

void log_activation_failure(std::string_view step, std::string_view provider, std::string_view session,
                            std::string_view error) {
    ORVANE_LOG_WARN(kActivationLog, "[SessionLocation] {} failed provider={} session_id={} error={}", step, provider,
                    session, error);
}

}  // namespace

std::optional<std::string> normalize_session_provider_id(std::string_view provider) {
    if (provider == "codex" || provider == "claude-code") return std::string(provider);
    std::string id = config::normalize_agent_provider_id(provider);
    if (id == "codex" || id == "claude-code") return id;
    return std::nullopt;
}

std::string session_location_key(std::string_view provider, std::string_view session_id) {
    return config::normalize_agent_provider_id(location_trimmed(provider)) + ":" + location_trimmed(session_id);
}

std::optional<std::string> strip_session_provider_prefix(std::string_view provider, std::string_view session_id) {
    auto id = normalize_session_provider_id(provider);
    if (!id) return std::nullopt;
    const std::string trimmed = location_trimmed(session_id);
    if (trimmed.empty()) return std::nullopt;
    auto rest = strip_normalized_prefix(*id, trimmed);
    if (!rest) return std::nullopt;
    return std::string(*rest);
}

std::vector<std::string> session_location_key_variants(std::string_view provider, std::string_view session_id) {
    std::vector<std::string> keys;
    auto id = normalize_session_provider_id(provider);
    if (!id) return keys;
    const std::string trimmed = location_trimmed(session_id);
    if (trimmed.empty()) return keys;
    auto stripped = strip_normalized_prefix(*id, trimmed);
    if (!stripped) return keys;
    // Each candidate is keyed as session_location_key would: the provider id, ":", the candidate
    // trimmed. Only the stripped rest can start with white space; nothing here ends with any.
    const std::string rest = location_trimmed(*stripped);
    const std::string_view stripped_text = *stripped;
    const std::string prefix = *id + ":";
    auto add = [&](std::string key) {
        if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
    };
    keys.reserve(4);
    add(prefix + trimmed);
    if (*stripped != trimmed) add(prefix + rest);
    if (*id == "codex") {
        add(prefix + "codex:" + std::string(stripped_text));
    } else {
        add(prefix + "claude-code:" + std::string(stripped_text));
        add(prefix + "claude:" + std::string(stripped_text));
    }
    return keys;
}

desktop::DesktopAppIdentity wezterm_app_identity() {
    desktop::DesktopAppIdentity wezterm;
    wezterm.macosBundleIds = {std::string(quor::core::kWeztermBundleId)};
    wezterm.macosAppNames = {"WezTerm"};
    wezterm.windowsExes = {"wezterm-gui.exe"};
    wezterm.displayName = "WezTerm";
    return wezterm;
}

std::optional<std::string> terminal_integration_display_name(std::string_view id) {
    auto normalized = normalize_terminal_integration_id(id);
    if (!normalized) return std::nullopt;
    if (*normalized == "wezterm") return "WezTerm";
    if (*normalized == "iterm2") return "iTerm2";
    return *normalized;  // "cmux", "tmux"
}

SessionLocationMap::SessionLocationMap(std::size_t capacity) : capacity_(capacity) {
    index_.reserve(std::min<std::size_t>(capacity, kSessionLocationCapacity) + 1);
}

void SessionLocationMap::merge(const std::string& key, std::optional<quor::core::TerminalContext> context) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) {
        recent_.push_front(Entry{key, std::nullopt});
        found = index_.emplace(std::string_view(recent_.front().key), recent_.begin()).first;
        if (recent_.size() > capacity_) {
            index_.erase(std::string_view(recent_.back().key));
            recent_.pop_back();
        }
    } else {
        recent_.splice(recent_.begin(), recent_, found->second);
    }
    auto& stored = found->second->context;
    if (!stored) {
        stored = std::move(context);
        return;
    }
    quor::core::merge_terminal_context(stored, context, quor::core::TerminalContextMerge::session_location);
}

SessionRouteLookup SessionLocationMap::find_first(std::span<const std::string> keys) {
    std::lock_guard lock(mutex_);
    for (const auto& key : keys) {
        auto found = index_.find(key);
        if (found == index_.end()) continue;
        recent_.splice(recent_.begin(), recent_, found->second);
        if (!found->second->context) return RouteNoContext{};
        return RouteBound{*found->second->context};
    }
    return RouteMissing{};
}

void SessionLocationMap::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return;
    const auto entry = found->second;
    index_.erase(found);
    recent_.erase(entry);
}

std::size_t SessionLocationMap::size() const {
    std::lock_guard lock(mutex_);
    return recent_.size();
}

SessionLocations::SessionLocations(SessionLocationParts parts)
    : parts_(std::move(parts)),
      map_(parts_.capacity),
      tmux_(parts_.machine),
      wezterm_(parts_.machine, parts_.bring_wezterm_forward),
      resolver_(tmux_, parts_.machine) {}

bool SessionLocations::integration_enabled(std::string_view id) const {
    auto normalized = normalize_terminal_integration_id(id);
    return normalized && parts_.integration_enabled && parts_.integration_enabled(*normalized);
}

std::optional<BoundSession> SessionLocations::bind(std::string_view provider, std::string_view session_id,
                                                   const std::optional<quor::core::TerminalContext>& context) {
    auto id = normalize_session_provider_id(provider);
    if (!id) return std::nullopt;
    const std::string session = location_trimmed(session_id);
    if (session.empty()) return std::nullopt;
    BoundSession bound{*id, session, context.has_value(), std::nullopt, std::nullopt};
    if (context) {
        bound.current_directory = context->current_directory;
        bound.process_id = context->process_id;
    }
    std::optional<quor::core::TerminalContext> filled = context;
    if (filled && filled->integrations.empty()) filled->integrations = quor::core::detect_terminal_identity(*filled);
    map_.merge(*id + ":" + session, std::move(filled));
    // Info carries ids and which fields came; the context itself (paths, ttys) goes to Debug.
    ORVANE_LOG_INFO(kSessionLocationLog, "[SessionLocation] bound provider={} session_id={} terminal_context={}", *id,
                    session, context_shape(context));
    if (context) {
        ORVANE_LOG_DEBUG(kSessionLocationLog, "[SessionLocation] bound context provider={} session_id={} context={}",
                         *id, session, json::to_text(*context));
    }
    return bound;
}

void SessionLocations::carry(std::string_view provider, std::string_view from_id, std::string_view to_id) {
    const std::string p = location_trimmed(provider), from = location_trimmed(from_id), to = location_trimmed(to_id);
    if (p.empty() || from.empty() || to.empty() || from == to) return;
    auto found = map_.find_first(session_location_key_variants(p, from));
    if (std::holds_alternative<RouteMissing>(found)) return;
    std::optional<quor::core::TerminalContext> copy;
    if (auto* bound = std::get_if<RouteBound>(&found)) copy = std::move(bound->context);
    map_.merge(session_location_key(p, to), copy);
}

void SessionLocations::forget(std::string_view provider, std::string_view session_id) {
    auto id = normalize_session_provider_id(provider);
    const std::string session = location_trimmed(session_id);
    if (id && !session.empty()) map_.erase(*id + ":" + session);
}

SessionRouteLookup SessionLocations::resolve_session_location_route(std::string_view provider,
                                                                    std::string_view session_id) {
    // The first variant is the id as given: most lookups end there, before the others are built.
    if (auto id = normalize_session_provider_id(provider)) {
        const std::string trimmed = location_trimmed(session_id);
        if (!trimmed.empty() && strip_normalized_prefix(*id, trimmed)) {
            const std::string key = *id + ":" + trimmed;
            auto first = map_.find_first(std::span(&key, 1));
            if (!std::holds_alternative<RouteMissing>(first)) return first;
        }
    }
    const auto variants = session_location_key_variants(provider, session_id);
    auto found = map_.find_first(variants);
    if (std::holds_alternative<RouteMissing>(found)) {
        ORVANE_LOG_INFO(kSessionLocationLog,
                        "[SessionLocation] route missing provider={} session_id={} variants={} route_count={}",
                        provider, session_id, variants_debug(variants), map_.size());
    }
    return found;
}

std::expected<std::optional<ResolvedTerminal>, std::string> SessionLocations::resolve_session_terminal_target(
    std::string_view provider, std::string_view session_id) {
    auto lookup = resolve_session_location_route(provider, session_id);
    auto* bound = std::get_if<RouteBound>(&lookup);
    if (!bound) return std::optional<ResolvedTerminal>{};
    const quor::core::TerminalContext& context = bound->context;
    if (location_trimmed(provider) == "codex" && context.terminal_bundle_id &&
        location_trimmed(*context.terminal_bundle_id) == "com.openai.codex") {
        return std::optional<ResolvedTerminal>{};
    }
    auto resolved = resolver_.resolve(context);
    if (!resolved) return std::unexpected(resolved.error());
    if (!*resolved) return std::optional<ResolvedTerminal>{};
    ResolvedTerminal out{std::move(**resolved), std::nullopt};
    if (std::holds_alternative<TmuxBackend>(out.target.backend.value)) {
        // The panes were listed on the socket the context names. Should it stop passing the check
        // since (the server gone, the path replaced), the pane is not looked for on the default
        // server instead: a pane of the same id there belongs to some other program.
        auto socket = context_tmux_socket(parts_.machine, context);
        if (!socket) return std::unexpected(socket.error());
        out.tmux_socket = std::move(*socket);
    }
    return std::optional<ResolvedTerminal>(std::move(out));
}

StepError SessionLocations::activate_terminal_target(const ResolvedTerminal& resolved) const {
    const auto& backend = resolved.target.backend.value;
    if (auto* tmux = std::get_if<TmuxBackend>(&backend)) return tmux_.select_pane(resolved.tmux_socket, tmux->pane_id);
    if (std::holds_alternative<CmuxBackend>(backend)) return std::string(kCmuxOnlyOnMacos);
    const auto& window = std::get<TerminalWindowBackend>(backend);
    if (window.process_id || window.tty) return std::string(kProcessActivationMacos);
    if (!parts_.bring_terminal_window_forward) return std::string("terminal windows cannot be brought forward");
    return parts_.bring_terminal_window_forward(window.carrier_app, window.title_keywords);
}

StepError SessionLocations::inject_text_into_terminal_target(const ResolvedTerminal& resolved, const std::string& text,
                                                             bool press_enter) const {
    const auto& backend = resolved.target.backend.value;
    if (auto* tmux = std::get_if<TmuxBackend>(&backend)) {
        return tmux_.send_text(resolved.tmux_socket, tmux->pane_id, text, press_enter);
    }
    if (std::holds_alternative<CmuxBackend>(backend)) return std::string(kCmuxOnlyOnMacos);
    return std::string("Exact session delivery is unavailable for generic terminal windows");
}

StepError SessionLocations::inject_session_terminal_text(const ResolvedTerminal& resolved,
                                                         const std::string& text) const {
    if (auto failed = inject_text_into_terminal_target(resolved, text, true)) {
        return "Session delivery injection failed: " + *failed;
    }
    return std::nullopt;
}

std::optional<quor::core::AgentNavigation> SessionLocations::session_agent_navigation(
    std::string_view provider, std::string_view session_id) const {
    auto id = normalize_session_provider_id(provider);
    if (!id) return std::nullopt;
    const bool codex = *id == "codex";
    const quor::core::AgentProvider agent(codex ? quor::core::AgentProvider::Kind::codex
                                                : quor::core::AgentProvider::Kind::claude_code);
    auto bare = strip_session_provider_prefix(codex ? "codex" : "claude", session_id);
    if (!bare) return std::nullopt;
    return quor::core::agent_session_navigation(agent, *bare);
}

std::vector<SessionNavigationRoute> SessionLocations::collect_session_navigation_routes(std::string_view provider,
                                                                                        std::string_view session_id) {
    std::vector<SessionNavigationRoute> routes;
    auto lookup = resolve_session_location_route(provider, session_id);
    const auto* bound = std::get_if<RouteBound>(&lookup);
    if (bound) {
        const auto& context = bound->context;
        if (auto pane = location_present(context.wezterm_pane_id)) {
            routes.push_back(route::WezTermPane{*pane, location_present(context.wezterm_unix_socket)});
            return routes;
        }
        if (auto iterm = iterm2_api_session_id(context)) {
            routes.push_back(route::ITerm2Session{"iterm2", *iterm});
            return routes;
        }
        for (const auto& entry : context.integrations) {
            auto id = normalize_terminal_integration_id(entry.id);
            if (id && *id != "iterm2" && advertises(entry, quor::core::TerminalIntegrationCapability::api_integration))
                routes.push_back(route::TerminalApi{*id});
        }
        for (const auto& entry : context.integrations) {
            if (!entry.deep_link || !advertises(entry, quor::core::TerminalIntegrationCapability::deep_link)) continue;
            // Only a link of its integration's own scheme makes a route: never an empty link, a
            // path, or a file: link that a hook's input could carry.
            const auto schemes =
                delivery::deep_link_schemes_for_client(normalize_terminal_integration_id(entry.id).value_or(entry.id));
            if (schemes.empty() || !platform::checked_uri_scheme(*entry.deep_link, schemes)) {
                ORVANE_LOG_DEBUG(kSessionLocationLog, "[SessionLocation] deep link refused integration_id={} chars={}",
                                 entry.id, entry.deep_link->size());
                continue;
            }
            routes.push_back(route::TerminalDeepLink{entry.id, *entry.deep_link});
        }
    }
    if (auto navigation = session_agent_navigation(provider, session_id)) {
        routes.push_back(route::AgentDesktop{std::move(*navigation)});
    }
    if (bound) {
        const bool codex_app = location_trimmed(provider) == "codex" && bound->context.terminal_bundle_id &&
                               location_trimmed(*bound->context.terminal_bundle_id) == "com.openai.codex";
        if (!codex_app) routes.push_back(route::TerminalProcess{});
    }
    return routes;
}

std::optional<route::TerminalDeepLink> SessionLocations::first_matching_session_route(std::string_view provider,
                                                                                      std::string_view session_id) {
    for (auto& candidate : collect_session_navigation_routes(provider, session_id)) {
        if (auto* link = std::get_if<route::TerminalDeepLink>(&candidate)) return std::move(*link);
    }
    return std::nullopt;
}

bool SessionLocations::open_link(std::string_view scheme_owner, const std::string& link) const {
    if (!parts_.launcher) return false;
    const std::string owner = normalize_terminal_integration_id(scheme_owner).value_or(std::string(scheme_owner));
    auto opened = delivery::open_client_link(*parts_.launcher, owner, link);
    if (!opened) {
        ORVANE_LOG_DEBUG(kActivationLog, "[SessionLocation] link not opened owner={}: {}", owner,
                         opened.error().message());
    }
    return opened.has_value();
}

SessionLocationActivationResult SessionLocations::activate_session_provider_location(std::string_view provider,
                                                                                     std::string_view session_id) {
    const SessionLocationActivationResult unavailable{};
    auto id = normalize_session_provider_id(provider);
    if (!id) return unavailable;
    const std::string session = location_trimmed(session_id);
    if (session.empty()) return unavailable;
    auto lookup = resolve_session_location_route(*id, session);
    if (std::holds_alternative<RouteMissing>(lookup)) {
        auto navigation = session_agent_navigation(*id, session);
        if (navigation && open_link(navigation->client_id, navigation->deep_link)) {
            return activated(ActivationMethod::deep_link, navigation->client_id);
        }
        return unavailable;
    }
    std::optional<quor::core::TerminalContext> context;
    if (auto* bound = std::get_if<RouteBound>(&lookup)) context = bound->context;
    std::optional<std::string> switched_off;
    for (auto& next : collect_session_navigation_routes(*id, session)) {
        if (auto* pane = std::get_if<route::WezTermPane>(&next)) {
            if (!integration_enabled("wezterm")) return setup_required("wezterm");
            if (auto failed = wezterm_.activate_pane(pane->pane_id, pane->unix_socket)) {
                log_activation_failure("WezTerm exact pane activation", *id, session, *failed);
                return unavailable;
            }
            return activated(ActivationMethod::terminal_api, "wezterm");
        }
        if (auto* iterm = std::get_if<route::ITerm2Session>(&next)) {
            if (!integration_enabled(iterm->integration_id)) return setup_required(iterm->integration_id);
            auto parsed = desktop::parse_iterm2_session_identity(iterm->session_id);
            if (!parsed) {
                log_activation_failure("iTerm2 exact session activation", *id, session, parsed.error().message());
                return unavailable;
            }
            return activated(ActivationMethod::terminal_api, "iterm2");
        }
        if (auto* api = std::get_if<route::TerminalApi>(&next)) {
            if (!integration_enabled(api->integration_id)) {
                if (!switched_off) switched_off = api->integration_id;
                continue;
            }
            if (!context) continue;
            TargetResolution resolved = std::optional<SessionLocationTarget>{};
            if (api->integration_id == "cmux") {
                resolved = resolver_.resolve_cmux(*context);
            } else if (api->integration_id == "tmux") {
                resolved = resolver_.resolve_tmux(*context);
            } else {
                continue;
            }
            if (!resolved) {
                log_activation_failure("terminal API resolution", *id, session, resolved.error());
                continue;
            }
            if (!*resolved) continue;
            ResolvedTerminal target{std::move(**resolved), std::nullopt};
            if (std::holds_alternative<TmuxBackend>(target.target.backend.value)) {
                // Never the default server in place of a socket that no longer passes.
                auto socket = context_tmux_socket(parts_.machine, *context);
                if (!socket) {
                    log_activation_failure("terminal API resolution", *id, session, socket.error());
                    continue;
                }
                target.tmux_socket = std::move(*socket);
            }
            if (auto failed = activate_terminal_target(target)) {
                log_activation_failure("terminal API activation", *id, session, *failed);
                continue;
            }
            return activated(ActivationMethod::terminal_api, api->integration_id);
        }
        if (auto* link = std::get_if<route::TerminalDeepLink>(&next)) {
            if (open_link(link->integration_id, link->deep_link)) {
                return activated(ActivationMethod::deep_link, link->integration_id);
            }
            continue;
        }
        if (auto* desktop = std::get_if<route::AgentDesktop>(&next)) {
            ORVANE_LOG_DEBUG(
                kSessionLocationLog,
                "[SessionLocation] provider navigation provider={} session_id={} client_id={} "
                "stability={}",
                *id, session, desktop->navigation.client_id,
                desktop->navigation.stability == quor::core::NavigationStability::stable ? "Stable" : "BestEffort");
            if (open_link(desktop->navigation.client_id, desktop->navigation.deep_link)) {
                return activated(ActivationMethod::deep_link, desktop->navigation.client_id);
            }
            continue;
        }
        // The terminal process.
        if (!context) continue;
        auto resolved = resolver_.resolve_terminal_app(*context);
        if (!resolved || !*resolved) continue;
        if (auto failed = activate_terminal_target(ResolvedTerminal{std::move(**resolved), std::nullopt})) {
            log_activation_failure("process activation", *id, session, *failed);
            continue;
        }
        return activated(ActivationMethod::process, std::nullopt);
    }
    if (switched_off) return setup_required(*switched_off);
    return unavailable;
}

StepError SessionLocations::send_agent_session_reply(const SendAgentSessionReplyRequest& request) {
    auto id = normalize_session_provider_id(request.provider);
    if (!id) return "Unsupported Agent reply provider";
    const std::string session = location_trimmed(request.session_id);
    if (session.empty()) return "Agent reply sessionId is required";
    const std::string text = location_trimmed(request.text);
    if (text.empty()) return "Agent reply text is required";
    auto lookup = resolve_session_location_route(*id, session);
    if (std::holds_alternative<RouteMissing>(lookup)) return "Agent reply route is no longer available";
    if (std::holds_alternative<RouteNoContext>(lookup)) return "Agent reply route has no terminal context";
    const quor::core::TerminalContext context = std::get<RouteBound>(lookup).context;
    auto resolved = resolve_session_terminal_target(*id, session);
    if (!resolved) return resolved.error();
    if (!*resolved) return "Exact Agent reply target is unavailable";
    const ResolvedTerminal& target = **resolved;
    const std::string kind(route_kind_name(target.target.backend));
    if (kind != "tmux" && kind != "cmux") return "Exact Agent reply requires a cmux or tmux target";
    if (!has_terminal_api_integration(context.integrations, kind)) {
        return "Agent reply target does not advertise the " + kind + " API integration";
    }
    if (!integration_enabled(kind)) return "Agent reply requires the enabled " + kind + " integration";
    if (auto failed = activate_terminal_target(target)) return "Agent reply target is unreachable: " + *failed;
    ORVANE_LOG_INFO(kSessionLocationLog, "[SessionLocation] reply provider={} session_id={} target={} text_chars={}",
                    *id, session, target.target.id, text.size());
    ORVANE_LOG_DEBUG(kSessionLocationLog, "[SessionLocation] reply text provider={} session_id={} text={}", *id,
                     session, text);
    return inject_session_terminal_text(target, text);
}

}  // namespace orvane::session_location
