#pragma once

// Where each coding-agent session runs, for the life of the process: the hook events bind a
// session's terminal context under "<provider>:<session id>" (only Claude Code and Codex), and
// the pages, activation and delivery ask it where a session lives, which terminal target that is,
// how to bring it forward (its navigation routes, in their fixed order) and to type a reply into
// its tmux pane. The map keeps the 1,000 sessions used last. Everything that runs a terminal
// program or opens a link is blocking: callers run it on the blocking pool.

#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane_desktop/identity.hpp"
#include "quor_pallo_core/hook_records.hpp"
#include "session_location/session_location_forms.hpp"
#include "session_location/terminal_programs.hpp"
#include "session_location/terminal_resolver.hpp"

namespace orvane::platform {
class AppLauncher;
}

namespace orvane::session_location {

inline constexpr std::size_t kSessionLocationCapacity = 1000;

// "codex" or "claude-code" for a provider text that names one of them; none otherwise.
std::optional<std::string> normalize_session_provider_id(std::string_view provider);
std::string session_location_key(std::string_view provider, std::string_view session_id);
std::optional<std::string> strip_session_provider_prefix(std::string_view provider, std::string_view session_id);
std::vector<std::string> session_location_key_variants(std::string_view provider, std::string_view session_id);

struct RouteMissing {};
struct RouteNoContext {};
struct RouteBound {
    quor::core::TerminalContext context;
};
using SessionRouteLookup = std::variant<RouteMissing, RouteNoContext, RouteBound>;

// The map alone: keys to their merged context, least recently used first out.
class SessionLocationMap {
public:
    explicit SessionLocationMap(std::size_t capacity = kSessionLocationCapacity);

    void merge(const std::string& key, std::optional<quor::core::TerminalContext> context);
    // The first of `keys` present decides.
    SessionRouteLookup find_first(std::span<const std::string> keys);
    void erase(const std::string& key);
    std::size_t size() const;

private:
    struct Entry {
        std::string key;
        std::optional<quor::core::TerminalContext> context;
    };
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> recent_;  // most recently used first
    // Keyed by views of the entries' own keys: a list node never moves.
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

// One way to bring a session forward, in the order they are tried.
namespace route {
struct WezTermPane {
    std::string pane_id;
    std::optional<std::string> unix_socket;
};
struct ITerm2Session {
    std::string integration_id;
    std::string session_id;
};
struct TerminalApi {
    std::string integration_id;
};
struct TerminalDeepLink {
    std::string integration_id;
    std::string deep_link;
};
struct AgentDesktop {
    quor::core::AgentNavigation navigation;
};
struct TerminalProcess {};
}  // namespace route
using SessionNavigationRoute = std::variant<route::WezTermPane, route::ITerm2Session, route::TerminalApi,
                                            route::TerminalDeepLink, route::AgentDesktop, route::TerminalProcess>;

// What was bound, for the session record: the ids, and the folder and process of the context.
struct BoundSession {
    std::string provider_id;
    std::string session_id;
    bool has_context = false;
    std::optional<std::string> current_directory;
    std::optional<std::uint32_t> process_id;
};

// A reply typed on a page, read from {"provider","sessionId","text"} or a 3-array of strings.
struct SendAgentSessionReplyRequest {
    std::string provider;
    std::string session_id;
    std::string text;
};
std::expected<SendAgentSessionReplyRequest, std::string> read_agent_session_reply_request(std::string_view json_text);

// The WezTerm application as the checked focus brings it forward: the "wezterm-gui" process.
desktop::DesktopAppIdentity wezterm_app_identity();

// "WezTerm", "iTerm2", "cmux", "tmux"; none for another id.
std::optional<std::string> terminal_integration_display_name(std::string_view id);

struct SessionLocationParts {
    TerminalMachine machine = system_terminal_machine();
    std::shared_ptr<platform::AppLauncher> launcher;
    // Whether the user switched a terminal integration ("tmux", "wezterm", ...) on.
    std::function<bool(std::string_view integration_id)> integration_enabled;
    // Brings the WezTerm window forward after its pane was activated.
    std::function<StepError()> bring_wezterm_forward;
    // Brings a terminal window's application forward and checks its front window.
    std::function<StepError(const TerminalCarrierApp&, const std::vector<std::string>& title_keywords)>
        bring_terminal_window_forward;
    std::size_t capacity = kSessionLocationCapacity;
};

class SessionLocations {
public:
    explicit SessionLocations(SessionLocationParts parts);
    SessionLocations(const SessionLocations&) = delete;
    SessionLocations& operator=(const SessionLocations&) = delete;

    // A hook event's session: nothing for another provider or a blank id.
    std::optional<BoundSession> bind(std::string_view provider, std::string_view session_id,
                                     const std::optional<quor::core::TerminalContext>& context);
    void carry(std::string_view provider, std::string_view from_id, std::string_view to_id);
    // The session ended, or the hook daemon forgot it: its binding goes too.
    void forget(std::string_view provider, std::string_view session_id);

    SessionRouteLookup resolve_session_location_route(std::string_view provider, std::string_view session_id);
    std::expected<std::optional<ResolvedTerminal>, std::string> resolve_session_terminal_target(
        std::string_view provider, std::string_view session_id);

    StepError activate_terminal_target(const ResolvedTerminal& target) const;
    StepError inject_text_into_terminal_target(const ResolvedTerminal& target, const std::string& text,
                                               bool press_enter) const;
    // With Enter; errors read "Session delivery injection failed: ...".
    StepError inject_session_terminal_text(const ResolvedTerminal& target, const std::string& text) const;

    std::vector<SessionNavigationRoute> collect_session_navigation_routes(std::string_view provider,
                                                                          std::string_view session_id);
    std::optional<quor::core::AgentNavigation> session_agent_navigation(std::string_view provider,
                                                                        std::string_view session_id) const;
    std::optional<route::TerminalDeepLink> first_matching_session_route(std::string_view provider,
                                                                        std::string_view session_id);

    // Every failure is an outcome.
    SessionLocationActivationResult activate_session_provider_location(std::string_view provider,
                                                                       std::string_view session_id);
    // Absent: the reply was typed and sent; else the page's error text.
    StepError send_agent_session_reply(const SendAgentSessionReplyRequest& request);

    bool integration_enabled(std::string_view id) const;
    const TmuxDriver& tmux() const { return tmux_; }
    const WezTermDriver& wezterm() const { return wezterm_; }
    const TerminalMachine& machine() const { return parts_.machine; }
    std::size_t size() const { return map_.size(); }

private:
    bool open_link(std::string_view scheme_owner, const std::string& link) const;

    SessionLocationParts parts_;
    SessionLocationMap map_;
    TmuxDriver tmux_;
    WezTermDriver wezterm_;
    TerminalTargetResolver resolver_;
};

}  // namespace orvane::session_location
