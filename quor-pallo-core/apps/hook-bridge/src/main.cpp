// quor_hook_bridge: started by coding agents from their hooks and status line. It must start and
// answer about as fast as an empty C program, so it links only the lean core.

#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kVersionLine = "quor-hook-bridge 0.1.0";
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::puts(kVersionLine);
        return 0;
    }
    std::fputs("usage: quor_hook_bridge -V\n", stderr);
    return 2;
}
