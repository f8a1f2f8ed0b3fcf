#include <algorithm>

#include "quor_pallo_core/hook_daemon.hpp"
#include "quor_pallo_core/interaction.hpp"
#include "quor_pallo_core/terminal_identity.hpp"

namespace quor::core {

namespace {

using PairedCall = CallPairing::Call;

std::string pairing_session_key(const BridgeEnvelope& e) {
    return std::string(e.provider.as_str()) + ":" + e.session_id;
}

// The agent writes this tool's input itself on the way (the plan and its file, the user's
// answers): the request, the call's announcement and its run each show another input. Told from
// the tool's name as the agent sent it, as a question is told everywhere (a server's namespace,
// "mcp__helper__", is no part of the tool's own name).
bool agent_fills_input(std::string_view raw_tool) {
    return normalize_hook_token(raw_tool) == "exitplanmode" || is_user_question_tool(raw_tool);
}

// Two hooks of the same agent process; a hook that does not name its process is taken as any.
bool same_agent_process(const std::optional<AgentProcess>& a, const std::optional<AgentProcess>& b) {
    return !a || !b || *a == *b;
}

PairedCall call_of(const BridgeEnvelope& e) {
    PairedCall call;
    call.session = pairing_session_key(e);
    call.agent = hook_agent_id(e.context);
    call.process = e.agent_process;
    call.raw_tool = e.tool_name.value_or("");
    call.tool = normalize_hook_token(call.raw_tool);
    if (!agent_fills_input(call.raw_tool)) call.input = interaction_input_key(e);
    call.call_id = hook_call_id(e.context);
    return call;
}

// `event`'s call is `known`, told apart by what both name: the call id when both have one, else
// the agent process, the tool and its input.
bool alike_call(const PairedCall& known, const PairedCall& event) {
    if (known.session != event.session || known.agent != event.agent || known.tool != event.tool) return false;
    if (known.call_id && event.call_id) return *known.call_id == *event.call_id;
    if (!same_agent_process(known.process, event.process)) return false;
    if (agent_fills_input(known.raw_tool)) return true;
    return known.input && known.input == event.input;
}

bool is_tool_request(HookEventType type) {
    return type == HookEventType::pre_tool_use || type == HookEventType::permission_request;
}

}  // namespace

std::vector<Uuid> CallPairing::asked_before(Uuid request) const {
    for (const PairedCall& call : calls_) {
        auto at = std::find(call.requests.begin(), call.requests.end(), request);
        if (at != call.requests.end()) return std::vector<Uuid>(call.requests.begin(), at);
    }
    return {};
}

std::vector<Uuid> CallPairing::requests_of_call(Uuid request) const {
    for (const PairedCall& call : calls_)
        if (std::find(call.requests.begin(), call.requests.end(), request) != call.requests.end()) return call.requests;
    return {request};
}

void CallPairing::leave_to_terminal(const BridgeEnvelope& request, std::chrono::steady_clock::time_point now) {
    if (auto key = interaction_input_key(request)) left_to_terminal_[*key] = now;
}

bool CallPairing::sent_to_terminal(const BridgeEnvelope& request, std::chrono::steady_clock::time_point now) {
    std::erase_if(left_to_terminal_, [&](const auto& left) { return now - left.second >= kLeftToTerminalFor; });
    const auto key = interaction_input_key(request);
    return key && left_to_terminal_.contains(*key);
}

CallPairing::Ends CallPairing::requests_ended_by(const BridgeEnvelope& e) {
    Ends ends;
    std::vector<Uuid>& ended = ends.answered_in_terminal;
    // What a process sends after a helper agent of it stopped tells how that helper's requests
    // ended: its SessionEnd, that the agent quit with them still asked; anything else but another
    // helper's end (several end together when the agent quits) or a notice, that it went on.
    if (!held_.empty() && e.event_type != HookEventType::subagent_stop && e.event_type != HookEventType::notification &&
        (e.expects_response || !is_tool_request(e.event_type))) {
        const std::string session = pairing_session_key(e);
        std::vector<Uuid>& told =
            e.event_type == HookEventType::session_end ? ends.agent_quit : ends.answered_in_terminal;
        std::erase_if(held_, [&](const PairedCall& call) {
            if (call.session != session || !same_agent_process(call.process, e.agent_process)) return false;
            told.insert(told.end(), call.requests.begin(), call.requests.end());
            return true;
        });
    }
    const auto same_call_id = [](const PairedCall& call, const PairedCall& event) {
        return event.call_id && call.session == event.session && call.call_id == event.call_id;
    };
    if (is_tool_request(e.event_type)) {
        // The agents' bridges wait for every tool request they send; one that waits for nothing
        // is another program's frame, and no call of the agent's.
        if (!e.expects_response) return ends;
        PairedCall asked = call_of(e);
        auto call = std::find_if(calls_.begin(), calls_.end(),
                                 [&](const PairedCall& known) { return same_call_id(known, asked); });
        // A permission request without a call id takes the oldest alike call announced before it
        // that no other permission request took.
        if (call == calls_.end() && e.event_type == HookEventType::permission_request) {
            call = std::find_if(calls_.begin(), calls_.end(), [&](const PairedCall& known) {
                return !known.asked && (!known.call_id || !asked.call_id) && alike_call(known, asked);
            });
        }
        if (call == calls_.end()) {
            if (calls_.size() >= kMostCalls) calls_.pop_front();
            calls_.push_back(std::move(asked));
            call = std::prev(calls_.end());
        }
        if (e.event_type == HookEventType::permission_request) call->asked = true;
        call->requests.push_back(e.id);
        return ends;
    }
    const std::string session = pairing_session_key(e);
    const auto agent = hook_agent_id(e.context);
    // Every call of the agent of that process: its turn is over, and whatever it asked with it.
    const auto end_agent_calls = [&] {
        std::erase_if(calls_, [&](PairedCall& call) {
            if (call.session != session || call.agent != agent || !same_agent_process(call.process, e.agent_process))
                return false;
            ended.insert(ended.end(), call.requests.begin(), call.requests.end());
            return true;
        });
    };
    switch (e.event_type) {
        case HookEventType::post_tool_use: {
            // One call ran: the call its id names, else the oldest alike one that names no other.
            const PairedCall ran = call_of(e);
            auto call = std::find_if(calls_.begin(), calls_.end(),
                                     [&](const PairedCall& known) { return same_call_id(known, ran); });
            if (call == calls_.end()) {
                call = std::find_if(calls_.begin(), calls_.end(), [&](const PairedCall& known) {
                    return (!known.call_id || !ran.call_id) && alike_call(known, ran);
                });
            }
            if (call == calls_.end()) break;
            ended.insert(ended.end(), call->requests.begin(), call->requests.end());
            calls_.erase(call);
            break;
        }
        case HookEventType::subagent_stop:
            if (!agent) break;
            std::erase_if(calls_, [&](PairedCall& call) {
                if (call.session != session || call.agent != agent ||
                    !same_agent_process(call.process, e.agent_process))
                    return false;
                if (!call.requests.empty()) {
                    ends.held.insert(ends.held.end(), call.requests.begin(), call.requests.end());
                    if (held_.size() >= kMostCalls) held_.pop_front();
                    held_.push_back(std::move(call));
                }
                return true;
            });
            break;
        case HookEventType::stop: end_agent_calls(); break;
        case HookEventType::user_prompt_submit:
            if (auto prompt = first_context_text(e.context, {"prompt"}); prompt && is_agent_notice_prompt(*prompt))
                break;
            end_agent_calls();
            break;
        case HookEventType::session_end:
            // That process is gone, and every call it had; what it still asked ends as its bridge
            // tells.
            std::erase_if(calls_, [&](const PairedCall& call) {
                return call.session == session && e.agent_process && call.process == e.agent_process;
            });
            break;
        default: break;
    }
    return ends;
}

}  // namespace quor::core
