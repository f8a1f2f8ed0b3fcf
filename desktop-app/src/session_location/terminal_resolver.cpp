/*
 * Works out which terminal target a session runs in from the clues in its terminal context. The
 * resolver tries three steps in a fixed order, and each answers with an error, with no target or
 * with a target; only an empty answer lets the next step run. The tmux step has the socket checked
 * before it lists panes, then looks for a pane that shares a clue with the context, while the
 * window step builds its target from the context alone. The checks of advertised integrations
 * stand apart from that path and share only the small text helpers.
 */
#include "session_location/terminal_resolver.hpp"

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "delivery/target_routes.hpp"

namespace orvane::session_location {

namespace {

constexpr std::string_view kResolverLog = "app_lib::session_location::terminal_target_resolver";

// Absent, badly encoded and blank text all come back as none, so callers treat a field of spaces
// like one that was not given and use their defaults.
std::optional<std::string> resolver_trimmed(const std::optional<std::string>& text) {
    if (!text || !utf8::is_valid(*text)) return std::nullopt;
    auto trimmed = utf8::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Only A to Z change, whatever the locale: 'Q' is 16 past 'A' and becomes 'q'. Bytes of multi-byte
// characters stay as they are and the length never changes.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool has_capability(const quor::core::TerminalIntegration& entry, quor::core::TerminalIntegrationCapability wanted) {
    return std::ranges::find(entry.capabilities, wanted) != entry.capabilities.end();
}

// Brings both spellings of a terminal device to one form: "/dev/pts/3" and "pts/3" both give
// "pts/3". Trimming comes first, so that a leading space cannot hide the prefix; text that is not
// valid UTF-8 is compared untrimmed.
std::string tty_key(const std::string& tty) {
    std::string_view text = utf8::is_valid(tty) ? utf8::trim_white_space(tty) : std::string_view(tty);
    if (text.starts_with("/dev/")) text.remove_prefix(5);
    return std::string(text);
}

// A session name a context may name: printable text without control characters.
bool is_plausible_session_name(std::string_view name) {
    // The cast matters where char is signed: without it the bytes of a name such as "é" would be
    // negative, count as below 0x20 and have the name refused.
    return !name.empty() && utf8::is_valid(name) &&
           std::ranges::none_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<std::string> normalize_terminal_integration_id(std::string_view id) {
    if (!utf8::is_valid(id)) return std::nullopt;
    const std::string key = ascii_lower(utf8::trim_white_space(id));
    if (key == "wezterm" || key == "iterm2" || key == "cmux" || key == "tmux") return key;
    return std::nullopt;
}

// `kind` is compared as it stands, so it must be given in lower case: an entry called " iTerm2 "
// matches "iterm2", but no entry matches a `kind` of "iTerm2".
bool has_terminal_api_integration(const std::vector<quor::core::TerminalIntegration>& integrations,
                                  std::string_view kind) {
    return std::ranges::any_of(integrations, [&](const quor::core::TerminalIntegration& entry) {
        auto id = normalize_terminal_integration_id(entry.id);
        return id && *id == kind && has_capability(entry, quor::core::TerminalIntegrationCapability::api_integration);
    });
}

std::optional<std::string> iterm2_api_session_id(const quor::core::TerminalContext& context) {
    const bool advertised = std::ranges::any_of(context.integrations, [](const quor::core::TerminalIntegration& e) {
        // The id is not trimmed here, unlike in normalize_terminal_integration_id: " iTerm2" has
        // seven bytes and does not count, while "ITERM2" does.
        return e.id.size() == 6 && ascii_lower(e.id) == "iterm2" &&
               has_capability(e, quor::core::TerminalIntegrationCapability::api_integration);
    });
    if (!advertised) return std::nullopt;
    return resolver_trimmed(context.iterm_session_id);
}

// Session ids are compared without regard to ASCII case, so "A1B2" matches "a1b2". For a kind
// other than "iterm2" the answer is false, even when the ids are identical.
bool iterm2_session_matches(std::string_view kind, std::string_view left, std::string_view right) {
    return kind == "iterm2" && left.size() == right.size() && ascii_lower(left) == ascii_lower(right);
}

// One agreeing clue is enough, and a clue missing on either side never matches.
bool tmux_pane_matches_context(const TmuxPane& pane, const quor::core::TerminalContext& context) {
    if (context.tmux_pane && *context.tmux_pane == pane.pane_id) return true;
    if (context.tmux_session && is_plausible_session_name(*context.tmux_session) &&
        *context.tmux_session == pane.session_name) {
        return true;
    }
    if (pane.pid && context.process_id && *pane.pid == *context.process_id) return true;
    return context.tty && pane.tty && tty_key(*context.tty) == tty_key(*pane.tty);
}

std::expected<std::optional<std::string>, std::string> context_tmux_socket(const TerminalMachine& machine,
                                                                           const quor::core::TerminalContext& context) {
    if (!context.tmux_socket_path) return std::optional<std::string>{};
    auto checked = checked_user_socket(machine, *context.tmux_socket_path);
    // The prefix tells a refused socket from a failed pane listing, since resolve_tmux passes both
    // texts on unchanged.
    if (!checked) return std::unexpected("tmux socket refused: " + checked.error());
    return std::optional<std::string>(std::move(*checked));
}

TargetResolution TerminalTargetResolver::resolve(const quor::core::TerminalContext& context) const {
    struct Step {
        std::string_view kind;
        // A pointer to member, so the table can be a compile-time constant that holds no resolver;
        // the call below supplies `this`.
        TargetResolution (TerminalTargetResolver::*resolve)(const quor::core::TerminalContext&) const;
    };
    static constexpr Step kSteps[] = {{"cmux", &TerminalTargetResolver::resolve_cmux},
                                      {"tmux", &TerminalTargetResolver::resolve_tmux},
                                      {"terminal_window", &TerminalTargetResolver::resolve_terminal_app}};
    for (const Step& step : kSteps) {
        auto result = (this->*step.resolve)(context);
        // An error stops the search instead of trying the next step: a context that names cmux
        // never falls through to tmux or to a window.
        if (!result) return result;
        if (!*result) continue;
        ORVANE_LOG_DEBUG(kResolverLog, "[TerminalTargetResolver] resolved kind={} context_pid={}", step.kind,
                         context.process_id ? "Some(" + std::to_string(*context.process_id) + ")" : "None");
        // A directory the step set itself wins; the context's only fills an empty one.
        if (!(*result)->current_directory && context.current_directory) {
            (*result)->current_directory = context.current_directory;
        }
        return result;
    }
    return std::optional<SessionLocationTarget>{};
}

TargetResolution TerminalTargetResolver::resolve_cmux(const quor::core::TerminalContext& context) const {
    // Presence alone decides here, so a field that holds a blank string still makes this a cmux
    // context. The trimmed socket path below affects only the log line.
    const bool applies = context.cmux_surface_id || context.cmux_panel_id || context.cmux_workspace_id ||
                         context.cmux_socket_path || context.is_cmux;
    if (!applies) return std::optional<SessionLocationTarget>{};
    // The surface listing exists only on macOS: the socket's listing fails (logged), and so does
    // the listing without one, which ends the resolution.
    if (resolver_trimmed(context.cmux_socket_path)) {
        ORVANE_LOG_DEBUG(kResolverLog, "[TerminalTargetResolver] cmux context socket discovery failed: {}",
                         kCmuxOnlyOnMacos);
    }
    return std::unexpected(std::string(kCmuxOnlyOnMacos));
}

TargetResolution TerminalTargetResolver::resolve_tmux(const quor::core::TerminalContext& context) const {
    const bool applies = context.is_tmux || context.tmux_pane || context.tmux_session || context.tmux_socket_path ||
                         context.tmux_session_id || context.tmux_server_pid;
    if (!applies) return std::optional<SessionLocationTarget>{};
    // Checked before tmux is asked anything. A refused socket must not turn into the default
    // server, because pane ids are unique only within one server and "%3" there would be another
    // pane.
    auto socket = context_tmux_socket(machine_, context);
    if (!socket) return std::unexpected(socket.error());
    auto panes = tmux_.list_panes(*socket);
    if (!panes) return std::unexpected(panes.error());
    for (const TmuxPane& pane : *panes) {
        if (!tmux_pane_matches_context(pane, context)) continue;
        // A pane id tmux printed is still checked before any command is built from it.
        if (!delivery::is_valid_tmux_pane_id(pane.pane_id)) continue;
        // For pane "%3" the target's id is "session-location-tmux-%3" and its label "tmux %3".
        SessionLocationTarget target{"session-location-tmux-" + pane.pane_id, "tmux " + pane.pane_id,
                                     SessionLocationBackend{TmuxBackend{pane.pane_id}}, context.current_directory};
        return std::optional<SessionLocationTarget>(std::move(target));
    }
    // Finding no pane is not an error, so resolve goes on to the terminal window.
    return std::optional<SessionLocationTarget>{};
}

TargetResolution TerminalTargetResolver::resolve_terminal_app(const quor::core::TerminalContext& context) const {
    // Without a process or a tty nothing would tie a window to this session, so no target is made.
    if (!context.process_id && !context.tty) return std::optional<SessionLocationTarget>{};
    const std::optional<std::string> program = resolver_trimmed(context.terminal_program);
    std::string bundle = "com.apple.Terminal";
    // A bundle id given by the context wins over one derived from the program name.
    if (auto given = resolver_trimmed(context.terminal_bundle_id)) {
        bundle = *given;
    } else if (program && (*program == "iTerm" || *program == "iTerm2" || *program == "iTerm.app")) {
        bundle = "com.googlecode.iterm2";
    } else if (program && (*program == "ghostty" || *program == "Ghostty")) {
        bundle = "com.mitchellh.ghostty";
    }
    std::string app = "Terminal";
    if (program) {
        if (*program == "iTerm" || *program == "iTerm2") {
            app = "iTerm";
        } else if (*program == "terminal" || *program == "Apple_Terminal") {
            app = "Terminal";
        } else {
            app = *program;
        }
    }
    // The suffix is added only where it is missing: "iTerm2" becomes app "iTerm" and shows as
    // "iTerm.app", while the program "iTerm.app" keeps its name and does not become
    // "iTerm.app.app".
    const std::string display = app.ends_with(".app") ? app : app + ".app";
    TerminalWindowBackend window{
        TerminalCarrierApp{bundle, app, std::nullopt, std::nullopt, display}, {}, context.process_id, context.tty};
    SessionLocationTarget target{"session-location-terminal-app", display, SessionLocationBackend{std::move(window)},
                                 context.current_directory};
    return std::optional<SessionLocationTarget>(std::move(target));
}

}  // namespace orvane::session_location
