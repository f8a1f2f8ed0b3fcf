/*
 * Finds the tmux and wezterm programs, runs them as children and turns each outcome into output
 * text or an error text. Both drivers take the same path: find_program picks the executable,
 * checked_user_socket vets a named socket, and run_child starts the process and words its
 * failures. Nothing found or checked is kept between calls, so each command searches for its
 * program and examines its socket again. Pane ids are validated before a command is built from
 * them, and a refusal at that point returns without starting a child.
 */
#include "session_location/terminal_programs.hpp"

#include <charconv>
#include <cstdlib>

#include "base/utf8.hpp"
#include "platform/file_facts.hpp"
#include "platform/process.hpp"
#include "delivery/target_routes.hpp"

namespace orvane::session_location {

namespace {

std::string trimmed_copy(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

std::string decoded(std::string_view bytes) { return utf8::replace_invalid(bytes); }

// Codes with the top bit set, which are negative as an int, are shown as unsigned hex, the rest in
// decimal: -1 gives "exit code: 0xffffffff", 1 gives "exit code: 1". Eight hex digits are the
// longest case, so the buffer cannot overflow.
std::string exit_status_text(int code) {
    const auto value = static_cast<std::uint32_t>(code);
    if (value & 0x80000000u) {
        char buffer[16];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
        return "exit code: 0x" + std::string(buffer, end);
    }
    return "exit code: " + std::to_string(code);
}

// One prepared command. Only program, args and the two env members shape the child; command_text
// and program_label appear in error texts alone, so changing their quoting never changes what
// runs.
struct ChildRun {
    std::string program;
    std::vector<std::string> args;
    std::string command_text;
    std::string program_label;  // "tmux" or "wezterm", in the exit-status text
    std::map<std::string, std::string> env;
    std::vector<std::string> env_removed;
};

// The common run of both programs: start, deadline, and the three failure texts.
TextResult run_child(const TerminalMachine& machine, const ChildRun& run) {
    platform::ProcessRequest request;
    request.program = run.program;
    request.args = run.args;
    request.env_overrides = run.env;
    request.env_removed = run.env_removed;
    request.deadline = machine.deadline;
    request.max_output_bytes = 4 * 1024 * 1024;
    auto outcome = machine.spawner->run(request);
    const std::string prefix = "Command: " + run.command_text + "\nError: ";
    if (!outcome) return std::unexpected(prefix + outcome.error().message());
    // Tested before the exit status, so a child stopped at the deadline is reported as late rather
    // than by the way it ended, e.g. "tmux did not finish within 3000 ms and was stopped".
    if (outcome->timed_out) {
        return std::unexpected(prefix + run.program_label + " did not finish within " +
                               std::to_string(machine.deadline.count()) + " ms and was stopped");
    }
    // exit_code is optional, and an absent one does not equal 0, so a child ended by a signal
    // falls through to the failure texts. On success whatever was written to stderr is dropped.
    if (outcome->exit_code == 0) return decoded(outcome->stdout_text);
    const std::string stderr_text = trimmed_copy(decoded(outcome->stderr_text));
    if (!stderr_text.empty()) return std::unexpected(prefix + stderr_text);
    // Reached only when the program failed without explaining itself on stderr. Signal 9 reads
    // "wezterm exited with status signal: 9"; if neither a code nor a signal is known, the number
    // shown is 0.
    const std::string status = outcome->exit_code ? exit_status_text(*outcome->exit_code)
                                                  : "signal: " + std::to_string(outcome->term_signal.value_or(0));
    return std::unexpected(prefix + run.program_label + " exited with status " + status);
}

}  // namespace

// The fixed places matter because a desktop application on macOS is often started with a short
// PATH that lacks the Homebrew and MacPorts directories.
ProgramSearch tmux_program_search() {
    return {{"/opt/homebrew/bin/tmux", "/usr/local/bin/tmux", "/opt/local/bin/tmux", "/usr/bin/tmux"}, "tmux"};
}

ProgramSearch wezterm_program_search() {
    return {{"/opt/homebrew/bin/wezterm", "/usr/local/bin/wezterm", "/opt/local/bin/wezterm", "/usr/bin/wezterm",
             "/Applications/WezTerm.app/Contents/MacOS/wezterm"},
            "wezterm"};
}

TerminalMachine system_terminal_machine() {
    TerminalMachine machine;
    machine.spawner = platform::make_process_spawner();
    machine.files = platform::system_file_facts();
    // PATH is read at each search, not captured once when the machine is built. An unset PATH
    // gives none, which find_program treats as having no directories to try.
    machine.path_variable = []() -> std::optional<std::string> {
        if (const char* path = std::getenv("PATH")) return std::string(path);
        return std::nullopt;
    };
    return machine;
}

std::string find_program(const TerminalMachine& machine, const ProgramSearch& search) {
    auto regular = [&](const std::string& path) {
        auto facts = machine.files->facts(path);
        return facts && facts->regular;
    };
    for (const auto& place : search.fixed_places) {
        if (regular(place)) return place;
    }
    if (auto path = machine.path_variable ? machine.path_variable() : std::nullopt) {
        std::string_view rest = *path;
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // Empty PATH entries are skipped, though a shell would read them as the current
            // directory: "/a::/b" tries only /a and /b.
            if (!dir.empty()) {
                std::string candidate = std::string(dir) + "/" + search.name;
                if (regular(candidate)) return candidate;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Not finding the program is no error here: the bare name is returned, and a failure to start
    // it surfaces later through run_child.
    return search.name;
}

// Returns the trimmed path, and callers must pass on that result rather than their own input,
// since it is the text that was examined. Blank and relative paths are refused before the file
// system is asked.
std::expected<std::string, std::string> checked_user_socket(const TerminalMachine& machine, std::string_view path) {
    const std::string trimmed = trimmed_copy(path);
    if (trimmed.empty() || trimmed.front() != '/') return std::unexpected("terminal socket path is not absolute");
    // System calls end a path at its first NUL, so such a text would name a different file from
    // the one it spells.
    if (trimmed.find('\0') != std::string::npos) return std::unexpected("terminal socket path is not a path");
    auto facts = machine.files->facts(trimmed);
    if (!facts) return std::unexpected("terminal socket is not available: " + facts.error().message());
    if (!facts->socket) return std::unexpected("terminal socket path is not a socket");
    if (facts->owner_uid != machine.files->current_uid()) {
        return std::unexpected("terminal socket belongs to another user");
    }
    return trimmed;
}

TextResult TmuxDriver::run(const std::optional<std::string>& socket, const std::vector<std::string>& args) const {
    ChildRun child;
    child.program = find_program(machine_, tmux_program_search());
    child.program_label = "tmux";
    // Only an absent socket means the default server. A blank one is still checked and refused as
    // not absolute, unlike in WezTermDriver::run_cli.
    if (socket) {
        auto checked = checked_user_socket(machine_, *socket);
        if (!checked) return std::unexpected("tmux socket refused: " + checked.error());
        child.args = {"-S", *checked};
    }
    // "-u": tmux otherwise sanitizes what it prints for a caller without a UTF-8 locale (LANG
    // unset or C), turning each tab of the pane list and each non-ASCII character of a name into
    // "_".
    child.args.insert(child.args.begin(), "-u");
    // tmux reads its own options before the command name, so the order must stay: -u, then -S with
    // the path, then the caller's words, as in "tmux -u -S /tmp/s list-panes -a".
    child.args.insert(child.args.end(), args.begin(), args.end());
    child.command_text = quote_command_word(utf8::replace_invalid(child.program));
    for (const auto& arg : child.args) child.command_text += " " + quote_command_word(arg);
    return run_child(machine_, child);
}

std::expected<std::vector<TmuxPane>, std::string> TmuxDriver::list_panes(
    const std::optional<std::string>& socket) const {
    auto output = run(socket, {"list-panes", "-a", "-F", std::string(kTmuxListFormat)});
    if (!output) return std::unexpected(output.error());
    return parse_tmux_pane_list(*output);
}

std::expected<std::vector<delivery::TmuxClient>, std::string> TmuxDriver::list_clients(
    const std::optional<std::string>& socket, std::string_view pane_id) const {
    const std::string pane = trimmed_copy(pane_id);
    if (pane.empty()) return std::unexpected("tmux target requires paneId");
    if (!delivery::is_valid_tmux_pane_id(pane)) return std::unexpected("tmux pane id is not valid");
    // A pane id names its session: the clients attached to that session.
    auto output = run(socket, {"list-clients", "-t", pane, "-F", std::string(kTmuxClientFormat)});
    if (!output) return std::unexpected(output.error());
    return parse_tmux_client_list(*output);
}

// switch-client moves an attached client to the pane and fails when there is none to move.
// select-pane then at least makes the pane active in its window. The first error is dropped, so
// the caller sees only the one from select-pane.
StepError TmuxDriver::select_pane(const std::optional<std::string>& socket, std::string_view pane_id) const {
    const std::string pane = trimmed_copy(pane_id);
    if (pane.empty()) return "tmux target requires paneId";
    if (!delivery::is_valid_tmux_pane_id(pane)) return "tmux pane id is not valid";
    if (run(socket, {"switch-client", "-t", pane})) return std::nullopt;
    auto selected = run(socket, {"select-pane", "-t", pane});
    if (!selected) return selected.error();
    return std::nullopt;
}

// The pane id is checked before the text, so a bad id is an error even when there is nothing to
// type.
StepError TmuxDriver::send_text(const std::optional<std::string>& socket, std::string_view pane_id,
                                const std::string& text, bool press_enter) const {
    const std::string pane = trimmed_copy(pane_id);
    if (pane.empty()) return "tmux target requires paneId";
    if (!delivery::is_valid_tmux_pane_id(pane)) return "tmux pane id is not valid";
    // Nothing to type: nothing runs, and no Enter is pressed on its own.
    if (text.empty()) return std::nullopt;
    if (auto refused = delivery::terminal_typing_refusal(text)) return "tmux text refused: " + *refused;
    // "-l" types the text literally; "--" ends the options, so a text starting with "-" is text;
    // a final ";" is escaped, or tmux would take it for the end of the command.
    if (auto typed = run(socket, {"send-keys", "-t", pane, "-l", "--", delivery::tmux_literal_text_argument(text)});
        !typed)
        return typed.error();
    if (press_enter) {
        // A separate run without -l, because there "Enter" would be typed as five letters. If this
        // step fails the text is already in the pane, so calling again would type it twice.
        if (auto entered = run(socket, {"send-keys", "-t", pane, "Enter"}); !entered) return entered.error();
    }
    return std::nullopt;
}

StepError WezTermDriver::run_cli(const std::optional<std::string>& socket, const std::vector<std::string>& args) const {
    ChildRun child;
    child.program = find_program(machine_, wezterm_program_search());
    child.program_label = "wezterm";
    // With --no-auto-start the command fails when no WezTerm server is running, instead of
    // launching one.
    child.args = {"cli", "--no-auto-start"};
    child.args.insert(child.args.end(), args.begin(), args.end());
    std::optional<std::string> given;
    // A blank socket counts as none given, so it leads to the branch that removes the variable and
    // not to a refusal.
    if (socket && !utf8::trim_white_space(*socket).empty()) given = *socket;
    if (given) {
        auto checked = checked_user_socket(machine_, *given);
        if (!checked) return "WezTerm socket refused: " + checked.error();
        child.env["WEZTERM_UNIX_SOCKET"] = *checked;
    } else {
        // Without the removal, a value inherited from this process's environment could steer the
        // command to a WezTerm instance that the session never named.
        child.env_removed.push_back("WEZTERM_UNIX_SOCKET");
    }
    child.command_text = utf8::replace_invalid(child.program);
    for (const auto& arg : child.args) child.command_text += " " + arg;
    auto ran = run_child(machine_, child);
    if (!ran) return ran.error();
    return std::nullopt;
}

// The window is brought forward only after the pane was activated, and a failure of either step is
// returned. With no bring_forward_ set, activating the pane is enough for success.
StepError WezTermDriver::activate_pane(std::string_view pane_id, const std::optional<std::string>& socket) const {
    const std::string pane = trimmed_copy(pane_id);
    if (!delivery::is_valid_wezterm_pane_id(pane)) return "WezTerm pane identity must be a non-negative integer";
    if (auto failed = run_cli(socket, {"activate-pane", "--pane-id", pane})) return failed;
    return bring_forward_ ? bring_forward_() : std::nullopt;
}

}  // namespace orvane::session_location
