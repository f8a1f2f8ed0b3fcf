/*
 * Streams chat answers from a model server through an actor that handles one inbox item at a time.
 * Commands from the caller and events of the HTTP transfer meet in that inbox, so the state is
 * touched by one handler at a time. A Generate builds a request, the response head chooses between
 * parsing an answer and gathering an error body, and the parser's outcome leads to an ending or a
 * tool turn. A tool turn waits for its results, adds them to the messages and sends the next
 * request. Endings go through one reset that brings the actor back to idle.
 */
#include "quor_llm/chat_client.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "quor_llm/chat_request.hpp"
#include "quor_llm/chat_stream.hpp"

namespace quor::llm {
namespace {

using orvane::async::make_unbounded_channel;
using orvane::async::Receiver;
using orvane::async::Sender;
namespace cmd = chat_command;
namespace ev = chat_event;

constexpr std::string_view kChatClientLog = "quor_llm::openai::client";

// Put in the inbox when the command channel closes, so that the end of the commands is handled in
// order after those already queued.
struct CommandsClosed {};
// Carries the number of the transfer it came from, since events of a cancelled transfer may still
// be queued when the next one starts.
struct TransferEvent {
    std::uint64_t generation;
    net::StreamEvent event;
};
using InboxItem = std::variant<ChatClientCommand, CommandsClosed, TransferEvent>;

// The registered reason phrase of a status code, as HTTP libraries spell them.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // A code outside the list still gives a phrase, so the error text keeps its shape.
        default: return "<unknown status code>";
    }
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Steps back while the first byte left out is a continuation byte. For "aé" (three bytes) and
    // a limit of 2, that byte is the second half of "é", so the cut moves to 1 and leaves "a".
    // Reading text[end] is in range because the text is longer than the limit.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Forwards commands into the actor's inbox so that the actor has a single queue to wait on. It
// ends when the commands close, when its wait is cancelled or when the inbox no longer takes
// items.
asio::awaitable<void> pump_commands(CommandReceiver commands, Sender<InboxItem> inbox) {
    for (;;) {
        auto next = co_await commands.recv();
        if (!next) {
            // Only a closed channel is reported; a wait cancelled by the actor's own shutdown ends
            // quietly, as nobody reads the inbox by then.
            if (next.error().code == orvane::async::AsyncErrc::closed) (void)inbox.try_send(CommandsClosed{});
            co_return;
        }
        if (!inbox.try_send(std::move(*next))) co_return;
    }
}

// Holds one answer at a time. Handlers do not wait: they change the state, queue events and return
// to the loop in run, which leaves once a handler has set ended_.
class Actor {
public:
    Actor(ChatClientConfig config, EventSender events, ChatClientLimits limits)
        : config_(std::move(config)), events_(std::move(events)), limits_(std::move(limits)) {}

    asio::awaitable<void> run(CommandReceiver commands) {
        auto built = build_chat_http_client(config_, limits_);
        if (!built) {
            // A failed setup sends an Error with no Done after it, and no command is read.
            send(ev::Error{built.error()});
            co_return;
        }
        http_ = std::move(*built);
        auto [inbox_tx, inbox_rx] = make_unbounded_channel<InboxItem>();
        // The actor keeps its own sender, from which the pump and the transfer sinks get their
        // copies; holding it also keeps the inbox open between transfers.
        inbox_ = std::make_unique<Sender<InboxItem>>(std::move(inbox_tx));
        auto stop_pump = std::make_shared<asio::cancellation_signal>();
        const auto executor = co_await asio::this_coro::executor;
        // The completion handler holds the signal so that it lives as long as the pump bound to
        // its slot. The pump runs on the actor's own executor.
        asio::co_spawn(executor, pump_commands(std::move(commands), *inbox_),
                       asio::bind_cancellation_slot(stop_pump->slot(), [stop_pump](std::exception_ptr) {}));

        while (!ended_) {
            auto item = co_await inbox_rx.recv();
            if (!item) break;  // cannot happen while `inbox_` is held
            std::visit([this](auto& value) { handle(value); }, *item);
        }
        if (transfer_) http_->cancel(*transfer_);
        // The pump may still be waiting for a command, for instance after a Shutdown while the
        // caller keeps its sender, so it has to be told to stop.
        stop_pump->emit(asio::cancellation_type::terminal);
        http_.reset();
    }

private:
    // A request goes from requesting to streaming or error_body once the head arrives. From
    // streaming it may pass to awaiting_tool_results and then back to requesting; the endings lead
    // to idle.
    enum class State { idle, requesting, streaming, error_body, awaiting_tool_results };

