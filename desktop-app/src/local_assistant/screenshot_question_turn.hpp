#pragma once

// A question about a selected part of the screen: the Dovuz Uvozeradi turn with the selection's
// PNG attached, its answer recorded in the assistant's session like every such turn's.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "local_assistant/assistant_turns.hpp"

namespace orvane::local_assistant {

struct ScreenshotTurnFailure {
    std::string error;
    // The model call itself failed (its text is the chat client's); else the text is the user's
    // to read as it is: nobody is signed in (the assistant's words), or recording the answer
    // failed (the recorder's own).
    bool model_call = true;
};

// Standard base64 with padding, the form the image part of a chat message carries.
std::string screenshot_png_base64(std::string_view bytes);

asio::awaitable<std::expected<std::string, ScreenshotTurnFailure>> run_screenshot_question_turn(
    const AssistantEnvironment& env, std::string question, std::string png);

}  // namespace orvane::local_assistant
