#pragma once

// What the domain tests share: a router holding one domain, a call as the transport makes it
// (decoding step, then body), the answer as text, and sqlite3 run against a real file.

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "surfaces/procedures.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::surfaces::testing {

// The answer's text, or "<status> <code> <message>" for a failure.
struct CallAnswer {
    bool ok = false;
    std::string text;
    int status = 200;
};

template <class Executor>
CallAnswer call_on(const Executor& executor, const surfaces::ProcedureRouter& router, const std::string& name,
                   const std::string& input_text = "null", std::string base_url = "http://127.0.0.1:1") {
    const auto* entry = router.find(name);
    if (!entry) return {false, "no entry " + name, 0};
    nlohmann::json input = json::parse_tree(input_text);
    auto outcome = testing_support::run_awaitable_on(
        executor, surfaces::call_procedure(*entry, surfaces::LocalApiContext{std::move(base_url)}, std::move(input)));
    if (!outcome) return {false, outcome.error().code + " " + outcome.error().message, outcome.error().status};
    return {true, *outcome, 200};
}

// Runs SQL through the sqlite3 program (its own connection, foreign keys off as it starts) and
// answers what it printed.
inline std::string run_sqlite3(const std::filesystem::path& file, const std::string& sql) {
    const std::string command = "sqlite3 -cmd '.timeout 10000' '" + file.string() + "' \"" + sql + "\" 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
    return out;
}

}  // namespace orvane::surfaces::testing
