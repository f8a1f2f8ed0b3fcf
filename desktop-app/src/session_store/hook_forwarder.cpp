#include "session_store/hook_forwarder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "agent_integration/claude_settings.hpp"
#include "agent_integration/hook_bridge_install.hpp"
#include "base/error.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "app_core/startup_services.hpp"
#include "quor_agent_codex/local_sessions.hpp"
#include "quor_pallo_core/interaction.hpp"
#include "session_store/session_record_store.hpp"

namespace orvane::session_store {

namespace {

constexpr std::string_view kHookForwarderLog = "app_lib::session_store";
using quor::core::BridgeDecision;
using quor::core::HookDaemon;
using quor::core::HookDaemonSlot;
using Kind = HookSessionEvent::Kind;

std::string some_or_none(const std::optional<std::string>& text) { return text ? "Some(\"" + *text + "\")" : "None"; }

std::string_view decision_name(BridgeDecision decision) {
    switch (decision) {
        case BridgeDecision::allow: return "Allow";
        case BridgeDecision::deny: return "Deny";
        case BridgeDecision::ask: return "Ask";
    }
    return "Ask";
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Which provider each session belongs to and which sessions last stopped, for the pet's states.
struct HookPetMirror {
    std::unordered_map<std::string, std::string> providers;
    std::unordered_set<std::string> stopped_sessions;
    // The directory each session's agent works in, as its terminal reported it: the project a
    // waiting request's entry names.
    std::unordered_map<std::string, std::string> directories;
};

// One process-wide count, so two messages of the same millisecond get different entries.
std::atomic<std::uint64_t> feed_message_counter{0};

std::string feed_entry_id(const std::string& provider, const std::string& session_id, const std::string& item_id) {
    return config::normalize_agent_provider_id(provider) + ":" + session_id + ":hook:" + item_id;
}

const std::string& forwarded_session_key(const std::string& key) { return key; }
template <typename Entry>
const std::string& forwarded_session_key(const Entry& entry) {
    return entry.first;
}

// The session's display title; `directory`, when given, names the session where its record does
// not: the folder its agent works in.
asio::awaitable<std::string> hook_session_title(const StateRegistry& registry, const std::string& session_id,
                                                const std::optional<std::string>& directory = std::nullopt) {
    std::optional<quor::core::SessionRecord> stored;
    if (auto record = registry.try_get<SessionRecordStore>()) {
        std::string key = session_id;
        stored = co_await record->get(std::move(key));
    }
    if (directory) {
        if (!stored) stored.emplace();
        if (!stored->working_dir) stored->working_dir = *directory;
    }
    co_return session_display_title(stored, session_id);
}

// A request the pet shows, as its feed entry is built once the routing has gone on.
struct ShownEntry {
    PendingHookApproval pending;
    std::string provider;
    std::optional<std::string> directory;
    std::string title;
    bool question = false;
    // The hook's input, when the reason is still to be read from Codex's session log.
    std::optional<Json> reason_context;
};

nlohmann::json shown_entry_item(const ShownEntry& entry, const std::string& session_title) {
    const PendingHookApproval& pending = entry.pending;
    nlohmann::json approval = pending_hook_approval_json(pending);
    if (entry.directory) approval["cwd"] = *entry.directory;
    nlohmann::json request = {{"requestId", pending.request_id},
                              {"kind", entry.question ? "user_question" : "approval"},
                              {"toolName", pending.tool_name},
                              {"approvalRequest", std::move(approval)}};
    if (entry.question) request["responseMetadata"] = {{"response", "updatedInput"}};
    const std::string item_id = "request-" + pending.request_id;
    return {{"id", feed_entry_id(entry.provider, pending.session_id, item_id)},
            {"provider", entry.provider},
            {"sessionId", pending.session_id},
            {"itemId", item_id},
            {"source", "hook"},
            {"kind", entry.question ? "user_question" : "approval"},
            {"timestampMs", now_ms()},
            {"status", "pending"},
            {"title", entry.title},
            {"sessionTitle", session_title},
            {"text", entry.title},
            {"summary", entry.title},
            {"jumpTarget", {{"provider", entry.provider}, {"sessionId", pending.session_id}}},
            {"request", std::move(request)}};
}

// Puts a shown request's entry in the feed, on a task of its own: its title lookup and its log
// read hold no other request. The entry goes out as soon as its title is known; a reason read
// from the session log is added when it arrives. An entry decided or withdrawn meanwhile is
// not put back.
asio::awaitable<void> show_request_entry(const StateRegistry& registry, Runtime& runtime,
                                         std::shared_ptr<HookForwardTargets> targets,
                                         std::shared_ptr<ShownApprovals> shown, ShownEntry entry) {
    const std::string session_title = co_await hook_session_title(registry, entry.pending.session_id, entry.directory);
    // Pushed under the shown list's lock: whoever takes the request out (a decision, a withdrawal,
    // a hand-back) and then ends its entry does so after the push, never before it.
    const auto push = [&] { targets->push_companion_feed_item(shown_entry_item(entry, session_title)); };
    if (!shown->while_shown(entry.pending.request_id, push)) co_return;
    if (!entry.reason_context) co_return;
    auto job = [context = *entry.reason_context] {
        return codex_logged_call_reason(context, quor::codex::default_codex_sessions_root());
    };
    auto reason = co_await runtime.spawn_blocking(std::move(job));
    if (!reason) co_return;
    // The model's words stay out of the log; their length is enough.
    ORVANE_LOG_INFO(kHookForwarderLog,
                    "[SessionStore] hook approval reason read from the session log request_id={} bytes={}",
                    entry.pending.request_id, reason->size());
    // Only while still waiting: an entry already decided or expired is not made pending again.
    entry.pending.reason = std::move(reason);
    (void)shown->while_shown(entry.pending.request_id, push);
}

// Lag of the forwarder's broadcast is told once per burst: the first gap when it opens, and the
// sum when the forwarder has caught up, if more gaps followed.
struct LagBurst {
    std::uint64_t skipped = 0;
    std::uint64_t gaps = 0;

    void gap(std::uint64_t count) {
        if (gaps == 0) {
            ORVANE_LOG_WARN(kHookForwarderLog, "[SessionStore] Hook session event forwarder lagged {} events", count);
        }
        ++gaps;
        skipped += count;
    }
    void caught_up() {
        if (gaps > 1) {
            ORVANE_LOG_WARN(kHookForwarderLog,
                            "[SessionStore] Hook pet forwarder caught up; skipped {} events in {} gaps", skipped, gaps);
        }
        skipped = gaps = 0;
    }
};

struct Forwarder {
    const StateRegistry& registry;
    // Held weakly: the forwarder waits on the daemon's own event channel, which closes only once
    // the daemon is gone, so a strong hold would keep both for good.
    std::weak_ptr<HookDaemon> daemon;
    std::shared_ptr<HookForwardTargets> targets;
    std::shared_ptr<ShownApprovals> shown;
    HookAdoptionState adoption;
    HookPetMirror mirror;
    Runtime& runtime;
    // The entries of requests that joined a shown request of their call, kept to be shown should
    // that one end while they still wait.
    std::map<std::string, ShownEntry> joined_entries;

    // A prompt or an answer of the agent's conversation, as one short line of the feed.
    asio::awaitable<void> post_message(const std::string& provider, const std::string& session_id,
                                       std::string_view label, const std::string& text, std::string_view kind,
                                       std::string_view status) {
        const std::string_view role = kind == "user_prompt"         ? "user"
                                      : kind == "assistant_message" ? "assistant"
                                                                    : "message";
        const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
        const std::string item_id = "message-" + std::string(role) + "-" + std::to_string(now) + "-" +
                                    std::to_string(feed_message_counter.fetch_add(1));
        // Named by the folder its agent works in where its record does not name it yet, as its
        // requests are.
        std::optional<std::string> directory;
        if (auto dir = mirror.directories.find(session_id); dir != mirror.directories.end()) directory = dir->second;
        const std::string session_title = co_await hook_session_title(registry, session_id, directory);
        targets->push_companion_feed_item({{"id", feed_entry_id(provider, session_id, item_id)},
                                           {"provider", provider},
                                           {"sessionId", session_id},
                                           {"itemId", item_id},
                                           {"source", "hook"},
                                           {"kind", kind},
                                           {"timestampMs", now},
                                           {"status", status},
                                           {"title", label},
                                           {"sessionTitle", session_title},
                                           {"text", text},
                                           {"summary", text},
                                           {"jumpTarget", {{"provider", provider}, {"sessionId", session_id}}}});
    }

    asio::awaitable<void> answer_now(const HookSessionEvent& event, const std::optional<std::string>& provider,
                                     std::string_view route, BridgeDecision decision, std::string_view reason) {
        ORVANE_LOG_INFO(kHookForwarderLog,
                        "[SessionStore] hook approval hidden response provider={} session_id={} request_id={} "
                        "event_type={} tool={} route={} decision={} reason={}",
                        some_or_none(provider), event.key, event.envelope_id.to_string(),
                        quor::core::hook_event_debug_name(event.event_type), event.tool_name, route,
                        decision_name(decision), reason);
        // Arguments of a co_await are named locals: GCC 12 destroys a temporary there twice.
        quor::core::Uuid id = event.envelope_id;
        std::optional<std::string> why(std::string{reason});
        std::optional<Json> no_input;
        auto running = daemon.lock();
        if (!running) co_return;
        auto resolved = co_await running->resolve_approval(id, decision, std::move(why), std::move(no_input));
        if (!resolved) {
            ORVANE_LOG_WARN(kHookForwarderLog, "[SessionStore] Hook approval fallback failed: {}",
                            resolved.error().message());
        }
    }

    asio::awaitable<void> route_approval(const HookSessionEvent& event, const std::optional<std::string>& provider) {
        const HookApprovalRouting routing =
            route_hook_approval(event, provider, targets->pet_enabled() && targets->approvals_listening());
        const HookApprovalClassification& classification = routing.classification;
        ORVANE_LOG_INFO(kHookForwarderLog,
                        "[SessionStore] hook approval classified session_id={} provider={} request_id={} "
                        "event_type={} tool={} route={} promoted_provider_native_approval={}",
                        event.key, some_or_none(provider), event.envelope_id.to_string(),
                        quor::core::hook_event_debug_name(event.event_type), event.tool_name,
                        hook_approval_route_name(classification.route), routing.promoted);
        const std::string canonical = provider ? config::normalize_agent_provider_id(*provider) : "";
        if (provider) {
            targets->record_pet_state(*provider, event.key, "Pending", std::nullopt, std::nullopt);
            targets->post_agent_status_light_event(*provider, event.key, "Pending");
        }
        if (routing.ask_the_user) {
            // A request told again (the daemon's reader takes a waiting one after a gap of its own)
            // is already in the pet: shown once, counted once, answered once.
            if (shown->find(event.envelope_id.to_string())) co_return;
            if (shown->size() >= kShownApprovalsLimit) {
                // As many wait as the pet's feed shows: one more would push a waiting entry out of
                // the user's reach, so it goes back to the agent at once, undecided.
                ORVANE_LOG_INFO(kHookForwarderLog,
                                "[SessionStore] hook approval handed back undecided session_id={} request_id={} "
                                "tool={} why=too_many_waiting",
                                event.key, event.envelope_id.to_string(), event.tool_name);
                co_await answer_now(event, provider, hook_approval_route_name(classification.route),
                                    BridgeDecision::ask, kDelegateReason);
                co_return;
            }
            ShownEntry entry{new_pending_hook_approval(event.key, event.envelope_id, event.tool_name, event.tool_input,
                                                       classification),
                             *provider,
                             std::nullopt,
                             classification.title,
                             classification.route == HookApprovalRoute::PetUserQuestion,
                             std::nullopt};
            entry.pending.reason = stated_approval_reason(canonical, event.event_type, event.tool_input);
            entry.pending.agent_without_terminal = event.agent_without_terminal;
            if (!entry.pending.reason && canonical == "codex" &&
                event.event_type == quor::core::HookEventType::pre_tool_use) {
                entry.reason_context = event.context;
            }
            if (const auto dir = mirror.directories.find(event.key); dir != mirror.directories.end()) {
                entry.directory = dir->second;
            } else if (event.snapshot && event.snapshot->terminal_context &&
                       event.snapshot->terminal_context->current_directory &&
                       !event.snapshot->terminal_context->current_directory->empty()) {
                entry.directory = *event.snapshot->terminal_context->current_directory;
            }
            // The same call asked again while its card waits (the daemon pairs each request with
            // its call): one card, whose answer answers both.
            std::optional<std::string> first;
            for (const quor::core::Uuid& before : event.same_call_before) {
                if (shown->has_card(before.to_string())) {
                    first = before.to_string();
                    break;
                }
            }
            if (first) {
                ORVANE_LOG_INFO(kHookForwarderLog,
                                "[SessionStore] hook approval joins the shown request of its call session_id={} "
                                "request_id={} first_request_id={} tool={}",
                                event.key, entry.pending.request_id, *first, event.tool_name);
                shown->join(*first, entry.pending);
                // Those answered with their first, or gone, are kept no longer.
                std::erase_if(joined_entries, [&](const auto& kept) { return !shown->find(kept.first); });
                joined_entries.insert_or_assign(entry.pending.request_id, std::move(entry));
                co_return;
            }
            // Counted among the waiting ones now, in the order the requests came, whatever its
            // entry's own steps take.
            shown->add(entry.pending, *provider);
            asio::co_spawn(runtime.executor(), show_request_entry(registry, runtime, targets, shown, std::move(entry)),
                           asio::detached);
            co_return;
        }
        co_await answer_now(event, provider, hook_approval_route_name(classification.route), routing.answer,
                            routing.reason);
    }

    // Nobody waits for the answer any more: the request leaves the shown ones, so no later decision
    // can write a rule for it, and the page marks it expired, or, when it was answered together
    // with another request of the same call, as that one's decision.
    void withdraw_shown(const HookSessionEvent& event) {
        const std::string id = event.envelope_id.to_string();
        joined_entries.erase(id);
        // Requests of the same call that still wait show now, each on its own card.
        for (const auto& still : shown->take_joined(id)) {
            auto kept = joined_entries.find(still.request_id);
            if (kept == joined_entries.end()) continue;
            ShownEntry entry = std::move(kept->second);
            joined_entries.erase(kept);
            asio::co_spawn(runtime.executor(), show_request_entry(registry, runtime, targets, shown, std::move(entry)),
                           asio::detached);
        }
        const auto waited = shown->take_waited(id);
        if (!waited) return;
        const ShownRequestEnding end = shown_request_ending(event, *waited, shown->bridge_limit());
        switch (end.told) {
            case ShownRequestEnding::Told::answered_with_its_call:
                ORVANE_LOG_INFO(kHookForwarderLog,
                                "[SessionStore] hook approval answered with the same call session_id={} request_id={} "
                                "tool={} decision={}",
                                event.key, id, event.tool_name, decision_name(*event.answered_with));
                break;
            case ShownRequestEnding::Told::without_the_pet:
                ORVANE_LOG_INFO(kHookForwarderLog,
                                "[SessionStore] hook approval ended without the pet session_id={} request_id={} "
                                "tool={} why={}",
                                event.key, id, event.tool_name, end.why);
                break;
            case ShownRequestEnding::Told::before_a_decision:
                ORVANE_LOG_INFO(kHookForwarderLog,
                                "[SessionStore] hook approval withdrawn before a decision session_id={} request_id={} "
                                "tool={} waited_ms={} why={}",
                                event.key, id, event.tool_name,
                                std::chrono::duration_cast<std::chrono::milliseconds>(*waited).count(), end.why);
                break;
        }
        targets->end_companion_approval(id, end.ending);
    }

    asio::awaitable<void> mirror_pet(const HookSessionEvent& event) {
        std::optional<std::string> user, assistant;
        std::string_view state;
        auto provider = mirror.providers.find(event.key);
        switch (event.kind) {
            case Kind::started:
            case Kind::updated:
                if (event.snapshot) mirror.providers[event.key] = canonical_provider_name(event.snapshot->provider);
                co_return;
            case Kind::activity: {
                if (provider == mirror.providers.end()) co_return;
                static constexpr std::string_view kStates[] = {"Idle", "Busy", "Listening", "Pending"};
                state = kStates[std::min<std::uint8_t>(event.activity, 3)];
                if (mirror.stopped_sessions.contains(event.key) && state != "Idle") co_return;
                break;
            }
            case Kind::prompt_submitted:
                if (provider == mirror.providers.end()) co_return;
                if (event.helper_task) {
                    // The main agent's words to a helper it spawned: a line of the agent's, and no
                    // turn of the user's (the session's state is the daemon's, as it follows the
                    // main agent).
                    co_await post_message(provider->second, event.key, "Helper agent", event.text, "helper_task",
                                          "passive");
                    co_return;
                }
                mirror.stopped_sessions.erase(event.key);
                // Only what the user typed is the user's: a notice the agent sends itself (a
                // background task's end) is no line of theirs.
                if (!quor::core::is_agent_notice_prompt(event.text)) user = event.text;
                state = "Busy";
                break;
            case Kind::assistant_replied:
                if (provider == mirror.providers.end()) co_return;
                mirror.stopped_sessions.insert(event.key);
                assistant = event.text;
                state = "Idle";
                break;
            case Kind::ended: co_return;
            case Kind::tool_approval_pending:
            case Kind::tool_decided:
            case Kind::approval_withdrawn: co_return;
        }
        const std::string provider_text = provider->second;
        if (user) {
            co_await post_message(provider_text, event.key, "You", *user, "user_prompt", "passive");
        } else if (assistant) {
            co_await post_message(provider_text, event.key, "Assistant", *assistant, "assistant_message", "resolved");
        }
        targets->post_agent_status_light_event(provider_text, event.key, state);
        targets->record_pet_state(provider_text, event.key, state, user, assistant);
    }

    // What the forwarder keeps of a session, under the daemon's key and the canonical one.
    void forget_session(const std::string& reported, const std::string& key) {
        for (const std::string* name : {&reported, &key}) {
            adoption.sessions.erase(*name);
            adoption.hidden_sessions.erase(*name);
            mirror.providers.erase(*name);
            mirror.stopped_sessions.erase(*name);
        }
    }

    // After a lag some sessions' ends went by unseen: what the daemon no longer tracks goes here too.
    asio::awaitable<void> keep_daemon_sessions() {
        auto running = daemon.lock();
        if (!running) co_return;
        auto table = co_await running->sessions()->sessions().lock();
        if (!table) co_return;
        const quor::core::SessionTable& tracked = **table;
        // Under the daemon's key, or under the stored record's id a tracked session was adopted into.
        const auto gone = [&](const auto& entry) {
            const std::string& key = forwarded_session_key(entry);
            if (tracked.contains(key)) return false;
            return std::none_of(adoption.aliases.begin(), adoption.aliases.end(), [&](const auto& alias) {
                return tracked.contains(alias.first) && resolve_session_alias(adoption, alias.first) == key;
            });
        };
        std::erase_if(adoption.sessions, gone);
        std::erase_if(adoption.hidden_sessions, gone);
        std::erase_if(mirror.providers, gone);
        std::erase_if(mirror.stopped_sessions, gone);
    }

    asio::awaitable<void> handle(HookSessionEvent received) {
        const std::string reported = received.key;
        HookSessionEvent event = canonicalize_hook_session_event(adoption, std::move(received));
        co_await pass_on(event);
        // Ended by its agent, or forgotten by the daemon (idle, or past its bound): nothing of it
        // stays here either.
        if (event.kind == Kind::ended) forget_session(reported, event.key);
    }

    asio::awaitable<void> pass_on(const HookSessionEvent& event) {
        if (adoption.hidden_sessions.contains(event.key)) {
            // A session the agent opened only to title a conversation: nothing of it is shown, and
            // an approval it asks for goes back to the agent at once.
            auto provider = hook_event_provider_name(adoption, event);
            if (provider) targets->forget_observed_session(*provider, event.key);
            if (event.kind == Kind::tool_approval_pending) {
                co_await answer_now(event, provider, "HiddenSession", BridgeDecision::ask, kDelegateReason);
            }
            co_return;
        }
        // Under the event's own key: a Codex session adopted into a stored record of another id
        // still has its provider for its prompts, replies and states.
        if (auto name = hook_event_provider_name(adoption, event)) mirror.providers[event.key] = std::move(*name);
        for (const auto& adopted : std::exchange(adoption.adoptions, {})) targets->rebind_session_location(adopted);
        std::optional<std::string> provider;
        if (auto it = mirror.providers.find(event.key); it != mirror.providers.end()) provider = it->second;
        // A request carries its session's own snapshot: it is routed even when the events that
        // announced its session went by unseen.
        if (!provider && event.kind == Kind::tool_approval_pending && event.snapshot) {
            provider = canonical_provider_name(event.snapshot->provider);
            mirror.providers[event.key] = *provider;
        }
        std::optional<quor::core::HookSessionStatus> status;
        if (event.snapshot) status = event.snapshot->status;
        // A call decided at once runs (or is refused and the agent goes on): the session works,
        // as the daemon now holds it, and no longer waits for a request it made before.
        if (event.kind == Kind::tool_decided && !event.snapshot) status = quor::core::HookSessionStatus::processing;
        targets->observed_session(provider.value_or(""), event.key, status, event.kind == Kind::ended);
        log_hook_session_event(event, provider);
        if (event.kind == Kind::ended && event.snapshot) {
            // Under the session's own id, as the pet knows it.
            quor::core::HookSessionSnapshot ended = *event.snapshot;
            ended.key = event.key;
            targets->bind_session_location(ended, event.event_type);
        }
        if ((event.kind == Kind::started || event.kind == Kind::updated) && event.snapshot) {
            targets->bind_session_location(*event.snapshot, event.event_type);
            const auto& terminal = event.snapshot->terminal_context;
            if (terminal && terminal->current_directory && !terminal->current_directory->empty())
                mirror.directories[event.key] = *terminal->current_directory;
        }
        if (event.kind == Kind::ended) mirror.directories.erase(event.key);
        if (event.kind == Kind::tool_approval_pending) co_await route_approval(event, provider);
        if (event.kind == Kind::approval_withdrawn) withdraw_shown(event);
        co_await mirror_pet(event);
    }
};

// Parses the decision record; the error is the call's answer.
struct ResolveRequest {
    std::string provider, session_id, request_id;
    BridgeDecision decision = BridgeDecision::deny;
    std::optional<std::string> reason;
    std::optional<nlohmann::json> updated_input;
};

std::expected<ResolveRequest, std::string> parse_resolve_request(const nlohmann::json& params) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    const nlohmann::json& p = params.is_object() ? params : kEmpty;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = p.find(key);
        if (it == p.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    ResolveRequest r;
    auto provider = text("provider");
    if (!provider) return std::unexpected("Missing provider");
    auto session = text("sessionId");
    if (!session) return std::unexpected("Missing sessionId");
    auto request = text("requestId");
    if (!request) return std::unexpected("Missing requestId");
    r.provider = *provider;
    r.session_id = *session;
    r.request_id = *request;
    const auto decision = text("decision");
    r.decision = decision == "allow" ? BridgeDecision::allow
                 : decision == "ask" ? BridgeDecision::ask
                                     : BridgeDecision::deny;
    r.reason = text("reason");
    if (auto it = p.find("updatedInput"); it != p.end()) r.updated_input = *it;
    return r;
}

std::string summarize_updated_input(const std::optional<nlohmann::json>& input) {
    if (!input || input->is_null()) return "none";
    if (input->is_boolean()) return "bool";
    if (input->is_number()) return "number";
    if (input->is_string()) return "string";
    if (input->is_array()) return "array len=" + std::to_string(input->size());
    auto questions = input->find("questions");
    auto answers = input->find("answers");
    return "object keys=" + std::to_string(input->size()) +
           " questions=" + std::to_string(questions != input->end() && questions->is_array() ? questions->size() : 0) +
           " answers=" + std::to_string(answers != input->end() && answers->is_object() ? answers->size() : 0);
}

// The allow rules of an approved Claude Code command, written only for an approval shown to the
// user that the agent was still waiting for when the decision reached it (`pending`), and only for
// a prefix that literally begins the command it approves.
asio::awaitable<std::expected<void, std::string>> persist_claude_allow_rules(
    Runtime& runtime, const ResolveRequest& request, const std::optional<PendingHookApproval>& pending,
    const std::optional<std::filesystem::path>& settings_file) {
    const std::string provider = config::normalize_agent_provider_id(request.provider);
    if (provider != "claude-code" && provider != "claude") co_return std::expected<void, std::string>{};
    if (request.decision != BridgeDecision::allow) co_return std::expected<void, std::string>{};
    const auto rules = agent_integration::claude_allow_rules_from_input(request.updated_input);
    if (rules.empty()) co_return std::expected<void, std::string>{};

    const std::string prefix = agent_integration::claude_prefix_rule_text(request.updated_input).value_or("");
    std::string refusal;
    if (!pending) {
        refusal = "no approval of that id is waiting for the user";
    } else {
        const auto command =
            pending->tool_input.is_object() ? pending->tool_input.find("command") : pending->tool_input.end();
        const bool has_command =
            pending->tool_input.is_object() && command != pending->tool_input.end() && command->is_string();
        if (prefix.empty() || prefix.starts_with('*') || prefix.starts_with("Bash(")) {
            refusal = "the prefix is empty or starts with a wildcard";
        } else if (!has_command || !command->get_ref<const std::string&>().starts_with(prefix)) {
            refusal = "the prefix does not begin the approved command";
        }
    }
    if (!refusal.empty()) {
        ORVANE_LOG_WARN(kHookForwarderLog, "[SessionStore] Claude allow rule refused request_id={} prefix_chars={}: {}",
                        request.request_id, prefix.size(), refusal);
        co_return std::expected<void, std::string>{};
    }
    auto path =
        settings_file ? Result<std::filesystem::path>(*settings_file) : agent_integration::claude_settings_path();
    if (!path) co_return std::unexpected(path.error().message());
    const std::filesystem::path file = *path;
    auto job = [file, rules] { return agent_integration::add_claude_allow_rules(file, rules); };
    auto added = co_await runtime.spawn_blocking(std::move(job));
    if (!added) co_return std::unexpected(added.error().message());
    ORVANE_LOG_INFO(kHookForwarderLog, "[SessionStore] Claude allow rules stored request_id={} rules={} added={}",
                    request.request_id, rules.size(), *added);
    co_return std::expected<void, std::string>{};
}

}  // namespace

void ShownApprovals::add(PendingHookApproval approval, std::string) {
    std::lock_guard lock(mutex_);
    const std::string id = approval.request_id;
    cards_.insert(id);
    pending_.insert_or_assign(id, std::move(approval));
    shown_at_.insert_or_assign(id, std::chrono::steady_clock::now());
}

bool ShownApprovals::has_card(const std::string& request_id) const {
    std::lock_guard lock(mutex_);
    return cards_.contains(request_id) && pending_.contains(request_id);
}

void ShownApprovals::join(const std::string& first_id, PendingHookApproval approval) {
    std::lock_guard lock(mutex_);
    const std::string id = approval.request_id;
    joined_[first_id].push_back(id);
    pending_.insert_or_assign(id, std::move(approval));
    shown_at_.insert_or_assign(id, std::chrono::steady_clock::now());
}

std::vector<PendingHookApproval> ShownApprovals::take_joined(const std::string& first_id) {
    std::lock_guard lock(mutex_);
    std::vector<PendingHookApproval> still;
    auto it = joined_.find(first_id);
    if (it == joined_.end()) return still;
    for (const std::string& id : it->second)
        if (auto waiting = pending_.find(id); waiting != pending_.end()) still.push_back(waiting->second);
    joined_.erase(it);
    return still;
}

std::optional<PendingHookApproval> ShownApprovals::find(const std::string& request_id) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return std::nullopt;
    return it->second;
}

bool ShownApprovals::while_shown(const std::string& request_id, const std::function<void()>& action) const {
    std::lock_guard lock(mutex_);
    if (!pending_.contains(request_id)) return false;
    action();
    return true;
}

void ShownApprovals::remove(const std::string& request_id) { (void)take(request_id); }

std::optional<PendingHookApproval> ShownApprovals::take(const std::string& request_id) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return std::nullopt;
    PendingHookApproval taken = std::move(it->second);
    pending_.erase(it);
    shown_at_.erase(request_id);
    cards_.erase(request_id);
    return taken;
}

