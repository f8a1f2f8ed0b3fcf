#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_core/app_identity.hpp"
#include "program/headless.hpp"
#include "app_core/single_instance.hpp"
#include "app_core/startup_logging.hpp"
#include "app_core/window_handover.hpp"
#include "platform/directories.hpp"
#include "platform/environment.hpp"
#include "platform/heap.hpp"
#include "platform/process_info.hpp"
#include "platform/thread.hpp"
#include "server_addresses/env_file.hpp"

namespace {

constexpr std::string_view kUsageLine = "usage: orvane [--headless] [--version]\n";
constexpr std::string_view kHelpText =
    "\n"
    "  --headless      run everything but the window and tray (servers, tests)\n"
    "  -V, --version   print the version and exit\n"
    "  -h, --help      print this help and exit\n"
    "  orvane:<link>   a link of the program's own scheme, as the desktop hands it over\n";

void print(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

// The window and tray live in a module beside the program, loaded only when they are wanted.
int run_window() {
    const auto program = orvane::platform::current_executable_path();
    if (!program) {
        print(stderr, "orvane: cannot find the program's own path to load the window\n");
        return 1;
    }
    const auto outcome =
        orvane::platform::run_program_module(program->parent_path() / ORVANE_WINDOW_MODULE, "orvane_window_main");
    if (!outcome) {
        std::fprintf(stderr, "orvane: %s\n", outcome.error().message().c_str());
        return 1;
    }
    return *outcome;
}

// The program mostly sleeps, and a dictation's text passes through several of its threads (the
// service's socket, the voice session, the delivery job, the clipboard, the key synthesis) on
// its way to the paste. On a machine whose cores are all busy each hand-off can wait out another
// program's whole time slice (3 ms by default); asked for short slices, a woken thread gets a
// core sooner. Asked before any thread starts, so that every thread inherits it.
constexpr std::chrono::microseconds kProgramTimeSlice{300};

int desktop_main(int argc, char** argv) {
    // First of all, for both programs: what the ".env" sets is read by everything after it.
    orvane::server_addresses::load_env_file_at_start(
        *orvane::platform::make_app_directories(std::string(orvane::app::kAppIdentifier)));
    orvane::platform::bound_heap_retention();
    (void)orvane::platform::request_short_time_slices(kProgramTimeSlice);
    orvane::app::ensure_default_log_filter();
    orvane::platform::ignore_broken_pipe_signal();
    bool headless = false;
    std::vector<std::string> links;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--version" || arg == "-V") {
            std::printf("orvane %.*s\n", static_cast<int>(orvane::app::kVersion.size()), orvane::app::kVersion.data());
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            print(stdout, kUsageLine);
            print(stdout, kHelpText);
            return 0;
        }
        if (arg == "--headless") {
            headless = true;
        } else if (arg.starts_with("orvane:")) {
            // A link of the program's own scheme, handed over by the desktop; the shell reads it.
            links.emplace_back(arg);
        } else {
            std::fprintf(stderr, "orvane: unknown argument '%s'\n", argv[i]);
            print(stderr, kUsageLine);
            return 2;
        }
    }

    // Held until the process ends: a second program would be a second writer of every file.
    auto instance = orvane::app::claim_single_instance();
    if (const auto* running = std::get_if<orvane::app::AlreadyRunning>(&instance)) {
        // The window program hands over to the running one, which shows its window.
        auto handed = orvane::app::HandOverOutcome::unreachable;
        if (!headless) {
            if (auto socket = orvane::app::window_handover_socket_path()) {
                handed = orvane::app::hand_over_to_running_program(*socket, links);
            }
        }
        if (handed == orvane::app::HandOverOutcome::shown) return 0;
        std::fprintf(stderr, "%.*s is already running (pid %d)%s\n", static_cast<int>(orvane::app::kProductName.size()),
                     orvane::app::kProductName.data(), running->pid,
                     handed == orvane::app::HandOverOutcome::no_window ? " without a window (orvane --headless)" : "");
        return 1;
    }
    if (const auto* unavailable = std::get_if<orvane::app::InstanceLockUnavailable>(&instance)) {
        std::fprintf(stderr, "[Orvane] Instance lock unavailable (%s); running without it\n",
                     unavailable->reason.c_str());
    }

    if (headless) return orvane::app::run_headless();
    return run_window();
}

}  // namespace

int main(int argc, char** argv) { return desktop_main(argc, argv); }
