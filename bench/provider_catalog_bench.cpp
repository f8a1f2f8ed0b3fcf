// Resolving one capability of one provider: over the family catalog parsed once and kept, against
// parsing the eighteen embedded documents for every query (the catalog keeping no state).

#include <benchmark/benchmark.h>

#include "quor_provider_catalog/app_catalog.hpp"
#include "quor_provider_catalog/family_catalog.hpp"
#include "quor_provider_catalog/family_queries.hpp"

namespace {

namespace famcat = quor::catalog::famcat;

// The speech set-up's question: the cloud voice runtime's Volcengine recognition model.
void resolve_on_cached_catalog(benchmark::State& state) {
    (void)famcat::provider_families();  // the first use parses; the runs measure the queries
    for (auto _ : state) {
        auto resolved = famcat::resolve_provider_capability("volcano", "asr.stream", "volcengine/seed-asr");
        benchmark::DoNotOptimize(resolved);
    }
}
BENCHMARK(resolve_on_cached_catalog);

void resolve_parsing_per_query(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<famcat::ProviderFamily> families = famcat::load_provider_families();
        auto resolved = famcat::resolve_provider_capability(families, "volcano", "asr.stream", "volcengine/seed-asr");
        benchmark::DoNotOptimize(resolved);
    }
}
BENCHMARK(resolve_parsing_per_query);

// The stateless form as it nests: finding the family, the requested model, the requirements and
// the endpoint each parse the documents again.
void resolve_parsing_per_nested_query(benchmark::State& state) {
    for (auto _ : state) {
        auto family = famcat::find_provider_entry(famcat::load_provider_families(), "volcano");
        auto model = famcat::find_provider_model(famcat::load_provider_families(), "volcengine/seed-asr");
        auto requirements =
            famcat::provider_credential_requirements(famcat::load_provider_families(), "volcengine", "asr.stream");
        const std::vector<famcat::ProviderFamily> families = famcat::load_provider_families();
        auto resolved = famcat::resolve_provider_capability(families, "volcano", "asr.stream", "volcengine/seed-asr");
        benchmark::DoNotOptimize(family);
        benchmark::DoNotOptimize(model);
        benchmark::DoNotOptimize(requirements);
        benchmark::DoNotOptimize(resolved);
    }
}
BENCHMARK(resolve_parsing_per_nested_query);

// The chat client's question: its wire protocol, with no model named.
void resolve_chat_on_cached_catalog(benchmark::State& state) {
    (void)famcat::provider_families();
    for (auto _ : state) {
        auto resolved = famcat::resolve_provider_capability("voice-server", "llm.chat_stream");
        benchmark::DoNotOptimize(resolved);
    }
}
BENCHMARK(resolve_chat_on_cached_catalog);

void application_catalog_model_lookup(benchmark::State& state) {
    (void)quor::catalog::appcat::app_provider_catalog();
    for (auto _ : state) {
        auto model = quor::catalog::appcat::find_provider_catalog_model("volcano", "tts.stream", " SEED-TTS ");
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(application_catalog_model_lookup);

}  // namespace
