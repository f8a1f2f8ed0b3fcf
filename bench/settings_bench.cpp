// The settings file: one key written into a file of 200 keys (a locked, flushed, renamed
// rewrite), against a read of one key alone.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"

namespace {

using orvane::settings_store::SettingsStore;
using orvane::settings_store::SettingWrite;

struct SettingsFile {
    orvane::platform::fakes::TempDir temp;
    SettingsStore store{std::make_shared<orvane::platform::fakes::FakeAppDirectories>(temp.path())};

    SettingsFile() {
        std::vector<SettingWrite> writes;
        for (int i = 0; i < 200; ++i) {
            nlohmann::json value = {{"enabled", i % 2 == 0},
                                    {"name", "setting number " + std::to_string(i)},
                                    {"items", {1, 2, 3, i}},
                                    {"nested", {{"label", "值 " + std::to_string(i)}, {"count", i}}}};
            writes.push_back(orvane::settings_store::setting_write("key_" + std::to_string(i), value));
        }
        if (!store.write_settings(std::move(writes))) std::abort();
    }
};

void BM_ReadOneKeyOf200(benchmark::State& state) {
    SettingsFile file;
    for (auto _ : state) {
        auto value = file.store.read_setting<std::string>("key_100");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadOneKeyOf200)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_WriteOneKeyOf200(benchmark::State& state) {
    SettingsFile file;
    bool flag = false;
    for (auto _ : state) {
        flag = !flag;
        if (!file.store.write_setting("key_100", flag)) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_WriteOneKeyOf200)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace
