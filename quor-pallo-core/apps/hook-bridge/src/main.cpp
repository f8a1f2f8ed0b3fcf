// quor_hook_bridge: started by coding agents from their hooks and status line. It must start and
// answer about as fast as an empty C program, so it links only the lean core and does its work
// with plain blocking calls bounded by deadlines.

#include <chrono>
#include <string>
#include <vector>

#include "app.hpp"

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> args(argv, argv + argc);
    if (quor::bridge::print_usage(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()))) {
        return 0;
    }
    quor::bridge::install_logger();
    // Failures never reach the agent as failures: the decision travels on standard output alone.
    (void)quor::bridge::bridge_app_run(start, args);
    return 0;
}
