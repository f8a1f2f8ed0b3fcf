/*
 * Answers the page's account commands from one shared account state. Reads are answered at once,
 * while sign-in and sign-out are posted to the blocking executor and reply from there. On success
 * both build the projection, emit the change event with it, then reply with the same payload; on
 * failure only the error reply goes out, so the event stands for a change that was made.
 */
#include "commands/account_commands.hpp"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "orvane_account/account_client.hpp"
#include "commands/page_commands.hpp"
#include "shell/command_bridge.hpp"

namespace orvane::orvane_account {

void install_account_page_commands(commands::PageCommandDispatcher& dispatcher, shell::PagePort& bridge,
                                   std::shared_ptr<OrvaneAccountState> state, boost::asio::any_io_executor blocking) {
    using commands::CommandInvocation;
    using shell::CommandResult;
    using shell::ReplyFn;
    dispatcher.provide_now("get_orvane_account_state", [state](const CommandInvocation&) -> CommandResult {
        return projection_json(state->projection());
    });
    dispatcher.provide_now("get_orvane_account_external_urls", [](const CommandInvocation&) -> CommandResult {
        auto urls = orvane_account_external_urls();
        if (!urls) return std::unexpected(account_error_json(urls.error()));
        return external_urls_json(*urls);
    });
    shell::PagePort* events = &bridge;
    dispatcher.provide_task("sign_in_orvane_account", [state, blocking, events](CommandInvocation call, ReplyFn reply) {
        // An absent `request` is handed on as JSON null, so the reader judges it like other input
        // and `at` is not called on a missing key.
        auto request = read_sign_in_request(call.args.contains("request") ? call.args.at("request") : nlohmann::json());
        if (!request) {
            reply(std::unexpected(shell::Json("invalid args `request` for command `sign_in_orvane_account`: " +
                                              request.error().message())));
            return;
        }
        // The request is moved into the job, which is `mutable` so that it can overwrite the
        // password in place.
        boost::asio::post(blocking, [state, events, reply, request = std::move(*request)]() mutable {
            auto signed_in = sign_in_with_email(*state, request);
            // Wiped before the result is looked at, so a failed sign-in clears the password as
            // well.
            wipe(request.password);
            if (!signed_in) return reply(std::unexpected(sign_in_error_json(signed_in.error())));
            auto payload = projection_json(*signed_in);
            events->emit_from_any_thread(std::string(kAccountChangedEvent), payload);
            reply(std::move(payload));
        });
    });
    // A task, not an answer on the window thread: signing out deletes from the secret store.
    dispatcher.provide_task("sign_out_orvane_account", [state, blocking, events](CommandInvocation, ReplyFn reply) {
        boost::asio::post(blocking, [state, events, reply] {
            // Taken before `sign_out`, because the server call below still needs the token once
            // the local session is gone.
            std::optional<std::string> token = state->access_token();
            auto signed_out = state->sign_out();
            // When this fails, neither the event nor the server call follows.
            if (!signed_out) return reply(std::unexpected(account_error_json(codes::kSecureStoreUnavailable)));
            auto payload = projection_json(*signed_out);
            events->emit_from_any_thread(std::string(kAccountChangedEvent), payload);
            // Replying before the server call keeps the page from waiting on the network.
            reply(std::move(payload));
            // The server forgets the session too, so it is not left valid there (best effort).
            if (token) sign_out_at_server(std::move(*token));
        });
    });
}

}  // namespace orvane::orvane_account
