#pragma once

// The memory profile's records: typed facts about the user (items) with three switches, and the
// changes a model may propose (mutations). Also the check of a proposed batch and the rendering
// of items into prompt text, both pure.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace orvane::voice_data {

// In rank order: the store and the renderings sort by it.
enum class MemoryProfileKind : std::uint8_t {
    personal_context,
    communication_preference,
    language_input_habit,
    workflow_scenario,
    terminology,
    boundary
};
BOOST_DESCRIBE_ENUM(MemoryProfileKind, personal_context, communication_preference, language_input_habit,
                    workflow_scenario, terminology, boundary)
json::EnumSpec json_spec(const MemoryProfileKind*);

enum class MemoryProfileSourceKind : std::uint8_t { voice_feedback, local_agent_turn, migration };
BOOST_DESCRIBE_ENUM(MemoryProfileSourceKind, voice_feedback, local_agent_turn, migration)
json::EnumSpec json_spec(const MemoryProfileSourceKind*);

// The stored (snake-case) form, which is also the prompt label.
std::string_view stored_form(MemoryProfileKind kind);
std::string_view stored_form(MemoryProfileSourceKind kind);
int kind_rank(MemoryProfileKind kind);
// Trimmed, then either form, case-sensitively; else "unknown memory profile kind: <trimmed>".
Result<MemoryProfileKind> parse_memory_profile_kind(std::string_view text);
Result<MemoryProfileSourceKind> parse_memory_profile_source_kind(std::string_view text);

struct MemoryProfileItem {
    std::string id;
    MemoryProfileKind kind = MemoryProfileKind::personal_context;
    std::string subject;
    std::string value;
    std::vector<std::string> aliases;
    MemoryProfileSourceKind source_kind = MemoryProfileSourceKind::migration;
    std::string source_id;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const MemoryProfileItem&, const MemoryProfileItem&) = default;
};
BOOST_DESCRIBE_STRUCT(MemoryProfileItem, (),
                      (id, kind, subject, value, aliases, source_kind, source_id, created_at, updated_at))
json::RecordSpec json_spec(const MemoryProfileItem*);

struct MemoryProfileSettings {
    bool enabled = true;
    bool learning_enabled = true;
    bool polish_enabled = true;
    std::string updated_at;
    friend bool operator==(const MemoryProfileSettings&, const MemoryProfileSettings&) = default;
};
BOOST_DESCRIBE_STRUCT(MemoryProfileSettings, (), (enabled, learning_enabled, polish_enabled, updated_at))
json::RecordSpec json_spec(const MemoryProfileSettings*);

struct MemoryProfileSettingsPatch {
    std::optional<bool> enabled;
    std::optional<bool> learning_enabled;
    std::optional<bool> polish_enabled;
};
BOOST_DESCRIBE_STRUCT(MemoryProfileSettingsPatch, (), (enabled, learning_enabled, polish_enabled))
json::RecordSpec json_spec(const MemoryProfileSettingsPatch*);

struct MemoryProfile {
    MemoryProfileSettings settings;
    std::vector<MemoryProfileItem> items;
    friend bool operator==(const MemoryProfile&, const MemoryProfile&) = default;
};
BOOST_DESCRIBE_STRUCT(MemoryProfile, (), (settings, items))
json::RecordSpec json_spec(const MemoryProfile*);

struct MemoryUpsert {
    std::optional<std::string> id;
    MemoryProfileKind kind = MemoryProfileKind::personal_context;
    std::string subject;
    std::string value;
    std::vector<std::string> aliases;
};
BOOST_DESCRIBE_STRUCT(MemoryUpsert, (), (id, kind, subject, value, aliases))
json::RecordSpec json_spec(const MemoryUpsert*);

struct MemoryRemove {
    std::string id;
    bool explicit_user_request = false;
    std::string reason;
};
BOOST_DESCRIBE_STRUCT(MemoryRemove, (), (id, explicit_user_request, reason))
json::RecordSpec json_spec(const MemoryRemove*);

// Tagged by "operation": "upsert" or "remove".
struct MemoryMutation {
    std::variant<MemoryUpsert, MemoryRemove> value;
};
json::VariantSpec json_spec(const MemoryMutation*);

// A model's text is read under these bounds (1 MiB, nesting 128).
json::ReadOptions model_json_read_options();
// A mutation list as a model or a page writes it: a JSON array of mutations.
Result<std::vector<MemoryMutation>> read_memory_mutations(std::string_view json_text);

// The profile as last read from the store, for prompts that are built where no database may be
// waited for (a polish context). Read again at start-up and before every voice turn; emptied by
// the local data reset.
class MemoryProfileSnapshot {
public:
    std::optional<MemoryProfile> get() const {
        std::lock_guard lock(mutex_);
        return profile_;
    }
    void set(std::optional<MemoryProfile> profile) {
        std::lock_guard lock(mutex_);
        profile_ = std::move(profile);
    }

private:
    mutable std::mutex mutex_;
    std::optional<MemoryProfile> profile_;
};

// ---- validation of a proposed batch ------------------------------------------------------------

inline constexpr std::size_t kMaxMutations = 12;
inline constexpr std::size_t kMaxSubjectChars = 120;
inline constexpr std::size_t kMaxValueChars = 600;
inline constexpr std::size_t kMaxAliases = 12;
inline constexpr std::size_t kMaxAliasChars = 80;
inline constexpr std::size_t kMemoryProfileItemLimit = 96;

struct ValidatedRemove {
    std::string id;
};
struct ValidatedUpsert {
    std::string subject;
    std::string subject_key;
    std::string value;
    std::vector<std::string> aliases;
    std::optional<std::string> target_id;
    MemoryProfileKind kind = MemoryProfileKind::personal_context;
};
using ValidatedMemoryMutation = std::variant<ValidatedRemove, ValidatedUpsert>;

// All or nothing: the accepted, normalised list in input order, or the first rule's message.
Result<std::vector<ValidatedMemoryMutation>> validate_memory_extraction(
    const std::optional<std::vector<MemoryMutation>>& staged, const std::vector<MemoryProfileItem>& current);

// ---- prompt rendering --------------------------------------------------------------------------

struct RenderedMemoryProfile {
    std::vector<MemoryProfileItem> included;
    std::string text;
};

// Lines "kind | subject = value[; aliases=a, b]" (with "id=… | " in front when `with_ids`), the
// chosen kinds by rank, newest first, then subject; at most `max_items` and `max_chars`
// characters counting the joining newlines. Each inserted text is kept to one line.
RenderedMemoryProfile render_memory_profile_items(const std::vector<MemoryProfileItem>& items,
                                                  const std::set<MemoryProfileKind>& kinds, std::size_t max_items,
                                                  std::size_t max_chars, bool with_ids);

// The three uses' fixed arguments. Each gives none when its switches are off or nothing fits.
std::optional<std::string> render_asr_profile_hint(const MemoryProfile& profile);  // 12 items, 1200 chars
std::optional<std::string> render_polish_profile(const MemoryProfile& profile);    // 24 items, 3000 chars
std::optional<std::string> render_agent_profile(const MemoryProfile& profile);     // 32 items, 4000 chars

}  // namespace orvane::voice_data
