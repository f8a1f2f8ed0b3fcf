/*
 * Carries a finished turn through one fixed order: commit what was staged, record the result in
 * the session, then emit events. A staged flash note is looked for first, then a staged
 * personalization, and the plain answer is the fallback, so one call takes just one branch. The
 * surface generation and gate are read from the context before any of this and accompany each
 * event to the emitter, which checks them again at the moment of sending. An error at a step
 * returns at once, so a done event implies that the steps before it succeeded.
 */
#include "ask_anything/terminal_commit.hpp"

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "local_agent/store.hpp"
#include "local_api/events.hpp"

namespace orvane::ask_anything {

namespace {

constexpr std::string_view kAskAnythingTerminalLog = "ask_anything_terminal";

// The switch has no default, so a compiler can warn when an enumerator is added. The final return
// covers a value outside the enumerators. The label is used for the log line only.
std::string_view inbox_type_label(voice_data::VoiceInboxItemType type) {
    switch (type) {
        case voice_data::VoiceInboxItemType::task: return "Task";
        case voice_data::VoiceInboxItemType::idea: return "Idea";
        case voice_data::VoiceInboxItemType::draft: return "Draft";
        case voice_data::VoiceInboxItemType::note: return "Note";
    }
    return "Note";
}

}  // namespace

// The generation travels as decimal text, 42 as "42". A reader that keeps JSON numbers as doubles
// would lose exactness above 2^53, where 9007199254740993 becomes 9007199254740992, and could then
// match the wrong turn.
shortcut::AppEvent ask_anything_done_event(std::uint64_t surface_generation, const std::string& text,
                                           std::string_view mode) {
    nlohmann::json payload = nlohmann::json::object();
    payload["surfaceGeneration"] = std::to_string(surface_generation);
    payload["text"] = text;
    payload["mode"] = std::string(mode);
    return {"ask-anything-done", json::dump_tree(payload)};
}

// The event name is also a switch: the emitter compares it with "voice-input-done" to decide on
// the status light, so both places must change together.
shortcut::AppEvent floater_voice_input_done_event(std::uint64_t surface_generation, const std::string& text) {
    nlohmann::json payload = nlohmann::json::object();
    payload["surfaceGeneration"] = std::to_string(surface_generation);
    payload["text"] = text;
    payload["sourceWindow"] = "floater";
    payload["committedToTarget"] = false;
    return {"voice-input-done", json::dump_tree(payload)};
}

shortcut::AppEvent ask_anything_error_event(std::uint64_t surface_generation, const std::string& message) {
    nlohmann::json payload = nlohmann::json::object();
    payload["surfaceGeneration"] = std::to_string(surface_generation);
    payload["message"] = message;
    return {"ask-anything-error", json::dump_tree(payload)};
}

void TerminalEventEmitter::emit_smart_assistant_terminal_event(std::uint64_t surface_generation,
                                                               const delivery::DeliveryGate& gate,
                                                               const shortcut::AppEvent& event) {
    // Both halves must hold. With a gate for generation 7, an event for generation 6 is dropped
    // whatever the process says. Without a process query, the generation alone decides.
    const bool current =
        gate.surface_generation == surface_generation &&
        (!parts_.process || parts_.process->active_voice_process_generation() == gate.voice_process_generation);
    if (!current) {
        log::write(log::Level::info, kAskAnythingTerminalLog,
                   "[SmartAssistant] Discarded terminal event after Voice surface dismissal generation=" +
                       std::to_string(surface_generation));
        return;
    }
    // The surface gets the generation too and makes its own check, as it may have moved on since
    // the gate was made.
    if (parts_.surface) (void)parts_.surface->emit_voice_surface_event_if_current(surface_generation, event);
    if (event.name == "voice-input-done" && parts_.post_status_light) parts_.post_status_light(surface_generation);
}

// The coroutine keeps `env` and `events` as references across its suspensions, so the caller must
// keep both alive until it finishes. The other arguments are owned by the coroutine.
asio::awaitable<Result<void>> commit_smart_assistant_terminal_staging(
    const local_assistant::AssistantEnvironment& env, TerminalEventEmitter& events, std::string request_text,
    FrozenTurnContext context, local_assistant::SmartAssistantTurnOutput output) {
    // Checked before any commit, so a turn without a generation fails with nothing written.
    if (!context.surface_revision) co_return fail(std::string(kVoiceSurfaceReceiptMissing));
    const std::uint64_t generation = *context.surface_revision;
    const delivery::DeliveryGate gate = context.gate;

    if (output.staged_flash_note) {
        auto committing = local_assistant::commit_staged_flash_note(env, output, request_text);
        ORVANE_CO_TRY(auto committed, co_await std::move(committing));
        if (!committed) co_return fail(std::string(kFlashNoteStagingGone));
        // Moved into a local because `output` is given away below, while the title and content are
        // still needed: the content is recorded in the session, the title goes into the events.
        const voice_data::VoiceInboxItem item = std::move(*committed);
        log::write(log::Level::info, kAskAnythingTerminalLog,
                   "[VoiceInbox] Dovuz Uvozeradi committed capture id=" + item.id +
                       " type=" + std::string(inbox_type_label(item.type)));
        // The note is durable from here: a failure to record the result does not undo it, and a
        // retry of the same turn finds its note already saved under the turn's item id.
        local_agent::SmartAssistantResultPresentation shown{local_agent::ResultVoiceInbox{json::to_value(item)}};
        auto recording = local_assistant::complete_smart_assistant_terminal_turn(env, std::move(output),
                                                                                 std::move(shown), item.content);
        ORVANE_CO_TRY_VOID(co_await std::move(recording));
        // Two events leave here: the first carries the mode "voice_inbox", the second is for the
        // floater and also brings the status light.
        events.emit_smart_assistant_terminal_event(generation, gate,
                                                   ask_anything_done_event(generation, item.title, "voice_inbox"));
        events.emit_smart_assistant_terminal_event(generation, gate,
                                                   floater_voice_input_done_event(generation, item.title));
        co_return Result<void>{};
    }

    if (output.staged_personalization) {
        // Takes the staging out of `output`, so the output handed on for recording no longer
        // carries it.
        auto staged = std::exchange(output.staged_personalization, std::nullopt);
        // Reads the session and turn ids from `output` by reference, so it may only be called
        // before `output` is moved into the recording. The text is sent as an event first and
        // moved into the error afterwards.
        auto outcome_failed = [&](std::string text) -> std::unexpected<Error> {
            local_api::emit_local_agent_text_event(*env.app, output.session_id, output.turn_id, text);
            return fail(std::move(text));
        };
        if (!staged) co_return fail(std::string(kPersonalizationStagingGone));
        // The commit runs on the pool of `opened`, which therefore has to stay alive until that
        // commit has been awaited.
        auto opened = co_await local_agent::local_agent_store_ensure_schema(*env.app, *env.runtime, env.identity);
        if (!opened) co_return outcome_failed(opened.error().message());
        auto committing = local_assistant::commit_staged_personalization(
            *env.runtime, opened->pool(), std::move(*staged), output.turn_id, request_text);
        // Awaited without the try macro, so that an error passes through outcome_failed and is
        // also sent as a text event.
        auto committed = co_await std::move(committing);
        if (!committed) co_return outcome_failed(committed.error().message());
        // This fixed text is both recorded and shown; the event does not use the model's answer.
        const std::string text(local_assistant::kPersonalizationUpdatedText);
        auto recording = local_assistant::complete_smart_assistant_terminal_turn(env, std::move(output),
                                                                                 {local_agent::ResultPreview{}}, text);
        ORVANE_CO_TRY_VOID(co_await std::move(recording));
        events.emit_smart_assistant_terminal_event(generation, gate,
                                                   ask_anything_done_event(generation, text, "preview"));
        co_return Result<void>{};
    }

    // Trimmed into a string of its own before `output` is moved: "  yes \n" is recorded and shown
    // as "yes".
    const std::string answer = utf8::trimmed(output.answer);
    auto recording = local_assistant::complete_smart_assistant_terminal_turn(env, std::move(output),
                                                                             {local_agent::ResultPreview{}}, answer);
    ORVANE_CO_TRY_VOID(co_await std::move(recording));
    // Logs the length and not the text. The count is in bytes, so "né" gives 3.
    log::write(log::Level::info, kAskAnythingTerminalLog,
               "[SmartAssistant] Answer committed generation=" + std::to_string(generation) +
                   " answer_chars=" + std::to_string(utf8::trimmed(answer).size()));
    events.emit_smart_assistant_terminal_event(generation, gate,
                                               ask_anything_done_event(generation, answer, "preview"));
    co_return Result<void>{};
}

}  // namespace orvane::ask_anything
