/*
 * Connects the page's account commands to the account operations and sends the results back.
 * Arguments are read when the command arrives; a job on the blocking pool then does the store or
 * network work and answers with JSON or an error. Jobs that change the session also emit the
 * change event, with the same projection they answer with where they succeed.
 * `install_account_page_commands` provides the basic commands and then calls the sign-up
 * installer, which adds the others according to the neighbours it is given. The jobs share
 * ownership of the account state but hold the page port as a plain pointer, so the port must
 * outlive them.
 */
#include "orvane_account/account_commands.hpp"

#include <boost/asio/post.hpp>
#include <mutex>
#include <nlohmann/json.hpp>

#include "orvane_account/account_client.hpp"
#include "orvane_account/account_flows.hpp"
#include "orvane_account/auth_callback.hpp"
#include "orvane_account/legacy_session_migration.hpp"
#include "orvane_account/wechat/wechat_login.hpp"
#include "base/logging.hpp"
#include "surfaces/blocking_job.hpp"
#include "surfaces/page_commands.hpp"
#include "platform/main_thread.hpp"

namespace orvane::orvane_account {
namespace {

using surfaces::CommandInvocation;
using surfaces::ReplyFn;

// Wrapped as `std::unexpected` so that a job can return it directly as its `CommandResult`.
std::unexpected<surfaces::Json> account_refusal(std::string_view code) {
    return std::unexpected(account_error_json(code));
}

// A task body that reads its "request" with `read` and runs `work(request)` on the blocking pool.
// Every job of these commands goes through `reply_from_blocking_job`: one that throws answers the
// page in words, and the pool thread goes on.
template <class Read, class Work>
surfaces::PageCommandDispatcher::TaskBody blocking_request_task(boost::asio::any_io_executor blocking, Read read,
                                                                Work work) {
    return [blocking, read, work](CommandInvocation call, ReplyFn reply) {
        // A missing "request" is passed on as null, so the reader decides whether that is an error
        // and words it.
        const nlohmann::json value = call.args.contains("request") ? call.args.at("request") : nlohmann::json();
        auto request = read(value);
        // Bad arguments are answered at once with plain text rather than the {"code": ...} form,
        // and no job is started. The return matters: `reply` must not also be handed to a job.
        if (!request) {
            reply(std::unexpected(
                surfaces::Json(surfaces::invalid_args_text("request", call.command, request.error().message()))));
            return;
        }
        // Held through a shared pointer so that the job, whose call operator is const, can still
        // give `work` a request it may change. Copies of the job share this one request, so a wipe
        // inside `work` clears it for all of them.
        auto held = std::make_shared<typename decltype(request)::value_type>(std::move(*request));
        auto job = [work, held] { return work(*held); };
        surfaces::reply_from_blocking_job(blocking, call.command, std::move(reply), std::move(job));
    };
}

void install_account_sign_up_commands(surfaces::PageCommandDispatcher& dispatcher, surfaces::PagePort* events,
                                      std::shared_ptr<OrvaneAccountState> state, boost::asio::any_io_executor blocking,
                                      AccountCommandNeighbours neighbours) {
    // Emits the event and returns the same payload, so that the page that asked and the pages that
    // listen see the same account. It is called from pool threads, hence the emit that works from
    // any thread.
    auto announce = [events](const OrvaneAccountProjection& projection) {
        auto payload = projection_json(projection);
        events->emit_from_any_thread(std::string(kAccountChangedEvent), payload);
        return payload;
    };
    // Registering does not touch `state` and so sends no event; the account changes only when the
    // one-time code is verified.
    dispatcher.provide_task("register_orvane_account",
                            blocking_request_task(blocking, read_registration_request,
                                                  [](NativeRegistrationRequest& request) -> surfaces::CommandResult {
                                                      auto registered = register_account(request);
                                                      // Wiped before the result is checked, so a refused
                                                      // registration clears the password too.
                                                      wipe(request.password);
                                                      if (!registered) return account_refusal(registered.error());
                                                      return registration_response_json(*registered);
                                                  }));
    // Nothing but success is reported back; the account state is neither read nor changed.
    dispatcher.provide_task(
        "resend_orvane_registration_otp",
        blocking_request_task(blocking, read_resend_request,
                              [](NativeRegistrationResendRequest& request) -> surfaces::CommandResult {
                                  auto sent = resend_registration_otp(request);
                                  if (!sent) return account_refusal(sent.error());
                                  return surfaces::Json{{"success", true}};
                              }));
    dispatcher.provide_task(
        "verify_orvane_registration_otp",
        blocking_request_task(blocking, read_otp_request,
                              [state, announce](NativeRegistrationOtpRequest& request) -> surfaces::CommandResult {
                                  // A right code signs the user in through `state`, so this
                                  // command, unlike the two before it, announces the change.
                                  auto verified = verify_registration_otp(*state, request);
                                  wipe(request.otp);
                                  if (!verified) return account_refusal(verified.error());
                                  return announce(*verified);
                              }));
    dispatcher.provide_task(
        "exchange_legacy_orvane_auth_code",
        blocking_request_task(blocking, read_exchange_request,
                              [state, announce](LegacyBrowserExchangeRequest& request) -> surfaces::CommandResult {
                                  auto exchanged = exchange_sign_in_code(*state, request);
                                  // The code is cleared on both outcomes, before the return for a
                                  // failed exchange.
                                  wipe(request.code);
                                  if (!exchanged) return account_refusal(exchanged.error());
                                  return announce(*exchanged);
                              }));
    dispatcher.provide_task(
        "update_orvane_account_name",
        blocking_request_task(blocking, read_name_update_request,
                              [state, announce](NativeAccountNameUpdateRequest& request) -> surfaces::CommandResult {
                                  auto updated = update_account_name(*state, request);
                                  if (!updated) return account_refusal(updated.error());
                                  // The name is part of what pages show, so the new projection
                                  // goes to all listeners and not just to the caller.
                                  return announce(*updated);
                              }));
    // Takes no "request" argument, so it does without `blocking_request_task`. Reading the usage
    // sends no change event.
    dispatcher.provide_task("fetch_orvane_account_usage", [state, blocking](CommandInvocation call, ReplyFn reply) {
        surfaces::reply_from_blocking_job(blocking, call.command, std::move(reply),
                                          [state]() -> surfaces::CommandResult {
                                              auto usage = fetch_account_usage(*state);
                                              if (!usage) return account_refusal(usage.error());
                                              return usage_summary_json(*usage);
                                          });
    });

    // Create, poll and cancel must work on the same object, or a poll would not find the attempt
    // that create began. One made here lives as long as the commands that captured it.
    auto qr = neighbours.wechat ? neighbours.wechat : std::make_shared<wechat::WeChatQrLoginState>();
    dispatcher.provide_task("create_orvane_wechat_qr_login", [qr, blocking](CommandInvocation call, ReplyFn reply) {
        surfaces::reply_from_blocking_job(blocking, call.command, std::move(reply), [qr]() -> surfaces::CommandResult {
            auto created = wechat::create_wechat_qr_login(*qr);
            if (!created) return account_refusal(created.error());
            return wechat::create_result_json(*created);
        });
    });
    dispatcher.provide_task(
        "poll_orvane_wechat_qr_login", [qr, state, blocking, announce](CommandInvocation call, ReplyFn reply) {
            // Copied out of the arguments because the job runs after this body has returned. A
            // missing id becomes an empty string, which is left to the poll to judge.
            std::string attempt_id = call.args.value("attemptId", std::string());
            surfaces::reply_from_blocking_job(blocking, call.command, std::move(reply),
                                              [qr, state, announce, attempt_id]() -> surfaces::CommandResult {
                                                  auto polled = wechat::poll_wechat_qr_login(*qr, *state, attempt_id);
                                                  if (!polled) return account_refusal(polled.error());
                                                  // A poll usually has no account to report yet; the
                                                  // event goes out only when one came back. The page
                                                  // gets the poll result in both cases.
                                                  if (polled->account) announce(*polled->account);
                                                  return wechat::poll_result_json(*polled);
                                              });
        });
    // No store or network work: answered on the window thread.
    dispatcher.provide_now("cancel_orvane_wechat_qr_login", [qr](const CommandInvocation&) -> surfaces::CommandResult {
        // Acts on the object that create and poll use, and answers the page with null.
        qr->cancel();
        return surfaces::Json();
    });

    // Both are needed: the listener receives the browser's callback, and the poster brings the
    // focusing onto the window thread.
    if (neighbours.callback && neighbours.main_thread) {
        auto callback = neighbours.callback;
        auto main_thread = neighbours.main_thread;
        // The hooks are set before the command is provided, so they are in place by the time a
        // page can ask for the callback address. They capture the port and the poster but not
        // `callback`, which would otherwise own itself through its hooks.
        callback->set_hooks(AuthCallbackHooks{
            .deliver =
                [events](const std::string& code, const std::string& state) {
                    // `state` is the callback's own string here and hides the account state of the
                    // enclosing function. The pair is only passed on to the page; this hook signs
                    // nobody in.
                    surfaces::Json payload = surfaces::Json::object();
                    payload["code"] = code;
                    payload["state"] = state;
                    events->emit_from_any_thread(std::string(kAuthCallbackEvent), std::move(payload));
                },
            .focus_main_window =
                [events, main_thread] { main_thread->post([events] { focus_main_window_after_auth(*events); }); }});
        // Plain text errors, not the account's code form.
        dispatcher.provide_task(
            "ensure_orvane_auth_callback_url", [callback, blocking](CommandInvocation call, ReplyFn reply) {
                surfaces::reply_from_blocking_job(blocking, call.command, std::move(reply),
                                                  [callback]() -> surfaces::CommandResult {
                                                      auto url = callback->ensure_callback_url();
                                                      if (!url) return std::unexpected(surfaces::Json(url.error()));
                                                      return surfaces::Json(*url);
                                                  });
            });
    }

    // Leaves the whole function, so a command added below this line would be missing whenever
    // there is no settings store.
    if (!neighbours.settings) return;
    // The migration reads and writes the settings file and the secret store, so it runs on the
    // blocking pool; the pages' calls still finish one after the other (see the marker's check).
    auto settings = neighbours.settings;
    // One mutex for all calls of this command. The pool may run two at once, and both could then
    // pass the marker's check before either had written it.
    auto serial = std::make_shared<std::mutex>();
    dispatcher.provide_task("migrate_legacy_orvane_account", [state, settings, serial, blocking, events](
                                                                 CommandInvocation call, ReplyFn reply) {
        std::optional<StoredCredential> legacy;
        // An absent or null "request" is valid and means there is no old session to bring along;
        // the migration still runs. Only a request that is present but unreadable is refused.
        if (auto it = call.args.find("request"); it != call.args.end() && !it->is_null()) {
            auto read = read_legacy_session_request(*it);
            if (!read) {
                reply(std::unexpected(
                    surfaces::Json(surfaces::invalid_args_text("request", call.command, read.error().message()))));
                return;
            }
            legacy = std::move(*read);
        }
        // The session sits behind a shared pointer so that this const job can move it out; its
        // content is therefore good for one run only.
        auto job = [state, settings, serial, events,
                    legacy = std::make_shared<std::optional<StoredCredential>>(
                        std::move(legacy))]() -> surfaces::CommandResult {
            // Held until the job returns, so the events below also go out in the order in which
            // the migrations ran. A waiting call occupies its pool thread meanwhile.
            std::lock_guard one_at_a_time(*serial);
            bool imported_then_failed = false;
            // The flag tells a failure that changed nothing from one that came after the import.
            // The second still needs an event, or the pages would go on showing the old account.
            auto migrated = migrate_legacy_session(*state, *settings, std::move(*legacy), &imported_then_failed);
            if (!migrated) {
                // The session did change even though the marker could not be written.
                if (imported_then_failed)
                    events->emit_from_any_thread(std::string(kAccountChangedEvent),
                                                 projection_json(state->projection()));
                // The caller gets the error even where the event above reported a new session.
                return account_refusal(migrated.error());
            }
            // A call with `ran` false gets the projection in its answer but disturbs no other
            // page.
            if (migrated->ran)
                events->emit_from_any_thread(std::string(kAccountChangedEvent), projection_json(migrated->projection));
            return migration_result_json(*migrated);
        };
        surfaces::reply_from_blocking_job(blocking, call.command, std::move(reply), std::move(job));
    });
}

}  // namespace

void focus_main_window_after_auth(surfaces::PagePort& pages) {
    surfaces::WindowHost* windows = pages.windows();
    // Stays false when there is no window host, so passing the check below also proves that
    // `windows` is not null for the calls at the end.
    bool found = false;
    if (windows)
        for (const auto& label : windows->window_labels()) found = found || label == "main";
    if (!found) {
        ORVANE_LOG_WARN("app_lib::orvane_auth_callback", "[OrvaneAuth] main window not found after auth callback");
        return;
    }
    // Each step is tried whatever the one before answered; presenting also de-iconifies.
    (void)windows->window_op("main", "show", surfaces::Json::object());
    (void)windows->window_op("main", "set_focus", surfaces::Json::object());
}

void install_account_page_commands(surfaces::PageCommandDispatcher& dispatcher, surfaces::PagePort& bridge,
                                   std::shared_ptr<OrvaneAccountState> state, boost::asio::any_io_executor blocking,
                                   AccountCommandNeighbours neighbours) {
    using surfaces::CommandInvocation;
    using surfaces::CommandResult;
    using surfaces::ReplyFn;
    dispatcher.provide_now("get_orvane_account_state", [state](const CommandInvocation&) -> CommandResult {
        return projection_json(state->projection());
    });
    // Answered directly because it only checks an address and joins strings; no network is
    // involved.
    dispatcher.provide_now("get_orvane_account_external_urls", [](const CommandInvocation&) -> CommandResult {
        auto urls = orvane_account_external_urls();
        if (!urls) return std::unexpected(account_error_json(urls.error()));
        return external_urls_json(*urls);
    });
    // Kept as a pointer because the lambdas copy their captures and outlive this call.
    surfaces::PagePort* events = &bridge;
    dispatcher.provide_task("sign_in_orvane_account", [state, blocking, events](CommandInvocation call, ReplyFn reply) {
        // A missing request is read as null, so it gets the same kind of answer as a malformed
        // one.
        auto request = read_sign_in_request(call.args.contains("request") ? call.args.at("request") : nlohmann::json());
        if (!request) {
            reply(std::unexpected(surfaces::Json("invalid args `request` for command `sign_in_orvane_account`: " +
                                                 request.error().message())));
            return;
        }
        auto job = [state, events,
                    request = std::make_shared<NativeSignInRequest>(std::move(*request))]() -> surfaces::CommandResult {
            auto signed_in = sign_in_with_email(*state, *request);
            // The sign-in takes the request as const and cannot clear it, so the password is wiped
            // here, before either return.
            wipe(request->password);
            // Uses the sign-in form of the error, so that a missing keyring reaches the page with
            // its explanation and not just a code.
            if (!signed_in) return std::unexpected(sign_in_error_json(signed_in.error()));
            auto payload = projection_json(*signed_in);
            events->emit_from_any_thread(std::string(kAccountChangedEvent), payload);
            return payload;
        };
        surfaces::reply_from_blocking_job(blocking, call.command, std::move(reply), std::move(job));
    });
    // A task, not an answer on the window thread: signing out deletes from the secret store.
    dispatcher.provide_task(
        "sign_out_orvane_account", [state, blocking, events](CommandInvocation call, ReplyFn reply) {
            // `blocking` is captured too, because this job posts a second one to the same pool.
            surfaces::reply_from_blocking_job(
                blocking, call.command, std::move(reply), [state, events, blocking]() -> surfaces::CommandResult {
                    // Read before the sign-out, which ends the local session the token belongs to;
                    // the server call further down needs it.
                    std::optional<std::string> token = state->access_token();
                    auto signed_out = state->sign_out();
                    // If the local sign-out fails, the command stops here: no event is sent and
                    // the server is not asked to end the session.
                    if (!signed_out) return std::unexpected(account_error_json(codes::kSecureStoreUnavailable));
                    auto payload = projection_json(*signed_out);
                    events->emit_from_any_thread(std::string(kAccountChangedEvent), payload);
                    // The server forgets the session too, so it is not left valid there (best effort):
                    // a job of its own, so the page has its answer without waiting for the server.
                    if (token)
                        boost::asio::post(
                            blocking, [token = std::move(*token)]() mutable { sign_out_at_server(std::move(token)); });
                    return payload;
                });
        });
    // The last use of `neighbours`, so it can be moved; the commands added there share the same
    // state, port and pool.
    install_account_sign_up_commands(dispatcher, events, state, blocking, std::move(neighbours));
}

}  // namespace orvane::orvane_account