std::optional<std::chrono::steady_clock::duration> ShownApprovals::take_waited(const std::string& request_id) {
    std::lock_guard lock(mutex_);
    if (pending_.erase(request_id) == 0) return std::nullopt;
    cards_.erase(request_id);
    auto at = shown_at_.find(request_id);
    const auto waited =
        at == shown_at_.end() ? std::chrono::steady_clock::duration{} : std::chrono::steady_clock::now() - at->second;
    if (at != shown_at_.end()) shown_at_.erase(at);
    return waited;
}

std::chrono::steady_clock::duration ShownApprovals::bridge_limit() const {
    std::lock_guard lock(mutex_);
    return bridge_limit_;
}

void ShownApprovals::set_bridge_limit_for_test(std::chrono::steady_clock::duration limit) {
    std::lock_guard lock(mutex_);
    bridge_limit_ = limit;
}

std::vector<PendingHookApproval> ShownApprovals::take_all() {
    std::lock_guard lock(mutex_);
    std::vector<PendingHookApproval> taken;
    taken.reserve(pending_.size());
    for (auto& [id, approval] : pending_) taken.push_back(std::move(approval));
    pending_.clear();
    shown_at_.clear();
    cards_.clear();
    joined_.clear();
    return taken;
}

std::size_t ShownApprovals::size() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void register_hook_forwarding(StateRegistry& registry) {
    if (!registry.contains<ShownApprovals>()) registry.manage_new<ShownApprovals>();
    if (!registry.contains<AgentSessionListingCache>()) registry.manage_new<AgentSessionListingCache>();
}

