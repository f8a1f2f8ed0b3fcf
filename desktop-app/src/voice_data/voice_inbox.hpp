#pragma once

// The voice inbox: short items (tasks, ideas, drafts, notes) kept as one JSON array under
// "voice_inbox_items" in the settings file. The store reads the array element by element: an
// element that does not decode is left out of the listing and written back untouched, and a value
// that is not an array is never replaced. At most 50 items are shown; a save past 50 lets the
// oldest archived item go, and with 50 live items it is refused.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "config/stored_forms.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::voice_data {

inline constexpr std::string_view kVoiceInboxKey = "voice_inbox_items";
inline constexpr std::size_t kVoiceInboxCapacity = 50;

using config::VoiceInboxExcerptPayload;
using config::VoiceInboxMarkdownPayload;
using config::VoiceInboxPayload;
using config::VoiceInboxTaskItem;
using config::VoiceInboxTaskPayload;

enum class VoiceInboxItemType : std::uint8_t { task, idea, draft, note };
BOOST_DESCRIBE_ENUM(VoiceInboxItemType, task, idea, draft, note)
json::EnumSpec json_spec(const VoiceInboxItemType*);
std::string_view type_name(VoiceInboxItemType type);

enum class VoiceInboxItemStatus : std::uint8_t { fresh, reviewed, exported, archived };
BOOST_DESCRIBE_ENUM(VoiceInboxItemStatus, fresh, reviewed, exported, archived)
json::EnumSpec json_spec(const VoiceInboxItemStatus*);  // "fresh" is spelled "new"

