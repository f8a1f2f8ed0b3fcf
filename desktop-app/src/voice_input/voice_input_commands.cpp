#include "voice_input/voice_input_commands.hpp"

#include <boost/asio/co_spawn.hpp>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "delivery/confirmation.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"
#include "voice_input/session.hpp"
#include "voice_input/voice_turns.hpp"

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

namespace {

namespace asio = boost::asio;

constexpr std::string_view kMissingSurfaceOwnership = "Voice input session is missing surface ownership";

// The page's stop and cancel of its dictation, through the voice turns.
class VoiceCoreInputControl final : public VoiceInputControl {
public:
    explicit VoiceCoreInputControl(std::shared_ptr<VoiceTurns> turns) : turns_(std::move(turns)) {}

    asio::awaitable<std::expected<std::string, std::string>> stop_voice_input(
        std::string source_window, bool should_type,
        std::optional<std::uint64_t> expected_surface_generation) override {
        StopVoiceSessionRequest request;
        request.source_window = source_window;
        request.expected_surface_generation = expected_surface_generation;
        auto stopping = turns_->stop(std::move(request));
        auto stopped = co_await std::move(stopping);
        if (!stopped) co_return std::unexpected(stopped.error().display());
        if (!stopped->surface_generation) {
            // Nothing will finish this turn: what it held goes back now.
            turns_->give_back(stopped->delivery_gate);
            co_return std::unexpected(std::string(kMissingSurfaceOwnership));
        }
        const std::uint64_t surface_generation = *stopped->surface_generation;
        const VoiceApp& app = *turns_->app();
        app.events->processing(surface_generation, std::nullopt, source_window);
        std::string text = stopped->text;
        if (should_type && !utf8::trim_white_space(text).empty()) {
            auto delivering = turns_->deliver_and_finish(std::move(*stopped), {source_window, std::nullopt});
            ORVANE_CO_TRY_VOID(co_await std::move(delivering));
            co_return text;
        }
        turns_->give_back(stopped->delivery_gate);
        app.events->done(surface_generation, std::nullopt, source_window, text, false);
        co_return text;
    }

    asio::awaitable<std::expected<void, std::string>> cancel_voice_input(
        std::string source_window, std::optional<std::uint64_t> expected_surface_generation) override {
        const VoiceApp& app = *turns_->app();
        auto cancelling = cancel_voice_session(app, source_window, std::nullopt, expected_surface_generation);
        ORVANE_CO_TRY(auto cancelled, co_await std::move(cancelling));
        app.events->done(cancelled.surface_generation, std::nullopt, source_window, std::string(), false);
        co_return std::expected<void, std::string>{};
    }

private:
    std::shared_ptr<VoiceTurns> turns_;
};

}  // namespace

std::shared_ptr<VoiceInputControl> make_voice_turns_input_control(std::shared_ptr<VoiceTurns> turns) {
    return std::make_shared<VoiceCoreInputControl>(std::move(turns));
}

}  // namespace orvane::voice_input
