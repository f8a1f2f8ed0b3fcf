#include <cstdio>
#include <string_view>

#include "lib/app_identity.hpp"
#include "lib/headless.hpp"
#include "lib/shell_setup.hpp"
#include "lib/startup_logging.hpp"
#include "platform/environment.hpp"
#include "shell/desktop_app.hpp"

namespace {

int desktop_main(int argc, char** argv) {
    orvane::app::ensure_default_log_filter();
    orvane::platform::ignore_broken_pipe_signal();
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--version" || arg == "-V") {
            std::printf("orvane %.*s\n", static_cast<int>(orvane::app::kVersion.size()),
                        orvane::app::kVersion.data());
            return 0;
        }
        if (arg == "--headless") {
            headless = true;
        } else if (arg.starts_with("orvane:")) {
            // A link of the program's own scheme, handed over by the desktop; the shell reads it.
        } else {
            std::fprintf(stderr, "orvane: unknown argument '%s'\nusage: orvane [--headless] [--version]\n",
                         argv[i]);
            return 2;
        }
    }
    if (headless) return orvane::app::run_headless();
    return orvane::shell::run_desktop(orvane::app::make_shell_hooks());
}

}  // namespace

int main(int argc, char** argv) { return desktop_main(argc, argv); }
