/*
 * Connects the floater page's commands to the delivery objects. A handler reads its arguments from
 * JSON, parses the surface generation from text and calls the state, the lifecycle or the
 * confirmation; failures go back to the page as a JSON string. Three commands answer within the
 * call, while confirming runs as a coroutine on the given executor and replies when it ends. The
 * objects behind the command references are kept as pointers, so they have to outlive the
 * installed handlers.
 */
#include "delivery/delivery_commands.hpp"

#include <boost/asio/co_spawn.hpp>

#include <nlohmann/json.hpp>

#include "surfaces/page_commands.hpp"

namespace orvane::delivery {

namespace {

// Reads an optional text argument: absent or null gives none; any other non-text fails.
std::expected<std::optional<std::string>, std::string> optional_text(const surfaces::Json& args, std::string_view key) {
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return std::unexpected("invalid args `" + std::string(key) + "` for command: invalid type: expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

// The optional "expectedSurfaceGeneration" of a command, parsed.
std::expected<std::optional<std::uint64_t>, std::string> expected_generation(const surfaces::Json& args) {
    // Three answers are possible: an error, none when the argument is absent or null, or a parsed
    // value. The generation travels as text, so "12" gives 12 while the JSON number 12 is refused.
    auto text = optional_text(args, "expectedSurfaceGeneration");
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::uint64_t>();
    auto parsed = parse_surface_generation(**text);
    if (!parsed) return std::unexpected(parsed.error().message());
    return std::optional<std::uint64_t>(*parsed);
}

surfaces::CommandResult command_error(std::string text) { return std::unexpected(surfaces::Json(std::move(text))); }

}  // namespace

void install_delivery_page_commands(surfaces::PageCommandDispatcher& dispatcher, DeliveryPageCommands commands) {
    // The parameter struct ends with this function, so the handlers capture the addresses of the
    // objects it refers to and not the struct.
    DeliveryState* state = &commands.state;
    FloaterLifecycle* lifecycle = &commands.lifecycle;
    DeliveryConfirmation* confirmation = &commands.confirmation;

    dispatcher.provide_now("dismiss_voice_floater_lifecycle", [lifecycle](const surfaces::CommandInvocation& call) {
        auto text = optional_text(call.args, "expectedSurfaceGeneration");
        if (!text) return command_error(text.error());
        // Absent or null: no reason given, which dismisses as the lifecycle itself would.
        auto given = surfaces::read_optional_argument<CompanionSurfaceDismissReason>(call, "reason");
        if (!given) return surfaces::CommandResult(std::unexpected(std::move(given.error())));
        const CompanionSurfaceDismissReason reason = given->value_or(CompanionSurfaceDismissReason::Lifecycle);
        // Dismissal insists on a generation, unlike the copy, cancel and confirm commands, which
        // pass a missing one on as none. The test comes after the reason is read, so an invalid
        // reason is reported first.
        if (!*text) return command_error("Voice Floater dismissal requires expectedSurfaceGeneration");
        auto generation = parse_surface_generation(**text);
        if (!generation) return command_error(generation.error().message());
        auto dismissed = lifecycle->finish_voice_floater_dismissal(*generation, reason);
        if (!dismissed) return command_error(dismissed.error().message());
        return surfaces::CommandResult(surfaces::Json(*dismissed));
    });
    dispatcher.provide_now("copy_pending_floater_result", [state](const surfaces::CommandInvocation& call) {
        auto generation = expected_generation(call.args);
        if (!generation) return command_error(generation.error());
        return surfaces::CommandResult(surfaces::Json(state->copy_pending_result_to_clipboard(*generation)));
    });
    dispatcher.provide_now("cancel_pending_floater_result", [lifecycle](const surfaces::CommandInvocation& call) {
        auto generation = expected_generation(call.args);
        if (!generation) return command_error(generation.error());
        auto cancelled = lifecycle->dismiss_voice_floater_lifecycle_state(*generation);
        if (!cancelled) return command_error(cancelled.error().message());
        return surfaces::CommandResult(surfaces::Json(*cancelled));
    });
    dispatcher.provide_task(
        "confirm_pending_floater_result",
        [confirmation, executor = commands.executor](surfaces::CommandInvocation call, surfaces::ReplyFn reply) {
            // Arguments are checked before anything is spawned, so a malformed generation is
            // answered at once and leaves the pending result unclaimed.
            auto generation = expected_generation(call.args);
            if (!generation) return reply(command_error(generation.error()));
            boost::asio::co_spawn(executor, confirmation->confirm_pending_result_from_shortcut(*generation),
                                  [reply](std::exception_ptr failure, bool confirmed) {
                                      // The boolean means something only when the coroutine ended
                                      // without an exception. An exception is answered with a
                                      // fixed text, so the page still gets its reply.
                                      if (failure) return reply(command_error("confirm pending floater result failed"));
                                      reply(surfaces::CommandResult(surfaces::Json(confirmed)));
                                  });
        });
}

}  // namespace orvane::delivery
