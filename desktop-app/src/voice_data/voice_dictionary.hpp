#pragma once

// The user's vocabulary: its records, the merge of a saved list with the list in memory, and the
// hotword list every voice turn takes from it. Pure; the table and the loading are in
// voice_personalization.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace orvane::voice_data {

struct VoiceDictionaryEntry {
    std::string id;
    std::string phrase;
    bool enabled = true;
    std::optional<float> boost;
    bool pinned = false;
    std::int32_t usage_count = 0;
    std::optional<std::string> last_used_at;
    double rank_score = 0;
    std::int32_t sort_order = 0;
    friend bool operator==(const VoiceDictionaryEntry&, const VoiceDictionaryEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceDictionaryEntry, (),
                      (id, phrase, enabled, boost, pinned, usage_count, last_used_at, rank_score, sort_order))
json::RecordSpec json_spec(const VoiceDictionaryEntry*);

struct VoiceDictionaryConfig {
    std::vector<VoiceDictionaryEntry> entries;
    friend bool operator==(const VoiceDictionaryConfig&, const VoiceDictionaryConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceDictionaryConfig, (), (entries))
json::RecordSpec json_spec(const VoiceDictionaryConfig*);

// The older settings form under "voice_dictionary", only read.
struct LegacyVoiceDictionaryEntry {
    std::string id;
    std::string phrase;
    bool enabled = true;
    std::optional<float> boost;
};
BOOST_DESCRIBE_STRUCT(LegacyVoiceDictionaryEntry, (), (id, phrase, enabled, boost))
json::RecordSpec json_spec(const LegacyVoiceDictionaryEntry*);
struct LegacyVoiceDictionaryConfig {
    std::vector<LegacyVoiceDictionaryEntry> entries;
};
BOOST_DESCRIBE_STRUCT(LegacyVoiceDictionaryConfig, (), (entries))
json::RecordSpec json_spec(const LegacyVoiceDictionaryConfig*);

struct VoiceHotword {
    std::string phrase;
    std::optional<float> boost;
    friend bool operator==(const VoiceHotword&, const VoiceHotword&) = default;
};

inline constexpr std::size_t kVoiceHotwordLimit = 24;

// What the vocabulary keeps: terms of at most 100 characters, at most 1,000 of them (switched-off
// ones included, as the table keeps them). A save past either bound is refused whole.
inline constexpr std::size_t kLongestVocabularyTerm = 100;
inline constexpr std::size_t kMostVocabularyTerms = 1000;
// Both refusals begin with this.
inline constexpr std::string_view kVocabularyBoundStart = "The vocabulary ";

// The dictionary held in memory (managed state): its lock is held only to copy or swap the list.
class VoiceDictionaryState {
public:
    std::vector<VoiceDictionaryEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void replace(std::vector<VoiceDictionaryEntry> entries) {
        std::lock_guard lock(mutex_);
        entries_ = std::move(entries);
    }

private:
    mutable std::mutex mutex_;
    std::vector<VoiceDictionaryEntry> entries_;
};

// The list a save leaves: requested phrases collapsed (blank ones dropped), each enabled at its
// position, keeping the id and ranking data of a previous entry of the same phrase; previous
// entries not named again stay, disabled; sorted by position, then phrase.
std::vector<VoiceDictionaryEntry> normalize_voice_dictionary_entries(
    const std::vector<VoiceDictionaryEntry>& previous, const std::vector<VoiceDictionaryEntry>& requested);

// Why a save that asked for `requested` and would leave `saved` (after a list of `previous_count`
// entries) is refused: a requested term longer than the term bound, or a list past the count bound
// that is longer than the one before. None when it may be saved.
std::optional<std::string> vocabulary_bound_refusal(const std::vector<VoiceDictionaryEntry>& requested,
                                                    std::size_t saved_count, std::size_t previous_count);

// At most 24 distinct enabled phrases, best ranked first; none when no entry qualifies. A phrase
// longer than the term bound (saved before the bound was kept) is left out.
std::optional<std::vector<VoiceHotword>> build_voice_hotwords(const std::vector<VoiceDictionaryEntry>& entries);
// The hotword list of the dictionary in memory.
std::optional<std::vector<VoiceHotword>> snapshot_voice_hotwords(const VoiceDictionaryState& state);

}  // namespace orvane::voice_data
