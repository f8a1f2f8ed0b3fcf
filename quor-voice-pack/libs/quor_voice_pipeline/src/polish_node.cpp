// The polish node and its prompt rendering.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <utility>

#include "base/utf8.hpp"
#include "quor_voice_pipeline/polish.hpp"
#include "quor_voice_pipeline/select.hpp"

namespace quor::pipeline {

namespace {
std::string trimmed(std::string_view text) { return std::string(orvane::utf8::trim_white_space(text)); }
}  // namespace

// Puts variable values in place of {{name}} marks. One mark that is unclosed, unknown or blank
// drops the whole line, which lets a template carry optional lines: "Tone: {{ tone }}" gives
// "Tone: warm" for the value " warm " and disappears for an empty one.
std::optional<std::string> render_prompt_line(std::string_view line, const PolishVariables& variables) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = line.find("{{", pos);
        if (open == std::string_view::npos) {
            out.append(line.substr(pos));
            return out;
        }
        out.append(line.substr(pos, open - pos));
        const std::size_t close = line.find("}}", open + 2);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string name = trimmed(line.substr(open + 2, close - open - 2));
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        std::string value = trimmed(it->second);
        if (value.empty()) return std::nullopt;
        out += value;  // never scanned again
        pos = close + 2;
    }
}

// Renders a template line by line, so that a missing variable costs only its own line: the lines
// A, {{x}} and B without a value for x give A and B. Blank lines are kept, except at the ends,
// where the final trim removes them. A message with no text left is omitted entirely.
std::optional<std::pair<std::string, std::string>> render_template_message(const PolishMessageTemplate& t,
                                                                           const PolishVariables& variables) {
    std::string joined;
    bool first = true;
    std::string_view rest = t.content;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Strips the carriage return of a CRLF line end.
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
        auto rendered = render_prompt_line(line, variables);
        if (!rendered) continue;
        if (!first) joined += '\n';
        joined += *rendered;
        first = false;
    }
    std::string content = trimmed(joined);
    if (content.empty()) return std::nullopt;
    return std::make_pair(t.role, std::move(content));
}

std::vector<std::pair<std::string, std::string>> render_polish_messages(
    const std::vector<PolishMessageTemplate>& templates, const PolishVariables& variables) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : templates)
        if (auto m = render_template_message(t, variables)) out.push_back(std::move(*m));
    return out;
}

std::vector<llm::ChatMessage> build_polish_messages(const PolishPrompt& prompt, const std::string& transcript) {
    std::vector<llm::ChatMessage> out;
    PolishVariables variables = prompt.variables;
    // Set after copying the prompt's variables, so the transcript wins over an entry of the same
    // name. Marks inside the transcript are not expanded, and an empty transcript drops each line
    // that refers to it.
    variables["dictation_text"] = transcript;
    for (auto& [role, content] : render_polish_messages(prompt.templates, variables))
        out.push_back(llm::ChatMessage::text(std::move(role), std::move(content)));
    return out;
}

// The first text goes out at once and opens a window; text that comes while it is open is
// gathered. After "He" has gone out, "l" and "lo" wait and leave together as "llo" when the window
// ends.
std::optional<std::string> PolishPieces::add(std::string text) {
    if (window_open_) {
        waiting_ += text;
        return std::nullopt;
    }
    window_open_ = true;
    return text;
}

// An empty window closes, so the next text goes out at once again. One that gathered text hands it
// over and stays open, which obliges the caller to start another window, as hand_on does.
std::optional<std::string> PolishPieces::window_ended() {
    if (waiting_.empty()) {
        window_open_ = false;
        return std::nullopt;
    }
    return std::exchange(waiting_, std::string());
}

// Serves the end of an answer. The window is left as it is, since its tick is still to come.
std::optional<std::string> PolishPieces::take_rest() {
    if (waiting_.empty()) return std::nullopt;
    return std::exchange(waiting_, std::string());
}

