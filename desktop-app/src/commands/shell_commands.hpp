#pragma once

// The command surface's own commands: the shortcut-action list, the supported shortcut apps,
// page log lines, navigation to the main window, the page-client registry, and `rpc_call`.

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "surfaces/page_commands.hpp"
#include "config/config.hpp"

namespace orvane::surfaces {
class RpcDispatcher;
}

namespace orvane::commands {

using surfaces::RpcDispatcher;

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::Json;
using surfaces::PageCommandDispatcher;

class EventBus;
class AppEventSink;

// ---- shortcut actions

// What `set_shortcut_actions` needs beyond the managed list.
class ShortcutActionsPort {
public:
    virtual ~ShortcutActionsPort() = default;
    // Source keys of software remap rules that clash with the actions' accelerators (the keyboard
    // edition's check); success when there are none.
    virtual Result<void> check_software_remap_conflicts(const std::vector<shortcut::ShortcutAction>& actions) = 0;
    // Registers and unregisters the global shortcuts to match the managed list.
    virtual void reconcile_global_shortcuts() = 0;
    // The same, done before it returns, answering the actions whose combination could not be
    // registered as (action id, reason). A port that cannot tell only reconciles and answers none.
    virtual std::vector<std::pair<std::string, std::string>> register_global_shortcuts_now() {
        reconcile_global_shortcuts();
        return {};
    }
    // Writes the list under "shortcut_actions".
    virtual Result<void> save_shortcut_actions(const config::StoredShortcutActions& actions) = 0;
};

// Validates, replaces, registers and saves the list; a combination that is new in the list and
// cannot be registered (another program holds it), or a failed save, puts the previous list back
// (and registers it again) before the error is answered, so the file never names a combination
// the program could not take. Sends "shortcut-changed" with the
// accelerator of the first plain voice-input action ("" when there is none).
CommandResult set_shortcut_actions(const CommandInvocation& call, config::ShortcutActionsState& state,
                                   ShortcutActionsPort& port, AppEventSink* events);
// What the keyboard layout prints on a shortcut's key where that is not its name ("З" for "P"
// under Russian), or nothing.
using KeyLabel = std::function<std::optional<std::string>(const std::string& key)>;
// Each action carries "keyLabel" where the layout prints another character on its key.
CommandResult get_shortcut_actions(const config::ShortcutActionsState& state, const KeyLabel& key_label = {});

// ---- the other shell commands

// Whether a program name, trimmed and without any directory part, is found as a regular file in a
// directory of the process's PATH (none set: never), taken in order; no extension is added.
using ExecutableProbe = std::function<bool(std::string_view name)>;
bool is_program_on_path(std::string_view name);
// The same in the directories of `path_variable`.
bool is_program_on_path(std::string_view name, const std::optional<std::string>& path_variable);

// The eight supported apps in their fixed order; "available" probes the Linux executable that
// stands for each (none for apps without a Linux build).
Json list_supported_shortcut_apps(const ExecutableProbe& probe);

// One row of the supported-app catalogue.
struct SupportedShortcutAppRow {
    const char *id, *label, *display_name, *bundle_id, *app_name, *windows_exe;
    const char* linux_exe;  // null: no Linux build
};
// The row's "app" member: "macosBundleId", "macosAppName", "windowsExe", "displayName", each present
// even when empty; never "windowsAppUserModelId".
Json supported_shortcut_app_entry(const SupportedShortcutAppRow& row);

// One page log line: "[Frontend:<window>] <message> context=<context or None>", at the level the
// page names ("error", "warn", "debug"; anything else is info). Control characters are escaped
// and the line is cut at 8 KiB, so a page cannot forge or flood log lines.
std::string frontend_log_line(std::string_view window_label, std::string_view message, const Json* context);
inline constexpr std::size_t kFrontendLogLineCap = 8 * 1024;
CommandResult frontend_log(const CommandInvocation& call);

inline constexpr std::string_view kDevLabUnavailable =
    "The Dev Lab is only available in development builds of the desktop shell";

// The main window: shown (created when missing) and asked to show the application integrations.
class MainWindowNavigator {
public:
    virtual ~MainWindowNavigator() = default;
    virtual void open_main_window() = 0;
    virtual Result<void> emit_to_main(std::string_view event, const Json& payload) = 0;
};

// ---- the whole surface

struct ShellCommandsDeps {
    std::shared_ptr<config::ShortcutActionsState> shortcut_actions;
    std::shared_ptr<ShortcutActionsPort> shortcut_port;
    std::shared_ptr<AppEventSink> events;
    std::shared_ptr<EventBus> bus;
    std::shared_ptr<const RpcDispatcher> rpc;
    std::shared_ptr<MainWindowNavigator> navigator;
    ExecutableProbe executable_probe;
    // Where `rpc_call`'s procedures run: the program's async runtime.
    boost::asio::any_io_executor executor;
    KeyLabel key_label;
};

// Provides the command surface's own rows: frontend_log, get/set_shortcut_actions,
// list_supported_shortcut_apps, open_dev_lab, open_main_application_integrations, the three
// page-client commands and rpc_call.
void install_command_surface_page_commands(PageCommandDispatcher& dispatcher, ShellCommandsDeps deps);

}  // namespace orvane::commands
