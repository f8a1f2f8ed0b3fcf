// What the user's voice data costs a voice turn: the hotword list from a 5,000-term vocabulary and
// the recognition hint from a 96-item profile, both from memory, beside the bare SQLite reads of
// the same rows (what a turn would pay if it read them each time). The turn's part should stay
// within twice the reads'.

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

}  // namespace
