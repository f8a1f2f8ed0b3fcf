#pragma once

// The pages' two ways to end a running dictation: `stop_voice_input` keeps the text (and delivers
// it when asked), `cancel_voice_input` drops it. The calling window is the source window; a page's
// expected surface generation is checked before anything is stopped.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "surfaces/page_commands.hpp"

namespace orvane::voice_input {

// The voice session core's side: stop or cancel the session of a window, emit the final voice
// events and hand a stopped text on to delivery (the voice turn finisher). Errors are the texts
// the page is to see ("Voice input operation cancelled", "Not recording", a delivery failure, ...).
class VoiceInputControl {
public:
    virtual ~VoiceInputControl() = default;
    // The final text (possibly empty).
    virtual boost::asio::awaitable<std::expected<std::string, std::string>> stop_voice_input(
        std::string source_window, bool should_type, std::optional<std::uint64_t> expected_surface_generation) = 0;
    virtual boost::asio::awaitable<std::expected<void, std::string>> cancel_voice_input(
        std::string source_window, std::optional<std::uint64_t> expected_surface_generation) = 0;
};

class VoiceTurns;

// The page's stop and cancel of its dictation through `turns`, as every other caller ends a turn.
std::shared_ptr<VoiceInputControl> make_voice_turns_input_control(std::shared_ptr<VoiceTurns> turns);

// Provides both rows over `control`; without a control they stay unavailable.
void install_voice_input_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                       std::shared_ptr<VoiceInputControl> control,
                                       boost::asio::any_io_executor executor);

}  // namespace orvane::voice_input
