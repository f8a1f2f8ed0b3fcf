#include "voice_input/voice_input_commands.hpp"

#include <boost/asio/co_spawn.hpp>

#include "delivery/confirmation.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_input {

using surfaces::CommandInvocation;
using surfaces::Json;
using surfaces::PageCommandDispatcher;
using surfaces::read_optional_argument;
using surfaces::ReplyFn;

namespace {

// The page's expected generation: absent stays absent; text that is not one fails the call.
std::expected<std::optional<std::uint64_t>, Json> expected_generation(const CommandInvocation& call) {
    auto text = read_optional_argument<std::string>(call, "expectedSurfaceGeneration");
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::uint64_t>{};
    auto parsed = delivery::parse_surface_generation(**text);
    if (!parsed) return std::unexpected(Json("Invalid Voice surface generation"));
    return std::optional<std::uint64_t>(*parsed);
}

}  // namespace

void install_voice_input_page_commands(PageCommandDispatcher& dispatcher, std::shared_ptr<VoiceInputControl> control,
                                       boost::asio::any_io_executor executor) {
    if (!control) return;
    dispatcher.provide_task("stop_voice_input", [control, executor](CommandInvocation call, ReplyFn reply) {
        auto should_type = read_optional_argument<bool>(call, "shouldType");
        if (!should_type) return reply(std::unexpected(should_type.error()));
        auto generation = expected_generation(call);
        if (!generation) return reply(std::unexpected(generation.error()));
        boost::asio::co_spawn(executor,
                              control->stop_voice_input(call.window_label, should_type->value_or(true), *generation),
                              [reply](std::exception_ptr failure, std::expected<std::string, std::string> text) {
                                  if (failure) return reply(std::unexpected(Json("Voice input operation cancelled")));
                                  if (!text) return reply(std::unexpected(Json(text.error())));
                                  reply(Json(*text));
                              });
    });
    dispatcher.provide_task("cancel_voice_input", [control, executor](CommandInvocation call, ReplyFn reply) {
        auto generation = expected_generation(call);
        if (!generation) return reply(std::unexpected(generation.error()));
        boost::asio::co_spawn(executor, control->cancel_voice_input(call.window_label, *generation),
                              [reply](std::exception_ptr failure, std::expected<void, std::string> done) {
                                  if (failure) return reply(std::unexpected(Json("Voice input operation cancelled")));
                                  if (!done) return reply(std::unexpected(Json(done.error())));
                                  reply(Json(nullptr));
                              });
    });
}

}  // namespace orvane::voice_input
