// Decoding a 1 MB array of records: the record engine from text, against parsing the same text
// into an nlohmann tree (and against reading the tree, the settings path).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"

namespace bench_rec {

// make_text casts i % 4 to this type, so the four enumerators must keep the values 0 to 3. Adding
// or removing one means changing that divisor too.
enum class ItemStatus { fresh, reviewed, exported, archived };
BOOST_DESCRIBE_ENUM(ItemStatus, fresh, reviewed, exported, archived)
inline orvane::json::EnumSpec json_spec(const ItemStatus*) {
    // `new` is a C++ keyword and can't name an enumerator, so `fresh` is renamed to it for the
    // JSON.
    return orvane::json::EnumSpec("VoiceInboxItemStatus").rename("fresh", "new");
}

// The fields mix strings, integers, a double, a flag, an enum, an optional and a list, so one
// record takes the engine through each of these kinds.
struct Session {
    std::string id;
    std::string started_at;
    std::int64_t duration_ms = 0;
    std::uint32_t word_count = 0;
    double confidence = 0;
    bool pinned = false;
    ItemStatus status = ItemStatus::fresh;
    std::optional<std::string> source_window;
    std::vector<std::string> tags;
    std::string recognized_text;
};
// The description lists the members by hand. One added to the struct but not here stays unknown to
// Boost.Describe.
BOOST_DESCRIBE_STRUCT(Session, (),
                      (id, started_at, duration_ms, word_count, confidence, pinned, status, source_window, tags,
                       recognized_text))
inline orvane::json::RecordSpec json_spec(const Session*) { return orvane::json::RecordSpec("Session").camel_case(); }

// Adds records until their encoded text reaches the target, which it may overshoot because the
// size is looked at only after every 64th record. A target of 0 gives the text of an empty list.
std::string make_text(std::size_t target_bytes) {
    std::vector<Session> all;
    std::string text;
    for (std::size_t i = 0; text.size() < target_bytes; ++i) {
        Session s;
        s.id = "las_" + std::to_string(i * 7919);
        // The seconds run from 10 to 59, so they have two digits without padding.
        s.started_at = "2026-12-17T11:22:" + std::to_string(10 + i % 50) + "+00:00";
        s.duration_ms = static_cast<std::int64_t>(1000 + i * 37);
        s.word_count = static_cast<std::uint32_t>(i % 400);
        // Dividing by 211 gives long fractions: i = 99 yields 0.5 + 99/211, about 0.969. The
        // number parser thus gets many digits to read.
        s.confidence = 0.5 + static_cast<double>(i % 100) / 211.0;
        s.pinned = i % 3 == 0;
        s.status = static_cast<ItemStatus>(i % 4);
        if (i % 2) s.source_window = "Terminal — zsh";
        // The inner quotes are escaped in the JSON, so decoding has to unescape them.
        s.tags = {"work", "note \"quoted\""};
        s.recognized_text = "把这段话整理一下 and send it to the team, please; line " + std::to_string(i);
        all.push_back(std::move(s));
        // Encoding the whole list after each record would make the setup far slower; between
        // refreshes the loop condition sees the older size.
        if (all.size() % 64 == 0) text = orvane::json::to_text(all);
    }
    return orvane::json::to_text(all);
}

const std::string& text() {
    // Built once, on the first call, and shared by the benchmarks. They call this ahead of their
    // timed loops, so the building isn't measured.
    static const std::string t = make_text(1 << 20);
    return t;
}

}  // namespace bench_rec

static void BM_EngineDecodeText(benchmark::State& state) {
    const std::string& t = bench_rec::text();
    for (auto _ : state) {
        auto r = orvane::json::from_text<std::vector<bench_rec::Session>>(t);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_EngineDecodeText)->Unit(benchmark::kMillisecond);

static void BM_NlohmannParseTree(benchmark::State& state) {
    const std::string& t = bench_rec::text();
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(t);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_NlohmannParseTree)->Unit(benchmark::kMillisecond);

static void BM_EngineDecodeTree(benchmark::State& state) {
    const std::string& t = bench_rec::text();
    // Parsed outside the loop, so only the step from tree to records is timed.
    auto tree = nlohmann::json::parse(t);
    for (auto _ : state) {
        auto r = orvane::json::from_value<std::vector<bench_rec::Session>>(tree);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    // Counted in bytes of the source text, though no text is read here, so that the rate compares
    // directly with the two text benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_EngineDecodeTree)->Unit(benchmark::kMillisecond);

static void BM_EngineEncodeText(benchmark::State& state) {
    auto records = orvane::json::from_text<std::vector<bench_rec::Session>>(bench_rec::text());
    for (auto _ : state) {
        auto s = orvane::json::to_text(*records);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_EngineEncodeText)->Unit(benchmark::kMillisecond);
