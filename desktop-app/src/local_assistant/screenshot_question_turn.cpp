#include "local_assistant/screenshot_question_turn.hpp"

#include "local_agent/local_agent_domain.hpp"

namespace orvane::local_assistant {

std::string screenshot_png_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

asio::awaitable<std::expected<std::string, ScreenshotTurnFailure>> run_screenshot_question_turn(
    const AssistantEnvironment& env, std::string question, std::string png) {
    SmartAssistantTurnRequest request;
    request.prompt = std::move(question);
    request.screenshot_image = screenshot_png_base64(png);
    png.clear();
    auto running = run_smart_assistant_with_llm_state(env, std::move(request));
    Result<SmartAssistantTurnOutput> output = co_await std::move(running);
    // Signed out, the assistant's own words go to the page as they are: a retry cannot help.
    if (!output && output.error().message() == local_agent::kAssistantSignInRequiredText)
        co_return std::unexpected(ScreenshotTurnFailure{output.error().message(), false});
    if (!output) co_return std::unexpected(ScreenshotTurnFailure{output.error().message(), true});
    std::string answer = output->answer;
    const local_agent::SmartAssistantResultPresentation shown{local_agent::ResultPreview{}};
    auto text = smart_assistant_terminal_reply_text(answer, shown);
    auto recording = complete_smart_assistant_terminal_turn(env, std::move(*output), shown, answer);
    Result<void> recorded = co_await std::move(recording);
    if (!recorded) co_return std::unexpected(ScreenshotTurnFailure{recorded.error().message(), false});
    co_return text ? std::move(*text) : answer;
}

}  // namespace orvane::local_assistant
