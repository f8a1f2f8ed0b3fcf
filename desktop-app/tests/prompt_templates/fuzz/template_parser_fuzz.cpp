// libFuzzer target for the prompt template parser and renderer.
//
// Every input must either fail to compile with an error naming a line and column (or the size
// cap), or compile and render against a small context without crashing; rendering a compiled
// template twice gives the same text.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "prompt_templates/template_engine.hpp"

using namespace orvane::prompt_templates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const nlohmann::json context = {
        {"a", "x"}, {"b", nlohmann::json::array({1, "y", nullptr})}, {"c", {{"d", true}, {"e", 0.5}}}, {"n", nullptr}};
    auto compiled = compile_template(text);
    if (!compiled) {
        const std::string& message = compiled.error().message();
        if (message.find(" at line ") == std::string::npos && message.find("larger than") == std::string::npos)
            std::abort();
        return 0;
    }
    auto first = compiled->render(context);
    auto second = compiled->render(context);
    if (first.has_value() != second.has_value()) std::abort();
    if (first && *first != *second) std::abort();
    return 0;
}

#ifdef ORVANE_FUZZ_STANDALONE
// Without libFuzzer (this machine's Clang cannot compile GCC 12's <expected>): mutates the seed
// files given on the command line at random, a fixed number of rounds, under the sanitizers.
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> pool;
    long rounds = 200000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0) {
            rounds = std::stol(arg.substr(6));
            continue;
        }
        std::ifstream in(arg, std::ios::binary);
        pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (pool.empty()) pool.push_back("{{ a }}");
    static const char* pieces[] = {
        "{{",    "}}",   "{%",       "%}",    "{#",   "#}",    " if ", " elif ",       " else ", " endif ",
        " for ", " in ", " endfor ", " and ", " or ", " not ", "|",    " trim",        ".",      "(",
        ")",     "a",    "b",        "c.d",   "n",    "\n",    "-",    "\xe4\xb8\xad", "\xff"};
    std::mt19937_64 random(12345);
    for (long r = 0; r < rounds; ++r) {
        std::string text = pool[random() % pool.size()];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            switch (random() % 3) {
                case 0: text.insert(at, pieces[random() % std::size(pieces)]); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1 + random() % 4);
                    break;
                default:
                    if (at < text.size()) text[at] = static_cast<char>(random());
                    break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (text.size() < 4096 && random() % 16 == 0) pool.push_back(text);
    }
    return 0;
}
#endif
