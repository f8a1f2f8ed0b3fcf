// A keyflow of 50 key taps run through the keyflow runner (library lookup in a real settings file,
// validation, the step queue, one input handle per step as every step makes its own) against the
// same 50 taps sent straight through the input synthesis, one handle each, on a private Xvfb
// display in the same run. The ratio to read: runner / direct, at most 1.2. No deliberate waits
// are in either.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "base/json/record.hpp"
#include "keyflows/runner.hpp"
#include "platform/input_synthesis.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "platform/testing/xvfb.hpp"
#include "settings_store/settings_store.hpp"

namespace {

namespace kf = orvane::keyflows;

constexpr int kKeyflowBenchTaps = 50;

struct KeyflowBenchDesk {
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner = orvane::platform::make_process_spawner();
    std::optional<orvane::testing_x::XvfbServer> xvfb;
    orvane::platform::fakes::TempDir dir;
    std::shared_ptr<kf::KeyflowLibrary> library;
    std::string keyflow_id;

    KeyflowBenchDesk() {
        xvfb = orvane::testing_x::start_xvfb(*spawner, "640x480x24");
        if (!xvfb) return;
        library = std::make_shared<kf::KeyflowLibrary>(
            kf::KeyflowLibrary::Parts{.settings = std::make_shared<orvane::settings_store::SettingsStore>(
                                          std::make_shared<orvane::platform::fakes::FakeAppDirectories>(dir.path())),
                                      .now_ms = kf::keyflow_clock_ms,
                                      .new_id = kf::new_keyflow_id});
        nlohmann::json steps = nlohmann::json::array();
        for (int i = 0; i < kKeyflowBenchTaps; ++i)
            steps.push_back({{"type", "key_event"}, {"key", "a"}, {"event", "tap"}});
        auto read = orvane::json::from_value<std::vector<kf::KeyflowStep>>(steps, kf::kStoredKeyflowReadOptions);
        auto created = library->create_keyflow("taps", "", std::nullopt, std::move(*read));
        if (created) keyflow_id = created->id;
    }

    orvane::shortcut::SystemInput input() const {
        orvane::shortcut::SystemInput in = orvane::shortcut::make_system_input();
        in.open = [d = xvfb->display] { return orvane::platform::make_input_synthesis(d); };
        return in;
    }

    kf::KeyflowStepRunner runner() const {
        return kf::KeyflowStepRunner(kf::KeyflowRunnerParts{
            .library = library,
            .run_workflow_step = [](orvane::shortcut::ShortcutWorkflowStep, std::shared_ptr<const kf::KeyflowStop>)
                -> boost::asio::awaitable<std::optional<std::string>> { co_return std::nullopt; },
            .on_blocking = [](std::function<orvane::Result<void>()> job)
                -> boost::asio::awaitable<orvane::Result<void>> { co_return job(); },
            .input = input(),
            .open_url = [](const std::string&) -> orvane::Result<void> { return {}; },
            .set_clipboard_text = [](std::string) -> orvane::Result<void> { return {}; },
            .capture_screen_to_clipboard = []() -> orvane::Result<void> { return {}; },
            .set_delivery_prefix = [](std::string) {},
            .set_delivery_suffix = [](std::string) {},
            .local_now = kf::local_time_now});
    }
};

KeyflowBenchDesk& keyflow_bench_desk() {
    static KeyflowBenchDesk desk;
    return desk;
}

void BM_KeyflowFiftyTapsThroughTheRunner(benchmark::State& state) {
    auto& desk = keyflow_bench_desk();
    if (!desk.xvfb || desk.keyflow_id.empty()) return state.SkipWithError("no Xvfb display");
    auto runner = desk.runner();
    for (auto _ : state) {
        auto ran = orvane::testing_support::run_awaitable(runner.run_keyflow(desk.keyflow_id, std::nullopt));
        if (!ran) return state.SkipWithError(ran.error().message().c_str());
    }
}
BENCHMARK(BM_KeyflowFiftyTapsThroughTheRunner)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_KeyflowFiftyTapsDirect(benchmark::State& state) {
    auto& desk = keyflow_bench_desk();
    if (!desk.xvfb) return state.SkipWithError("no Xvfb display");
    const orvane::platform::SyntheticKey key{U'a'};
    for (auto _ : state) {
        for (int i = 0; i < kKeyflowBenchTaps; ++i) {
            auto handle = orvane::platform::make_input_synthesis(desk.xvfb->display);
            if (!handle || !(*handle)->click(key)) return state.SkipWithError("tap failed");
        }
    }
}
BENCHMARK(BM_KeyflowFiftyTapsDirect)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
