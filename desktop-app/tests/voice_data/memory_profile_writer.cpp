// Applies batches of memory profile changes to the database named on the command line until it is
// killed, printing each batch's source id once the batch committed. Every batch rewrites the same
// eleven slots with its own value and source and adds one fact, which the next step removes: a
// batch that landed leaves all eleven slots saying the same batch.

#include <cstdio>
#include <string>

#include "database/pool.hpp"
#include "voice_data/memory_profile_store.hpp"

int main(int argc, char** argv) {
    using namespace orvane::voice_data;
    if (argc < 3) return 2;
    auto pool = orvane::database::DbPool::connect(argv[1]);
    if (!pool) return 1;
    if (!bootstrap_memory_profile_store(**pool)) return 1;
    for (long batch = std::stol(argv[2]);; ++batch) {
        const std::string source = "batch-" + std::to_string(batch);
        std::vector<ValidatedMemoryMutation> mutations;
        for (int slot = 0; slot < 11; ++slot) {
            mutations.push_back(ValidatedUpsert{"slot " + std::to_string(slot),
                                                "slot-" + std::to_string(slot),
                                                source,
                                                {"a", source},
                                                std::nullopt,
                                                MemoryProfileKind::terminology});
        }
        mutations.push_back(ValidatedUpsert{
            "passing " + source, "passing-" + source, source, {}, std::nullopt, MemoryProfileKind::boundary});
        auto applied = apply_memory_mutations(**pool, mutations, MemoryProfileSourceKind::local_agent_turn, source);
        if (!applied) return 1;
        for (const auto& item : *applied) {
            if (item.kind != MemoryProfileKind::boundary) continue;
            std::vector<ValidatedMemoryMutation> drop{ValidatedRemove{item.id}};
            if (!apply_memory_mutations(**pool, drop, MemoryProfileSourceKind::local_agent_turn, source)) return 1;
        }
        std::printf("%s\n", source.c_str());
        std::fflush(stdout);
    }
}
