// The window program, kept in its own module so `orvane --headless` never maps GTK, WebKit and
// what they pull in (JavaScriptCore, GStreamer, the speech voices): loading them alone costs the
// idle headless process more resident memory than everything it runs.

#include "program/shell_setup.hpp"
#include "shell/desktop_app.hpp"

extern "C" __attribute__((visibility("default"))) int orvane_window_main() {
    return orvane::shell::run_desktop(orvane::app::make_shell_hooks());
}