    void send(ChatClientEvent event) { (void)events_.try_send(std::move(event)); }

    // --- commands ---
    void handle(ChatClientCommand& command) {
        std::visit([this](auto& c) { on_command(c); }, command);
    }
    void handle(CommandsClosed&) {
        // Set before the ending below, because reset_answer reads it to decide that the actor is
        // done.
        commands_closed_ = true;
        if (state_ == State::idle) {
            ended_ = true;
        } else {
            cancelled_ending();
        }
    }
    void handle(TransferEvent& item) {
        // Both tests are needed. After a transfer is stopped the generation stays the same until
        // the next start, so the empty transfer_ is what marks a late event; once a new transfer
        // runs, the number tells the two apart.
        if (!transfer_ || item.generation != generation_) return;  // a transfer already given up
        std::visit([this](auto& e) { on_transfer(e); }, item.event);
    }

    void on_command(cmd::Generate& c) { generate(std::move(c.messages), {}); }
    void on_command(cmd::GenerateWithTools& c) { generate(std::move(c.messages), std::move(c.tools)); }
    // Starts an answer only from idle; in other states the command is dropped with a warning and
    // the running answer goes on. The two counters are set to zero here and not per request, so
    // their caps cover the whole answer with its tool turns.
    void generate(std::vector<ChatMessage> messages, std::vector<ChatTool> tools) {
        switch (state_) {
            case State::idle:
                messages_ = std::move(messages);
                tools_ = std::move(tools);
                tool_turns_ = 0;
                answer_bytes_ = 0;
                start_request();
                return;
            case State::awaiting_tool_results:
                orvane::log::write(orvane::log::Level::warn, kChatClientLog,
                                   "LLM: got Generate while waiting for tool result, ignoring");
                return;
            default:
                orvane::log::write(orvane::log::Level::warn, kChatClientLog,
                                   "LLM: got Generate while already streaming, ignoring");
        }
    }
    void on_command(cmd::ToolResult& c) {
        // A result that arrives after the answer ended, say after a Cancel, is expected and
        // dropped without a warning.
        if (state_ == State::idle) return;
        if (state_ != State::awaiting_tool_results) {
            orvane::log::write(orvane::log::Level::warn, kChatClientLog,
                               "LLM: got ToolResult while streaming, ignoring");
            return;
        }
        // Results are taken in the order the calls were announced, and the number already held is
        // the index of the next one. With calls a and b, a result for b that comes before a's is
        // ignored. The index stays in range because the last result, or an empty list, leaves this
        // state at once.
        const ChatToolCall& awaited = announced_[results_.size()];
        if (c.tool_call_id != awaited.id) {
            orvane::log::write(orvane::log::Level::warn, kChatClientLog,
                               "LLM: ignoring ToolResult for non-pending call " + c.tool_call_id);
            return;
        }
        results_.emplace_back(std::move(c.tool_call_id), std::move(c.content));
        if (results_.size() == announced_.size()) continue_after_tools();
    }
    void on_command(cmd::Cancel&) {
        // With no answer running, Cancel sends nothing, so the caller should not wait for a
        // Cancelled event then.
        if (state_ != State::idle) cancelled_ending();
    }
    // A busy actor ends its answer here but stays alive in idle, unless the commands have closed.
    // It then takes closing the command channel, or a second Shutdown, to end it.
    void on_command(cmd::Shutdown&) {
        if (state_ == State::idle) {
            ended_ = true;
        } else {
            cancelled_ending();
        }
    }

    // --- the request ---
    void start_request() {
        // Used for the first request and again after each tool turn, with messages_ grown in
        // between. A request that cannot be built ends the answer with an error before anything is
        // sent.
        auto request = build_chat_request_body(config_, messages_, tools_);
        if (!request) return error_ending(request.error());
        format_ = request->stream_format;
        net::StreamingRequest http_request;
        http_request.url = std::move(request->url);
        http_request.headers.assign(request->headers.begin(), request->headers.end());
        http_request.body = write_request_body(request->body);
        orvane::log::write(orvane::log::Level::debug, kChatClientLog,
                           "LLM request to " + url_for_log(http_request.url) + " (" +
                               std::to_string(http_request.body.size()) + " bytes, " +
                               std::to_string(messages_.size()) + " messages)");
        net::StreamLimits limits;
        limits.connect = limits_.connect;
        limits.idle = limits_.idle;
        // A timeout in the config replaces the general total limit; the connect and idle limits
        // stay as they are.
        limits.total = config_.timeout_secs ? std::chrono::seconds(*config_.timeout_secs) : limits_.total;
        // Events of a transfer given up earlier are recognised by their generation and dropped.
        const std::uint64_t generation = ++generation_;
        // Captures a copy of the sender and the number but not the actor, so an event that comes
        // after the actor is gone does not reach into freed memory.
        auto sink = [inbox = *inbox_, generation](net::StreamEvent event) mutable {
            (void)inbox.try_send(TransferEvent{generation, std::move(event)});
        };
        transfer_ = http_->start(std::move(http_request), limits, std::move(sink));
        // Reasoning at the start of an answer is looked for anew in each request's response.
        think_ = {};
        state_ = State::requesting;
    }

