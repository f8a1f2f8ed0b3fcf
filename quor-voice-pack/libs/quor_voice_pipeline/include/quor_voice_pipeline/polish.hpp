#pragma once

// The polish pipeline: a recognition node and a polish node. The turn's final transcript goes to
// the polish node, which asks a chat model to rewrite it and streams the answer back; the turn
// ends when the answer is complete, fails or is cancelled.
//
// The polish node's prompt is message templates with "{{name}}" placeholders, rendered line by
// line against the variables plus "dictation_text" (a line naming an unknown or empty variable is
// left out); an inserted value is never scanned again.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_llm/chat_client.hpp"
#include "quor_voice_pipeline/asr_node.hpp"
#include "quor_voice_pipeline/runner.hpp"
#include "quor_voice_pipeline/timer.hpp"
#include "quor_voice_pipeline/types.hpp"

namespace quor::pipeline {

// The longest a polish may take, from the request to the last piece of the answer: the chat
// client's whole-call limit for every polish, and the base of a polish session's stop deadline.
inline constexpr std::chrono::seconds kPolishRunLimit{120};

struct PolishMessageTemplate {
    std::string role;
    std::string content;
    friend bool operator==(const PolishMessageTemplate&, const PolishMessageTemplate&) = default;
};

using PolishVariables = std::map<std::string, std::string>;

struct PolishPrompt {
    std::vector<PolishMessageTemplate> templates;
    PolishVariables variables;
};

// One line with its placeholders filled; nothing when a placeholder is unclosed, unknown or empty.
std::optional<std::string> render_prompt_line(std::string_view line, const PolishVariables& variables);
// Role and content of one template, nothing when it renders empty.
std::optional<std::pair<std::string, std::string>> render_template_message(const PolishMessageTemplate& t,
                                                                           const PolishVariables& variables);
std::vector<std::pair<std::string, std::string>> render_polish_messages(
    const std::vector<PolishMessageTemplate>& templates, const PolishVariables& variables);
// The chat messages of one request for `transcript`.
std::vector<llm::ChatMessage> build_polish_messages(const PolishPrompt& prompt, const std::string& transcript);

namespace polish_input {
struct Request {
    std::string turn_id;
    std::string text;
};
struct Cancel {
    std::string turn_id;
};
struct Shutdown {};
}  // namespace polish_input
using PolishNodeInput = std::variant<polish_input::Request, polish_input::Cancel, polish_input::Shutdown>;

namespace polish_output {
struct Delta {
    std::string turn_id;
    std::string text;
};
struct Done {
    std::string turn_id;
};
struct Cancelled {
    std::string turn_id;
};
struct Error {
    std::string turn_id;
    std::string message;
};
struct Stopped {};
}  // namespace polish_output
using PolishNodeOutput = std::variant<polish_output::Delta, polish_output::Done, polish_output::Cancelled,
                                      polish_output::Error, polish_output::Stopped>;

using PolishNodeHandle = NodeHandle<PolishNodeInput, PolishNodeOutput>;

// The node's chat client: its settings and limits.
struct PolishChat {
    llm::ChatClientConfig config;
    llm::ChatClientLimits limits;
};

// How long the polish node gathers an answer's text after it handed on a piece: however fast the
// model writes and the reader reads, a long answer reaches the floater in at most one piece a
// window (25 a second), and a normal answer still streams smoothly.
inline constexpr std::chrono::milliseconds kPolishPieceWindow{40};

// The pieces a streamed answer is handed on in: the first text at once, then all that came in the
// window after a piece, as one piece when the window ends.
class PolishPieces {
public:
    // Text of the answer came: the piece to hand on now (no window was open; one opens with it),
    // or nothing (the text waits in the open window).
    std::optional<std::string> add(std::string text);
    // The open window ended: what came in it, to hand on now (another window opens with it), or
    // nothing (the window closes, and the next text goes at once).
    std::optional<std::string> window_ended();
    // The answer ended: what still waits, to hand on before its end.
    std::optional<std::string> take_rest();
    // The answer was dropped: what waits goes with it.
    void drop() { waiting_.clear(); }

private:
    std::string waiting_;
    bool window_open_ = false;
};

// Spawns the node with its own chat client actor; queues of 64 and 256. `timer` measures the
// windows the answer's pieces are gathered in.
PolishNodeHandle spawn_polish_node(const asio::any_io_executor& executor, PolishChat chat, PolishPrompt prompt,
                                   std::shared_ptr<PipelineTimer> timer);

// What the pipeline task reads from its nodes. `PolishNodeGone` marks the end of the polish
// node's output: a turn still polishing then ends as failed instead of waiting forever.
struct PolishNodeGone {};
using PolishPipelineOutput = std::variant<AsrNodeEvent, PolishNodeOutput, PolishNodeGone>;

inline constexpr std::string_view kPolishNodeEnded = "polish node ended without a result";
// A model that answered nothing for words that were heard: the polish failed, and the words stay.
inline constexpr std::string_view kPolishEmptyAnswer = "The model gave an empty answer";

class PolishPipeline {
public:
    PolishPipeline(PipelineOptions options, AsrNodeHandle asr_node, PolishNodeHandle polish_node)
        : options_(std::move(options)), asr_node_(std::move(asr_node)), polish_node_(std::move(polish_node)) {}
    PolishPipeline(PolishPipeline&&) noexcept = default;
    PolishPipeline& operator=(PolishPipeline&&) noexcept = default;

    asio::awaitable<PipelineResult<std::vector<PipelineEvent>>> handle_command(PipelineCommand command,
                                                                               TurnTracker& tracker);
    asio::awaitable<PipelineResult<std::vector<PipelineEvent>>> handle_output(PolishPipelineOutput output,
                                                                              TurnTracker& tracker);

    const PipelineOptions& options() const { return options_; }
    AsrNodeHandle& asr_node() { return asr_node_; }
    PolishNodeHandle& polish_node() { return polish_node_; }

private:
    std::vector<PipelineEvent> polish_failed(const std::string& turn_id, std::string message, TurnTracker& tracker);

    PipelineOptions options_;
    std::string polish_text_;
    AsrNodeHandle asr_node_;
    PolishNodeHandle polish_node_;
    AsrTurnFlags turn_;
    bool awaiting_first_delta_ = true;
    bool polishing_ = false;        // a request is with the polish node for the current turn
    bool polishing_words_ = false;  // the transcript sent to polish has words
    bool polish_node_gone_ = false;
};

PipelineHandle spawn_polish_runner(const asio::any_io_executor& executor, PolishPipeline pipeline);

// Starts the engine through `engine`, spawns both nodes and the pipeline. Never fails.
PipelineHandle build_polish_pipeline(const asio::any_io_executor& executor, PipelineOptions options,
                                     AsrEngineFactory& engine, PolishChat chat, PolishPrompt prompt,
                                     std::shared_ptr<PipelineTimer> timer = make_steady_timer());

}  // namespace quor::pipeline
