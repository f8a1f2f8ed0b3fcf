#pragma once

// The memory profile in the application database: three tables (the switches, the items, a
// marker table), created on first use together with the one-time import of the older memory
// tables. Every call blocks: run it on the blocking pool.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "database/pool.hpp"
#include "voice_data/memory_profile.hpp"

namespace orvane::voice_data {

inline constexpr std::string_view kLegacyMemoryMarker = "legacy_memory_to_structured_profile";
// Beside the marker while rows of the older tables could not be read: their names.
inline constexpr std::string_view kLegacyMemoryUnreadRows = "legacy_memory_unread_rows";

// One text column of an older row, as the import reads it (see `migrate_legacy_memory`).
Result<std::string> read_legacy_text(const database::Statement& row, int column);
using LegacyTextReader = std::function<Result<std::string>(const database::Statement& row, int column)>;

enum class LegacyImport : std::uint8_t {
    if_not_done,   // every use of the profile: the import only while its marker is not "1"
    retry_unread,  // a program start: also the rows an earlier import could not read
};

// The tables, the import as `import` says, and the settings row when it is missing. Once the
// import is done this only reads. `read_text` stands in for `read_legacy_text` (tests).
Result<void> bootstrap_memory_profile_store(database::DbPool& pool, LegacyImport import = LegacyImport::if_not_done,
                                            const LegacyTextReader& read_text = {});

Result<MemoryProfile> load_memory_profile(database::DbPool& pool);
// At most 96, by kind rank, newest first, then subject (NOCASE).
Result<std::vector<MemoryProfileItem>> list_memory_profile_items(database::DbPool& pool);
// One transaction; refuses a batch that leaves more than 96 items, unless the profile held more
// before and the batch adds none on balance (removals and changes of an over-full profile pass).
// The items after the commit.
Result<std::vector<MemoryProfileItem>> apply_memory_mutations(database::DbPool& pool,
                                                              const std::vector<ValidatedMemoryMutation>& mutations,
                                                              MemoryProfileSourceKind source_kind,
                                                              std::string_view source_id);
// Whether the changes of `source_id` were committed once already.
Result<bool> memory_mutations_source_applied(database::DbPool& pool, std::string_view source_id);
struct AppliedMemoryMutations {
    bool applied = false;  // false: the source was committed before, nothing changed now
    std::vector<MemoryProfileItem> items;
};
// `apply_memory_mutations` once per source: the source id is recorded in the same transaction, and
// a source recorded before changes nothing.
Result<AppliedMemoryMutations> apply_memory_mutations_once(database::DbPool& pool,
                                                           const std::vector<ValidatedMemoryMutation>& mutations,
                                                           MemoryProfileSourceKind source_kind,
                                                           std::string_view source_id);
Result<MemoryProfile> update_memory_profile_settings(database::DbPool& pool, const MemoryProfileSettingsPatch& patch);
Result<MemoryProfile> clear_memory_profile_items(database::DbPool& pool);

// ---- the one-time import of the older tables ----------------------------------------------------

struct LegacyMemoryItem {
    std::string id;
    MemoryProfileKind kind = MemoryProfileKind::personal_context;
    std::string subject;
    std::string value;
    std::string source_id;
    std::string updated_at;  // the timestamp the row is written with
};

// The items of an older profile text: bullets under headings that name a kind.
std::vector<LegacyMemoryItem> map_legacy_memory_category(std::string_view markdown);

// Imports the older tables in one transaction that ends with the marker, every item of them
// (beyond the item limit too). Texts are kept in a readable form (bytes that are not UTF-8 become
// U+FFFD, a blob is read as UTF-8 text, a number as its decimal text), a note without an id is
// named by its place in the list, and so is a note whose id reads like an earlier note's. Each
// item and the switches are recorded as brought across and never written again by a later
// import. A row that still cannot be read is logged and named beside the marker, for the next
// program start to read again.
Result<void> migrate_legacy_memory(database::DbPool& pool);

}  // namespace orvane::voice_data