void mark_hook_daemon_starting(const StateRegistry& registry) {
    app::set_startup_service_status(registry, "hook_daemon", "Hook Daemon", app::StartupServiceStatus::pending,
                                    "Starting hook socket");
}

asio::awaitable<void> start_hook_daemon(const StateRegistry& registry, Runtime& runtime,
                                        HookDaemonStartOptions options) {
    using app::StartupServiceStatus;
    if (!options.marked_pending) mark_hook_daemon_starting(registry);
    Result<std::filesystem::path> refreshed = fail("");
    if (options.refresh_bridge) {
        refreshed = co_await options.refresh_bridge();
    } else {
        refreshed = co_await agent_integration::ensure_hook_bridge_installed(runtime);
    }
    if (refreshed) {
        ORVANE_LOG_INFO(kHookForwarderLog, "[SessionStore] Hook bridge ready before daemon start: {}",
                        refreshed->string());
    } else {
        ORVANE_LOG_WARN(kHookForwarderLog, "[SessionStore] Hook bridge refresh skipped before daemon start: {}",
                        refreshed.error().message());
    }

    auto config = options.config ? Result<quor::core::HookDaemonConfig>(*options.config)
                                 : quor::core::HookDaemonConfig::default_config();
    // The slot is held from before the socket serves until the daemon is in it: whoever stops
    // the program once the socket takes clients then finds the daemon to stop (and its socket
    // file goes with it), instead of an empty slot.
    auto slot = registry.try_get<HookDaemonSlot>();
    std::optional<async::AsyncLocked<std::shared_ptr<HookDaemon>>::Guard> held_slot;
    if (slot) {
        if (auto held = co_await slot->daemon->lock()) held_slot.emplace(std::move(*held));
    }
    auto started = config ? HookDaemon::start(*config, runtime.executor(), runtime.blocking_executor())
                          : Result<std::shared_ptr<HookDaemon>>(std::unexpected(config.error()));
    if (!started) {
        const std::string text = "start socket: " + started.error().message();
        app::update_startup_service_status(registry, "hook_daemon", "Hook Daemon", StartupServiceStatus::failed, text);
        ORVANE_LOG_WARN(kHookForwarderLog, "[SessionStore] Hook daemon pet forwarder did not start: {}", text);
        co_return;
    }
    std::shared_ptr<HookDaemon> daemon = *started;
    // Approvals are read from a queue of their own, which skips none still to be answered and
    // drops a request together with its withdrawal when both are unread. It is taken before the
    // broadcast and before anything can show a request: no approval event is sent that it lacks.
    auto approvals = daemon->subscribe_approvals();
    auto events = daemon->subscribe();
    auto targets = registry.try_get<HookForwardTargets>();
    if (!targets) targets = std::make_shared<HookForwardTargets>();
    targets->attach(daemon);
    if (held_slot) {
        **held_slot = daemon;
        held_slot.reset();
    }
    const std::string endpoint = config->endpoint.string();
    ORVANE_LOG_INFO(kHookForwarderLog, "[SessionStore] Hook daemon pet forwarder listening on {}", endpoint);

    std::vector<quor::core::SessionRecord> identities;
    if (auto store = registry.try_get<SessionRecordStore>()) {
        identities = co_await store->list();
        ORVANE_LOG_INFO(kHookForwarderLog, "[SessionStore] Hook adoption loaded {} Pallo session identities",
                        identities.size());
    }
    app::update_startup_service_status(registry, "hook_daemon", "Hook Daemon", StartupServiceStatus::ready, endpoint);
    // Through the listing cache shared with the pet's active-session views.
    auto known = co_await enabled_agent_listings(registry);
    ORVANE_LOG_INFO(kHookForwarderLog, "[SessionStore] Hook adoption loaded {} known session records", known.size());

    auto shown = registry.try_get<ShownApprovals>();
    if (!shown) shown = std::make_shared<ShownApprovals>();
    Forwarder forwarder{
        registry, daemon, targets, shown, new_hook_adoption_state(std::move(identities), std::move(known)),
        {},       runtime};
    // The slot owns the daemon; this task keeps no hold of it while it waits for its events, but
    // where there is no slot to own it.
    const std::shared_ptr<HookDaemon> unslotted = slot ? nullptr : daemon;
    daemon.reset();
    started->reset();
    LagBurst lag;
    while (true) {
        auto event = events.try_recv();
        if (!event && event.error().code == async::AsyncErrc::empty) {
            lag.caught_up();
            event = co_await events.recv();
        }
        if (!event) {
            if (event.error().code == async::AsyncErrc::lagged) {
                lag.gap(event.error().skipped);
                co_await forwarder.keep_daemon_sessions();
                continue;
            }
            co_return;
        }
        // Each approval event is handled from the queue where it stood among the broadcast's
        // events, or, when the broadcast skipped it, just before the first event after it. The
        // broadcast's copy is never handled: a request and its withdrawal that the queue dropped
        // together are not shown, and a withdrawal the broadcast skips is still read here.
        for (auto ahead = approvals.take_through(event->sequence); ahead;
             ahead = approvals.take_through(event->sequence)) {
            HookSessionEvent approval = std::move(*ahead);
            if (approval.sequence != event->sequence) {
                ORVANE_LOG_INFO(kHookForwarderLog,
                                "[SessionStore] hook approval event recovered after a lag session_id={} request_id={}",
                                approval.key, approval.envelope_id.to_string());
            }
            co_await forwarder.handle(std::move(approval));
        }
        if (quor::core::is_approval_event(event->kind)) continue;
        HookSessionEvent received = std::move(*event);
        co_await forwarder.handle(std::move(received));
    }
}

