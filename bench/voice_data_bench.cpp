// What the user's voice data costs a voice turn: the hotword list from a 5,000-term vocabulary and
// the recognition hint from a 96-item profile, both from memory, beside the bare SQLite reads of
// the same rows (what a turn would pay if it read them each time). The turn's part should stay
// within twice the reads'. And the profile read every polish makes, from a store that holds
// 100,000 items: it lists only the first 96 and should stay at a few milliseconds.

#include <benchmark/benchmark.h>

#include <memory>

#include "database/pool.hpp"
#include "platform/testing/fakes.hpp"
#include "voice_data/memory_profile_store.hpp"
#include "voice_data/voice_personalization.hpp"

namespace {

using namespace orvane::voice_data;

struct VoiceDataRows {
    orvane::platform::fakes::TempDir dir;
    std::shared_ptr<orvane::database::DbPool> pool;
    std::vector<VoiceDictionaryEntry> entries;
    MemoryProfile profile;

    VoiceDataRows() {
        pool = *orvane::database::DbPool::connect(dir.path() / "dorvik.db");
        (void)ensure_voice_personalization_schema(*pool);
        (void)bootstrap_memory_profile_store(*pool);
        std::vector<VoiceDictionaryEntry> terms;
        for (int i = 0; i < 5000; ++i) {
            VoiceDictionaryEntry entry;
            entry.id = "t" + std::to_string(i);
            entry.phrase = "term number " + std::to_string(i);
            entry.enabled = i % 7 != 0;
            entry.pinned = i % 97 == 0;
            entry.usage_count = i % 13;
            entry.rank_score = (i % 31) / 3.0;
            entry.sort_order = i;
            terms.push_back(std::move(entry));
        }
        (void)upsert_voice_vocabulary_terms(*pool, terms);
        std::vector<ValidatedMemoryMutation> facts;
        for (int i = 0; i < 96; ++i) {
            const auto kind = static_cast<MemoryProfileKind>(i % 6);
            facts.push_back(ValidatedUpsert{"subject " + std::to_string(i),
                                            "subject-" + std::to_string(i),
                                            "a fact of some forty characters, number " + std::to_string(i),
                                            {"alias"},
                                            std::nullopt,
                                            kind});
            if (facts.size() == 12) {
                (void)apply_memory_mutations(*pool, facts, MemoryProfileSourceKind::local_agent_turn, "bench");
                facts.clear();
            }
        }
        entries = *load_voice_vocabulary_entries(*pool);
        profile = *load_memory_profile(*pool);
    }
};

VoiceDataRows& rows() {
    static VoiceDataRows held;
    return held;
}

void BM_TurnHotwordsAndProfileHint(benchmark::State& state) {
    VoiceDictionaryState dictionary;
    dictionary.replace(rows().entries);
    MemoryProfileSnapshot snapshot;
    snapshot.set(rows().profile);
    for (auto _ : state) {
        auto hotwords = snapshot_voice_hotwords(dictionary);
        auto hint = render_asr_profile_hint(*snapshot.get());
        benchmark::DoNotOptimize(hotwords);
        benchmark::DoNotOptimize(hint);
    }
}
BENCHMARK(BM_TurnHotwordsAndProfileHint)->Unit(benchmark::kMicrosecond);

void BM_BareSqliteReadsOfTheSameRows(benchmark::State& state) {
    for (auto _ : state) {
        auto entries = load_voice_vocabulary_entries(*rows().pool);
        auto items = list_memory_profile_items(*rows().pool);
        benchmark::DoNotOptimize(entries);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_BareSqliteReadsOfTheSameRows)->Unit(benchmark::kMicrosecond);

// 100,000 items of every kind with scattered times, written straight into the table (the store's
// own writes stop at its limit; an import of older data does not).
struct LargeProfile {
    orvane::platform::fakes::TempDir dir;
    std::shared_ptr<orvane::database::DbPool> pool;

    LargeProfile() {
        pool = *orvane::database::DbPool::connect(dir.path() / "dorvik.db");
        (void)bootstrap_memory_profile_store(*pool);
        auto db = *pool->acquire();
        (void)db->exec(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
            "INSERT INTO memory_profile_items (id, kind, subject, subject_key, value, aliases_json, source_kind, "
            "source_id, created_at, updated_at) SELECT 'item-' || i, CASE i % 6 WHEN 0 THEN 'personal_context' "
            "WHEN 1 THEN 'communication_preference' WHEN 2 THEN 'language_input_habit' WHEN 3 THEN "
            "'workflow_scenario' WHEN 4 THEN 'terminology' ELSE 'boundary' END, 'Subject ' || i, 'subject-' || i, "
            "'a fact of some forty characters, number ' || i, '[]', 'migration', 'bench', "
            "printf('2025-%02d-%02dT%02d:%02d:00+00:00', 1 + (i * 7) % 12, 1 + (i * 13) % 28, (i * 17) % 24, "
            "(i * 31) % 60), printf('2025-%02d-%02dT%02d:%02d:00+00:00', 1 + (i * 7) % 12, 1 + (i * 13) % 28, "
            "(i * 17) % 24, (i * 31) % 60) FROM n");
    }
};

void BM_ProfileReadOf100kItems(benchmark::State& state) {
    static LargeProfile large;
    for (auto _ : state) {
        auto profile = load_memory_profile(*large.pool);
        if (!profile || profile->items.size() != 96) state.SkipWithError("the profile read failed");
        benchmark::DoNotOptimize(profile);
    }
}
BENCHMARK(BM_ProfileReadOf100kItems)->Unit(benchmark::kMillisecond);

}  // namespace
