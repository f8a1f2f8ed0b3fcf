#pragma once

// The places where subsystems not built yet join the desktop start-up. Each defaults to doing
// nothing (or to the value a fresh installation has), so the shell runs on its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/state_registry.hpp"

namespace orvane::platform {
class CompanionWindow;
}

namespace orvane::app_settings {
class TrayMenu;
}

namespace orvane::shell {

class CommandBridge;
class MenuBackend;

// A file of the user's a page fetches under kUserFilePrefix, as its owner checked it.
struct UserPageFile {
    std::string real_path;  // the resolved path: no link left in it
    std::string content_type;
    std::uint64_t size_limit = 0;  // the most the shell sends of it
};

struct ShellHooks {
    // Assembles the program into the shell's registry: the stored account session first, then the
    // shared objects of the subsystems, in their order.
    std::function<void(StateRegistry&)> register_shared_objects = [](StateRegistry&) {};
    // Installs the page-command dispatcher's commands.
    std::function<void(CommandBridge&)> install_page_commands = [](CommandBridge&) {};
    // The setup hook: every step of the program's table, its last two building the application
    // menu and the tray on `menus`.
    std::function<Result<void>(StateRegistry&, MenuBackend& menus)> run_setup_hook =
        [](StateRegistry&, MenuBackend&) -> Result<void> { return {}; };
    // Whether a close request of window `label` is taken over by an open screenshot quick-ask
    // (the window then stays as it is).
    std::function<bool(std::string_view label)> close_taken_over = [](std::string_view) { return false; };
    // Runs when the application is asked to exit, before the process ends.
    std::function<void()> on_exit_requested = [] {};
    // The window shell's companion window (the desktop pet's), before the setup hook runs.
    std::function<void(std::shared_ptr<platform::CompanionWindow>)> install_companion_window =
        [](std::shared_ptr<platform::CompanionWindow>) {};
    // A move of window `label` that its page began (start_dragging) has ended away from where it
    // began: `x`, `y` is the window's top-left corner where it came to rest, physical pixels.
    std::function<void(std::string_view label, std::int32_t x, std::int32_t y)> window_move_ended =
        [](std::string_view, std::int32_t, std::int32_t) {};
    // The page of window `label` went away (reloaded or navigated): what it started ends.
    std::function<void(std::string_view label)> window_forgotten = [](std::string_view) {};
    // The local API's bound base address ("http://127.0.0.1:<port>"), once it listens; none while
    // it is off or not started. The pages learn it from their document, and may reach only it.
    std::function<std::optional<std::string>()> local_api_base_url = [] { return std::optional<std::string>(); };
    // The file a page asks for under kUserFilePrefix; `name` is the rest of the request path,
    // percent-decoded. An error answers "not found". The shell opens the file only as the path
    // given, refusing it when a link was put in its place since.
    std::function<Result<UserPageFile>(std::string_view name)> user_page_file =
        [](std::string_view) -> Result<UserPageFile> { return fail("not found"); };
    // The same for an application icon a page asks for under kAppIconFilePrefix.
    std::function<Result<UserPageFile>(std::string_view name)> app_icon_page_file =
        [](std::string_view) -> Result<UserPageFile> { return fail("not found"); };
    // The tray icon exists: from here on the settings relabel its menu through `tray`, which
    // lives as long as the shell.
    std::function<void(app_settings::TrayMenu& tray)> tray_ready = [](app_settings::TrayMenu&) {};
};

}  // namespace orvane::shell