    // May be called with no transfer running. Clearing transfer_ also makes handle drop what the
    // cancelled transfer has already queued.
    void stop_transfer() {
        if (transfer_) http_->cancel(*transfer_);
        transfer_.reset();
    }

    void on_transfer(net::StreamHead& head) {
        // Statuses outside 200 to 299, redirects included, are treated as errors, and their body
        // is gathered for the message. The parser is made new for each good head, in the format
        // chosen with the request.
        if (head.status >= 200 && head.status <= 299) {
            state_ = State::streaming;
            parser_.emplace(format_, kMaxStreamLineBytes, kMaxToolArgumentsBytes, limits_.tool_calls);
        } else {
            state_ = State::error_body;
            status_ = head.status;
            error_body_.clear();
        }
    }
    void on_transfer(net::StreamChunk& chunk) {
        if (state_ == State::error_body) {
            // With a limit of 100 and 90 bytes held, a chunk of 30 adds 10. The inner min keeps
            // the unsigned subtraction from wrapping below zero.
            const std::size_t room = limits_.error_body - std::min(limits_.error_body, error_body_.size());
            error_body_.append(chunk.bytes, 0, std::min(room, chunk.bytes.size()));
            // A full buffer ends the answer right away instead of waiting for the rest of the
            // body.
            if (error_body_.size() >= limits_.error_body) api_error_ending();
            return;
        }
        if (state_ != State::streaming) return;
        read_answer([&](const DeltaSink& sink) { return parser_->feed(chunk.bytes, sink); });
    }
    // Runs one step of the parser, its text handed on as one piece: a long answer streamed a few
    // bytes a line reaches the caller in as many pieces as the network gave chunks, not one per
    // line.
    template <class Step>
    void read_answer(Step step) {
        bool over_cap = false;
        std::string piece;
        const auto outcome = step(DeltaSink([this, &over_cap, &piece](std::string text) {
            if (over_cap) return;
            // Counts the text before reasoning is filtered out, so hidden text uses up the cap
            // too. A piece that would cross the cap is left out whole, and so is what follows it
            // in this step.
            if (answer_bytes_ + text.size() > kMaxAnswerTextBytes) {
                over_cap = true;
                return;
            }
            answer_bytes_ += text.size();
            piece += think_.feed(text);
        }));
        // Sent before the outcome is looked at, so that the text reaches the caller ahead of the
        // Done, Error or ToolCall it leads to.
        if (!piece.empty()) send(ev::Delta{std::move(piece)});
        // The cap is acted on after the step has returned, because the ending destroys parser_,
        // which is still running while the callback is called.
        if (over_cap) {
            return error_ending(
                orvane::Error("LLM answer text exceeds " + std::to_string(kMaxAnswerTextBytes) + " bytes"));
        }
        on_outcome(outcome);
    }
    void on_transfer(net::StreamEnd&) {
        // The transfer is over, so the id is dropped without a cancel. While streaming, the parser
        // then decides what a body that stops here means.
        transfer_.reset();
        if (state_ == State::error_body) return api_error_ending();
        if (state_ == State::streaming) read_answer([&](const DeltaSink& sink) { return parser_->end_of_body(sink); });
    }
    void on_transfer(net::StreamFailure& failure) {
        transfer_.reset();
        // A body that broke off is thrown away and the status is reported with nothing quoted, as
        // the server's refusal says more than the failed transfer.
        if (state_ == State::error_body) {
            error_body_.clear();
            return api_error_ending();
        }
        error_ending(orvane::Error(failure.error.display()));
    }

