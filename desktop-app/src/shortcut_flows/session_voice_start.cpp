/*
 * Brings the terminal or application that holds an agent session to the front and, where it can be
 * verified, builds the route along which a voice result is delivered into it. The start tries one
 * way after another, from the exact pane down to the session's plain location; a way that does not
 * apply passes to the next, and the first that decides ends the start. Only the multiplexer,
 * terminal-link and agent-application ways can end in Ready; the others at best report that they
 * navigated. Small adapters turn blocking activations into awaitables on the runtime's pool, and
 * the wait for a focused application is a shared polling loop. Because focus may move or the
 * request may lapse during a wait, the caller's `current` is asked again between steps.
 */
#include "shortcut_flows/session_voice_start.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "delivery/target_deep_link.hpp"
#include "delivery/target_routes.hpp"
#include "orvane_desktop/app_focus.hpp"

namespace orvane::shortcut_flows {
namespace {

constexpr std::string_view kSessionVoiceLog = "shortcut::session_voice";

// Shifts only the bytes A to Z by 32 and copies the rest, so the result does not depend on the
// locale and the bytes of a multi-byte UTF-8 character stay as they are: "Claude-Code" becomes
// "claude-code".
std::string ascii_lower_text(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// An id without an entry comes back unchanged, so the user still sees some name for it.
std::string integration_label(std::string_view id) {
    if (id == "tmux") return "tmux";
    if (id == "cmux") return "cmux";
    if (id == "wezterm") return "WezTerm";
    if (id == "iterm2") return "iTerm2";
    return std::string(id);
}

// Sets only what the terminal-link and agent-application steps share. The caller still has to add
// the integration id, generation, focused application and delivery route. The multiplexer step
// fills these same fields by hand, so a new common field has to be set there as well.
SessionVoiceRoute base_route(const std::string& provider, const std::string& session,
                             const SessionVoiceStartRequest& request, SessionVoiceMethod method) {
    SessionVoiceRoute route;
    route.provider = provider;
    route.session_id = session;
    route.origin_key = request.origin_key;
    route.origin_scope = request.origin_scope;
    route.method = method;
    return route;
}

// Folds absent, empty and white-space-only text into none, so callers have a single case to test:
// "  tmux " gives "tmux" and "   " gives none.
std::optional<std::string> trimmed_context_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed(utf8::trim_white_space(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Both the function and its argument are taken by value: an awaitable's body runs only once it is
// awaited, when the caller's own objects may be gone. They then move into the job, which owns them
// on the pool thread. The runtime is held by reference and has to outlive the wait.
template <class Answer, class Argument>
asio::awaitable<Answer> activate_carrier_on_pool(Runtime& runtime, std::function<Answer(const Argument&)> activate,
                                                 Argument argument) {
    auto job = [activate = std::move(activate), argument = std::move(argument)] { return activate(argument); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

// The pool helper passes exactly one argument, so the pane and its socket travel together in this
// struct.
struct WezTermPaneCall {
    std::string pane_id;
    std::optional<std::string> socket;
};

// Tells a context that says "tmux" from one that says nothing at all. carrier_application answers
// none for both when no bundle id is given, yet ensure_carrier_visible treats a failed activation
// differently in the two cases.
bool names_multiplexer(const quor::core::TerminalContext& context) {
    const auto program = trimmed_context_text(context.terminal_program);
    return program && ascii_lower_text(*program) == "tmux";
}

// A tmux client's process and its ancestors; none twice, and never past this program's own
// process, whose windows carry no terminal.
constexpr std::size_t kAncestorLimit = 64;
// Adds the process first and then its parents, nearest first, to a list that several clients
// share. Process ids 0 and 1 end the walk and are not added.
void append_process_line(std::vector<std::uint32_t>& line, std::uint32_t pid,
                         const platform::ProcessFactsReader& processes, std::uint32_t own) {
    for (std::size_t depth = 0; depth < kAncestorLimit && pid > 1 && pid != own; ++depth) {
        // An id already in the list was walked from before, so its ancestors need no second visit;
        // this also ends a loop of parents. With clients 50 and 60 both under 20, whose parent is
        // 1, the first walk gives 50, 20 and the second adds 60 and stops at 20.
        if (std::ranges::find(line, pid) != line.end()) return;
        line.push_back(pid);
        const auto facts = processes.facts(pid);
        // A process whose facts cannot be read stays in the list; only its ancestors are left out.
        if (!facts || !facts->parent) return;
        pid = *facts->parent;
    }
}

}  // namespace

// The origin key carries the action's id, so that action "a1" gives "configured:a1". Key and scope
// are copied unchanged into the route of a Ready outcome.
SessionVoiceStartRequest configured_source_record(std::string provider, std::string session_id,
                                                  std::string_view action_id) {
    return SessionVoiceStartRequest{std::move(provider), std::move(session_id), "configured:" + std::string(action_id),
                                    "configured"};
}

// The returned function copies `activate` on each call and can therefore be called repeatedly. It
// refers to the runtime without owning it, so it must not be called after the runtime is gone.
CarrierActivation carrier_activation_on_blocking_pool(
    Runtime& runtime, std::function<desktop::FocusResult<std::string>(const desktop::DesktopAppIdentity&)> activate) {
    return [&runtime, activate = std::move(activate)](desktop::DesktopAppIdentity identity) {
        return activate_carrier_on_pool(runtime, activate, std::move(identity));
    };
}

// Same shape as the application variant above, but the answer is an optional error text: none
// means that the window came forward.
PaneCarrierActivation pane_carrier_activation_on_blocking_pool(
    Runtime& runtime, std::function<std::optional<std::string>(const delivery::TerminalTarget&)> activate) {
    return [&runtime, activate = std::move(activate)](delivery::TerminalTarget target) {
        return activate_carrier_on_pool(runtime, activate, std::move(target));
    };
}

WezTermPaneActivation wezterm_pane_activation_on_blocking_pool(Runtime& runtime,
                                                               std::shared_ptr<delivery::TerminalTargets> terminals) {
    return [&runtime, terminals = std::move(terminals)](std::string pane_id, std::optional<std::string> socket) {
        // The job holds its own share of `terminals`, so the object stays alive until the pool is
        // done with it, even if the function that started the job has been destroyed meanwhile.
        std::function<Result<void>(const WezTermPaneCall&)> activate = [terminals](const WezTermPaneCall& call) {
            return terminals->activate_wezterm_pane(call.pane_id, call.socket);
        };
        return activate_carrier_on_pool(runtime, std::move(activate),
                                        WezTermPaneCall{std::move(pane_id), std::move(socket)});
    };
}

// Finds the terminal window of a tmux pane through the clients attached to its session. A client
// usually owns no window itself, while the terminal it runs in is among its ancestors, so the
// whole line of processes is offered for activation. Returns none on success; clients that cannot
// be listed, no attached client and a failed activation each give their own text.
std::optional<std::string> activate_pane_client_window(delivery::TerminalTargets& terminals,
                                                       const delivery::TerminalTarget& target,
                                                       const platform::ProcessFactsReader& processes,
                                                       desktop::DesktopPrimitives& desktop) {
    // Used for the messages only, so a target without a pane id leaves just a gap in the text.
    const std::string pane = target.tmux_pane.value_or("");
    auto clients = terminals.tmux_pane_clients(target);
    if (!clients) return clients.error().message();
    if (clients->empty()) return "No tmux client is attached to the session of pane " + pane;
    std::vector<std::uint32_t> line;
    const std::uint32_t own = desktop.windows().own_pid();
    // The lines of all clients go into one list, in the order the clients were reported, and a
    // single activation call gets them all.
    for (const auto& client : *clients) append_process_line(line, client.pid, processes, own);
    auto activated = desktop.activate_window_of_processes(line, "the terminal of tmux pane " + pane);
    if (!activated) return activated.error().display_text();
    return std::nullopt;
}

// Builds the identity by which a terminal's window is looked for. A context with program "tmux"
// and a bundle id still names a carrier, by the bundle id alone; with program "tmux" and no bundle
// id the answer is none, and the caller has to go through the pane's clients.
std::optional<desktop::DesktopAppIdentity> carrier_application(const quor::core::TerminalContext& context) {
    const auto bundle = trimmed_context_text(context.terminal_bundle_id);
    auto program = trimmed_context_text(context.terminal_program);
    // Inside a tmux pane the terminal program reads "tmux": the multiplexer, not the terminal
    // window its client runs in. No window of it exists, so it names no carrier.
    if (program && ascii_lower_text(*program) == "tmux") program.reset();
    if (!bundle && !program) return std::nullopt;
    desktop::DesktopAppIdentity identity;
    if (bundle) identity.macosBundleIds = {*bundle};
    if (program) identity.windowsExes = {*program};
    // The program is preferred as the name to show. The check above ensures that at least one of
    // the two is set.
    identity.displayName = program ? program : bundle;
    return identity;
}

// None means that the start may go on, which includes the cases where there was nothing to bring
// forward; a text is an activation failure the caller has to act on. The two activation functions
// are references held across a wait, so they must stay in place until this ends; the caller passes
// members of its own parts.
asio::awaitable<std::optional<std::string>> ensure_carrier_visible(quor::core::TerminalContext context,
                                                                   std::optional<delivery::TerminalTarget> pane,
                                                                   const CarrierActivation& activate,
                                                                   const PaneCarrierActivation& activate_pane) {
    auto carrier = carrier_application(context);
    if (!carrier) {
        // Without a named carrier only a tmux pane offers another way to the window, through its
        // clients. Any other pane, or none, counts as done.
        if (!pane || pane->backend != delivery::TerminalBackend::Tmux) co_return std::nullopt;
        // Only tmux named: the terminal is the one a client of the pane's session runs in.
        const bool named_tmux = names_multiplexer(context);
        std::optional<std::string> error;
        if (!activate_pane) {
            error = "No window activation for the terminal of tmux pane " + pane->tmux_pane.value_or("");
        } else {
            // An exception from the activation becomes an ordinary error text, so it passes
            // through the same decision below as a reported failure.
            try {
                auto activation = activate_pane(std::move(*pane));
                error = co_await std::move(activation);
            } catch (const std::exception& e) {
                error = std::string("join carrier activation: ") + e.what();
            }
        }
        // When the context names no terminal at all, a failure here is only logged and the start
        // goes on as if the window were visible. When it names tmux, the same failure is returned
        // and keeps the start from becoming Ready.
        if (error && !named_tmux) {
            log::write(log::Level::debug, kSessionVoiceLog,
                       "[SessionVoice] terminal of an unnamed carrier not brought forward error=" + *error);
            co_return std::nullopt;
        }
        co_return error;
    }
    if (!activate) co_return "No window activation for " + desktop::desktop_app_target_label(*carrier);
    std::optional<desktop::FocusResult<std::string>> activated;
    try {
        // Named before the wait: temporaries inside a co_await expression are not safe here.
        auto activation = activate(std::move(*carrier));
        activated = co_await std::move(activation);
    } catch (const std::exception& e) {
        co_return std::string("join carrier activation: ") + e.what();
    }
    // The optional is filled whenever this line is reached, since the handler above returns. The
    // inner value is the activation's own result, whose error is turned into text.
    if (!*activated) co_return activated->error().display_text();
    co_return std::nullopt;
}

// Without the pool function the activation runs directly on the calling thread and holds it until
// it returns. The awaits sit inside the try so that a throwing job also ends as a failed result,
// which the caller handles like any other failed activation.
asio::awaitable<Result<void>> SessionVoiceStart::activate_wezterm(std::string pane_id,
                                                                  std::optional<std::string> socket) {
    try {
        if (!parts_.activate_wezterm_pane) co_return parts_.terminals->activate_wezterm_pane(pane_id, socket);
        auto activation = parts_.activate_wezterm_pane(std::move(pane_id), std::move(socket));
        co_return co_await std::move(activation);
    } catch (const std::exception& e) {
        co_return fail(std::string(delivery::kWezTermActivationJoinFailure) + e.what());
    }
}

// Polls until `matches` has held without a break for `steady`. Time is counted in poll intervals,
// not read from a clock, so the time spent in `read` is not included. With a poll of 100 ms and a
// steady time of 200 ms, a match first seen at 300 is Ready at 500, provided the reads at 400 and
// 500 match too.
asio::awaitable<SessionVoiceStart::Readiness> SessionVoiceStart::wait_until_ready(
    const std::function<bool()>& current, std::function<Result<delivery::FocusedAppIdentity>()> read,
    std::function<bool(const delivery::FocusedAppIdentity&)> matches, std::chrono::milliseconds steady,
    std::string timed_out_line) {
    std::chrono::milliseconds waited{0};
    std::optional<std::chrono::milliseconds> matching_since;
    std::string observed = "unavailable";
    for (;;) {
        // Asked before each read, so a lapsed request ends within one poll interval plus one read.
        if (!current()) co_return Readiness{ReadinessEnd::Cancelled, std::nullopt};
        auto seen = read();
        if (!seen) {
            observed = "error=" + seen.error().message();
            // A failed read breaks the steady stretch just as a wrong application does; the count
            // starts over at the next match.
            matching_since.reset();
        } else {
            observed = delivery::format_delivery_target_identity(*seen);
            if (!matches(*seen)) {
                matching_since.reset();
            } else {
                if (!matching_since) matching_since = waited;
                if (waited - *matching_since >= steady) co_return Readiness{ReadinessEnd::Ready, std::move(*seen)};
            }
        }
        // Tested after the read, so a last look is taken once the limit is reached. Without a
        // sleep function no time can pass, which leaves a single read: it succeeds only if the
        // steady time is zero.
        if (waited >= kSessionReadinessLimit || !parts_.sleep) break;
        co_await parts_.sleep(kSessionReadinessPoll);
        waited += kSessionReadinessPoll;
    }
    log::write(log::Level::warn, kSessionVoiceLog, timed_out_line + " observed=" + observed);
    co_return Readiness{ReadinessEnd::TimedOut, std::nullopt};
}

// The switch has no default, so a compiler can warn when an enum value is added without a name;
// the return after it covers values outside the enum.
std::string_view session_voice_method_name(SessionVoiceMethod method) {
    switch (method) {
        case SessionVoiceMethod::Tmux: return "Tmux";
        case SessionVoiceMethod::Cmux: return "Cmux";
        case SessionVoiceMethod::ITerm2: return "ITerm2";
        case SessionVoiceMethod::WezTerm: return "WezTerm";
        case SessionVoiceMethod::ProviderApp: return "ProviderApp";
        case SessionVoiceMethod::TerminalDeepLink: return "TerminalDeepLink";
        case SessionVoiceMethod::Process: return "Process";
    }
    return "Process";
}

// Maps the accepted spellings to the one id used for the lookups, the log lines and the routes: "
// Claude Code " and "claude_code" both give "claude-code". An unknown provider gives none, which
// ends the start as Unavailable.
std::optional<std::string> normalize_session_provider_id(std::string_view provider) {
    const std::string lower = ascii_lower_text(utf8::trim_white_space(provider));
    if (lower == "codex") return std::string("codex");
    if (lower == "claude" || lower == "claude-code" || lower == "claude code" || lower == "claude_code")
        return std::string("claude-code");
    return std::nullopt;
}

// Ready carries a route that text can be delivered along; NavigatedOnly says that something was
// opened or selected but no route was proven; SetupRequired names an integration that is switched
// off. The order of the steps matters, since the more exact location is tried first and links or
// applications are opened only when it did not decide.
asio::awaitable<SessionVoiceStartOutcome> SessionVoiceStart::start_voice_into_agent_session(
    std::function<bool()> current, SessionVoiceStartRequest request) {
    using namespace session_voice;
    if (!current()) co_return Cancelled{};
    const auto provider = normalize_session_provider_id(request.provider);
    if (!provider) co_return Unavailable{};
    const std::string session(utf8::trim_white_space(request.session_id));
    if (session.empty()) co_return Unavailable{};
    const std::string who = "provider=" + *provider + " session_id=" + session;
    // `terminals` has to be set, as it is used without a test; the optional parts are tested
    // before they are called. The probes further down refer to this same object across their
    // waits.
    auto& terminals = *parts_.terminals;

    auto lookup = terminals.resolve_session_location_route(*provider, session);
    // A failed lookup is treated like a session without context: the WezTerm and iTerm2 steps are
    // skipped, while the others make lookups of their own.
    std::optional<quor::core::TerminalContext> context = lookup ? lookup->context : std::nullopt;

    // Step 1: the session's exact WezTerm pane. Once named it decides, whatever happens.
    if (context && context->wezterm_pane_id && !utf8::is_blank(*context->wezterm_pane_id)) {
        if (!terminals.is_agent_surface_enabled("wezterm")) co_return SetupRequired{"wezterm", "WezTerm"};
        if (!current()) co_return Cancelled{};
        // The pane, then WezTerm's window, brought forward.
        auto activation = activate_wezterm(*context->wezterm_pane_id, context->wezterm_unix_socket);
        auto activated = co_await std::move(activation);
        if (!activated) {
            log::write(
                log::Level::warn, kSessionVoiceLog,
                "[SessionVoice] exact WezTerm activation failed " + who + " error=" + activated.error().message());
            co_return Unavailable{};
        }
        // No input probe of a terminal here: the pane is in front, its readiness unproven.
        co_return NavigatedOnly{SessionVoiceMethod::WezTerm};
    }

    // Step 2: the multiplexer pane.
    if (auto second = terminals.resolve_session_location_route(*provider, session); second && second->context) {
        // Three answers are possible: an error, which is logged, no target, and a target. The
        // first two pass on to the next step, as does a target of the TerminalApp backend.
        auto target = terminals.resolve_session_terminal_target(*provider, session);
        if (!target) {
            log::write(log::Level::warn, kSessionVoiceLog,
                       "[SessionVoice] direct route resolution failed " + who + " error=" + target.error());
        } else if (*target && (*target)->backend != delivery::TerminalBackend::TerminalApp) {
            // With TerminalApp excluded above, whatever is not tmux is handled as cmux from here
            // on: label, method and adapter. A backend added to the enum would fall into that
            // branch.
            const bool tmux = (*target)->backend == delivery::TerminalBackend::Tmux;
            const std::string kind = tmux ? "tmux" : "cmux";
            const SessionVoiceMethod method = tmux ? SessionVoiceMethod::Tmux : SessionVoiceMethod::Cmux;
            // The target counts only if the context also holds an entry of the same kind;
            // otherwise the later steps take over.
            if (terminals.find_terminal_entry_with_flag(*second->context, kind)) {
                if (!terminals.is_agent_surface_enabled(kind)) co_return SetupRequired{kind, integration_label(kind)};
                if (!current()) co_return Cancelled{};
                // A pane that could not be selected leaves the later steps their turn. Once it is
                // selected, the start ends in this branch, even if the window around it cannot be
                // brought forward.
                if (auto activated = terminals.activate_terminal_target(**target); !activated) {
                    log::write(log::Level::warn, kSessionVoiceLog,
                               "[SessionVoice] direct target activation failed " + who +
                                   " error=" + activated.error().message());
                } else {
                    if (!current()) co_return Cancelled{};
                    // The pane is selected; the terminal window that carries it comes to the front.
                    auto visibility = ensure_carrier_visible(*second->context, **target, parts_.activate_carrier,
                                                             parts_.activate_pane_carrier);
                    auto visible = co_await std::move(visibility);
                    if (visible) {
                        log::write(log::Level::warn, kSessionVoiceLog,
                                   "[SessionVoice] carrier visibility failed " + who + " error=" + *visible);
                        co_return NavigatedOnly{method};
                    }
                    if (!current()) co_return Cancelled{};
                    SessionVoiceRoute route;
                    route.provider = *provider;
                    route.session_id = session;
                    route.origin_key = request.origin_key;
                    route.origin_scope = request.origin_scope;
                    route.method = method;
                    route.integration_id = kind;
                    route.terminal_target = (*target)->json;
                    // Derived from the kind and the target's JSON, and copied into the delivery
                    // route below, so both carry the same generation for the same target.
                    route.generation = terminals.hash_terminal_key_pair(kind, (*target)->json);
                    delivery::DirectSessionRoute direct;
                    direct.provider_id = *provider;
                    direct.session_id = session;
                    direct.generation = route.generation;
                    direct.surface_id = kind;
                    direct.original_target = (*target)->json;
                    direct.adapter = tmux ? delivery::DirectAdapter::Tmux : delivery::DirectAdapter::Cmux;
                    route.delivery_route = delivery::SessionDeliveryRoute{direct};
                    co_return Ready{std::move(route)};
                }
            }
        }
    }

    // Step 3: an iTerm2 session, which this desktop cannot reach.
    if (!current()) co_return Cancelled{};
    if (context) {
        if (auto identity = terminals.find_iterm2_session_entry(*context)) {
            if (!terminals.is_agent_surface_enabled("iterm2")) co_return SetupRequired{"iterm2", "iTerm2"};
            // The parse only chooses the text of the log line; either way the outcome is
            // Unavailable.
            auto parsed = desktop::parse_iterm2_session_identity(*identity);
            const std::string error = parsed ? std::string("iTerm2 is not available") : parsed.error().message();
            log::write(log::Level::warn, kSessionVoiceLog,
                       "[SessionVoice] exact iTerm2 activation failed " + who + " error=" + error);
            co_return Unavailable{};
        }
    }

    // Step 4: the session's terminal deep link, then the terminal's input.
    if (!current()) co_return Cancelled{};
    // The conditions are tested from left to right, so the link is opened here, as the last of
    // them. If there is no link, no function to open it, or the opening reports false, the start
    // goes on to the agent's application.
    if (auto link = terminals.first_matching_session_route(*provider, session);
        link && parts_.open_link && parts_.open_link(link->integration_id, link->deep_link)) {
        const std::string with_link = who + " integration_id=" + link->integration_id;
        log::write(log::Level::info, kSessionVoiceLog,
                   "[SessionVoice] exact terminal deep-link fallback activated " + with_link);
        auto third = terminals.resolve_session_location_route(*provider, session);
        auto carrier = third && third->context ? delivery::ProcessNameMatcher::for_terminal_context(*third->context)
                                               : std::nullopt;
        // Without a matcher, nothing could tell the right terminal from another focused window, so
        // the opened link is reported as navigation only.
        if (!carrier) {
            log::write(log::Level::warn, kSessionVoiceLog,
                       "[SessionVoice] exact terminal deep-link has no verifiable carrier identity " + with_link);
            co_return NavigatedOnly{SessionVoiceMethod::TerminalDeepLink};
        }
        // Named before the wait: temporaries inside a co_await expression are not safe here.
        std::function<Result<delivery::FocusedAppIdentity>()> probe = [&terminals] {
            return terminals.probe_terminal_focused_input();
        };
        // The matcher is copied into the check, because `carrier` is needed again for the delivery
        // route after the wait.
        std::function<bool(const delivery::FocusedAppIdentity&)> carried = [matcher = *carrier](const auto& seen) {
            return delivery::process_name_matches(matcher, seen);
        };
        std::string timed_out = "[SessionVoice] terminal focused-input readiness timed out " + with_link;
        auto ready = co_await wait_until_ready(current, std::move(probe), std::move(carried), kTerminalInputSteady,
                                               std::move(timed_out));
        if (ready.end == ReadinessEnd::Cancelled) co_return Cancelled{};
        if (ready.end == ReadinessEnd::TimedOut) co_return NavigatedOnly{SessionVoiceMethod::TerminalDeepLink};
        SessionVoiceRoute route = base_route(*provider, session, request, SessionVoiceMethod::TerminalDeepLink);
        route.integration_id = link->integration_id;
        route.generation = terminals.hash_terminal_key_pair(link->integration_id, link->deep_link);
        route.focused_app = std::move(ready.seen);
        delivery::TerminalSessionRoute terminal;
        terminal.provider_id = *provider;
        terminal.session_id = session;
        terminal.generation = route.generation;
        terminal.surface_id = link->integration_id;
        terminal.carrier = *carrier;
        route.delivery_route = delivery::SessionDeliveryRoute{terminal};
        // Moved last: the integration id and deep link are still read from `link` for the fields
        // above.
        route.deep_link = std::move(*link);
        co_return Ready{std::move(route)};
    }

    // Step 5: the agent's desktop application, opened at the session and awaited in front. A link
    // the system does not open (on this desktop the agents' applications are seldom installed)
    // passes to the session's own location rather than ending the start: a session in a plain
    // terminal window is still found there.
    if (!current()) co_return Cancelled{};
    // Without a function to open links no record is looked up, which skips this whole step.
    auto navigation = parts_.open_link ? terminals.find_agent_session_record(*provider, session) : std::nullopt;
    const auto app = navigation ? delivery::provider_desktop_app_for_client(navigation->client_id) : std::nullopt;
    // A client this program does not know: its link is not opened.
    if (navigation && !app) co_return NavigatedOnly{SessionVoiceMethod::TerminalDeepLink};
    if (navigation && !parts_.open_link(navigation->client_id, navigation->deep_link)) {
        log::write(log::Level::info, kSessionVoiceLog,
                   "[SessionVoice] agent desktop link not opened " + who + " client_id=" + navigation->client_id);
        navigation.reset();
    }
    if (navigation) {
        std::function<Result<delivery::FocusedAppIdentity>()> front = [&terminals] {
            return terminals.frontmost_app_excluding_self();
        };
        // `app` is set whenever `navigation` still is, since the unknown client returned above.
        std::function<bool(const delivery::FocusedAppIdentity&)> in_front = [wanted = *app](const auto& seen) {
            return delivery::provider_app_matches(wanted, seen);
        };
        std::string timed_out =
            "[SessionVoice] provider app readiness timed out " + who + " client_id=" + navigation->client_id;
        auto ready = co_await wait_until_ready(current, std::move(front), std::move(in_front), kProviderAppSteady,
                                               std::move(timed_out));
        if (ready.end == ReadinessEnd::Cancelled) co_return Cancelled{};
        // The link was opened but the application was not seen steadily in front, so no route is
        // built for it.
        if (ready.end == ReadinessEnd::TimedOut) co_return NavigatedOnly{SessionVoiceMethod::ProviderApp};
        SessionVoiceRoute route = base_route(*provider, session, request, SessionVoiceMethod::ProviderApp);
        route.integration_id = navigation->client_id;
        route.generation = terminals.hash_terminal_key_pair(navigation->client_id, navigation->deep_link);
        route.focused_app = std::move(ready.seen);
        delivery::ProviderAppSessionRoute provider_app;
        provider_app.provider_id = *provider;
        provider_app.session_id = session;
        provider_app.generation = route.generation;
        provider_app.expected_client_id = navigation->client_id;
        provider_app.provider_app = *app;
        route.delivery_route = delivery::SessionDeliveryRoute{provider_app};
        co_return Ready{std::move(route)};
    }

    // Last: the session's own location (a deep link, its process's window, or nothing).
    if (!current()) co_return Cancelled{};
    // This step builds no delivery route, so its best outcome is NavigatedOnly.
    if (!parts_.navigation) co_return Unavailable{};
    const auto report = co_await parts_.navigation->activate_session(*provider, session);
    if (report.failed) co_return Unavailable{};
    switch (report.status) {
        case AgentSessionActivation::Status::Activated:
            // Only the method text "process" is told apart; any other is reported as a terminal
            // deep link.
            co_return NavigatedOnly{report.method == "process" ? SessionVoiceMethod::Process
                                                               : SessionVoiceMethod::TerminalDeepLink};
        case AgentSessionActivation::Status::SetupRequired:
            // An empty display name gets a general label, so the outcome has a name to show.
            co_return SetupRequired{report.integration_id, report.display_name.empty()
                                                               ? std::string("Terminal integration")
                                                               : report.display_name};
        case AgentSessionActivation::Status::Unavailable: co_return Unavailable{};
    }
    co_return Unavailable{};
}

}  // namespace orvane::shortcut_flows
