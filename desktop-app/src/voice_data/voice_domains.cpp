/*
 * Builds the procedure tables that let local API callers reach the voice inbox, the dictionary and
 * the feedback events. A table entry pairs a name with a coroutine handler and, where the call
 * takes input, a decoder for that input's type. Handlers read the JSON, call the shared store or
 * personalization runtime, and turn the result into the procedure's outcome. Inbox handlers push
 * their work to the blocking pool, while the personalization handlers await the runtime's own
 * coroutines.
 */
#include "voice_data/voice_domains.hpp"

#include "surfaces/procedure_forms.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_data/voice_inbox.hpp"
#include "voice_data/voice_personalization.hpp"

namespace orvane::voice_data {

using surfaces::answer_record;
using surfaces::input_decoded_as;
using surfaces::read_checked_input;

namespace {

using surfaces::CallerFault;
using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

// What the inbox refuses because of the call itself; every other failure is the program's.
constexpr CallerFault kInboxCallerFaults[] = {
    {"Voice Inbox title cannot be empty", "BAD_REQUEST"}, {"Voice Inbox content cannot be empty", "BAD_REQUEST"},
    {"Voice Inbox title exceeds ", "BAD_REQUEST"},        {"Voice Inbox content exceeds ", "BAD_REQUEST"},
    {"Voice Inbox transcript exceeds ", "BAD_REQUEST"},   {"Voice Inbox payload.", "BAD_REQUEST"},
    {"Voice Inbox item not found: ", "NOT_FOUND"},        {"Voice Inbox is full", "CONFLICT"},
};

// A vocabulary past its bounds is full: the save is refused, nothing is written.
constexpr CallerFault kVocabularyCallerFaults[] = {{kVocabularyBoundStart, "CONFLICT"}};

}  // namespace

// `runtime` is captured by reference, so it must outlive the returned specs and every call still
// in flight. `inbox` is captured by value, so the specs themselves keep the store alive.
std::vector<ProcedureSpec> voice_inbox_procedures(Runtime& runtime,
                                                  std::shared_ptr<voice_data::VoiceInboxStore> inbox) {
    std::vector<ProcedureSpec> specs;
    specs.push_back({"listItems",
                     [&runtime, inbox](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                         // The work takes its own copy of the pointer, because it runs on a pool
                         // thread and must not reach back into the handler's captures.
                         auto work = [inbox]() -> ProcedureOutcome {
                             return json::to_text(inbox->list_voice_inbox_items());
                         };
                         co_return co_await runtime.spawn_blocking(std::move(work));
                     },
                     nullptr});
    specs.push_back({"saveItem",
                     [&runtime, inbox](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         // The type read here is also named in the spec's last member; the two
                         // must be changed together, or the input would be checked against one
                         // form and read as another.
                         auto request = read_checked_input<SaveVoiceInboxItemRequest>(input);
                         // `mutable` lets the body move the request out of the closure. Without it
                         // the captured request would be const and the move would quietly become a
                         // copy. The work is therefore good for one run.
                         auto work = [inbox, request = std::move(request)]() mutable {
                             return answer_record(inbox->save_voice_inbox_item(std::move(request)), kInboxCallerFaults);
                         };
                         co_return co_await runtime.spawn_blocking(std::move(work));
                     },
                     input_decoded_as<SaveVoiceInboxItemRequest>()});
    specs.push_back({"archiveItem",
                     [&runtime, inbox](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<ArchiveVoiceInboxItemInput>(input);
                         // Only the id travels to the pool. The store takes it by const reference,
                         // so the closure owns the string for the length of the call.
                         auto work = [inbox, id = std::move(request.item_id)] {
                             return answer_record(inbox->archive_voice_inbox_item(id), kInboxCallerFaults);
                         };
                         co_return co_await runtime.spawn_blocking(std::move(work));
                     },
                     input_decoded_as<ArchiveVoiceInboxItemInput>()});
    specs.push_back({"prepareExport",
                     [&runtime, inbox](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<PrepareVoiceInboxExportRequest>(input);
                         // No caller-fault table here, unlike saving and archiving: the store
                         // returns a plain export result and not a `Result`, so there is no
                         // refusal to map to a code.
                         auto work = [inbox, request = std::move(request)]() -> ProcedureOutcome {
                             return json::to_text(inbox->prepare_voice_inbox_export(request));
                         };
                         co_return co_await runtime.spawn_blocking(std::move(work));
                     },
                     input_decoded_as<PrepareVoiceInboxExportRequest>()});
    return specs;
}

// Takes no `Runtime`, since these handlers hand nothing to the blocking pool themselves; they only
// await the personalization runtime, which the captured pointer keeps alive.
std::vector<ProcedureSpec> voice_dictionary_procedures(
    std::shared_ptr<voice_data::VoicePersonalizationRuntime> personalization) {
    std::vector<ProcedureSpec> specs;
    specs.push_back({"getConfig",
                     [personalization](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                         // Waits for the hydration (or its failure) before it answers.
                         auto config = co_await personalization->hydrate_voice_dictionary();
                         co_return json::to_text(config);
                     },
                     nullptr});
    specs.push_back({"setConfig",
                     [personalization](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         // The whole list the user wants: what it leaves out is kept, switched off.
                         auto requested = read_checked_input<VoiceDictionaryConfig>(input);
                         auto saving = personalization->save_voice_dictionary(std::move(requested));
                         // An asio awaitable is move-only and can be awaited once, hence the move;
                         // `saving` must not be used after this line.
                         Result<VoiceDictionaryConfig> saved = co_await std::move(saving);
                         co_return answer_record(saved, kVocabularyCallerFaults);
                     },
                     input_decoded_as<VoiceDictionaryConfig>()});
    return specs;
}

std::vector<ProcedureSpec> voice_memory_procedures(
    std::shared_ptr<voice_data::VoicePersonalizationRuntime> personalization) {
    std::vector<ProcedureSpec> specs;
    specs.push_back({"listFeedbackEvents",
                     [personalization](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                         // The call has no input that could be at fault, so no fault table is
                         // passed along with the result.
                         co_return answer_record(co_await personalization->list_voice_memory_feedback_events());
                     },
                     nullptr});
    return specs;
}

}  // namespace orvane::voice_data
