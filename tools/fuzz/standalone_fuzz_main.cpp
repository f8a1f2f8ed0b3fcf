// A stand-in for libFuzzer's driver where the compiler that can build the target has none (GCC):
// runs every file named on the command line, then mutates them at random for the given number of
// runs. Crashes are left to the sanitizers.
//   driver [-runs=N] [-seed=S] file-or-directory...

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Supplies the `main` that a fuzz target needs when linked without libFuzzer; the target itself
// defines the entry point declared here. Arguments are read into an in-memory corpus, which is
// replayed unmodified before any mutation starts. Each later run copies one corpus entry, passes
// it through `mutate` a few times and hands it to the target. Some mutants join the corpus, so
// later runs can build on them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Applies one of five edits, chosen at random. The corpus must not be empty, because the splice
// case indexes it without a check.
std::string mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
    static const char kTokens[][24] = {"{",
                                       "}",
                                       "[",
                                       "]",
                                       ",",
                                       ":",
                                       "\"type\"",
                                       "null",
                                       "0",
                                       "-1",
                                       "1e400",
                                       "\"\"",
                                       "\"agent_binding\"",
                                       "\"steps\"",
                                       "\"target\"",
                                       "\"voice_input\"",
                                       "\"activationTarget\"",
                                       "\"\\u0000\""};
    // Returns an index below n, or 0 when n is 0, which avoids a modulo by zero.
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    switch (rng() % 5) {
        case 0:
            if (!input.empty()) input[pick(input.size())] = static_cast<char>(rng());
            break;
        case 1:
            // Removes 1 to 8 bytes; `erase` stops at the end, so position 2 of a 3-byte input
            // loses one byte at most.
            if (!input.empty()) input.erase(pick(input.size()), 1 + pick(8));
            break;
        case 2: input.insert(pick(input.size() + 1), kTokens[pick(std::size(kTokens))]); break;
        case 3: {
            const auto& other = corpus[pick(corpus.size())];
            // `from` may equal the size, giving an empty splice. With 10 bytes and `from` 4, 0 to
            // 6 bytes are copied.
            std::size_t from = pick(other.size() + 1);
            input.insert(pick(input.size() + 1), other.substr(from, pick(other.size() - from + 1)));
            break;
        }
        // Inserts 1 to 200 copies of one opening bracket, which drives parsers into deep nesting.
        default: input.insert(pick(input.size() + 1), std::string(1 + pick(200), "[{"[rng() % 2]));
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t runs = 0;
    std::uint64_t seed = 1;
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::stoull(arg.substr(6));
            continue;
        }
        if (arg.rfind("-seed=", 0) == 0) {
            seed = std::stoull(arg.substr(6));
            continue;
        }
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) files.push_back(entry.path());
        } else {
            files.emplace_back(arg);
        }
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // Keeps the corpus non-empty, as the modulo below and `mutate` both need.
    if (corpus.empty()) corpus.emplace_back("{}");
    for (const auto& input : corpus) run(input);
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i < runs; ++i) {
        std::string input = corpus[rng() % corpus.size()];
        // `n` is drawn once per run, so an input gets 1 to 4 stacked edits.
        for (int m = 0, n = 1 + static_cast<int>(rng() % 4); m < n; ++m) input = mutate(std::move(input), corpus, rng);
        run(input);
        // Keeps about one mutant in 64, and only below 8192 bytes, which limits corpus growth. The
        // move comes after the run, when `input` is no longer needed.
        if (input.size() < 8192 && rng() % 64 == 0) corpus.push_back(std::move(input));
    }
    std::printf("ran %zu inputs and %zu mutations\n", corpus.size(), runs);
    return 0;
}
