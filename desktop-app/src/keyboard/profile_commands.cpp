#include "keyboard/profile_commands.hpp"

#include <boost/asio/this_coro.hpp>

#include "keyboard/profile_runtime.hpp"
#include "surfaces/blocking_job.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_keyboard {

namespace {

using surfaces::CommandInvocation;
using surfaces::Json;
using surfaces::ReplyFn;

std::expected<config::WorkModesConfig, Json> read_profile_argument(const CommandInvocation& call) {
    auto it = call.args.find("config");
    if (it == call.args.end()) {
        return std::unexpected(Json(surfaces::invalid_args_text(
            "config", call.command, "command " + call.command + " missing required key config")));
    }
    auto read = config::read_work_modes_config(*it, profile_work_mode_defaults());
    if (!read)
        return std::unexpected(Json(surfaces::invalid_args_text("config", call.command, read.error().message())));
    return std::move(*read);
}

boost::asio::awaitable<surfaces::CommandResult> profile_keymap_answer(
    std::shared_ptr<KeyboardProfileRuntime> runtime, keyboard::OrvaneKeyboardProfileKeymapWriteRequest request) {
    auto written = co_await runtime->write_profile_keymap(std::move(request));
    if (!written) co_return std::unexpected(Json(written.error().message()));
    auto text = json::try_to_text(*written);
    if (!text) co_return std::unexpected(Json(text.error().message()));
    co_return json::to_value(*written);
}

}  // namespace

void install_keyboard_profile_page_commands(surfaces::PageCommandDispatcher& dispatcher,
                                            std::shared_ptr<KeyboardProfileRuntime> runtime) {
    dispatcher.provide_now("get_keyboard_profile_runtime_config",
                           [runtime](const CommandInvocation&) -> surfaces::CommandResult {
                               return keyboard_profile_runtime_config_response(runtime->store());
                           });
    dispatcher.provide_task("set_keyboard_profile_runtime_config", [runtime](CommandInvocation call, ReplyFn reply) {
        auto given = read_profile_argument(call);
        if (!given) return reply(std::unexpected(std::move(given).error()));
        auto saved = runtime->set_config(std::move(*given));
        if (!saved) return reply(std::unexpected(Json(saved.error().message())));
        reply(config::work_modes_config_to_json(*saved));
    });
    dispatcher.provide_task("refresh_keyboard_profile_runtime_shortcuts", [runtime](CommandInvocation, ReplyFn reply) {
        auto refreshed = runtime->refresh_profile_shortcuts();
        if (!refreshed) return reply(std::unexpected(Json(refreshed.error().message())));
        reply(Json(nullptr));
    });
    dispatcher.provide_task("write_keyboard_profile_keymap_bindings", [runtime](CommandInvocation call, ReplyFn reply) {
        // The request comes as an object or as the array [deviceId, layer, keyBindings].
        auto request = surfaces::read_argument<keyboard::OrvaneKeyboardProfileKeymapWriteRequest>(call, "request");
        if (!request) return reply(std::unexpected(std::move(request).error()));
        surfaces::reply_from_task(runtime->executor(), "write_keyboard_profile_keymap_bindings", std::move(reply),
                                  profile_keymap_answer(runtime, std::move(*request)));
    });
}

}  // namespace orvane::voice_keyboard
