/*
 * Decides which of the app server's requests need an answer and turns a user's decision into the
 * JSON reply the server gets. The client parses each incoming message here, stores a recognised
 * request under its id's text, and later passes the stored request and the resolution back in to
 * have the reply built. The reply's shape depends on the request's method, and a permission grant
 * is cut down to what was requested. The functions keep no state, so the client must hold the
 * request until its answer comes. Small readers for thread and turn ids serve the client's turn
 * tracking as well.
 */
#include "quor_agent_codex/approvals.hpp"

#include <array>

#include "base/utf8.hpp"

namespace quor::codex {

namespace {

// A method missing from this list gives no request, so nothing is stored for it and it cannot be
// answered. A method added here falls into the plain "decision" reply unless
// build_server_request_reply gets a branch for it.
constexpr std::array kAnsweredMethods{kCommandApprovalMethod, kFileChangeApprovalMethod, kPermissionsApprovalMethod,
                                      kUserInputMethod, kElicitationMethod};

// Per question id, the comma-separated answer given under the question's text, as a list.
Json user_input_answers(const CodexRequestResolution& resolution, const Json& params) {
    // Each early return gives an empty object, so a refused or malformed answer still makes a
    // well-formed reply.
    Json answers = Json::object();
    if (resolution.decision != CodexRequestDecision::accept) return answers;
    const Json* given = resolution.updated_input ? json_member(*resolution.updated_input, "answers") : nullptr;
    if (!given || !given->is_object()) return answers;
    const Json* questions = json_member(params, "questions");
    if (!questions || !questions->is_array()) return answers;
    for (const Json& question : *questions) {
        auto id = json_string(question, "id");
        if (!id) continue;
        const std::string text = json_string(question, "question").value_or("");
        // Answers come in under the question's text but go out under its id, so two questions with
        // the same text receive the same answer.
        const Json* answer = json_member(*given, text);
        if (!answer || !answer->is_string()) continue;
        Json pieces = Json::array();
        std::string_view rest = answer->get_ref<const std::string&>();
        // "red, ,blue" gives "red", skips the blank middle piece, then takes "blue" whole because
        // no comma is left, which ends the loop. A blank answer gives an empty list, not a missing
        // entry.
        for (;;) {
            const auto comma = rest.find(',');
            const std::string_view piece = orvane::utf8::trim_white_space(rest.substr(0, comma));
            if (!piece.empty()) pieces.push_back(std::string(piece));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        answers[*id] = Json{{"answers", std::move(pieces)}};
    }
    return answers;
}

// Decline and cancel both come out as "cancel" here; the elicitation reply is the one that tells
// them apart.
Json decision_result(CodexRequestDecision decision) {
    return Json{{"decision", decision == CodexRequestDecision::accept ? "accept" : "cancel"}};
}

}  // namespace

std::optional<CodexServerRequest> parse_server_request(const Json& message) {
    auto method = json_string(message, "method");
    const Json* id = json_member(message, "id");
    if (!method || !id) return std::nullopt;
    for (std::string_view answered : kAnsweredMethods) {
        // The id is kept as the JSON value received, so the reply can echo it with its type
        // unchanged.
        if (*method == answered) return CodexServerRequest{std::move(*method), *id, json_copy(message, "params")};
    }
    return std::nullopt;
}

std::string request_id_key(const Json& id) {
    // A string id is used without JSON quotes. Answers are looked up by this same text, so the two
    // must stay in step.
    if (id.is_string()) return id.get<std::string>();
    return json_text(id);
}

// Intersects the grant with the request, level by level. Granting {"a":true,"b":["x","y"],"c":1}
// against {"a":true,"b":["x"]} leaves {"a":true,"b":["x"]}. An object or array whose counterpart
// is of another type becomes empty.
Json cap_permission_grant(const Json& granted, const Json& requested) {
    if (granted.is_object()) {
        Json capped = Json::object();
        if (!requested.is_object()) return capped;
        for (auto it = granted.begin(); it != granted.end(); ++it) {
            const Json* asked = json_member(requested, it.key());
            if (!asked) continue;
            Json part = cap_permission_grant(it.value(), *asked);
            // A discarded part is a single value that differs from the one requested; its key is
            // left out, not set to null.
            if (!part.is_discarded()) capped[it.key()] = std::move(part);
        }
        return capped;
    }
    if (granted.is_array()) {
        Json capped = Json::array();
        if (!requested.is_array()) return capped;
        // Elements must equal a requested one as a whole; objects inside an array are not trimmed
        // member by member.
        for (const Json& element : granted) {
            for (const Json& asked : requested) {
                if (element == asked) {
                    capped.push_back(element);
                    break;
                }
            }
        }
        return capped;
    }
    // A single value is granted only as asked for.
    if (granted == requested) return granted;
    return Json(Json::value_t::discarded);
}

Json build_server_request_reply(const CodexRequestResolution& resolution, const CodexServerRequest& request) {
    const bool accepted = resolution.decision == CodexRequestDecision::accept;
    Json result;
    if (request.method == kUserInputMethod) {
        result = Json{{"answers", user_input_answers(resolution, request.params)}};
    } else if (request.method == kElicitationMethod) {
        if (accepted) {
            result = Json{{"action", "accept"}, {"content", resolution.updated_input.value_or(Json(nullptr))}};
        } else {
            result = Json{{"action", resolution.decision == CodexRequestDecision::decline ? "decline" : "cancel"}};
        }
    } else if (request.method == kPermissionsApprovalMethod) {
        if (accepted) {
            const Json requested = json_copy(request.params, "permissions");
            // The grant is what the server asked for, or less: an answer cannot widen it.
            Json granted = resolution.updated_input ? cap_permission_grant(*resolution.updated_input, requested)
                                                    : (requested.is_null() ? Json::object() : requested);
            // A top-level single value that was not requested comes back discarded and could not
            // be sent, so it becomes an empty grant, as null does.
            if (granted.is_discarded() || granted.is_null()) granted = Json::object();
            result = Json{{"permissions", std::move(granted)}, {"scope", "turn"}};
        } else {
            result = Json{{"permissions", Json::object()}, {"scope", "turn"}, {"strictAutoReview", true}};
        }
    } else {
        result = decision_result(resolution.decision);
    }
    return Json{{"id", request.id}, {"result", std::move(result)}};
}

// Both ids are needed to name a turn; with either missing there is nothing to interrupt.
std::optional<Json> interrupt_params(const Json& params) {
    auto thread = json_string(params, "threadId");
    auto turn = json_string(params, "turnId");
    if (!thread || !turn) return std::nullopt;
    return Json{{"threadId", std::move(*thread)}, {"turnId", std::move(*turn)}};
}

std::optional<std::string> turn_id_of(const Json& object) {
    // A direct "turnId" wins over the id inside a "turn" object.
    if (auto turn = json_string(object, "turnId")) return turn;
    if (const Json* turn = json_member(object, "turn")) return json_string(*turn, "id");
    return std::nullopt;
}

std::optional<std::string> thread_id_of(const Json& object) {
    if (const Json* thread = json_member(object, "thread")) return json_string(*thread, "id");
    return std::nullopt;
}

}  // namespace quor::codex
