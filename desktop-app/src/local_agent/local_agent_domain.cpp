#include "local_agent/local_agent_domain.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <optional>

#include "surfaces/procedure_forms.hpp"
#include "base/utf8.hpp"
#include "local_agent/store.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::local_agent {

using surfaces::answer_null;
using surfaces::answer_record;
using surfaces::input_decoded_as;
using surfaces::read_checked_input;

namespace {

using surfaces::CallerFault;
using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

// A session the caller named that is not there, or named with nothing at all.
constexpr CallerFault kSessionCallerFaults[] = {
    {"Local agent session id is empty", "BAD_REQUEST"},
    {"Local agent session not found: ", "NOT_FOUND"},
};
// A turn's: the same, a message of nothing but white space and a send while signed out (both
// refused before anything is stored).
constexpr CallerFault kTurnCallerFaults[] = {
    {"Local agent session id is empty", "BAD_REQUEST"}, {"Local agent session not found: ", "NOT_FOUND"},
    {"Local agent prompt is empty", "BAD_REQUEST"},     {kAssistantSignInRequiredText, "UNAUTHORIZED"},
    {kModelServiceRefusedText, "BAD_GATEWAY"},
};

// The send request's decoding step, with the one rule the form cannot say: a session id the
// caller chooses must fit the cap before anything is created under it.
std::expected<nlohmann::json, std::string> check_send_message_input(const nlohmann::json& input) {
    auto decoded = json::decode_procedure_input<local_agent::LocalAgentSendMessageRequest>(input);
    if (!decoded) return std::unexpected(std::move(decoded.error().message));
    if (decoded->session_id) {
        const std::string id = utf8::trimmed(*decoded->session_id);
        if (!id.empty() && !is_acceptable_session_id(id))
            return std::unexpected(std::string(kUnacceptableSessionIdText));
    }
    return input;
}

// The turns that run at once: a slot is taken before a turn starts and given back when its
// procedure's frame goes, which is when the turn has ended (the frame outlives its caller).
class TurnSlots {
public:
    class Slot {
    public:
        explicit Slot(std::shared_ptr<std::atomic<std::size_t>> running) : running_(std::move(running)) {}
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            if (running_) running_->fetch_sub(1);
        }

    private:
        std::shared_ptr<std::atomic<std::size_t>> running_;
    };

    explicit TurnSlots(std::size_t limit) : limit_(limit) {}

    std::optional<Slot> take() {
        std::size_t now = running_->load();
        do {
            if (now >= limit_) return std::nullopt;
        } while (!running_->compare_exchange_weak(now, now + 1));
        return Slot(running_);
    }

private:
    std::size_t limit_;
    std::shared_ptr<std::atomic<std::size_t>> running_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace

std::string turns_at_capacity_text() {
    return "The assistant is already answering " + std::to_string(kMaxRunningTurns) +
           " messages; send this one again when one of them has finished";
}

bool is_acceptable_session_id(std::string_view id) {
    if (id.empty()) return false;
    // Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
    const auto characters =
        std::count_if(id.begin(), id.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return static_cast<std::size_t>(characters) <= kMaxSessionIdCharacters;
}

std::vector<ProcedureSpec> local_agent_procedures(std::shared_ptr<local_agent::LocalAgentSessions> sessions,
                                                  std::shared_ptr<LocalAgentTurns> turns) {
    using namespace local_agent;
    std::vector<ProcedureSpec> specs;
    specs.push_back({"listSessions",
                     [sessions](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                         co_return answer_record(co_await sessions->list_sessions());
                     },
                     nullptr});
    specs.push_back({"createSession",
                     [sessions](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<CreateLocalAgentSessionInput>(input);
                         co_return answer_record(co_await sessions->create_session(std::move(request)));
                     },
                     input_decoded_as<CreateLocalAgentSessionInput>()});
    specs.push_back({"clearSession",
                     [sessions](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<MutateLocalAgentSessionInput>(input);
                         co_return answer_record(co_await sessions->clear_session(std::move(request)),
                                                 kSessionCallerFaults);
                     },
                     input_decoded_as<MutateLocalAgentSessionInput>()});
    specs.push_back({"deleteSession",
                     [sessions](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<MutateLocalAgentSessionInput>(input);
                         co_return answer_null(co_await sessions->delete_session(std::move(request)),
                                               kSessionCallerFaults);
                     },
                     input_decoded_as<MutateLocalAgentSessionInput>()});
    specs.push_back({"listMessages",
                     [sessions](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<ListLocalAgentMessagesInput>(input);
                         // Trimmed as clear, delete and send trim it, so one id names one session.
                         request.session_id = utf8::trimmed(request.session_id);
                         co_return answer_record(co_await sessions->list_messages(std::move(request)));
                     },
                     input_decoded_as<ListLocalAgentMessagesInput>()});
    auto slots = std::make_shared<TurnSlots>(kMaxRunningTurns);
    specs.push_back(
        {"sendMessage",
         [turns, slots](LocalApiContext context, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
             auto slot = slots->take();
             if (!slot) co_return std::unexpected(surfaces::rpc_error("CONFLICT", turns_at_capacity_text()));
             auto request = read_checked_input<LocalAgentSendMessageRequest>(input);
             auto turn = turns->run_turn(std::move(request));
             if (!context.caller_gone) co_return answer_record(co_await std::move(turn), kTurnCallerFaults);
             // A caller that hangs up drops its turn half-way: the turn is cancelled,
             // stores no answer in the conversation the user left, and gives its
             // session and its slot back for the next message.
             using namespace asio::experimental::awaitable_operators;
             auto raced = co_await (std::move(turn) || context.caller_gone());
             if (raced.index() == 1)
                 co_return std::unexpected(
                     surfaces::rpc_error("CLIENT_CLOSED_REQUEST", "Local agent turn abandoned by its caller"));
             co_return answer_record(std::get<0>(raced), kTurnCallerFaults);
         },
         check_send_message_input});
    return specs;
}

}  // namespace orvane::local_agent
