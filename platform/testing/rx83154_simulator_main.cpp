// Serves a simulated RX83154 keyboard on a socket path until SIGINT or SIGTERM, so a program
// started with ORVANE_HID_SIMULATOR_SOCKET=<path> (in a build with ORVANE_HID_SIMULATOR_HOOK)
// finds it as its one HID keyboard.
//   orvane_hid_simulator <socket path>
// Prints "listening <path>" once the socket accepts connections.

#include <csignal>
#include <cstdio>

#include "platform/testing/rx83154_simulator.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <socket path>\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    orvane::testing_support::Rx83154Simulator simulator;
    if (auto listening = simulator.listen(argv[1]); !listening) {
        std::fprintf(stderr, "%s\n", listening.error().message().c_str());
        return 1;
    }
    std::printf("listening %s\n", argv[1]);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    return 0;
}
