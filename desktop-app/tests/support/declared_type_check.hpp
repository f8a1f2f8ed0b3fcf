#pragma once

// Judges a procedure's declared type with python3-jsonschema (draft 2020-12): the description
// with its definitions must be a valid schema, and every instance (what the procedure really
// answered, or a request it took) must validate against it. Answers "ok" or what failed.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "surfaces/type_declarations.hpp"

namespace orvane::testing_support {

// Runs `script` with Debian's python3 over the folder `dir` (its first argument), answers what it
// printed without the last line break, and removes the folder.
inline std::string python3_check_in(const std::filesystem::path& dir, const std::string& script) {
    std::ofstream(dir / "check.py") << script;
    FILE* pipe = popen(("/usr/bin/python3 " + (dir / "check.py").string() + " " + dir.string() + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    std::filesystem::remove_all(dir);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline std::string declared_type_verdict(const surfaces::ProcedureTypeSchema& holder,
                                         const std::vector<nlohmann::json>& instances) {
    static int made = 0;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("declared-type-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    std::filesystem::create_directories(dir);
    nlohmann::json schema = holder.description();
    schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    schema["$defs"] = holder.definitions();
    std::ofstream(dir / "schema.json") << json::dump_tree(schema);
    std::ofstream(dir / "instances.json") << json::dump_tree(nlohmann::json(instances));
    return python3_check_in(dir, R"(import json, sys
from jsonschema import Draft202012Validator
schema = json.load(open(sys.argv[1] + "/schema.json"))
Draft202012Validator.check_schema(schema)
for name, definition in schema["$defs"].items():
    Draft202012Validator.check_schema(definition)
validator = Draft202012Validator(schema)
failures = [error.message for instance in json.load(open(sys.argv[1] + "/instances.json"))
            for error in validator.iter_errors(instance)]
print("ok" if not failures else "\n".join(failures))
)");
}

}  // namespace orvane::testing_support