    void on_outcome(const StreamLineOutcome& outcome) {
        if (std::holds_alternative<KeepReading>(outcome)) return;
        // Any outcome but KeepReading settles this response, so the rest of the transfer is
        // cancelled, also when tool calls are ready and the answer will go on.
        stop_transfer();
        // What was held while it might have been reasoning goes out before the answer's end, a
        // failure's too: text of a failed answer has always reached the caller before its error.
        if (std::string held = think_.finish(); !held.empty()) send(ev::Delta{std::move(held)});
        if (std::holds_alternative<Finished>(outcome)) return normal_ending();
        if (const auto* failed = std::get_if<StreamFailed>(&outcome))
            return error_ending(orvane::Error(failed->message));
        const auto& ready = std::get<ToolCallsReady>(outcome);
        tool_turn(ready.calls, ready.over_cap);
    }

    // --- tool turns ---
    void tool_turn(std::vector<ChatToolCall> calls, bool over_cap) {
        // Counted before the test, so kMaxToolTurns turns are allowed and the next one fails. This
        // also bounds a model that keeps asking for tools.
        if (++tool_turns_ > kMaxToolTurns)
            return error_ending(orvane::Error("LLM answer exceeds " + std::to_string(kMaxToolTurns) + " tool turns"));
        if (over_cap) {
            // The flag travels in the Error event and lets the caller tell this cap from other
            // failures.
            return error_ending(
                orvane::Error("LLM answer asks for more than " + std::to_string(limits_.tool_calls) + " tool calls"),
                true);
        }
        parser_.reset();
        announced_ = std::move(calls);
        results_.clear();
        state_ = State::awaiting_tool_results;
        for (const auto& call : announced_) send(ev::ToolCall{call.id, call.function.name, call.function.arguments});
        // With no calls no result would come to move the actor on, so the next request starts at
        // once; the turn has been counted, which keeps this from repeating without end.
        if (announced_.empty()) continue_after_tools();
    }
    void continue_after_tools() {
        // Adds one assistant message with the calls, then a tool message per result carrying its
        // call's id, in the order of the calls.
        ChatMessage assistant{"assistant", "", {}, std::nullopt, std::move(announced_)};
        messages_.push_back(std::move(assistant));
        for (auto& [id, content] : results_)
            messages_.push_back(ChatMessage{"tool", std::move(content), {}, std::move(id), {}});
        // The list was moved from above; clearing it gives it a known empty state for the next
        // turn.
        announced_.clear();
        results_.clear();
        start_request();
    }

    // --- endings ---
    void reset_answer() {
        // Shared by the endings. The transfer is stopped first, then what belongs to the answer is
        // dropped; the counters are left for the next Generate to reset.
        stop_transfer();
        parser_.reset();
        messages_.clear();
        tools_.clear();
        announced_.clear();
        results_.clear();
        error_body_.clear();
        state_ = State::idle;
        // With the command channel closed no further Generate can come, so idle means the end.
        if (commands_closed_) ended_ = true;
    }
    void normal_ending() {
        send(ev::Done{});
        reset_answer();
    }
    void api_error_ending() {
        // The body was gathered by bytes and may stop inside a character, so it is made valid
        // UTF-8 before it is cut for quoting.
        const std::string body = orvane::utf8::replace_invalid(error_body_);
        error_ending(orvane::Error(chat_api_error_text(status_, body, limits_.quoted_error_body)));
    }
    // The caller gets held text, then Error, then Done, so Done marks the end of failed and
    // finished answers alike.
    void error_ending(orvane::Error error, bool over_tool_call_cap = false) {
        if (std::string held = think_.finish(); !held.empty()) send(ev::Delta{std::move(held)});
        orvane::log::write(orvane::log::Level::error, kChatClientLog, "LLM error: " + error.message());
        send(ev::Error{std::move(error), over_tool_call_cap});
        send(ev::Done{});
        reset_answer();
    }
    void cancelled_ending() {
        orvane::log::write(orvane::log::Level::info, kChatClientLog, "LLM generation cancelled (barge-in)");
        // Stands alone as the last event of a cancelled answer: no Done follows, and text still
        // held by think_ is not sent.
        send(ev::Cancelled{});
        reset_answer();
    }

    ChatClientConfig config_;
    EventSender events_;
    ChatClientLimits limits_;
    std::unique_ptr<net::StreamingHttpClient> http_;
    std::unique_ptr<Sender<InboxItem>> inbox_;
    // Goes up with each start and is not reset between answers, so a number is not reused by a
    // later transfer.
    std::uint64_t generation_ = 0;

