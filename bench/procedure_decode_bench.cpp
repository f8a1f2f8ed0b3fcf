// A procedure input decoded as the local API decodes a request body (the parse into a value tree
// that refuses a repeated key, the record decoder) against a plain nlohmann parse of the same text:
// the pet's configuration, and a polish configuration of 200 templates.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/json/duplicate_keys.hpp"
#include "base/json/procedure_input.hpp"
#include "pet_floating/pet_config.hpp"
#include "polish/polish_config.hpp"

namespace bench_procedure_decode {

// A fixed request body that mixes nested objects, an array of objects, integers, a fraction and a
// boolean. It must stay acceptable to the `PetFloatingConfig` decoder, or the decoding benchmark
// reports an error instead of a time.
std::string pet_config_text() {
    return R"({"enabled":true,"position":"bottom_right","display_mode":"manual_position","monitorId":"DP-1","size":"small","margin":"tight","renderEngine":"spritesheet","pixelCompanion":"fox","videoCompanion":"milo","spritesheetCompanion":"forest-cat","circleMenuItems":[{"id":"agent","label":"Activity","icon":"bot"},{"id":"voice","label":"Voice","icon":"mic"},{"id":"actions","label":"Actions","icon":"sparkles"},{"id":"settings","label":"Settings","icon":"settings-2"}],"manualPosition":{"x":1620,"y":880},"anchorEdge":"right","anchorOffset":0.625})";
}

// Joins the JSON by hand with no escaping, which holds because only decimal numbers are inserted.
// For i = 7 the entry gets the id "user_template_7" and the aliases "t7" and "alias-7".
std::string polish_config_text(int templates) {
    std::string text =
        R"({"shortcut":"Ctrl+Shift+P","provider":"openai","llmProviderId":"deepseek","llmModel":"deepseek-chat","polishConfirmationTimeoutSeconds":10,"templates":[)";
    for (int i = 0; i < templates; ++i) {
        // The comma goes before each entry but the first, so the array has no trailing comma,
        // which JSON forbids.
        if (i) text += ",";
        const std::string id = "user_template_" + std::to_string(i);
        // In these raw strings the backslashes reach the text as they are, so `jsonSchemaJson` is
        // a string holding escaped JSON, not a nested object, and the parser has to unescape it
        // for each template.
        text +=
            R"({"id":")" + id + R"(","name":"Template )" + std::to_string(i) +
            R"(","icon":"wand","prompt":"Rewrite the transcript as tidy prose, keep every fact, fix punctuation and casing, and never add content of your own. Number )" +
            std::to_string(i) + R"(","systemReserved":false,"output":"json","aliases":["t)" + std::to_string(i) +
            R"(","alias-)" + std::to_string(i) +
            R"("],"jsonSchemaJson":"{\"type\":\"object\",\"properties\":{\"text\":{\"type\":\"string\"}}}"})";
    }
    text += R"(],"activeTemplateId":"user_template_0"})";
    return text;
}

template <class Record>
void decode_as_the_local_api_does(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The parse is inside the timed loop with the decoding, so the figure covers both steps.
        // On a refusal there is no tree to decode, hence the break.
        auto value = orvane::json::parse_tree_refusing_duplicates(text);
        if (!value) {
            state.SkipWithError(value.error().c_str());
            break;
        }
        auto record = orvane::json::decode_procedure_input<Record>(*value);
        if (!record) state.SkipWithError(record.error().message.c_str());
        benchmark::DoNotOptimize(record);
    }
    // Both sides count the same text once per iteration, so their bytes per second compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_plainly(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // Bad JSON makes this call throw, where the other path returns an error.
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ProcedureDecodePetFloatingConfig(benchmark::State& state) {
    decode_as_the_local_api_does<orvane::pet_floating::PetFloatingConfig>(state, pet_config_text());
}
void BM_PlainParsePetFloatingConfig(benchmark::State& state) { parse_plainly(state, pet_config_text()); }
void BM_ProcedureDecodePolishConfig200(benchmark::State& state) {
    // The text is built once, before timing starts, and the temporary lives until the call
    // returns.
    decode_as_the_local_api_does<orvane::polish::PolishConfigDto>(state, polish_config_text(200));
}
void BM_PlainParsePolishConfig200(benchmark::State& state) { parse_plainly(state, polish_config_text(200)); }

BENCHMARK(BM_ProcedureDecodePetFloatingConfig);
BENCHMARK(BM_PlainParsePetFloatingConfig);
BENCHMARK(BM_ProcedureDecodePolishConfig200);
BENCHMARK(BM_PlainParsePolishConfig200);

}  // namespace bench_procedure_decode
