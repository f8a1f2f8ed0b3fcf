// libFuzzer target for the chat stream reader: arbitrary bytes as a streamed response body. The
// first byte picks the stream format and a split point. The answer must not depend on how the
// body is cut into chunks, and every piece of text handed on must be valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "quor_llm/chat_stream.hpp"

namespace {

struct Outcome {
    std::vector<std::string> deltas;
    std::size_t kind = 0;
    std::string detail;
};

Outcome read(quor::llm::ChatStreamFormat format, std::string_view body, std::size_t cut) {
    Outcome out;
    // Small caps so the limits are reached too.
    quor::llm::ChatStreamParser parser(format, 512, 256);
    auto sink = [&out](std::string text) {
        if (!orvane::utf8::is_valid(text)) std::abort();
        out.deltas.push_back(std::move(text));
    };
    auto outcome = parser.feed(body.substr(0, cut), sink);
    if (std::holds_alternative<quor::llm::KeepReading>(outcome)) outcome = parser.feed(body.substr(cut), sink);
    if (std::holds_alternative<quor::llm::KeepReading>(outcome)) outcome = parser.end_of_body();
    out.kind = outcome.index();
    if (auto* ready = std::get_if<quor::llm::ToolCallsReady>(&outcome)) {
        for (const auto& call : ready->calls)
            out.detail += call.id + '\0' + call.function.name + '\0' + call.function.arguments + '\0';
    } else if (auto* failed = std::get_if<quor::llm::StreamFailed>(&outcome)) {
        out.detail = failed->message;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto format = static_cast<quor::llm::ChatStreamFormat>(data[0] % 3);
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = body.empty() ? 0 : (data[0] * 7919u) % (body.size() + 1);
    const Outcome whole = read(format, body, body.size());
    const Outcome split = read(format, body, cut);
    std::string a, b;
    for (const auto& d : whole.deltas) a += d;
    for (const auto& d : split.deltas) b += d;
    if (a != b || whole.kind != split.kind || whole.detail != split.detail) std::abort();
    return 0;
}
