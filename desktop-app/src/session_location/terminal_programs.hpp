#pragma once

// The two terminal programs a session can be reached through, driven as children: tmux (list
// panes, bring one forward, type into it) and WezTerm's command-line program (activate a pane).
// Argument lists only, each child in its own process group and killed with it after the deadline.
// A socket a session names is used only when it is a socket of this user; otherwise nothing
// runs, and never the default server in its place. Blocking: run these on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/target_terminal.hpp"

namespace orvane::platform {
class ProcessSpawner;
class FileFactsReader;
}  // namespace orvane::platform

namespace orvane::session_location {

using TextResult = std::expected<std::string, std::string>;
// Absent: it worked; else the error text.
using StepError = std::optional<std::string>;

inline constexpr std::chrono::milliseconds kTerminalCommandDeadline{3000};
inline constexpr std::string_view kTmuxListFormat =
    "#{pane_id}\t#{session_name}\t#{window_name}\t#{pane_current_command}\t#{pane_current_path}\t#{pane_title}\t#{"
    "pane_pid}\t#{pane_tty}";

struct TmuxPane {
    std::string pane_id;
    std::string session_name;
    std::string window_name;
    std::string current_command;
    std::string current_path;
    std::string title;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> tty;
    friend bool operator==(const TmuxPane&, const TmuxPane&) = default;
};

// One row of `list-panes -F` in the format above; none for a row of fewer than five fields.
std::optional<TmuxPane> parse_tmux_pane_line(std::string_view line);
// Every usable row, in order; "\r\n" and a final newline are accepted.
std::vector<TmuxPane> parse_tmux_pane_list(std::string_view output);

inline constexpr std::string_view kTmuxClientFormat = "#{client_activity}\t#{client_pid}\t#{client_tty}";

// The rows of `list-clients -F` in the format above that name a process, the most recently active
// first (among equals in tmux's order); "\r\n" and a final newline are accepted.
std::vector<delivery::TmuxClient> parse_tmux_client_list(std::string_view output);

// A word of a command as the messages show it: plain words as they are, others in single quotes.
std::string quote_command_word(std::string_view word);

// Where a program is found: the fixed places first, then each PATH directory, else the bare name.
struct ProgramSearch {
    std::vector<std::string> fixed_places;
    std::string name;
};
ProgramSearch tmux_program_search();
ProgramSearch wezterm_program_search();

// The facts the drivers take from the machine: the PATH text, whether a path is a regular file,
// and the socket check.
struct TerminalMachine {
    std::shared_ptr<platform::ProcessSpawner> spawner;
    std::shared_ptr<const platform::FileFactsReader> files;
    std::function<std::optional<std::string>()> path_variable;
    std::chrono::milliseconds deadline = kTerminalCommandDeadline;
};
TerminalMachine system_terminal_machine();

std::string find_program(const TerminalMachine& machine, const ProgramSearch& search);

// A socket path a session's context names, refused unless it is a Unix socket owned by this user.
std::expected<std::string, std::string> checked_user_socket(const TerminalMachine& machine, std::string_view path);

class TmuxDriver {
public:
    explicit TmuxDriver(TerminalMachine machine) : machine_(std::move(machine)) {}

    // The server is the one at `socket` (checked first) or, with none, the user's default server.
    TextResult run(const std::optional<std::string>& socket, const std::vector<std::string>& args) const;
    std::expected<std::vector<TmuxPane>, std::string> list_panes(const std::optional<std::string>& socket) const;
    // The clients attached to the session of the pane, as parse_tmux_client_list orders them.
    std::expected<std::vector<delivery::TmuxClient>, std::string> list_clients(const std::optional<std::string>& socket,
                                                                               std::string_view pane_id) const;
    StepError select_pane(const std::optional<std::string>& socket, std::string_view pane_id) const;
    StepError send_text(const std::optional<std::string>& socket, std::string_view pane_id, const std::string& text,
                        bool press_enter) const;

private:
    TerminalMachine machine_;
};

class WezTermDriver {
public:
    // `bring_forward` brings the WezTerm window forward once the pane is active (the checked focus).
    WezTermDriver(TerminalMachine machine, std::function<StepError()> bring_forward)
        : machine_(std::move(machine)), bring_forward_(std::move(bring_forward)) {}

    // Activates the pane, then brings the application forward: the one way in, so that no road
    // activates a pane and leaves its window behind another.
    StepError activate_pane(std::string_view pane_id, const std::optional<std::string>& socket) const;

private:
    // `wezterm cli --no-auto-start <args>` with WEZTERM_UNIX_SOCKET set to the checked socket, or
    // removed when there is none.
    StepError run_cli(const std::optional<std::string>& socket, const std::vector<std::string>& args) const;

    TerminalMachine machine_;
    std::function<StepError()> bring_forward_;
};

}  // namespace orvane::session_location
