#include "llm/llm_chat_command.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <map>
#include <mutex>

#include "llm/llm_chat.hpp"
#include "llm/llm_service.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::llm {

// The running calls, by id, with the window that made each.
class LlmChatCalls {
public:
    struct Call {
        std::string window_label;
        asio::strand<asio::any_io_executor> strand;
        std::shared_ptr<asio::cancellation_signal> cancel;
    };

    std::uint64_t add(Call call) {
        std::lock_guard lock(mutex_);
        calls_.emplace(next_id_, std::move(call));
        return next_id_++;
    }
    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        calls_.erase(id);
    }
    // Cancels the calls of `window_label`, or all of them.
    void cancel(std::optional<std::string_view> window_label) {
        std::lock_guard lock(mutex_);
        for (auto& [id, call] : calls_) {
            if (window_label && call.window_label != *window_label) continue;
            // A call's cancellation is emitted on its own strand.
            asio::post(call.strand, [signal = call.cancel] { signal->emit(asio::cancellation_type::terminal); });
        }
    }

private:
    std::mutex mutex_;
    std::map<std::uint64_t, Call> calls_;
    std::uint64_t next_id_ = 1;
};

void cancel_all_llm_chat_calls(LlmChatCalls& calls) { calls.cancel(std::nullopt); }

std::shared_ptr<LlmChatCalls> install_chat_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                                         surfaces::PagePort& bridge,
                                                         std::shared_ptr<const LlmConfigState> config_state,
                                                         std::shared_ptr<const AccountTokenSource> account,
                                                         Runtime& runtime) {
    auto calls = std::make_shared<LlmChatCalls>();
    surfaces::PagePort* events = &bridge;
    // A closed window is only hidden and its page goes on waiting for the answer: the calls end
    // with the page itself.
    bridge.on_page_gone([calls](std::string_view label, surfaces::PageLeave leave) {
        if (leave == surfaces::PageLeave::PageGone) calls->cancel(label);
    });
    dispatcher.provide_task(kLlmChatCommand, [=, &runtime](surfaces::CommandInvocation call, surfaces::ReplyFn reply) {
        const auto invalid = [&](const std::string& text) {
            reply(std::unexpected(surfaces::Json("invalid args `request` for command `llm_chat`: " + text)));
        };
        const auto arg = call.args.find("request");
        if (arg == call.args.end()) return invalid("missing field `request`");
        auto request = read_llm_chat_request(*arg);
        if (!request) return invalid(request.error().message());

        LlmChatDeps deps;
        deps.config = [config_state] { return config_state ? config_state->get() : default_llm_config(); };
        deps.token = [account]() -> std::optional<std::string> {
            return account ? account->access_token() : std::nullopt;
        };
        deps.emit_delta = [events](const nlohmann::json& payload) {
            events->emit_from_any_thread(std::string(kLlmChatDeltaEvent), payload);
        };
        auto strand = asio::make_strand(runtime.executor());
        auto signal = std::make_shared<asio::cancellation_signal>();
        const std::uint64_t id = calls->add({call.window_label, strand, signal});
        asio::co_spawn(
            strand, run_llm_chat(std::move(*request), std::move(deps)),
            asio::bind_cancellation_slot(
                signal->slot(), [calls, id, reply, signal](std::exception_ptr failure, Result<LlmChatResponse> result) {
                    calls->remove(id);
                    if (failure) return reply(std::unexpected(surfaces::Json("LLM worker failed")));
                    if (!result) return reply(std::unexpected(surfaces::Json(result.error().message())));
                    reply(llm_chat_response_json(*result));
                }));
    });
    return calls;
}

}  // namespace orvane::llm
