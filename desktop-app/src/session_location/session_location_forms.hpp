#pragma once

// Where a coding-agent session lives, as the pages receive it: the target of a session location
// (a tmux pane, a terminal window, a cmux surface) and the answer of its activation. Written
// only; no member is ever null.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::session_location {

struct TerminalCarrierApp {
    std::optional<std::string> macos_bundle_id;
    std::optional<std::string> macos_app_name;
    std::optional<std::string> windows_exe;
    std::optional<std::string> windows_app_user_model_id;
    std::optional<std::string> display_name;
};

struct TmuxBackend {
    std::string pane_id;
};
struct TerminalWindowBackend {
    TerminalCarrierApp carrier_app;
    std::vector<std::string> title_keywords;
    std::optional<std::uint32_t> process_id;
    std::optional<std::string> tty;
};
struct CmuxBackend {
    std::optional<std::string> workspace_id;
    std::optional<std::string> surface_id;
    std::optional<std::string> panel_id;
    std::optional<std::string> socket_path;
};
struct SessionLocationBackend {
    std::variant<TmuxBackend, TerminalWindowBackend, CmuxBackend> value;
};

struct SessionLocationTarget {
    std::string id;
    std::string name;
    SessionLocationBackend backend;
    std::optional<std::string> current_directory;
};

enum class ActivationStatus : std::uint8_t { activated, setup_required, unavailable };
enum class ActivationMethod : std::uint8_t { terminal_api, deep_link, process };

struct SessionLocationActivationResult {
    ActivationStatus status = ActivationStatus::unavailable;
    std::optional<ActivationMethod> method;
    std::optional<std::string> integration_id;
    std::optional<std::string> display_name;
    std::optional<std::string> settings_target;
};

// Compact JSON; "null" for no target.
std::string write_session_location_target(const std::optional<SessionLocationTarget>& target);
std::string write_session_location_activation_result(const SessionLocationActivationResult& result);

}  // namespace orvane::session_location
