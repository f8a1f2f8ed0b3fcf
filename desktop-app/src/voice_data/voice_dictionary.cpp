#include "voice_data/voice_dictionary.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/utf8.hpp"
#include "voice_data/text_rules.hpp"

namespace orvane::voice_data {

using json::Omit;
using json::RecordSpec;

json::RecordSpec json_spec(const VoiceDictionaryEntry*) {
    return RecordSpec("VoiceDictionaryEntry")
        .camel_case()
        .field("id", {.defaulted = true})
        .field("enabled", {.defaulted = true})
        // Optional and defaulted: an array form may end right after the phrase.
        .field("boost", {.defaulted = true, .omit = Omit::when_none})
        .field("pinned", {.defaulted = true})
        .field("usage_count", {.defaulted = true})
        .field("last_used_at", {.defaulted = true, .omit = Omit::when_none})
        .field("rank_score", {.defaulted = true})
        .field("sort_order", {.defaulted = true});
}
json::RecordSpec json_spec(const VoiceDictionaryConfig*) {
    return RecordSpec("VoiceDictionaryConfig").field("entries", {.defaulted = true});
}
json::RecordSpec json_spec(const LegacyVoiceDictionaryEntry*) {
    return RecordSpec("LegacyVoiceDictionaryEntry")
        .field("id", {.defaulted = true})
        .field("enabled", {.defaulted = true});
}
json::RecordSpec json_spec(const LegacyVoiceDictionaryConfig*) {
    return RecordSpec("LegacyVoiceDictionaryConfig").field("entries", {.defaulted = true});
}

std::vector<VoiceDictionaryEntry> normalize_voice_dictionary_entries(
    const std::vector<VoiceDictionaryEntry>& previous, const std::vector<VoiceDictionaryEntry>& requested) {
    std::map<std::string, const VoiceDictionaryEntry*> by_phrase;
    for (const auto& entry : previous) by_phrase[collapse_whitespace(entry.phrase)] = &entry;
    std::vector<VoiceDictionaryEntry> result;
    std::set<std::string> taken_ids;
    std::int32_t position = 0;
    for (const auto& asked : requested) {
        std::string phrase = collapse_whitespace(asked.phrase);
        if (phrase.empty()) continue;
        std::optional<float> boost = asked.boost;
        if (boost && !std::isfinite(*boost)) boost.reset();
        VoiceDictionaryEntry entry;
        if (auto found = by_phrase.find(phrase); found != by_phrase.end()) {
            const VoiceDictionaryEntry& before = *found->second;
            entry.id = before.id;
            entry.pinned = before.pinned;
            entry.usage_count = before.usage_count;
            entry.last_used_at = before.last_used_at;
            entry.rank_score = before.rank_score;
            entry.boost = boost ? boost : before.boost;
        } else {
            entry.id = utf8::is_blank(asked.id) ? new_uuid_text() : asked.id;
            entry.boost = boost;
        }
        entry.phrase = std::move(phrase);
        entry.enabled = true;
        entry.sort_order = position++;
        taken_ids.insert(entry.id);
        result.push_back(std::move(entry));
    }
    for (const auto& before : previous) {
        if (taken_ids.contains(before.id)) continue;
        VoiceDictionaryEntry kept = before;
        kept.enabled = false;
        result.push_back(std::move(kept));
    }
    std::stable_sort(result.begin(), result.end(), [](const VoiceDictionaryEntry& a, const VoiceDictionaryEntry& b) {
        if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
        return a.phrase < b.phrase;
    });
    return result;
}

namespace {

std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool within_term_bound(std::string_view phrase) {
    return phrase.size() <= kLongestVocabularyTerm || character_count(phrase) <= kLongestVocabularyTerm;
}

}  // namespace

std::optional<std::string> vocabulary_bound_refusal(const std::vector<VoiceDictionaryEntry>& requested,
                                                    std::size_t saved_count, std::size_t previous_count) {
    for (const auto& asked : requested) {
        if (within_term_bound(asked.phrase)) continue;
        // Only what the save keeps counts: white space collapses first.
        if (!within_term_bound(collapse_whitespace(asked.phrase)))
            return std::string(kVocabularyBoundStart) + "keeps terms of at most " +
                   std::to_string(kLongestVocabularyTerm) + " characters";
    }
    if (saved_count > kMostVocabularyTerms && saved_count > previous_count)
        return std::string(kVocabularyBoundStart) + "keeps at most " + std::to_string(kMostVocabularyTerms) +
               " terms, switched-off ones included; this save would keep " + std::to_string(saved_count);
    return std::nullopt;
}

std::optional<std::vector<VoiceHotword>> build_voice_hotwords(const std::vector<VoiceDictionaryEntry>& entries) {
    std::vector<const VoiceDictionaryEntry*> enabled;
    for (const auto& entry : entries)
        if (entry.enabled) enabled.push_back(&entry);
    std::stable_sort(enabled.begin(), enabled.end(), [](const VoiceDictionaryEntry* a, const VoiceDictionaryEntry* b) {
        if (a->pinned != b->pinned) return a->pinned;
        if (const auto order = std::strong_order(a->rank_score, b->rank_score); order != 0) return order > 0;
        if (a->usage_count != b->usage_count) return a->usage_count > b->usage_count;
        if (a->last_used_at.has_value() != b->last_used_at.has_value()) return a->last_used_at.has_value();
        if (a->last_used_at && *a->last_used_at != *b->last_used_at) return *a->last_used_at > *b->last_used_at;
        if (a->sort_order != b->sort_order) return a->sort_order < b->sort_order;
        return a->phrase < b->phrase;
    });
    std::vector<VoiceHotword> hotwords;
    std::set<std::string> seen;
    for (const auto* entry : enabled) {
        if (hotwords.size() >= kVoiceHotwordLimit) break;
        std::string phrase = collapse_whitespace(entry->phrase);
        if (phrase.empty() || !within_term_bound(phrase) || !seen.insert(phrase).second) continue;
        hotwords.push_back({std::move(phrase), entry->boost});
    }
    if (hotwords.empty()) return std::nullopt;
    return hotwords;
}

std::optional<std::vector<VoiceHotword>> snapshot_voice_hotwords(const VoiceDictionaryState& state) {
    return build_voice_hotwords(state.entries());
}

}  // namespace orvane::voice_data
