#pragma once

// Renders templates with Debian's python3-jinja2, configured as our engine behaves, for tests
// that compare the two. One Python run renders a whole batch.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvane::prompt_templates::testing {

struct OracleCase {
    std::string text;
    nlohmann::json context;
};

// The environment our engine matches, written out here beside the cases it renders.
inline constexpr const char* kOracleScript = R"PY(
import json, sys
import jinja2
env = jinja2.Environment(undefined=jinja2.ChainableUndefined, keep_trailing_newline=True,
                         finalize=lambda v: '' if v is None else v, autoescape=False)
cases = json.load(open(sys.argv[1], encoding='utf-8'))
out = []
for case in cases:
    try:
        out.append({'ok': env.from_string(case['text']).render(**case['context'])})
    except Exception as e:
        out.append({'error': type(e).__name__ + ': ' + str(e)})
json.dump(out, open(sys.argv[2], 'w', encoding='utf-8'), ensure_ascii=False)
)PY";

// Each case's output, or none where Jinja failed; an empty list when Python could not run.
inline std::vector<std::optional<std::string>> render_with_jinja(const std::vector<OracleCase>& cases,
                                                                 const std::filesystem::path& dir) {
    nlohmann::json input = nlohmann::json::array();
    for (const auto& c : cases) input.push_back({{"text", c.text}, {"context", c.context}});
    const auto in_path = dir / "oracle_in.json", out_path = dir / "oracle_out.json", script_path = dir / "oracle.py";
    std::ofstream(in_path) << input.dump();
    std::ofstream(script_path) << kOracleScript;
    const std::string command =
        "/usr/bin/python3 '" + script_path.string() + "' '" + in_path.string() + "' '" + out_path.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(out_path);
    const nlohmann::json results = nlohmann::json::parse(in);
    std::vector<std::optional<std::string>> out;
    for (const auto& r : results) {
        if (r.contains("ok"))
            out.emplace_back(r["ok"].get<std::string>());
        else
            out.emplace_back(std::nullopt);
    }
    return out;
}

}  // namespace orvane::prompt_templates::testing
