#pragma once

// A program's figure against its bare peer measured in the same run, with the goal the ratio is
// held to: the console report as usual, then one line per pair whose two benchmarks both ran
// (each one's median where repetitions were asked for).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace orvane::bench {

// `program` and `peer` are benchmark names with their arguments ("BM_X" or "BM_X/100/0"); the
// figure is the real time per iteration, or the named counter.
struct PeerGoal {
    std::string_view program;
    std::string_view peer;
    std::string_view counter;  // empty: the real time per iteration
    double goal = 0;           // the ratio program / peer that is held to
};

class AgainstPeerReporter final : public benchmark::ConsoleReporter {
public:
    // Coloured only on a terminal, as the library's own reporter is by default.
    explicit AgainstPeerReporter(std::span<const PeerGoal> goals)
        : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_ColorTabular : OO_Tabular), goals_(goals) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            Figures& figures = figures_[name];
            if (figures.from_median && !median) continue;
            figures.from_median = median;
            figures.time = to_seconds(run.GetAdjustedRealTime(), run.time_unit);
            figures.counters.clear();
            for (const auto& [counter, value] : run.counters) figures.counters[counter] = value.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const PeerGoal& goal : goals_) {
            const auto program = figure(goal.program, goal.counter);
            const auto peer = figure(goal.peer, goal.counter);
            if (!program || !peer || *peer <= 0) continue;
            if (!header) {
                std::printf("\nAgainst the bare peer of the same run (goal: at most the ratio given)\n");
                header = true;
            }
            const double ratio = *program / *peer;
            std::printf(
                "%-58s %6.2fx  goal %.2fx  %s\n",
                (std::string(goal.program) + (goal.counter.empty() ? "" : " " + std::string(goal.counter))).c_str(),
                ratio, goal.goal, ratio <= goal.goal ? "met" : "MISSED");
        }
        std::fflush(stdout);
    }

private:
    struct Figures {
        double time = 0;
        std::map<std::string, double> counters;
        bool from_median = false;
    };

    static double to_seconds(double value, benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return value * 1e-9;
            case benchmark::kMicrosecond: return value * 1e-6;
            case benchmark::kMillisecond: return value * 1e-3;
            case benchmark::kSecond: return value;
        }
        return value;
    }

    const double* figure(std::string_view name, std::string_view counter) const {
        auto found = figures_.find(std::string(name));
        if (found == figures_.end()) return nullptr;
        if (counter.empty()) return &found->second.time;
        auto value = found->second.counters.find(std::string(counter));
        return value == found->second.counters.end() ? nullptr : &value->second;
    }

    std::span<const PeerGoal> goals_;
    std::map<std::string, Figures> figures_;
};

// A benchmark program's main: its benchmarks as the command line selects them, reported against
// `goals`.
inline int run_against_peers(int argc, char** argv, std::span<const PeerGoal> goals) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    AgainstPeerReporter reporter(goals);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace orvane::bench