    State state_ = State::idle;
    bool ended_ = false;
    bool commands_closed_ = false;
    std::vector<ChatMessage> messages_;
    std::vector<ChatTool> tools_;
    ChatStreamFormat format_ = ChatStreamFormat::open_ai;
    // Set while a transfer may still deliver events; empty after its end, its failure or
    // stop_transfer.
    std::optional<net::StreamingHttpClient::TransferId> transfer_;
    std::optional<ChatStreamParser> parser_;
    LeadingThinkBlock think_;
    std::uint16_t status_ = 0;
    std::string error_body_;
    std::vector<ChatToolCall> announced_;
    // Pairs of call id and content, matching the front of announced_ entry for entry.
    std::vector<std::pair<std::string, std::string>> results_;
    std::size_t tool_turns_ = 0;
    std::size_t answer_bytes_ = 0;
};

asio::awaitable<void> run_chat_client_actor(ChatClientConfig config, CommandReceiver commands, EventSender events,
                                            ChatClientLimits limits) {
    // The actor lives in this coroutine's frame and the parameters are taken by value, since the
    // task goes on after the call that spawned it has returned.
    Actor actor(std::move(config), std::move(events), std::move(limits));
    co_await actor.run(std::move(commands));
}

}  // namespace

// For status 404, the body "no model" and a quote limit of 2, the text is "LLM API error 404 Not
// Found: no".
std::string chat_api_error_text(std::uint16_t status, std::string_view body, std::size_t quoted) {
    std::string text = "LLM API error " + std::to_string(status) + " " + std::string(reason_phrase(status)) + ": ";
    text += cut_utf8(body, quoted);
    return text;
}

std::expected<std::unique_ptr<net::StreamingHttpClient>, orvane::Error> build_chat_http_client(
    const ChatClientConfig& config, const ChatClientLimits& limits) {
    net::StreamingHttpClient::Options options;
    options.clock = limits.clock;
    // The trimmed view points into the temporary made by replace_invalid, so it is copied to a
    // string within the same expression.
    const std::string proxy =
        config.proxy ? std::string(orvane::utf8::trim_white_space(orvane::utf8::replace_invalid(*config.proxy)))
                     : std::string();
    // Lowercased for the keyword test alone, so " System " selects the system mode while an
    // explicit URL keeps the case it was given in.
    std::string lowered = proxy;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A missing or blank setting means no proxy at all, not the system's.
    if (proxy.empty()) {
        options.proxy_mode = net::StreamingHttpClient::ProxyMode::none;
    } else if (lowered == "system" || lowered == "env") {
        options.proxy_mode = net::StreamingHttpClient::ProxyMode::system;
    } else {
        options.proxy_mode = net::StreamingHttpClient::ProxyMode::explicit_;
        options.proxy_url = proxy;
    }
    auto client = net::StreamingHttpClient::create(std::move(options));
    if (!client) return std::unexpected(orvane::Error("invalid LLM proxy URL: " + client.error()));
    return std::move(*client);
}

// Tells three ends apart: no value came because the sender went away, a text that describes a
// failure, or an empty text for a normal end.
asio::awaitable<orvane::Result<void>> ChatClientJoinHandle::join() {
    auto ended = co_await ended_.recv();
    if (!ended) co_return orvane::fail("the chat client task was dropped");
    if (!ended->empty()) co_return orvane::fail(*ended);
    co_return orvane::Result<void>{};
}

ChatClientJoinHandle spawn_chat_client_actor(asio::any_io_executor executor, ChatClientConfig config,
                                             CommandReceiver commands, EventSender events, ChatClientLimits limits) {
    auto [done_tx, done_rx] = orvane::async::make_oneshot<std::string>();
    // The actor and its pump share this strand, so their steps do not overlap even when the
    // executor runs on several threads.
    auto strand = asio::make_strand(executor);
    // The sender is held through a shared pointer because the handler is not mutable yet has to
    // move from it. If the task is dropped without finishing, the sender goes with it and join
    // reports that.
    asio::co_spawn(strand,
                   run_chat_client_actor(std::move(config), std::move(commands), std::move(events), std::move(limits)),
                   [done = std::make_shared<orvane::async::OneshotSender<std::string>>(std::move(done_tx))](
                       std::exception_ptr failure) {
                       std::string text;
                       if (failure) {
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& e) {
                               // The prefix keeps the text from being empty, which join would read
                               // as success.
                               text = std::string("task failed: ") + e.what();
                           } catch (...) {
                               text = "task failed";
                           }
                       }
                       (void)std::move(*done).send(std::move(text));
                   });
    return ChatClientJoinHandle(std::move(done_rx));
}

}  // namespace quor::llm