asio::awaitable<std::expected<nlohmann::json, std::string>> resolve_hook_approval(
    const StateRegistry& registry, Runtime& runtime, nlohmann::json params,
    std::optional<std::filesystem::path> claude_settings_file) {
    ORVANE_CO_TRY(ResolveRequest request, parse_resolve_request(params));
    const auto updated = agent_integration::strip_claude_prefix_rule_keys(request.provider, request.updated_input);
    const std::string not_found = "No pending hook approval found for request: " + request.request_id;

    const auto id = quor::core::Uuid::parse(request.request_id);
    if (!id) {
        ORVANE_LOG_INFO(kHookForwarderLog, "[SessionStore] hook approval resolver skipped non-uuid request_id={}",
                        request.request_id);
        co_return std::unexpected(not_found);
    }
    const std::string id_text = id->to_string();
    const std::string summary = summarize_updated_input(updated);
    auto slot = registry.try_get<HookDaemonSlot>();
    if (!slot) {
        ORVANE_LOG_INFO(kHookForwarderLog,
                        "[SessionStore] hook approval resolver unavailable request_id={} updated_input={}", id_text,
                        summary);
        co_return std::unexpected(not_found);
    }
    std::shared_ptr<HookDaemon> daemon;
    if (auto held = co_await slot->daemon->lock()) daemon = **held;
    if (!daemon) {
        ORVANE_LOG_INFO(kHookForwarderLog,
                        "[SessionStore] hook approval daemon not started request_id={} updated_input={}", id_text,
                        summary);
        co_return std::unexpected(not_found);
    }
    // What the user was shown, read before the decision goes out: a rule is checked against it.
    auto shown = registry.try_get<ShownApprovals>();
    const std::optional<PendingHookApproval> was_shown = shown ? shown->find(id_text) : std::nullopt;

    // The user's decision goes to the waiting agent first; nothing else may hold it back.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    std::string last_error;
    bool resolved = false;
    for (int attempt = 0; attempt < 20 && !resolved; ++attempt) {
        quor::core::Uuid uuid = *id;
        std::optional<std::string> reason = request.reason;
        std::optional<Json> input = updated;
        // The user's answer: the daemon gives it to every request of the call (one asked again
        // about it has no card of its own).
        auto answered = co_await daemon->resolve_approval(uuid, request.decision, std::move(reason), std::move(input),
                                                          quor::core::HookSocketServer::Reach::whole_call);
        if (answered) {
            resolved = true;
            break;
        }
        last_error = answered.error().message();
        if (last_error.find("no pending approval") == std::string::npos) break;
        if (attempt == 19) {
            ORVANE_LOG_INFO(kHookForwarderLog,
                            "[SessionStore] hook approval resolve retry exhausted request_id={} error={}", id_text,
                            last_error);
            break;
        }
        pause.expires_after(std::chrono::milliseconds(25));
        co_await pause.async_wait(asio::use_awaitable);
    }
    // Decided or over, the request is no longer one the user is being shown, nor are those of its
    // call that joined its card (the daemon answered them with it).
    if (shown) shown->remove(id_text);
    if (shown && resolved) {
        for (const auto& joined : shown->take_joined(id_text)) shown->remove(joined.request_id);
    }
    if (!resolved) {
        ORVANE_LOG_INFO(kHookForwarderLog,
                        "[SessionStore] hook approval resolver found no pending request_id={} updated_input={}",
                        id_text, summary);
        if (last_error.find("no pending approval") == std::string::npos) co_return std::unexpected(last_error);
        co_return std::unexpected(not_found);
    }
    ORVANE_LOG_INFO(kHookForwarderLog,
                    "[SessionStore] hook approval resolved request_id={} decision={} updated_input={}", id_text,
                    decision_name(request.decision), summary);
    if (auto targets = registry.try_get<HookForwardTargets>()) {
        // Sent to the terminal of an agent that has none, the request is refused there.
        const std::string_view ending =
            ending_for_agent(decided_approval_ending(request.decision), was_shown && was_shown->agent_without_terminal);
        if (ending == kApprovalDeclinedNoTerminal) {
            ORVANE_LOG_INFO(kHookForwarderLog,
                            "[SessionStore] hook approval sent to the terminal of an agent that has none: declined "
                            "request_id={}",
                            id_text);
        }
        targets->end_companion_approval(request.request_id, ending);
    }
    nlohmann::json reply{{"ok", true}, {"sessionId", request.session_id}};
    // The rule is the user's second wish: its failure is reported beside the decision that stands.
    auto persisted = co_await persist_claude_allow_rules(runtime, request, was_shown, claude_settings_file);
    if (!persisted) {
        ORVANE_LOG_WARN(kHookForwarderLog, "[SessionStore] Claude allow rule not stored request_id={}: {}", id_text,
                        persisted.error());
        reply["allowRuleError"] = persisted.error();
    }
    co_return reply;
}

