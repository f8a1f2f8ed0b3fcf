#include "quor_llm/chat_stream.hpp"

#include <cmath>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"

namespace quor::llm {
namespace {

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

bool apply_tool_fragment(const Json& fragment, PendingToolCalls& pending, std::size_t max_arguments_bytes,
                         std::size_t max_tool_calls) {
    if (!fragment.is_object()) return true;
    const std::uint64_t index = fragment_index(fragment).value_or(pending.calls.size());
    if (pending.calls.size() >= max_tool_calls && !pending.calls.contains(index)) {
        // Storing the call would let a server grow memory without bound; the answer's end
        // decides between refusing it and dropping the calls, neither of which needs its text.
        pending.over_cap = true;
        return true;
    }
    PendingToolCall& entry = pending.calls[index];
    if (auto id = fragment.find("id"); id != fragment.end() && id->is_string()) entry.id = id->get<std::string>();
    if (auto function = fragment.find("function"); function != fragment.end() && function->is_object()) {
        if (auto name = function->find("name"); name != function->end() && name->is_string())
            entry.name += name->get_ref<const std::string&>();
        if (auto args = function->find("arguments"); args != function->end() && args->is_string())
            entry.arguments += args->get_ref<const std::string&>();
    }
    return entry.arguments.size() <= max_arguments_bytes && entry.name.size() <= max_arguments_bytes;
}

std::string too_large(std::string_view what, std::size_t limit) {
    return "LLM stream " + std::string(what) + " exceeds " + std::to_string(limit) + " bytes";
}

}  // namespace

StreamLineOutcome handle_chat_stream_line(ChatStreamFormat format, std::string_view line, const DeltaSink& on_delta,
                                          PendingToolCalls& pending, std::size_t max_arguments_bytes,
                                          std::size_t max_tool_calls) {
    if (line.empty()) return KeepReading{};
    std::string_view payload = line;
    if (format != ChatStreamFormat::ollama) {
        if (!line.starts_with("data:")) return KeepReading{};
        payload = orvane::utf8::trim_white_space(line.substr(5));
        if (payload.empty()) return KeepReading{};
        if (payload == "[DONE]") return Finished{};
    }
    const Json document = orvane::json::parse_tree_or_discarded(payload);
    if (document.is_discarded()) return KeepReading{};
    if (auto text = extract_chat_response_text(format, document); text && on_delta) on_delta(std::move(*text));

    switch (format) {
        case ChatStreamFormat::open_ai: {
            if (!document.is_object()) return KeepReading{};
            const auto choices = document.find("choices");
            if (choices == document.end() || !choices->is_array()) return KeepReading{};
            bool complete = false;
            for (const auto& choice : *choices) {
                if (!choice.is_object()) continue;
                if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string() &&
                                                                reason->get_ref<const std::string&>() == "tool_calls")
                    complete = true;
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
            const bool over_cap = pending.over_cap;
            return ToolCallsReady{collect_tool_calls(std::exchange(pending, {})), over_cap};
        }
        case ChatStreamFormat::ollama: {
            if (document.is_object()) {
                if (auto done = document.find("done");
                    done != document.end() && done->is_boolean() && done->get<bool>())
                    return Finished{};
            }
            return KeepReading{};
        }
        case ChatStreamFormat::google: return KeepReading{};
    }
    return KeepReading{};
}

std::vector<ChatToolCall> collect_tool_calls(PendingToolCalls pending) {
    std::vector<ChatToolCall> calls;
    calls.reserve(pending.calls.size());
    for (auto& [index, entry] : pending.calls) {
        std::string id = entry.id ? std::move(*entry.id) : "tool_call_" + std::to_string(index);
        calls.push_back(ChatToolCall::make(std::move(id), std::move(entry.name), std::move(entry.arguments)));
    }
    return calls;
}

ChatStreamParser::ChatStreamParser(ChatStreamFormat format, std::size_t max_line_bytes, std::size_t max_arguments_bytes,
                                   std::size_t max_tool_calls)
    : format_(format),
      max_line_bytes_(max_line_bytes),
      max_arguments_bytes_(max_arguments_bytes),
      max_tool_calls_(max_tool_calls) {}

StreamLineOutcome ChatStreamParser::feed(std::string_view chunk, const DeltaSink& on_delta) {
    if (ended_) return Finished{};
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
        const std::string decoded =
            orvane::utf8::replace_invalid(std::string_view(buffer_).substr(start, newline - start));
        start = newline + 1;
        search = start;
        outcome = handle_chat_stream_line(format_, orvane::utf8::trim_white_space(decoded), on_delta, pending_,
                                          max_arguments_bytes_, max_tool_calls_);
        if (!std::holds_alternative<KeepReading>(outcome)) {
            ended_ = true;
            buffer_.clear();
            pending_ = {};
            return outcome;
        }
    }
    buffer_.erase(0, start);
    if (buffer_.size() > max_line_bytes_) {
        ended_ = true;
        return StreamFailed{too_large("line", max_line_bytes_)};
    }
    return outcome;
}

StreamLineOutcome ChatStreamParser::end_of_body() {
    if (ended_) return Finished{};
    ended_ = true;
    buffer_.clear();
    pending_ = {};
    if (format_ == ChatStreamFormat::google) return Finished{};
    return StreamFailed{"LLM stream ended before the answer was complete"};
}

}  // namespace quor::llm
