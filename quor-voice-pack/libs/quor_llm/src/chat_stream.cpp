/*
 * Reads a chat service's reply while its bytes arrive, passing answer text to a sink and giving
 * one closing outcome: finished, tool calls or failure. ChatStreamParser cuts chunks into lines, a
 * line's payload is parsed into a document, and each document is checked for an error, then for
 * text, end marks and tool call pieces. Pieces and end marks gather in pending_ and notes_ across
 * lines, and a plain finish is judged against them. Chunks must be fed in order, with end_of_body
 * after the last. LeadingThinkBlock is a separate filter with its own state, which strips
 * reasoning from the front of answer text.
 */
#include "quor_llm/chat_stream.hpp"

#include <cmath>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"

namespace quor::llm {
namespace {

// Gives nullopt for a missing, negative or non-integer index: 3 gives 3, while -1 and "3" give
// nothing, and the caller then picks an index itself.
std::optional<std::uint64_t> fragment_index(const Json& fragment) {
    const auto it = fragment.find("index");
    if (it == fragment.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// A gateway that repeats a call's id and whole name in every fragment of it, or that numbers
// every call 0 and tells them apart by their ids, is read as the calls it means.
bool apply_tool_fragment(const Json& fragment, PendingToolCalls& pending, std::size_t max_arguments_bytes,
                         std::size_t max_tool_calls) {
    // The return value reports only the size limit, so a malformed fragment is skipped with true
    // and doesn't fail the stream.
    if (!fragment.is_object()) return true;
    // A fragment without a usable index gets the number of indices in use, so with calls at 0 and
    // 1 it becomes 2 and opens a new call.
    const std::uint64_t index = fragment_index(fragment).value_or(pending.calls.size());
    const std::string* id = nullptr;
    if (auto it = fragment.find("id"); it != fragment.end() && it->is_string()) id = &it->get_ref<const std::string&>();
    const auto taken = pending.calls.find(index);
    // Same index, different id: after index 0 with id "a", index 0 with id "b" opens a second call
    // under 0. Both ids must be present and not empty, so a later fragment without an id continues
    // the newest call at its index.
    const bool another_call = taken != pending.calls.end() && id && !id->empty() && taken->second.back().id &&
                              !taken->second.back().id->empty() && *taken->second.back().id != *id;
    if (taken == pending.calls.end() || another_call) {
        // The cap is tested only when a call would be opened, so calls already stored go on
        // receiving their fragments.
        if (pending.count() >= max_tool_calls) {
            // Storing the call would let a server grow memory without bound; the answer's end
            // decides between refusing it and dropping the calls, neither of which needs its text.
            pending.over_cap = true;
            return true;
        }
        pending.calls[index].emplace_back();
    }
    // There is a last element to take: the index was either found with at least one call or has
    // just been given one above.
    PendingToolCall& entry = pending.calls[index].back();
    // Must be worked out before the next line stores the id, or any fragment that carries an id
    // would look like a repeat of its own call.
    const bool same_id = id && entry.id && *entry.id == *id;
    if (id) entry.id = *id;
    if (auto function = fragment.find("function"); function != fragment.end() && function->is_object()) {
        if (auto name = function->find("name"); name != function->end() && name->is_string()) {
            const auto& piece = name->get_ref<const std::string&>();
            // The whole name again, with the call's own id or once its arguments have begun, is
            // a repeat, not more of the name.
            const bool repeat = !entry.name.empty() && piece == entry.name && (same_id || !entry.arguments.empty());
            // Names may come in pieces: "get_" and then "weather" gives "get_weather". A further
            // "get_weather" with the same id is a repeat and is dropped.
            if (!repeat) entry.name += piece;
        }
        if (auto args = function->find("arguments"); args != function->end() && args->is_string())
            entry.arguments += args->get_ref<const std::string&>();
    }
    // Checked after the pieces are added, against the joined length. A call exactly at the limit
    // passes, and the name is held to the same limit as the arguments.
    return entry.arguments.size() <= max_arguments_bytes && entry.name.size() <= max_arguments_bytes;
}

std::string too_large(std::string_view what, std::size_t limit) {
    return "LLM stream " + std::string(what) + " exceeds " + std::to_string(limit) + " bytes";
}

// What a service says of itself is quoted only so far.
constexpr std::size_t kQuotedServiceText = 512;

std::string quoted_service_text(std::string_view text) {
    if (text.size() <= kQuotedServiceText) return std::string(text);
    // Steps back while the first byte to be cut is a UTF-8 continuation byte, so no character is
    // split. If a two-byte character sits at 511 and 512, the end moves to 511 and the whole
    // character is left out. Reading text[512] is in range because the text is longer than that.
    std::size_t end = kQuotedServiceText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// The message of an error object a service sent inside its stream (OpenAI-compatible services,
// their proxies, Ollama and Google all may): its "message", else the error as it was written.
std::optional<std::string> stream_error_of(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    const auto error = document.find("error");
    // A null error means that nothing went wrong.
    if (error == document.end() || error->is_null()) return std::nullopt;
    std::string message;
    if (error->is_string()) {
        message = error->get<std::string>();
    } else if (error->is_object()) {
        if (auto text = error->find("message"); text != error->end() && text->is_string())
            message = text->get<std::string>();
    }
    // Covers a blank message as well as errors with no message to read, such as a number, an array
    // or an object without one; the raw JSON still tells the user something.
    if (orvane::utf8::trim_white_space(message).empty()) message = orvane::json::dump_tree_replacing_invalid(*error);
    return std::string(kStreamErrorPrefix) + quoted_service_text(message);
}

// A missing key or a value that isn't a string counts as no match.
bool text_is(const Json& object, const char* key, std::string_view value) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// How the answer says it ended, in each format's words.
void note_answer_end(ChatStreamFormat format, const Json& document, AnswerNotes& notes) {
    if (!document.is_object()) return;
    switch (format) {
        case ChatStreamFormat::open_ai: {
            const auto choices = document.find("choices");
            if (choices == document.end() || !choices->is_array()) return;
            for (const auto& choice : *choices) {
                if (!choice.is_object()) continue;
                // Any non-empty reason shows that the answer was brought to an end. end_of_body
                // relies on this to accept a stream that closes without its end marker. Pieces in
                // the middle carry null here.
                if (auto reason = choice.find("finish_reason");
                    reason != choice.end() && reason->is_string() && !reason->get_ref<const std::string&>().empty())
                    notes.finish_said = true;
                if (text_is(choice, "finish_reason", "length")) notes.cut_at_length = true;
                if (text_is(choice, "finish_reason", "content_filter")) notes.filtered = true;
                auto member = choice.find("delta");
                if (member == choice.end()) member = choice.find("message");
                if (member == choice.end() || !member->is_object()) continue;
                // A refusal arrives in pieces like ordinary text, so it is joined across documents
                // and judged at the end.
                if (auto refusal = member->find("refusal"); refusal != member->end() && refusal->is_string())
                    notes.refusal += refusal->get_ref<const std::string&>();
            }
            return;
        }
        case ChatStreamFormat::ollama:
            if (text_is(document, "done_reason", "length")) notes.cut_at_length = true;
            return;
        case ChatStreamFormat::google: {
            // A blocked prompt may come back without candidates, so this has to be read before the
            // return just below.
            if (auto feedback = document.find("promptFeedback"); feedback != document.end() && feedback->is_object()) {
                if (auto reason = feedback->find("blockReason"); reason != feedback->end() && reason->is_string())
                    notes.filtered = true;
            }
            const auto candidates = document.find("candidates");
            if (candidates == document.end() || !candidates->is_array()) return;
            for (const auto& candidate : *candidates) {
                if (!candidate.is_object()) continue;
                if (text_is(candidate, "finishReason", "MAX_TOKENS")) notes.cut_at_length = true;
                // These reasons mean the service withheld content. The flags are only ever set
                // here, so a later document can't undo them.
                for (const char* reason : {"SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII"})
                    if (text_is(candidate, "finishReason", reason)) notes.filtered = true;
            }
            return;
        }
    }
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Gives an empty view for text that is all white space, which callers use to tell that nothing has
// been said yet.
std::string_view after_ascii_space(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    return text.substr(at);
}

}  // namespace

namespace {

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkingOpen = "<thinking>";
constexpr std::string_view kThinkClose = "</think>";
constexpr std::string_view kThinkingClose = "</thinking>";
// What both closing tags begin with.
constexpr std::string_view kCloseStart = "</think";

// Where the first closing tag in `text` from `from` on ends; `from` is moved to where a later
// search must begin (a tag may still be arriving there).
std::optional<std::size_t> closing_tag_end(std::string_view text, std::size_t& from) {
    for (;;) {
        const std::size_t at = text.find(kCloseStart, from);
        if (at == std::string_view::npos) {
            // Keeps the last 6 characters for the next search, one fewer than the 7 of the common
            // start, since that much of a tag may have arrived. For a text of 8 characters ending
            // in "</thi", from becomes 2 and the tag's start at 3 is seen again. The min stops the
            // subtraction from wrapping on shorter texts.
            from = text.size() - std::min(text.size(), kCloseStart.size() - 1);
            return std::nullopt;
        }
        const std::string_view rest = text.substr(at);
        for (std::string_view tag : {kThinkClose, kThinkingClose}) {
            if (rest.starts_with(tag)) return at + tag.size();
        }
        // One test is enough for both tags: the only unfinished form of the shorter tag that gets
        // here is the common start itself, which also begins the longer one.
        if (kThinkingClose.starts_with(rest)) {
            from = at;
            return std::nullopt;
        }
        // A longer word such as "</thinker" is no closing tag, so the search goes on one character
        // further.
        from = at + 1;
    }
}

}  // namespace

// Takes the position just past the closing tag in held_. The rest is copied out before held_ is
// cleared, and the phase is set before feed is called, so that the rest is treated as text after
// the tag.
std::string LeadingThinkBlock::close_reasoning(std::size_t end) {
    const std::string rest = held_.substr(end);
    held_.clear();
    scanned_ = 0;
    phase_ = Phase::after_close;
    return feed(rest);
}

// For an answer whose reasoning has a closing tag but no opening one: everything through the first
// closing tag and the white space after it is dropped. Without a closing tag the answer comes back
// unchanged.
std::string without_unopened_reasoning(std::string answer) {
    std::size_t from = 0;
    const auto end = closing_tag_end(answer, from);
    if (!end) return answer;
    return std::string(after_ascii_space(std::string_view(answer).substr(*end)));
}

// Returns what may be shown now, which is often nothing while text is held back. The phase runs
// from undecided through inside and after_close to passing, or straight to passing when the answer
// doesn't open with a tag. Once passing, later tags are ordinary text.
std::string LeadingThinkBlock::feed(std::string_view text) {
    switch (phase_) {
        case Phase::passing: return std::string(text);
        case Phase::undecided: {
            // scanned_ remembers how much leading white space has been passed, so it isn't walked
            // again with each new piece.
            held_.append(text);
            while (scanned_ < held_.size() && is_ascii_space(held_[scanned_])) ++scanned_;
            const std::string_view start = std::string_view(held_).substr(scanned_);
            if (start.empty()) return {};
            for (std::string_view open : {kThinkOpen, kThinkingOpen}) {
                // A start such as "<thi" may still become either tag, so the decision waits for
                // more text.
                if (start.size() < open.size() && open.starts_with(start)) return {};
                if (start.starts_with(open)) {
                    // The closing tag must match the one that opened the block; the other kind
                    // inside it is just reasoning.
                    close_ = open == kThinkOpen ? kThinkClose : kThinkingClose;
                    // start is a view into held_, so the remainder is built as a new string before
                    // it replaces held_.
                    held_ = std::string(start.substr(open.size()));
                    scanned_ = 0;
                    phase_ = Phase::inside;
                    // The same piece may already hold reasoning, the closing tag and the answer,
                    // so what is left goes straight through the next phase.
                    return feed({});
                }
            }
            phase_ = Phase::passing;
            scanned_ = 0;
            // No tag after all: everything held is released, including the leading white space.
            return std::exchange(held_, {});
        }
        case Phase::inside: {
            held_.append(text);
            const auto close = held_.find(close_);
            if (close == std::string::npos) {
                // Only what may begin the closing tag is kept of the reasoning.
                if (held_.size() > close_.size()) held_.erase(0, held_.size() - close_.size());
                return {};
            }
            return close_reasoning(close + close_.size());
        }
        case Phase::after_close: {
            // White space between the block and the answer is dropped, even when it is spread over
            // several pieces; the first other character ends that.
            const std::string_view rest = after_ascii_space(text);
            if (rest.empty()) return {};
            phase_ = Phase::passing;
            return std::string(rest);
        }
    }
    return std::string(text);
}

// To be called when no more text will come. Something like "<thi" that never became a tag is
// answer text after all and is released; reasoning that was never closed stays dropped.
std::string LeadingThinkBlock::finish() {
    if (phase_ != Phase::undecided) return {};
    phase_ = Phase::passing;
    scanned_ = 0;
    return std::exchange(held_, {});
}

namespace {

// One document of the answer, a line's payload or a whole JSON completion.
StreamLineOutcome handle_chat_document(ChatStreamFormat format, const Json& document, const DeltaSink& on_delta,
                                       PendingToolCalls& pending, std::size_t max_arguments_bytes,
                                       std::size_t max_tool_calls, AnswerNotes* notes) {
    // A failure the service reports inside a stream it began with a success status: the answer so
    // far is not a whole one.
    if (auto error = stream_error_of(document)) return StreamFailed{std::move(*error)};
    if (auto text = extract_chat_response_text(format, document); text && on_delta) on_delta(std::move(*text));
    // Noted before the switch, which can return early, so that the end marks of the closing
    // document itself aren't lost.
    if (notes) note_answer_end(format, document, *notes);

    switch (format) {
        case ChatStreamFormat::open_ai: {
            if (!document.is_object()) return KeepReading{};
            const auto choices = document.find("choices");
            if (choices == document.end() || !choices->is_array()) return KeepReading{};
            // Only recorded here and acted on after the loop, because the document that says the
            // calls are complete may also bring their last fragments.
            bool complete = false;
            for (const auto& choice : *choices) {
                if (!choice.is_object()) continue;
                if (text_is(choice, "finish_reason", "tool_calls")) complete = true;
                if (text_is(choice, "finish_reason", "error"))
                    return StreamFailed{std::string(kStreamErrorPrefix) + "the answer ended with an error"};
                auto member = choice.find("delta");
                if (member == choice.end()) member = choice.find("message");
                if (member == choice.end() || !member->is_object()) continue;
                const auto calls = member->find("tool_calls");
                if (calls == member->end() || !calls->is_array()) continue;
                for (const auto& fragment : *calls) {
                    if (!apply_tool_fragment(fragment, pending, max_arguments_bytes, max_tool_calls))
                        return StreamFailed{too_large("tool call arguments", max_arguments_bytes)};
                }
            }
            if (!complete) return KeepReading{};
            // Read before the exchange on the next line, which empties pending and its flag with
            // it.
            const bool over_cap = pending.over_cap;
            return ToolCallsReady{collect_tool_calls(std::exchange(pending, {})), over_cap};
        }
        case ChatStreamFormat::ollama: {
            if (document.is_object()) {
                // The closing document's own text has already gone to the sink above.
                if (auto done = document.find("done");
                    done != document.end() && done->is_boolean() && done->get<bool>())
                    return Finished{};
            }
            return KeepReading{};
        }
        // No document ends a Google stream, so its end is settled in end_of_body.
        case ChatStreamFormat::google: return KeepReading{};
    }
    return KeepReading{};
}

}  // namespace

// Expects one line, already trimmed. Lines that hold no usable document, such as comments, event
// names or broken JSON, are skipped and reading goes on.
StreamLineOutcome handle_chat_stream_line(ChatStreamFormat format, std::string_view line, const DeltaSink& on_delta,
                                          PendingToolCalls& pending, std::size_t max_arguments_bytes,
                                          std::size_t max_tool_calls, AnswerNotes* notes) {
    if (line.empty()) return KeepReading{};
    std::string_view payload = line;
    // Ollama sends bare JSON on each line, while the other formats wrap it in server-sent event
    // lines, whose 5-character "data:" prefix is cut off.
    if (format != ChatStreamFormat::ollama) {
        if (!line.starts_with("data:")) return KeepReading{};
        payload = orvane::utf8::trim_white_space(line.substr(5));
        if (payload.empty()) return KeepReading{};
        if (payload == "[DONE]") return Finished{};
    }
    const Json document = orvane::json::parse_tree_or_discarded(payload);
    if (document.is_discarded()) return KeepReading{};
    return handle_chat_document(format, document, on_delta, pending, max_arguments_bytes, max_tool_calls, notes);
}

// Takes the calls by value so that their strings can be moved out. A call without an id gets one
// made from its place: the first call at index 2 becomes "tool_call_2" and the second
// "tool_call_2_1", which keeps the made-up ids distinct.
std::vector<ChatToolCall> collect_tool_calls(PendingToolCalls pending) {
    std::vector<ChatToolCall> calls;
    calls.reserve(pending.count());
    for (auto& [index, at] : pending.calls) {
        for (std::size_t n = 0; n < at.size(); ++n) {
            auto& entry = at[n];
            std::string id = entry.id ? std::move(*entry.id)
                                      : "tool_call_" + std::to_string(index) + (n ? "_" + std::to_string(n) : "");
            calls.push_back(ChatToolCall::make(std::move(id), std::move(entry.name), std::move(entry.arguments)));
        }
    }
    return calls;
}

ChatStreamParser::ChatStreamParser(ChatStreamFormat format, std::size_t max_line_bytes, std::size_t max_arguments_bytes,
                                   std::size_t max_tool_calls)
    : format_(format),
      max_line_bytes_(max_line_bytes),
      max_arguments_bytes_(max_arguments_bytes),
      max_tool_calls_(max_tool_calls) {}

// Reconsiders only a plain finish; other outcomes pass through. The order matters: an answer cut
// at its length or filtered fails before pending calls are looked at, since their arguments may be
// incomplete.
StreamLineOutcome ChatStreamParser::judged(StreamLineOutcome outcome) {
    if (!std::holds_alternative<Finished>(outcome)) return outcome;
    if (notes_.cut_at_length) return StreamFailed{std::string(kAnswerCutText)};
    if (notes_.filtered) return StreamFailed{std::string(kAnswerFilteredText)};
    const std::string_view refusal = orvane::utf8::trim_white_space(notes_.refusal);
    // A refusal counts as the outcome only when no visible text reached the sink; otherwise the
    // text stands as the answer.
    if (!refusal.empty() && !notes_.text_seen)
        return StreamFailed{std::string(kAnswerRefusedPrefix) + quoted_service_text(refusal)};
    // Calls gathered whole are the answer whatever reason the model gave for stopping.
    if (!pending_.empty()) {
        const bool over_cap = pending_.over_cap;
        return ToolCallsReady{collect_tool_calls(std::exchange(pending_, {})), over_cap};
    }
    return outcome;
}

// judged still needs pending_ and notes_, so the calls are reset only after it has run.
StreamLineOutcome ChatStreamParser::ended(StreamLineOutcome outcome) {
    ended_ = true;
    buffer_.clear();
    outcome = judged(std::move(outcome));
    pending_ = {};
    return outcome;
}

// The returned sink refers to this parser and to the caller's on_delta, so it must not outlive the
// call that made it; both users keep it as a local. It is never empty, so text_seen is recorded
// even when the caller passed no sink.
DeltaSink ChatStreamParser::noting(const DeltaSink& on_delta) {
    return [this, &on_delta](std::string text) {
        if (!orvane::utf8::trim_white_space(text).empty()) notes_.text_seen = true;
        if (on_delta) on_delta(std::move(text));
    };
}

// Gives KeepReading until something ends the answer. That outcome is reported once, and later
// calls return just Finished, so the caller must act on the first one that isn't KeepReading.
StreamLineOutcome ChatStreamParser::feed(std::string_view chunk, const DeltaSink& on_delta) {
    if (ended_) return Finished{};
    if (body_ == Body::undecided) {
        const std::string_view opening = after_ascii_space(chunk);
        if (!opening.empty())
            body_ = format_ == ChatStreamFormat::open_ai && opening.front() == '{' ? Body::document : Body::stream;
    }
    if (body_ != Body::stream) {
        // A whole completion is read once it has all come; white space before a body that has
        // not shown its kind yet is kept with it.
        buffer_.append(chunk);
        if (buffer_.size() > max_line_bytes_) {
            ended_ = true;
            buffer_.clear();
            return StreamFailed{too_large("line", max_line_bytes_)};
        }
        return KeepReading{};
    }
    const DeltaSink sink = noting(on_delta);
    // What was left in the buffer holds no line feed, so the search starts at the new bytes and a
    // long line arriving in small chunks isn't scanned again each time.
    const std::size_t scan_from = buffer_.size();
    buffer_.append(chunk);
    std::size_t start = 0;
    std::size_t search = scan_from;
    StreamLineOutcome outcome = KeepReading{};
    for (;;) {
        const std::size_t newline = buffer_.find('\n', search);
        if (newline == std::string::npos) break;
        if (newline - start > max_line_bytes_) {
            ended_ = true;
            return StreamFailed{too_large("line", max_line_bytes_)};
        }
        // Bytes are decoded only once a line is whole. A character split between chunks, 0xC3 in
        // one and 0xA9 in the next, is joined by then and isn't replaced as invalid.
        const std::string decoded =
            orvane::utf8::replace_invalid(std::string_view(buffer_).substr(start, newline - start));
        start = newline + 1;
        search = start;
        outcome = handle_chat_stream_line(format_, orvane::utf8::trim_white_space(decoded), sink, pending_,
                                          max_arguments_bytes_, max_tool_calls_, &notes_);
        // The first closing outcome wins, and whatever follows it in the chunk is dropped.
        if (!std::holds_alternative<KeepReading>(outcome)) return ended(std::move(outcome));
    }
    // Finished lines are removed in one go, leaving only the unfinished one. Its length is checked
    // next, so a server that never sends a line feed can't grow the buffer without limit.
    buffer_.erase(0, start);
    if (buffer_.size() > max_line_bytes_) {
        ended_ = true;
        return StreamFailed{too_large("line", max_line_bytes_)};
    }
    return outcome;
}

// To be called once the body has ended; after an earlier outcome it returns Finished and does
// nothing else.
StreamLineOutcome ChatStreamParser::end_of_body(const DeltaSink& on_delta) {
    if (ended_) return Finished{};
    const DeltaSink sink = noting(on_delta);
    if (body_ == Body::document) {
        // One JSON completion: its message is the whole answer.
        const Json document = orvane::json::parse_tree_or_discarded(orvane::utf8::replace_invalid(buffer_));
        if (document.is_discarded() || !document.is_object())
            return ended(StreamFailed{"LLM answer is neither a stream nor a JSON completion"});
        StreamLineOutcome outcome =
            handle_chat_document(format_, document, sink, pending_, max_arguments_bytes_, max_tool_calls_, &notes_);
        // Nothing can follow a whole completion, so "keep reading" becomes a finish. Going through
        // ended then lets cut answers, refusals and gathered tool calls be judged as in a stream.
        if (std::holds_alternative<KeepReading>(outcome)) outcome = Finished{};
        return ended(std::move(outcome));
    }
    if (body_ == Body::stream && !buffer_.empty()) {
        // The last line, sent without its line feed ("data: [DONE]" as the body's last bytes).
        const std::string decoded = orvane::utf8::replace_invalid(buffer_);
        buffer_.clear();
        StreamLineOutcome outcome = handle_chat_stream_line(format_, orvane::utf8::trim_white_space(decoded), sink,
                                                            pending_, max_arguments_bytes_, max_tool_calls_, &notes_);
        if (!std::holds_alternative<KeepReading>(outcome)) return ended(std::move(outcome));
    }
    // Google sends no end marker, and some OpenAI-compatible services stop after the finish reason
    // without one, so both count as finished here. Any other stream that gets this far broke off
    // early and fails below, with its gathered calls discarded.
    if (format_ == ChatStreamFormat::google || notes_.finish_said) return ended(Finished{});
    ended_ = true;
    buffer_.clear();
    pending_ = {};
    return StreamFailed{"LLM stream ended before the answer was complete"};
}

}  // namespace quor::llm