asio::awaitable<std::size_t> hand_back_shown_approvals(const StateRegistry& registry, std::string_view why) {
    auto shown = registry.try_get<ShownApprovals>();
    if (!shown || shown->size() == 0) co_return 0;
    std::shared_ptr<HookDaemon> daemon;
    if (auto slot = registry.try_get<HookDaemonSlot>()) {
        if (auto held = co_await slot->daemon->lock()) daemon = **held;
    }
    auto targets = registry.try_get<HookForwardTargets>();
    const auto waiting = shown->take_all();
    for (const auto& approval : waiting) {
        auto id = quor::core::Uuid::parse(approval.request_id);
        if (daemon && id) {
            quor::core::Uuid uuid = *id;
            std::optional<std::string> reason(std::string{kDelegateReason});
            std::optional<Json> no_input;
            auto answered =
                co_await daemon->resolve_approval(uuid, BridgeDecision::ask, std::move(reason), std::move(no_input));
            if (!answered) {
                ORVANE_LOG_WARN(kHookForwarderLog, "[SessionStore] Hook approval fallback failed: {}",
                                answered.error().message());
            }
        }
        ORVANE_LOG_INFO(kHookForwarderLog,
                        "[SessionStore] hook approval handed back undecided session_id={} request_id={} tool={} "
                        "why={}",
                        approval.session_id, approval.request_id, approval.tool_name, why);
        if (targets)
            targets->end_companion_approval(approval.request_id,
                                            ending_for_agent(kApprovalHandedBack, approval.agent_without_terminal));
    }
    co_return waiting.size();
}

std::string u64_to_decimal_string(std::uint64_t value) { return std::to_string(value); }

Result<std::uint64_t> parse_surface_generation(std::string_view text) {
    std::string_view digits = utf8::trim_white_space(text);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!all_digits || ec != std::errc() || end != digits.data() + digits.size() || value == 0) {
        return fail("Invalid Voice surface generation");
    }
    return value;
}

}  // namespace orvane::session_store
