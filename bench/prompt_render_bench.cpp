// The built-in polish prompt rendered with every variable set: our engine (compiling anew on each
// render, as the program does, and rendering an already compiled template), against Debian's
// python3-jinja2 rendering the same compiled template, timed by Python's timeit in the same run.
// The Jinja figure is reported as a manual time per render.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include "prompt_templates/prompt_catalog.hpp"
#include "prompt_templates/template_engine.hpp"

namespace {

using nlohmann::json;
using namespace orvane::prompt_templates;

// Built on the first call and shared by both engines. nlohmann turns a braced list into an object
// when every element is a pair starting with a string, and into an array otherwise. So each entry
// of `examples` becomes an object, while the list around the two stays an array.
const json& variables() {
    static const json v = {
        {"input", "嗯 那个 帮我把这个周报整理一下 然后发给 <Bob> & Alice\n第二段也要保留"},
        {"memory", "用户是后端工程师，常用 Rust 和 Go，偏好简洁的表述。"},
        {"hotwords", "Orvane\nZMK\nRX83154"},
        {"target_language", "en"},
        {"target_language_label", "English"},
        {"focused_app",
         {{"platform_identity", "Code.exe"}, {"display_name", "Visual Studio Code"}, {"process_id", 4242}}},
        {"selected_text", "Best regards,\nAlice"},
        {"selected_text_json", "\"Best regards,\\nAlice\""},
        {"delivery_profile",
         {{"id", "notes_document"},
          {"label", "Notes"},
          {"prompt_hint", "Markdown notes"},
          {"plan_kind", "paste"},
          {"system_smart_key_id", "enter"}}},
        {"polish_scenario",
         {{"id", "notes_document"},
          {"label", "Notes Or Document"},
          {"reference", "Use natural Markdown structures."},
          {"examples",
           {{{"spoken", "明天下午三点开会"}, {"formatted", "- [ ] 明天下午三点：开会"}},
            {{"spoken", "整理一下工作计划"}, {"formatted", "## 工作计划安排"}}}}}},
        {"current_date", "2026-01-02"},
        {"current_time", "2026-01-02 03:04:05 +08:00"},
    };
    return v;
}

// Takes the catalog's first polish template, so the catalog must hold at least one.
const std::string& polish_prompt() {
    static const std::string prompt = prompt_catalog().polish_templates.front().prompt;
    return prompt;
}

void BM_OursCompileAndRender(benchmark::State& state) {
    for (auto _ : state) {
        auto out = render_template(polish_prompt(), variables());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OursCompileAndRender);

void BM_OursRenderCompiled(benchmark::State& state) {
    // Compiled once outside the loop, so that only rendering is timed, as on the Jinja side.
    auto compiled = compile_template(polish_prompt());
    for (auto _ : state) {
        auto out = compiled->render(variables());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OursRenderCompiled);

// Seconds per render of the compiled template in python3-jinja2, or a negative value.
double jinja_seconds_per_render() {
    // mkdtemp overwrites the six X's in place, so this has to be a writable array.
    char dir_template[] = "/tmp/prompt_render_bench_XXXXXX";
    if (!::mkdtemp(dir_template)) return -1;
    const std::string dir = dir_template;
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // Python reads them.
    std::ofstream(dir + "/template.txt") << polish_prompt();
    std::ofstream(dir + "/vars.json") << variables().dump();
    // The template is compiled before timeit starts. The best of three batches of 2000 renders is
    // divided by 2000: a batch of 0.5 s prints 0.00025. Undefined variables, even nested ones, and
    // None render as empty text.
    std::ofstream(dir + "/bench.py") << R"PY(
import json, sys, timeit
import jinja2
d = sys.argv[1]
env = jinja2.Environment(undefined=jinja2.ChainableUndefined, keep_trailing_newline=True,
                         finalize=lambda v: '' if v is None else v, autoescape=False)
template = env.from_string(open(d + '/template.txt', encoding='utf-8').read())
variables = json.load(open(d + '/vars.json', encoding='utf-8'))
n = 2000
print(min(timeit.repeat(lambda: template.render(**variables), number=n, repeat=3)) / n)
)PY";
    // The path needs no shell quoting: it is a fixed prefix plus the characters mkdtemp chose.
    const std::string command = "/usr/bin/python3 " + dir + "/bench.py " + dir;
    double seconds = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        // If Python or the import fails, no number reaches the pipe and the result stays -1.
        if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
        ::pclose(pipe);
    }
    // rmdir removes only an empty directory, so a file added above must be deleted here too.
    std::remove((dir + "/template.txt").c_str());
    std::remove((dir + "/vars.json").c_str());
    std::remove((dir + "/bench.py").c_str());
    ::rmdir(dir.c_str());
    return seconds;
}

void BM_Jinja2RenderCompiled(benchmark::State& state) {
    const double seconds = jinja_seconds_per_render();
    if (seconds <= 0) {
        state.SkipWithError("python3-jinja2 did not run");
        return;
    }
    // Nothing is rendered here; the loop only hands over the time Python measured.
    for (auto _ : state) state.SetIterationTime(seconds);
}
// One iteration is enough, since each would report the same figure.
BENCHMARK(BM_Jinja2RenderCompiled)->UseManualTime()->Iterations(1);

}  // namespace