struct VoiceInboxItem {
    std::string id;
    VoiceInboxItemType type = VoiceInboxItemType::note;
    std::string title;
    std::string content;
    std::optional<VoiceInboxPayload> payload;
    std::string transcript;
    VoiceInboxItemStatus status = VoiceInboxItemStatus::fresh;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> exported_at;
    std::optional<std::string> task_day;
    friend bool operator==(const VoiceInboxItem&, const VoiceInboxItem&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceInboxItem, (),
                      (id, type, title, content, payload, transcript, status, created_at, updated_at, exported_at,
                       task_day))
json::RecordSpec json_spec(const VoiceInboxItem*);

struct SaveVoiceInboxItemRequest {
    std::optional<std::string> id;
    VoiceInboxItemType type = VoiceInboxItemType::note;
    std::string title;
    std::string content;
    std::optional<VoiceInboxPayload> payload;
    std::string transcript;
    std::optional<std::string> created_at;
    std::optional<std::string> task_day;
};
BOOST_DESCRIBE_STRUCT(SaveVoiceInboxItemRequest, (),
                      (id, type, title, content, payload, transcript, created_at, task_day))
json::RecordSpec json_spec(const SaveVoiceInboxItemRequest*);

// A flash note a model staged with "save_flash_note": closed, payload required.
struct StagedFlashNote {
    VoiceInboxItemType type = VoiceInboxItemType::note;
    std::string title;
    std::string content;
    std::optional<std::string> task_day;
    VoiceInboxPayload payload;
};
BOOST_DESCRIBE_STRUCT(StagedFlashNote, (), (type, title, content, task_day, payload))
json::RecordSpec json_spec(const StagedFlashNote*);
// The tool's argument text, under the model bounds (1 MiB, nesting 128).
Result<StagedFlashNote> read_staged_flash_note(std::string_view json_text);

enum class VoiceInboxExportTarget : std::uint8_t { clipboard, markdown };
BOOST_DESCRIBE_ENUM(VoiceInboxExportTarget, clipboard, markdown)
json::EnumSpec json_spec(const VoiceInboxExportTarget*);

struct PrepareVoiceInboxExportRequest {
    std::vector<std::string> item_ids;
    VoiceInboxExportTarget target = VoiceInboxExportTarget::markdown;
};
BOOST_DESCRIBE_STRUCT(PrepareVoiceInboxExportRequest, (), (item_ids, target))
json::RecordSpec json_spec(const PrepareVoiceInboxExportRequest*);

enum class VoiceInboxExportStatus : std::uint8_t { ready };
BOOST_DESCRIBE_ENUM(VoiceInboxExportStatus, ready)
json::EnumSpec json_spec(const VoiceInboxExportStatus*);

struct VoiceInboxExportResult {
    VoiceInboxExportTarget target = VoiceInboxExportTarget::markdown;
    VoiceInboxExportStatus status = VoiceInboxExportStatus::ready;
    std::uint32_t item_count = 0;
    std::optional<std::string> text;
};
BOOST_DESCRIBE_STRUCT(VoiceInboxExportResult, (), (target, status, item_count, text))
json::RecordSpec json_spec(const VoiceInboxExportResult*);

struct ArchiveVoiceInboxItemInput {
    std::string item_id;
};
BOOST_DESCRIBE_STRUCT(ArchiveVoiceInboxItemInput, (), (item_id))
json::RecordSpec json_spec(const ArchiveVoiceInboxItemInput*);

// ---- pure rules --------------------------------------------------------------------------------

struct TaskLine {
    std::string text;
    bool completed = false;
};
// "- [ ] x", "* [x] y", "• z": the line's task, or none for a blank line.
std::optional<TaskLine> parse_checklist_line(std::string_view line);
// The payload fitted to the item's type (title, content and transcript already trimmed).
std::optional<VoiceInboxPayload> normalize_voice_inbox_payload(const std::optional<VoiceInboxPayload>& given,
                                                               VoiceInboxItemType type, const std::string& title,
                                                               const std::string& content,
                                                               const std::string& transcript);
// A note's excerpt with its texts trimmed, at most 12 distinct keywords, and the title, content
// and transcript standing in for a missing source title, summary or original text; none when
// nothing is left.
std::optional<VoiceInboxPayload> normalize_voice_inbox_excerpt(VoiceInboxExcerptPayload excerpt,
                                                               const std::string& title, const std::string& content,
                                                               const std::string& transcript);
// The tasks of a text's lines, in line order (parse_checklist_line on each).
std::vector<VoiceInboxTaskItem> parse_task_lines(std::string_view text);
// The title a capture without one gets: the body's first sentence, at most 28 characters.
std::string derive_capture_title(std::string_view body);
// A real day written year-month-day (one- or two-digit month and day), written again as
// "YYYY-MM-DD" ("2026-3-5" gives "2026-03-05"); none otherwise.
std::optional<std::string> normalize_task_day(std::string_view text);

VoiceInboxExportResult render_voice_inbox_export_markdown(VoiceInboxExportTarget target,
                                                          const std::vector<VoiceInboxItem>& items);
// The argument schema of the flash-note tool; the same value on every call.
nlohmann::json save_flash_note_parameters_schema();

// ---- the store ---------------------------------------------------------------------------------

class VoiceInboxStore {
public:
    explicit VoiceInboxStore(std::shared_ptr<settings_store::SettingsStore> settings)
        : settings_(std::move(settings)) {}

    // Newest first, at most 50, archived ones included; never fails.
    std::vector<VoiceInboxItem> list_voice_inbox_items() const;
    Result<VoiceInboxItem> save_voice_inbox_item(SaveVoiceInboxItemRequest request);
    Result<std::vector<VoiceInboxItem>> archive_voice_inbox_item(const std::string& item_id);
    // A staged note as a new item (its content, else the transcript). Under `item_id` a second
    // capture finds the first one's item and answers it without writing.
    Result<VoiceInboxItem> capture_voice_inbox_item(const StagedFlashNote& note, std::string_view transcript,
                                                    const std::optional<std::string>& item_id = std::nullopt);
    VoiceInboxExportResult prepare_voice_inbox_export(const PrepareVoiceInboxExportRequest& request) const;

private:
    Result<VoiceInboxItem> save_item_holding_lock(SaveVoiceInboxItemRequest request);

    std::shared_ptr<settings_store::SettingsStore> settings_;
    std::mutex inbox_lock_;  // orders the inbox's own read-change-write cycles
};

}  // namespace orvane::voice_data