namespace {

asio::awaitable<bool> send_output(Sender<PolishNodeOutput>& outputs, PolishNodeOutput output) {
    auto sent = co_await outputs.send(std::move(output));
    co_return sent.has_value();
}

struct ActorEnded {};
struct InputEnded {};
struct WindowEnded {};
struct ClockEnded {};
using NodeItem = std::variant<PolishNodeInput, llm::ChatClientEvent, ActorEnded, InputEnded, WindowEnded, ClockEnded>;

// Serves one polish request at a time through a chat client actor. Requests and cancels come in on
// inputs and go to the actor as commands; its events return through the same select as the window
// ticks, so the request state below is touched by this coroutine alone. A failed send to outputs
// means that nobody listens and ends the node.
asio::awaitable<void> run_polish_node(PolishChat chat, PolishPrompt prompt, std::shared_ptr<PipelineTimer> timer,
                                      Receiver<PolishNodeInput> inputs, Sender<PolishNodeOutput> outputs) {
    auto executor = co_await asio::this_coro::executor;
    // The window clock: every arming is answered by a tick once a window has passed. It ends at
    // its next step once the node has let go of both queues.
    auto [arm_tx, arm_rx] = orvane::async::make_channel<std::monostate>(1);
    auto [tick_tx, tick_rx] = orvane::async::make_channel<std::monostate>(1);
    asio::co_spawn(
        asio::make_strand(executor),
        [timer = std::move(timer), arms = std::move(arm_rx),
         ticks = std::move(tick_tx)]() mutable -> asio::awaitable<void> {
            for (;;) {
                if (!co_await arms.recv()) co_return;
                co_await timer->sleep_for(kPolishPieceWindow);
                if (!co_await ticks.send(std::monostate{})) co_return;
            }
        },
        asio::detached);
    // Unbounded, so try_send has no full queue to fail on; at Generate a failure therefore means
    // that the actor is gone.
    auto [command_tx, command_rx] = orvane::async::make_unbounded_channel<llm::ChatClientCommand>();
    auto [event_tx, event_rx] = orvane::async::make_unbounded_channel<llm::ChatClientEvent>();
    auto actor = llm::spawn_chat_client_actor(asio::make_strand(executor), std::move(chat.config),
                                              std::move(command_rx), std::move(event_tx), std::move(chat.limits));
    const auto to_actor = [&command_tx](llm::ChatClientCommand c) { (void)command_tx.try_send(std::move(c)); };
    const auto emit = [&outputs](PolishNodeOutput o) { return send_output(outputs, std::move(o)); };

    // The order of the branches matters: disable(1) and disable(2) below name the actor's events
    // and the window ticks by position.
    Selector<NodeItem, 3> select({
        branch_of<NodeItem>(
            inputs, [](PolishNodeInput i) { return NodeItem(std::in_place_index<0>, std::move(i)); },
            [] { return NodeItem(InputEnded{}); }),
        branch_of<NodeItem>(
            event_rx, [](llm::ChatClientEvent e) { return NodeItem(std::in_place_index<1>, std::move(e)); },
            [] { return NodeItem(ActorEnded{}); }),
        branch_of<NodeItem>(
            tick_rx, [](std::monostate) { return NodeItem(WindowEnded{}); }, [] { return NodeItem(ClockEnded{}); }),
    });
    // A long answer goes to the floater, which is sent the whole text so far at each piece, in
    // pieces gathered over a window each: their count follows the answer's time, never the
    // reader's speed (1 MiB of six-byte lines was 174,762 pieces one by one).
    PolishPieces pieces;
    // Each piece handed on arms one window, matching the one that PolishPieces now regards as
    // open.
    const auto hand_on = [&](const std::string& turn, std::string text) {
        (void)arm_tx.try_send(std::monostate{});
        return emit(polish_output::Delta{turn, std::move(text)});
    };

    std::optional<std::string> streaming;  // the turn of the request in progress
    // Set once a Cancel input has come for the running request, so that the actor's later
    // confirmation is not reported a second time.
    bool cancel_reported = false;
    // A polish request offers no tools, so an answer asking for one has no polished text and the
    // actor would wait for tool results forever. The generation is cancelled and the request ends
    // as failed once the actor confirms, so its late events never reach a later request.
    std::optional<std::string> tool_call_failure;
    for (;;) {
        NodeItem item = co_await select.next();
        if (std::holds_alternative<WindowEnded>(item)) {
            auto piece = pieces.window_ended();
            // A tick may come after the request has ended; without a turn there is nothing to hand
            // on.
            if (piece && streaming && !co_await hand_on(*streaming, std::move(*piece))) co_return;
            continue;
        }
        if (std::holds_alternative<ClockEnded>(item)) {
            // Only when the runtime goes away: no more windows, what waits goes at the end.
            select.disable(2);
            continue;
        }
        if (std::holds_alternative<InputEnded>(item)) {
            // The inputs closed without a stop request, so the node leaves without emitting
            // Stopped.
            to_actor(llm::chat_command::Shutdown{});
            co_return;
        }
        if (std::holds_alternative<ActorEnded>(item)) {
            // With a request in progress nothing more can arrive for it and the node ends. When
            // idle it stays to answer Cancel and stop inputs.
            if (streaming) co_return;
            select.disable(1);
            continue;
        }
        if (auto* event = std::get_if<1>(&item)) {
            if (!streaming) continue;  // left over from an earlier generation
            // Copied, because streaming is cleared before the final outputs that still name the
            // turn.
            const std::string turn = *streaming;
            if (auto* delta = std::get_if<llm::chat_event::Delta>(event)) {
                auto piece = pieces.add(std::move(delta->text));
                if (piece && !co_await hand_on(turn, std::move(*piece))) co_return;
            } else if (std::holds_alternative<llm::chat_event::Done>(*event)) {
                streaming.reset();
                // The gathered text goes ahead of Done, so the answer is complete when Done
                // arrives.
                if (auto rest = pieces.take_rest()) {
                    PolishNodeOutput out = polish_output::Delta{turn, std::move(*rest)};
                    if (!co_await emit(std::move(out))) co_return;
                }
                PolishNodeOutput out = polish_output::Done{turn};
                if (!co_await emit(std::move(out))) co_return;
            } else if (auto* call = std::get_if<llm::chat_event::ToolCall>(event)) {
                // Several tool calls in one answer lead to one Cancel and keep the first call's
                // name.
                if (!tool_call_failure) {
                    tool_call_failure = "unexpected LLM tool call: " + call->name;
                    to_actor(llm::chat_command::Cancel{});
                }
            } else if (std::holds_alternative<llm::chat_event::Cancelled>(*event)) {
                streaming.reset();
                pieces.drop();
                // Three cases end here: a tool call ends as Error, a cancel already answered stays
                // silent, and a cancellation that no input asked for is reported as Cancelled.
                if (tool_call_failure && !cancel_reported) {
                    PolishNodeOutput out = polish_output::Error{turn, std::move(*tool_call_failure)};
                    if (!co_await emit(std::move(out))) co_return;
                } else if (!cancel_reported) {
                    PolishNodeOutput out = polish_output::Cancelled{turn};
                    if (!co_await emit(std::move(out))) co_return;
                }
            } else if (auto* error = std::get_if<llm::chat_event::Error>(event)) {
                // Cleared here, so a Done that follows the error is skipped at the top of the
                // event branch.
                streaming.reset();
                // The text that came before the failure reaches the pipeline before it, as it did
                // while the answer streamed.
                if (auto rest = pieces.take_rest()) {
                    PolishNodeOutput out = polish_output::Delta{turn, std::move(*rest)};
                    if (!co_await emit(std::move(out))) co_return;
                }
                PolishNodeOutput out = polish_output::Error{turn, error->error.message()};
                if (!co_await emit(std::move(out))) co_return;
            }
            continue;
        }
        auto& input = std::get<0>(item);
        if (auto* request = std::get_if<polish_input::Request>(&input)) {
            // A request that comes while another is running is dropped without an output.
            if (streaming) continue;  // one request at a time
            // What an earlier generation left behind (the Done after an Error) is not this one's.
            while (event_rx.try_recv()) {
            }
            pieces.drop();
            auto messages = build_polish_messages(prompt, request->text);
            if (!command_tx.try_send(llm::chat_command::Generate{std::move(messages)})) co_return;
            // Set only after the command was accepted; from here on the actor's events count as
            // belonging to this turn.
            streaming = request->turn_id;
            cancel_reported = false;
            tool_call_failure.reset();
        } else if (auto* cancel = std::get_if<polish_input::Cancel>(&input)) {
            // Cancelled is answered at once, also when no request is running, instead of waiting
            // for the actor. streaming stays set until the actor's own event ends the generation.
            to_actor(llm::chat_command::Cancel{});
            pieces.drop();
            if (streaming) cancel_reported = true;
            PolishNodeOutput out = polish_output::Cancelled{cancel->turn_id};
            if (!co_await emit(std::move(out))) co_return;
        } else {
            // The remaining kind of input asks the node to stop, and Stopped is its last output.
            to_actor(llm::chat_command::Shutdown{});
            PolishNodeOutput out = polish_output::Stopped{};
            (void)co_await emit(std::move(out));
            co_return;
        }
    }
}

}  // namespace

PolishNodeHandle spawn_polish_node(const asio::any_io_executor& executor, PolishChat chat, PolishPrompt prompt,
                                   std::shared_ptr<PipelineTimer> timer) {
    // The captures are moved on into the node's coroutine, so this function can serve for one
    // start only.
    return spawn_pipeline_node<PolishNodeInput, PolishNodeOutput>(
        executor, kNodeInputCapacity, kNodeOutputCapacity,
        [chat = std::move(chat), prompt = std::move(prompt), timer = std::move(timer)](
            Receiver<PolishNodeInput> in, Sender<PolishNodeOutput> out) mutable {
            return run_polish_node(std::move(chat), std::move(prompt), std::move(timer), std::move(in), std::move(out));
        });
}

}  // namespace quor::pipeline
