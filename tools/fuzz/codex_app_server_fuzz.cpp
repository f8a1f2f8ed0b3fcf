// libFuzzer target for what the Codex app server sends: the notification parser, the recognition
// of server requests and the replies built to them, and the reply peek. Nothing may crash; a
// reply always carries exactly the request's id and a result, and a permission grant never
// holds more than the request asked for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quor_agent_codex/approvals.hpp"
#include "quor_agent_codex/messages.hpp"
#include "quor_agent_codex/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::codex;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line may hold a second JSON value: the program's answer.
    const auto cut = text.find('\n');
    const std::string_view message_text = text.substr(0, cut);
    const std::string_view answer_text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);

    if (auto id = peek_response_id(message_text); id && id->size() > 260) std::abort();

    const Json message = parse_app_server_message(message_text);
    if (message.is_discarded()) return 0;
    (void)app_server_events_of(message, std::nullopt);
    (void)app_server_events_of(message, std::string("thread"));
    (void)parse_jsonrpc_response(message);
    auto request = parse_server_request(message);
    if (!request) return 0;
    const Json answer = parse_app_server_message(answer_text);
    for (auto decision : {CodexRequestDecision::accept, CodexRequestDecision::decline, CodexRequestDecision::cancel}) {
        CodexRequestResolution resolution{request_id_key(request->id), std::nullopt, std::nullopt, decision};
        if (!answer.is_discarded()) resolution.updated_input = answer;
        const Json reply = build_server_request_reply(resolution, *request);
        if (reply.size() != 2 || reply.at("id") != request->id || !reply.contains("result")) std::abort();
        if (request->method == kPermissionsApprovalMethod && decision == CodexRequestDecision::accept) {
            const Json requested = json_copy(request->params, "permissions");
            const Json& granted = reply.at("result").at("permissions");
            if (!granted.empty() && cap_permission_grant(granted, requested) != granted) std::abort();
        }
    }
    return 0;
}
