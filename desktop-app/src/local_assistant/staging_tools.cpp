/*
 * Takes the model's argument text for the two staging tools through the same path: parse,
 * validate, then offer the result to the turn's slot. A parse or validation failure comes back as
 * error text before the slot is touched, so a corrected call in the same turn can still be
 * accepted. Each slot guards its state with its own mutex and keeps the first value it is given;
 * the answer to the model is the resulting status as JSON. The loop tools hold copies of the tool
 * objects, and those copies share the slot through a shared pointer, so what they stage is visible
 * to whoever takes a snapshot afterwards.
 */
#include "local_assistant/staging_tools.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "delivery/helpers.hpp"
#include "local_agent/search_client.hpp"

namespace orvane::local_assistant {

namespace {

constexpr std::string_view kFlashNoteDescription =
    "Stage one task/reminder, idea, draft, note, or summary for Orvane Flash Notes when the user explicitly asks to "
    "record/save/capture a standalone item, explicitly asks to create one of those artifacts, or gives substantive "
    "idea content in a no-selection turn after a capture lead-in such as 'I have an idea', '我有个想法', '有个想法', "
    "'我想到一个点子', or '突然想到'. A lead-in counts as idea creation only when substantive content follows and the "
    "user does not ask for brainstorming, an answer, evaluation, search, or another response. Do not infer capture "
    "from ordinary idea mentions, empty lead-ins, questions such as '你有什么想法' or '你怎么看', future usefulness, "
    "or phrases such as 'read later'. Names, identity facts, language habits, and response preferences belong to "
    "update_personalization instead. Staging is not a durable write; Orvane validates and commits it after this "
    "terminal tool succeeds.";

constexpr std::string_view kPersonalizationDescription =
    "Stage typed changes to Orvane's durable personalization profile when the user's own message establishes a "
    "stable cross-turn fact, preference, language/input habit, workflow, terminology meaning, or boundary. Do not "
    "store tasks, commands, paths, code, search results, transient requests, or assistant inferences. Orvane owns "
    "ids, source metadata, timestamps, validation, and the transaction.";

// Going over the title, body or task item limit rejects the note, while surplus keywords are
// dropped quietly. The task item limit also stands as the literal "1-20" in an error text below,
// so change both together.
constexpr std::size_t kFlashNoteTitleChars = 120;
constexpr std::size_t kFlashNoteBodyChars = 20000;
constexpr std::size_t kFlashNoteTaskItems = 20;
constexpr std::size_t kFlashNoteKeywords = 12;

// "save_flash_note <name> cannot be empty" / "… exceeds <max> characters"; the trimmed text.
Result<std::string> require_flash_note_text(std::string_view name, std::string_view text, std::size_t max) {
    // Trimming comes before both checks, so text of spaces alone counts as empty and outer spaces
    // do not use up the limit. Length is counted in Unicode scalars, not bytes: a title of 120
    // Chinese characters takes 360 bytes in UTF-8 and still fits 120.
    std::string trimmed = utf8::trimmed(text);
    if (trimmed.empty()) return fail("save_flash_note " + std::string(name) + " cannot be empty");
    if (local_agent::utf8_scalar_count(trimmed) > max)
        return fail("save_flash_note " + std::string(name) + " exceeds " + std::to_string(max) + " characters");
    return trimmed;
}

using voice_data::VoiceInboxItemType;

// The note type fixes the payload's form; each form is normalised in place.
Result<void> normalize_flash_note_payload(VoiceInboxItemType type, voice_data::VoiceInboxPayload& payload) {
    // The variant holds one form at a time, so at most one of these pointers is set. Each branch
    // below needs the type and the form to agree, which is why a task type with a markdown payload
    // falls through to the final error.
    auto* task = std::get_if<voice_data::VoiceInboxTaskPayload>(&payload.value);
    auto* markdown = std::get_if<voice_data::VoiceInboxMarkdownPayload>(&payload.value);
    auto* excerpt = std::get_if<voice_data::VoiceInboxExcerptPayload>(&payload.value);
    if (type == VoiceInboxItemType::task && task) {
        for (auto& item : task->items) item.text = utf8::trimmed(item.text);
        // Items were trimmed just before, so one made of spaces fails here as empty. A single bad
        // item, or one already marked completed, rejects the whole payload instead of being left
        // out, so the model learns that its list was not taken as sent.
        bool fits = !task->items.empty() && task->items.size() <= kFlashNoteTaskItems;
        for (const auto& item : task->items) fits = fits && !item.text.empty() && !item.completed;
        if (!fits) return fail("save_flash_note task payload requires 1-20 incomplete non-empty items");
        return {};
    }
    if ((type == VoiceInboxItemType::idea || type == VoiceInboxItemType::draft) && markdown) {
        markdown->markdown =
            ORVANE_TRY(require_flash_note_text("payload.markdown", markdown->markdown, kFlashNoteBodyChars));
        return {};
    }
    if (type == VoiceInboxItemType::note && excerpt) {
        excerpt->source = delivery::trim_optional_owned_text(excerpt->source);
        excerpt->source_time = delivery::trim_optional_owned_text(excerpt->source_time);
        excerpt->source_title = delivery::trim_optional_owned_text(excerpt->source_title);
        excerpt->summary = delivery::trim_optional_owned_text(excerpt->summary);
        excerpt->original_text = utf8::trimmed(excerpt->original_text);
        std::vector<std::string> kept;
        // The limit counts kept keywords, so blanks and repeats use up no place. Comparison is
        // exact after trimming and the first occurrence keeps its position: " a", "a", "", "b"
        // becomes "a", "b". The linear search stays cheap because at most 12 entries are kept.
        for (const auto& keyword : excerpt->keywords) {
            if (kept.size() == kFlashNoteKeywords) break;
            std::string trimmed = utf8::trimmed(keyword);
            if (trimmed.empty() || std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
            kept.push_back(std::move(trimmed));
        }
        excerpt->keywords = std::move(kept);
        return {};
    }
    // Reached when the form does not belong to the type, and also for a type that has no branch
    // above; a new note type therefore needs its own branch before it can be staged.
    return fail("save_flash_note payload kind does not match type");
}

// The argument record of "update_personalization".
struct StagedPersonalizationArguments {
    // The member name matches the "mutations" key required by the parameters schema below; rename
    // them together.
    std::vector<MemoryMutation> mutations;
};
BOOST_DESCRIBE_STRUCT(StagedPersonalizationArguments, (), (mutations))
// A key the record does not name is dropped with its value: a model that adds one of its own
// still has its changes staged.
json::RecordSpec json_spec(const StagedPersonalizationArguments*) { return json::RecordSpec("StagedPersonalization"); }

// Adapts a tool whose call answers at once to the awaitable form the agent loop expects. The
// closure owns its copy of the tool, so the loop tool may outlive the object it was made from. The
// tool's call has to be const, because the lambda is not mutable.
template <class Tool>
quor::llm::agent::LoopTool synchronous_loop_tool(Tool tool, std::string_view name, std::string_view description,
                                                 nlohmann::json parameters) {
    quor::llm::agent::LoopTool loop;
    loop.definition = {std::string(name), std::string(description), std::move(parameters)};
    loop.call =
        [tool = std::move(tool)](std::string arguments) -> asio::awaitable<std::expected<std::string, std::string>> {
        // The argument string is a by-value parameter and so lives in the coroutine frame, which
        // keeps the view passed here valid. The captured tool lives in the closure instead, so the
        // closure must outlive the running coroutine.
        co_return tool.call(arguments);
    };
    return loop;
}

}  // namespace

std::string_view save_flash_note_description() { return kFlashNoteDescription; }

nlohmann::json update_personalization_parameters_schema() {
    using nlohmann::json;
    // Closes each object against extra properties and takes the required names separately, so a
    // property added to a list below stays optional until it is also named there.
    auto object = [](json properties, std::vector<std::string> required) {
        return json{{"type", "object"},
                    {"additionalProperties", false},
                    {"properties", std::move(properties)},
                    {"required", std::move(required)}};
    };
    // All six properties are required, including "id": an upsert without an id has to send null,
    // not leave the key out.
    json upsert = object({{"operation", {{"type", "string"}, {"const", "upsert"}}},
                          {"id", {{"type", {"string", "null"}}}},
                          {"kind",
                           {{"type", "string"},
                            {"enum",
                             {"personalContext", "communicationPreference", "languageInputHabit", "workflowScenario",
                              "terminology", "boundary"}}}},
                          {"subject", {{"type", "string"}, {"minLength", 1}}},
                          {"value", {{"type", "string"}, {"minLength", 1}}},
                          {"aliases", {{"type", "array"}, {"items", {{"type", "string"}}}}}},
                         {"operation", "id", "kind", "subject", "value", "aliases"});
    // The constant true means that a removal matches the schema only if the model states that the
    // user asked for it.
    json remove = object({{"operation", {{"type", "string"}, {"const", "remove"}}},
                          {"id", {{"type", "string"}, {"minLength", 1}}},
                          {"explicit_user_request", {{"type", "boolean"}, {"const", true}}},
                          {"reason", {{"type", "string"}}}},
                         {"operation", "id", "explicit_user_request", "reason"});
    // The two forms carry different "operation" constants, so an entry can match at most one of
    // them, as "oneOf" demands. The upper bound is written out here, while validation compares
    // with kMaxMutations; keep the two equal.
    json mutations = {{"type", "array"}, {"minItems", 1}, {"maxItems", 12}, {"items", {{"oneOf", {upsert, remove}}}}};
    return object({{"mutations", std::move(mutations)}}, {"mutations"});
}

// --- flash note ---

Result<StagedFlashNote> validate_staged_flash_note(StagedFlashNote note) {
    note.title = ORVANE_TRY(require_flash_note_text("title", note.title, kFlashNoteTitleChars));
    note.content = ORVANE_TRY(require_flash_note_text("content", note.content, kFlashNoteBodyChars));
    // Blankness is tested before the note type, so a day of spaces is treated as absent even on an
    // idea or draft, while a day with text in it is refused on anything but a task.
    if (note.task_day) {
        std::string day = utf8::trimmed(*note.task_day);
        if (day.empty()) {
            note.task_day.reset();
        } else {
            if (note.type != VoiceInboxItemType::task)
                return fail("save_flash_note taskDay is only valid for task notes");
            // The tool's schema names the padded form only, so a day written otherwise is the
            // model's mistake, told back to it.
            if (voice_data::normalize_task_day(day) != day)
                return fail("save_flash_note taskDay must be a valid YYYY-MM-DD date");
            note.task_day = std::move(day);
        }
    }
    // The form is trimmed in place, but the note is this function's own value, so a failure here
    // discards the partly changed note and hands back just the error.
    ORVANE_TRY(normalize_flash_note_payload(note.type, note.payload));
    return note;
}

// The test and the store share one lock; with separate locks two calls at once could both find the
// slot empty and the second would overwrite the first.
local_agent::SaveFlashNoteStatus FlashNoteStaging::stage(StagedFlashNote note) {
    std::lock_guard lock(mutex_);
    if (note_) {
        // Only the title of a later note is kept, in call order and with repeats. The tool
        // validates before staging, so a title arriving that way is already trimmed and not empty.
        declined_.push_back(std::move(note.title));
        return local_agent::SaveFlashNoteStatus::already_staged;
    }
    note_ = std::move(note);
    return local_agent::SaveFlashNoteStatus::staged;
}

// Returns an empty optional when nothing was staged. The copy is made under the lock, so the
// caller can read it without holding anything.
std::optional<StagedFlashNote> FlashNoteStaging::snapshot() const {
    std::lock_guard lock(mutex_);
    return note_;
}

std::vector<std::string> FlashNoteStaging::declined_titles() const {
    std::lock_guard lock(mutex_);
    return declined_;
}

// "already_staged" goes back as a normal result, not as an error, and LocalAgentMutationStopHook
// therefore counts it as a success too.
std::expected<std::string, std::string> SaveFlashNoteTool::call(std::string_view arguments) const {
    auto read = voice_data::read_staged_flash_note(arguments);
    if (!read) return std::unexpected("failed to parse tool arguments: " + read.error().message());
    auto note = validate_staged_flash_note(std::move(*read));
    if (!note) return std::unexpected(note.error().message());
    const auto status = slot_->stage(std::move(*note));
    // The observer may be empty, as it is by default, hence the test. It runs after stage has
    // released the slot's mutex, so an observer that reads the slot does not deadlock.
    if (status == local_agent::SaveFlashNoteStatus::staged && observer_)
        observer_(local_agent::LocalAgentToolKind::flash_note, local_agent::LocalAgentToolActivityStatus::started);
    return local_agent::to_json_text(local_agent::SaveFlashNoteOutput{status});
}

quor::llm::agent::LoopTool SaveFlashNoteTool::loop_tool() const {
    return synchronous_loop_tool(*this, kSaveFlashNoteName, kFlashNoteDescription,
                                 voice_data::save_flash_note_parameters_schema());
}

// --- personalization ---

Result<std::vector<MemoryMutation>> read_staged_personalization(std::string_view arguments) {
    auto read = json::from_text<StagedPersonalizationArguments>(arguments, voice_data::model_json_read_options());
    if (!read) return std::unexpected(read.error());
    return std::move(read->mutations);
}

// Both bounds are inclusive, and an oversized list is rejected whole, not cut: with a limit of 12,
// a list of 13 ends the message with "13/12".
Result<std::vector<MemoryMutation>> validate_personalization_mutations(std::vector<MemoryMutation> mutations) {
    if (mutations.empty()) return fail("update_personalization requires at least one mutation");
    if (mutations.size() > voice_data::kMaxMutations)
        return fail("update_personalization has too many mutations: " + std::to_string(mutations.size()) + "/" +
                    std::to_string(voice_data::kMaxMutations));
    return mutations;
}

// The list is taken as one unit. A second list is neither merged nor remembered, unlike a declined
// flash note, whose title is kept.
local_agent::UpdatePersonalizationStatus PersonalizationStaging::stage(std::vector<MemoryMutation> mutations) {
    std::lock_guard lock(mutex_);
    if (mutations_) return local_agent::UpdatePersonalizationStatus::already_staged;
    mutations_ = std::move(mutations);
    return local_agent::UpdatePersonalizationStatus::staged;
}

std::optional<std::vector<MemoryMutation>> PersonalizationStaging::snapshot() const {
    std::lock_guard lock(mutex_);
    return mutations_;
}

// Follows the flash-note call step by step, but has no observer to notify.
std::expected<std::string, std::string> UpdatePersonalizationTool::call(std::string_view arguments) const {
    auto read = read_staged_personalization(arguments);
    if (!read) return std::unexpected("failed to parse tool arguments: " + read.error().message());
    auto counted = validate_personalization_mutations(std::move(*read));
    if (!counted) return std::unexpected(counted.error().message());
    const auto status = slot_->stage(std::move(*counted));
    return local_agent::to_json_text(local_agent::UpdatePersonalizationOutput{status});
}

quor::llm::agent::LoopTool UpdatePersonalizationTool::loop_tool() const {
    return synchronous_loop_tool(*this, kUpdatePersonalizationName, kPersonalizationDescription,
                                 update_personalization_parameters_schema());
}

}  // namespace orvane::local_assistant
