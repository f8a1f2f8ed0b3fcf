/*
 * Answers two page commands by running a coroutine on the app's executor and replying from its
 * completion handler, one with a bare null and the other with the engine status as a JSON tree.
 */
#include "voice_input/voice_page_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "surfaces/page_commands.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/voice_app.hpp"
#include "base/json/tree_text.hpp"

namespace orvane::voice_input {

void install_voice_page_commands(surfaces::PageCommandDispatcher& dispatcher, std::shared_ptr<const VoiceApp> app) {
    // Answers once the engine is ready or another initialisation is under way.
    dispatcher.provide_task("init_voice_engine", [app](surfaces::CommandInvocation, surfaces::ReplyFn reply) {
        // The handler's copy of `app` keeps it alive while the coroutine works on `*app`. An
        // exception is dropped, so an initialisation that throws still answers null.
        asio::co_spawn(app->executor, init_voice_engine(*app),
                       [app, reply](std::exception_ptr) { reply(surfaces::Json(nullptr)); });
    });
    dispatcher.provide_task("get_voice_engine_status", [app](surfaces::CommandInvocation, surfaces::ReplyFn reply) {
        asio::co_spawn(app->executor, get_voice_engine_status(*app),
                       [app, reply](std::exception_ptr, VoiceEngineStatus status) {
                           reply(orvane::json::parse_tree(write_voice_engine_status(status)));
                       });
    });
}

}  // namespace orvane::voice_input
