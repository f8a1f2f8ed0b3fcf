#pragma once

// The assistant's two staging tools: "save_flash_note" keeps one validated note for the voice
// inbox, "update_personalization" keeps one list of profile changes. Neither writes anything
// durable: each holds what the model sent in its turn's slot, and the turn alone decides after
// the model's run whether it is committed. The first accepted call of a turn wins; later ones
// answer "already_staged".

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "local_agent/records.hpp"
#include "local_agent/web_search_tool.hpp"
#include "quor_llm/agent_loop.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/voice_inbox.hpp"

namespace orvane::local_assistant {

using local_agent::ToolActivityObserver;
using voice_data::MemoryMutation;
using voice_data::StagedFlashNote;

inline constexpr std::string_view kSaveFlashNoteName = "save_flash_note";
inline constexpr std::string_view kUpdatePersonalizationName = "update_personalization";

// What the model reads about each tool (one line each).
std::string_view save_flash_note_description();
// The closed argument schema of "update_personalization"; the same value on every call.
nlohmann::json update_personalization_parameters_schema();

// --- flash note ---

// The note trimmed and checked in a fixed order (title, content, task day, payload by type); the
// first broken rule's text ("save_flash_note …") otherwise.
Result<StagedFlashNote> validate_staged_flash_note(StagedFlashNote note);

// One turn's flash-note slot, shared by the turn and its tool.
class FlashNoteStaging {
public:
    local_agent::SaveFlashNoteStatus stage(StagedFlashNote note);
    // A copy; the slot keeps its note.
    std::optional<StagedFlashNote> snapshot() const;
    // The titles of the notes the turn asked for after its first, answered "already_staged":
    // never saved, so the user is told.
    std::vector<std::string> declined_titles() const;

private:
    mutable std::mutex mutex_;
    std::optional<StagedFlashNote> note_;
    std::vector<std::string> declined_;
};

class SaveFlashNoteTool {
public:
    SaveFlashNoteTool(std::shared_ptr<FlashNoteStaging> slot, ToolActivityObserver observer = {})
        : slot_(std::move(slot)), observer_(std::move(observer)) {}

    // The model's argument text in; {"status":"staged"|"already_staged"} or the error text out.
    // A note staged by this call reports ("flashNote", "started") once.
    std::expected<std::string, std::string> call(std::string_view arguments) const;
    quor::llm::agent::LoopTool loop_tool() const;

private:
    std::shared_ptr<FlashNoteStaging> slot_;
    ToolActivityObserver observer_;
};

// --- personalization ---

// The argument object {"mutations":[…]}: closed, the one member required.
Result<std::vector<MemoryMutation>> read_staged_personalization(std::string_view arguments);
// 1 to 12 entries pass unchanged; nothing else is judged here (the commit validates).
Result<std::vector<MemoryMutation>> validate_personalization_mutations(std::vector<MemoryMutation> mutations);

class PersonalizationStaging {
public:
    local_agent::UpdatePersonalizationStatus stage(std::vector<MemoryMutation> mutations);
    std::optional<std::vector<MemoryMutation>> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<MemoryMutation>> mutations_;
};

class UpdatePersonalizationTool {
public:
    explicit UpdatePersonalizationTool(std::shared_ptr<PersonalizationStaging> slot) : slot_(std::move(slot)) {}

    std::expected<std::string, std::string> call(std::string_view arguments) const;
    quor::llm::agent::LoopTool loop_tool() const;

private:
    std::shared_ptr<PersonalizationStaging> slot_;
};

}  // namespace orvane::local_assistant
