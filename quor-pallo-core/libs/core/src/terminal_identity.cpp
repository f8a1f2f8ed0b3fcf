/*
 * Works out which terminal a session runs in and which agent process stands behind a hook.
 * Terminal facts come from an envelope's JSON or from the environment and process; then the tmux
 * value is split, the bundle id filled in, the flags set and the integrations detected, in that
 * order because later steps read what earlier ones wrote. Merging folds a newer context into a
 * stored one through a table of fields. The process part climbs parent links from a hook's parent
 * to the agent, and for a Codex app server searches the running processes for the one that owns
 * the thread.
 */
#include "quor_pallo_core/terminal_identity.hpp"

#include <algorithm>
#include <iterator>
#include <variant>
#include <vector>

#include "base/utf8.hpp"

namespace quor::core {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale; other bytes, those of
// accented letters included, must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An absent value matches nothing, not even an empty expected text.
bool ieq(const std::optional<std::string>& value, std::string_view expected) {
    return value && iequals(*value, expected);
}

std::string trimmed(std::string_view text) { return std::string(orvane::utf8::trim_white_space(text)); }

// Matches the listed spellings exactly, unlike the case-blind tests in detect_terminal_identity:
// "WezTerm" and "wezterm" give an id, "WEZTERM" gives none.
std::optional<std::string> derive_bundle_id(const std::optional<std::string>& program) {
    if (!program) return std::nullopt;
    const std::string& p = *program;
    if (p == "cmux") return "com.cmuxterm.app";
    if (p == "iTerm2" || p == "iTerm.app") return "com.googlecode.iterm2";
    if (p == "ghostty" || p == "Ghostty") return std::string(kGhosttyBundleId);
    if (p == "WezTerm" || p == "wezterm") return std::string(kWeztermBundleId);
    if (p == "Terminal" || p == "terminal" || p == "Apple_Terminal") return "com.apple.Terminal";
    return std::nullopt;
}

// One value is enough, whatever its text: finish_flags and detect_terminal_identity then take the
// terminal for cmux even if the program name says otherwise.
bool has_cmux_ids(const TerminalContext& c) {
    return c.cmux_surface_id || c.cmux_panel_id || c.cmux_tab_id || c.cmux_workspace_id || c.cmux_socket_path;
}

// Splits a tmux value "socket,pid,session" into its parts, the third keeping later commas.
void apply_tmux_value(TerminalContext& c) {
    if (!c.tmux_session) return;
    const std::string_view value = *c.tmux_session;
    // "/tmp/tmux-1000/default,4321,0" gives that socket path, pid 4321 and session "0". Without a
    // comma, first is npos and the substr below takes the whole value, so a bare socket path is
    // still stored before the early return.
    const auto first = value.find(',');
    const std::string socket = trimmed(value.substr(0, first));
    // An empty part leaves its field unset, so that the callers can fill it from a separate key
    // afterwards.
    if (!socket.empty()) c.tmux_socket_path = socket;
    if (first == std::string_view::npos) return;
    const auto rest = value.substr(first + 1);
    const auto second = rest.find(',');
    if (auto pid = parse_u32_text(trimmed(rest.substr(0, second)))) c.tmux_server_pid = pid;
    if (second == std::string_view::npos) return;
    const std::string session = trimmed(rest.substr(second + 1));
    if (!session.empty()) c.tmux_session_id = session;
}

// Runs once the text fields are filled, the tmux and bundle values among them, and before
// detect_terminal_identity, which reads both flags.
void finish_flags(TerminalContext& c) {
    c.is_tmux = c.tmux_session.has_value() || c.tmux_pane.has_value();
    c.is_cmux = ieq(c.terminal_program, "cmux") || c.terminal_bundle_id == "com.cmuxterm.app" || has_cmux_ids(c);
}

}  // namespace

// Reads decimal digits after at most one '+'. An empty text, a lone "+", a space, a '-' or a value
// above 4294967295 gives nothing, so the callers here trim first.
std::optional<std::uint32_t> parse_u32_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is below 2^32 before the next multiplication and
        // cannot overflow its 64 bits, however long the text is.
        if (value > 0xffffffffULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The keys are tried in the order given, and a missing, non-text or blank value passes the turn
// on: with "tty" blank and "terminal_tty" set to "/dev/pts/3", asking for both gives "/dev/pts/3".
// A context that is no object gives nothing.
std::optional<std::string> first_context_text(const Json& context, std::initializer_list<std::string_view> keys) {
    if (!context.is_object()) return std::nullopt;
    for (auto key : keys) {
        auto it = context.find(std::string(key));
        if (it == context.end() || !it->is_string()) continue;
        std::string text = trimmed(it->get_ref<const std::string&>());
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

// Takes a JSON integer or a text of digits. A value that does not fit, such as -1, 1.5 or "12a",
// does not end the search: the next key is tried.
std::optional<std::uint32_t> first_context_u32(const Json& context, std::initializer_list<std::string_view> keys) {
    if (!context.is_object()) return std::nullopt;
    for (auto key : keys) {
        auto it = context.find(std::string(key));
        if (it == context.end()) continue;
        if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xffffffffULL) {
            return static_cast<std::uint32_t>(it->get<std::uint64_t>());
        }
        // The library calls unsigned numbers integers too, so one that was too large for the test
        // above arrives here as well; the range test turns it away again.
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 0xffffffffLL) {
            return static_cast<std::uint32_t>(it->get<std::int64_t>());
        }
        if (it->is_string()) {
            if (auto value = parse_u32_text(trimmed(it->get_ref<const std::string&>()))) return value;
        }
    }
    return std::nullopt;
}

// Keeps ASCII letters, digits and the bytes in also_kept, and writes each other byte as '%' and
// two upper-case hex digits. A character of several bytes is encoded byte by byte: "a/é" in UTF-8
// becomes "a%2F%C3%A9" when '/' is not kept.
std::string percent_encode(std::string_view text, std::string_view also_kept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, since a negative char would make the shift below index outside kHex.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            also_kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

// Keeps what a URI calls unreserved, so a '/' or '?' inside an id cannot be read as part of the
// link around it.
std::string percent_encode_component(std::string_view text) { return percent_encode(text, "-._~"); }

// Lists at most one terminal, the first branch that matches, and then tmux on its own, since tmux
// runs inside a terminal: an iTerm session under tmux gives "iterm2", then "tmux". No match gives
// an empty list.
std::vector<TerminalIntegration> detect_terminal_identity(const TerminalContext& c) {
    using Cap = TerminalIntegrationCapability;
    std::vector<TerminalIntegration> list;
    auto api_only = [&](std::string id) { list.push_back({std::move(id), {Cap::api_integration}, std::nullopt}); };
    // The order of the branches is the order of trust in the evidence: cmux comes first, so a
    // program name of "ghostty" together with a cmux surface id gives "cmux".
    if (c.is_cmux || ieq(c.terminal_program, "cmux") || ieq(c.terminal_bundle_id, "com.cmuxterm.app") ||
        has_cmux_ids(c)) {
        std::optional<std::string> link;
        // A link needs both ids. With one of them missing cmux is still listed, but without a
        // link.
        if (c.cmux_workspace_id && c.cmux_surface_id) {
            link = "cmux://workspace/" + percent_encode_component(*c.cmux_workspace_id) + "/surface/" +
                   percent_encode_component(*c.cmux_surface_id);
        }
        list.push_back({"cmux", {Cap::deep_link, Cap::api_integration}, link});
    } else if (ieq(c.terminal_bundle_id, "com.googlecode.iterm2") || ieq(c.terminal_program, "iTerm.app") ||
               ieq(c.terminal_program, "iTerm2") || c.iterm_session_id) {
        std::optional<std::string> link;
        if (c.iterm_session_id) {
            link = "iterm2:///reveal?sessionid=" + percent_encode_component(*c.iterm_session_id);
        }
        list.push_back({"iterm2", {Cap::deep_link, Cap::api_integration}, link});
    } else if (ieq(c.terminal_bundle_id, kWeztermBundleId) || ieq(c.terminal_program, "WezTerm") || c.wezterm_pane_id ||
               c.wezterm_unix_socket) {
        api_only("wezterm");
    } else if (ieq(c.terminal_bundle_id, kGhosttyBundleId) || ieq(c.terminal_program, "ghostty") ||
               c.ghostty_surface_id) {
        api_only("ghostty");
    } else if (ieq(c.terminal_bundle_id, "com.apple.Terminal") || ieq(c.terminal_program, "Apple_Terminal") ||
               ieq(c.terminal_program, "Terminal")) {
        api_only("apple_terminal");
    } else if (ieq(c.terminal_program, "WindowsTerminal") || c.windows_terminal_session_id) {
        api_only("windows_terminal");
    } else if (ieq(c.terminal_program, "ConEmu")) {
        api_only("conemu");
    }
    // The socket path is tested by itself because a context may hold only that, and finish_flags
    // does not look at it.
    if (c.is_tmux || c.tmux_session || c.tmux_pane || c.tmux_socket_path) api_only("tmux");
    return list;
}

// A filled context in the envelope is taken over as it is; otherwise one is built from the
// free-form JSON, trying several spellings of each key.
std::optional<TerminalContext> build_terminal_context(const BridgeEnvelope& envelope) {
    if (!envelope.terminal_context.is_empty()) {
        TerminalContext copy = envelope.terminal_context;
        // A list the sender gave is kept. Only an empty one is worked out here, from the copy, so
        // the envelope stays unchanged.
        if (copy.integrations.empty()) copy.integrations = detect_terminal_identity(copy);
        return copy;
    }
    const Json& x = envelope.context;
    TerminalContext c;
    // Here and below the first listed name with a usable value wins, so the order of the names is
    // their precedence.
    c.platform = first_context_text(x, {"platform", "os"});
    c.process_id = first_context_u32(x, {"process_id", "processId", "pid"});
    c.parent_process_id =
        first_context_u32(x, {"parent_process_id", "parentProcessId", "parent_pid", "parentPid", "ppid"});
    c.process_name = first_context_text(x, {"process_name", "processName"});
    c.tty = first_context_text(x, {"tty", "terminal_tty", "terminalTty"});
    c.current_directory = first_context_text(x, {"current_directory", "currentDirectory", "cwd", "pwd"});
    c.terminal_program = first_context_text(x, {"terminal_program", "terminalProgram", "TERM_PROGRAM"});
    c.terminal_program_version =
        first_context_text(x, {"terminal_program_version", "terminalProgramVersion", "TERM_PROGRAM_VERSION"});
    c.terminal_bundle_id = first_context_text(x, {"terminal_bundle_id", "terminalBundleId", "__CFBundleIdentifier"});
    c.terminal_session_id = first_context_text(x, {"terminal_session_id", "terminalSessionId", "TERM_SESSION_ID"});
    c.iterm_session_id = first_context_text(x, {"iterm_session_id", "itermSessionId", "ITERM_SESSION_ID"});
    c.wezterm_pane_id = first_context_text(x, {"wezterm_pane_id", "weztermPaneId", "WEZTERM_PANE"});
    c.wezterm_unix_socket = first_context_text(x, {"wezterm_unix_socket", "weztermUnixSocket", "WEZTERM_UNIX_SOCKET"});
    c.windows_terminal_session_id =
        first_context_text(x, {"windows_terminal_session_id", "windowsTerminalSessionId", "WT_SESSION"});
    c.tmux_session = first_context_text(x, {"tmux", "TMUX"});
    c.tmux_pane = first_context_text(x, {"tmux_pane", "TMUX_PANE"});
    // Must come before the three lines that follow: parts found in the tmux value go first, and
    // the separate keys fill only what it left open.
    apply_tmux_value(c);
    if (!c.tmux_socket_path) c.tmux_socket_path = first_context_text(x, {"tmux_socket_path", "tmuxSocketPath"});
    if (!c.tmux_server_pid) c.tmux_server_pid = first_context_u32(x, {"tmux_server_pid", "tmuxServerPid"});
    if (!c.tmux_session_id) c.tmux_session_id = first_context_text(x, {"tmux_session_id", "tmuxSessionId"});
    c.cmux_surface_id = first_context_text(x, {"cmux_surface_id", "CMUX_SURFACE_ID"});
    c.cmux_panel_id = first_context_text(x, {"cmux_panel_id", "CMUX_PANEL_ID"});
    c.cmux_tab_id = first_context_text(x, {"cmux_tab_id", "CMUX_TAB_ID"});
    c.cmux_workspace_id = first_context_text(x, {"cmux_workspace_id", "CMUX_WORKSPACE_ID"});
    c.cmux_socket_path = first_context_text(x, {"cmux_socket_path", "CMUX_SOCKET_PATH", "CMUX_SOCKET"});
    c.ghostty_surface_id = first_context_text(x, {"ghostty_surface_id", "GHOSTTY_SURFACE_ID"});
    // Needs terminal_program, read above. An id given in the JSON is never replaced by a derived
    // one.
    if (!c.terminal_bundle_id) c.terminal_bundle_id = derive_bundle_id(c.terminal_program);
    finish_flags(c);
    c.integrations = detect_terminal_identity(c);
    // Returning nothing instead of an empty context lets merge_terminal_context leave the stored
    // one alone.
    if (c.is_empty()) return std::nullopt;
    return c;
}

namespace {

// One row per field of a context: how a newer context's value meets the stored one. The hook
// daemon takes every value the newer context has; a session's location keeps the facts of the
// process that first reported it (its platform, parent, name, the terminal's version and session,
// the tmux server) and takes the rest, the pane and socket included, from the newer context.
using ContextText = std::optional<std::string> TerminalContext::*;
using ContextNumber = std::optional<std::uint32_t> TerminalContext::*;
struct ContextMergeRow {
    // Holds a pointer to a member, so one table covers the text fields and the number fields;
    // std::visit picks the type during the merge.
    std::variant<ContextText, ContextNumber> field;
    // When true, a merge under the session_location rules passes over the field altogether, also
    // where the stored context has no value for it.
    bool location_keeps_first;
};

// The merge copies optional fields only through this table, so a new one in TerminalContext needs
// a row here to be carried over. The two flags and the integrations are merged separately.
const ContextMergeRow kContextMergeRows[] = {
    {&TerminalContext::platform, true},
    {&TerminalContext::process_id, false},
    {&TerminalContext::parent_process_id, true},
    {&TerminalContext::process_name, true},
    {&TerminalContext::tty, false},
    {&TerminalContext::current_directory, false},
    {&TerminalContext::terminal_program, false},
    {&TerminalContext::terminal_program_version, true},
    {&TerminalContext::terminal_bundle_id, false},
    {&TerminalContext::terminal_session_id, true},
    {&TerminalContext::iterm_session_id, false},
    {&TerminalContext::wezterm_pane_id, false},
    {&TerminalContext::wezterm_unix_socket, false},
    {&TerminalContext::windows_terminal_session_id, true},
    {&TerminalContext::tmux_session, false},
    {&TerminalContext::tmux_pane, false},
    {&TerminalContext::tmux_socket_path, false},
    {&TerminalContext::tmux_server_pid, true},
    {&TerminalContext::tmux_session_id, true},
    {&TerminalContext::cmux_surface_id, false},
    {&TerminalContext::cmux_panel_id, false},
    {&TerminalContext::cmux_tab_id, true},
    {&TerminalContext::cmux_workspace_id, false},
    {&TerminalContext::cmux_socket_path, false},
    {&TerminalContext::ghostty_surface_id, true},
};

}  // namespace

// An absent newer context changes nothing, and an absent stored one takes the newer whole,
// whatever the rules. Otherwise, with platform "linux" and pid 10 stored and "darwin" and 20
// newer, a session location ends with "linux" and 20, and the other rules with "darwin" and 20.
void merge_terminal_context(std::optional<TerminalContext>& stored, const std::optional<TerminalContext>& newer,
                            TerminalContextMerge rules) {
    if (!newer) return;
    if (!stored) {
        stored = newer;
        return;
    }
    TerminalContext& s = *stored;
    const TerminalContext& n = *newer;
    for (const ContextMergeRow& row : kContextMergeRows) {
        if (rules == TerminalContextMerge::session_location && row.location_keeps_first) continue;
        std::visit(
            [&](auto member) {
                // A value missing from the newer context never clears the stored one.
                if (n.*member) s.*member = n.*member;
            },
            row.field);
    }
    // The flags only ever turn on: a newer context that shows no tmux or cmux does not take the
    // mark away.
    s.is_tmux = s.is_tmux || n.is_tmux;
    s.is_cmux = s.is_cmux || n.is_cmux;
    // The list is replaced as a whole, not joined, so it describes one context; an empty list
    // counts as not known.
    if (!n.integrations.empty()) s.integrations = n.integrations;
}

// Builds the context from the process and its environment, with the hook's JSON as the second
// source for many fields. Unlike build_terminal_context it returns a context even when little is
// known.
TerminalContext bridge_terminal_context(const EnvLookup& env, const BridgeProcessFacts& process, const Json& x) {
    auto env_text = [&](std::string_view name) -> std::optional<std::string> {
        auto value = env(name);
        // An environment value may hold any bytes. One that is not UTF-8 counts as unset, and so
        // does a blank one, which gives the second source its turn.
        if (!value || !orvane::utf8::is_valid(*value)) return std::nullopt;
        std::string text = trimmed(*value);
        if (text.empty()) return std::nullopt;
        return text;
    };
    auto either = [](std::optional<std::string> first, std::optional<std::string> second) {
        return first ? first : second;
    };
    TerminalContext c;
    c.platform = process.platform;
    c.process_id = process.process_id;
    c.parent_process_id = first_context_u32(x, {"parent_process_id", "parentProcessId", "ppid"});
    c.process_name = process.process_name;
    c.tty = either(env_text("TTY"), first_context_text(x, {"tty", "terminal_tty", "terminalTty"}));
    c.current_directory = either(process.current_directory, first_context_text(x, {"cwd", "pwd"}));
    c.terminal_program = env_text("TERM_PROGRAM");
    // The two names stand in only when TERM_PROGRAM gave none, and WT_SESSION goes before
    // ConEmuANSI. They must stay the names that detect_terminal_identity tests for.
    if (!c.terminal_program && env_text("WT_SESSION")) c.terminal_program = "WindowsTerminal";
    if (!c.terminal_program && env_text("ConEmuANSI")) c.terminal_program = "ConEmu";
    c.terminal_program_version = env_text("TERM_PROGRAM_VERSION");
    c.terminal_bundle_id = either(env_text("__CFBundleIdentifier"), derive_bundle_id(c.terminal_program));
    c.terminal_session_id = env_text("TERM_SESSION_ID");
    c.iterm_session_id = env_text("ITERM_SESSION_ID");
    c.wezterm_pane_id =
        either(env_text("WEZTERM_PANE"), first_context_text(x, {"wezterm_pane_id", "weztermPaneId", "WEZTERM_PANE"}));
    c.wezterm_unix_socket =
        either(env_text("WEZTERM_UNIX_SOCKET"),
               first_context_text(x, {"wezterm_unix_socket", "weztermUnixSocket", "WEZTERM_UNIX_SOCKET"}));
    c.windows_terminal_session_id = env_text("WT_SESSION");
    c.tmux_session = either(env_text("TMUX"), first_context_text(x, {"tmux"}));
    c.tmux_pane = either(env_text("TMUX_PANE"), first_context_text(x, {"tmux_pane"}));
    // Splits whichever tmux value won, the environment's or the JSON's, before the separate keys
    // fill the gaps.
    apply_tmux_value(c);
    if (!c.tmux_socket_path) c.tmux_socket_path = first_context_text(x, {"tmux_socket_path"});
    if (!c.tmux_server_pid) c.tmux_server_pid = first_context_u32(x, {"tmux_server_pid"});
    if (!c.tmux_session_id) c.tmux_session_id = first_context_text(x, {"tmux_session_id"});
    c.cmux_surface_id = either(env_text("CMUX_SURFACE_ID"), first_context_text(x, {"cmux_surface_id"}));
    c.cmux_panel_id = either(env_text("CMUX_PANEL_ID"), first_context_text(x, {"cmux_panel_id"}));
    c.cmux_tab_id = either(env_text("CMUX_TAB_ID"), first_context_text(x, {"cmux_tab_id"}));
    c.cmux_workspace_id = either(env_text("CMUX_WORKSPACE_ID"), first_context_text(x, {"cmux_workspace_id"}));
    // Three sources in order: CMUX_SOCKET_PATH, then CMUX_SOCKET, then the JSON.
    c.cmux_socket_path = either(either(env_text("CMUX_SOCKET_PATH"), env_text("CMUX_SOCKET")),
                                first_context_text(x, {"cmux_socket_path"}));
    c.ghostty_surface_id = either(env_text("GHOSTTY_SURFACE_ID"), first_context_text(x, {"ghostty_surface_id"}));
    finish_flags(c);
    c.integrations = detect_terminal_identity(c);
    return c;
}

namespace {

// A shell that runs a command given on its command line ("-c", alone or among other options).
bool is_command_shell(const orvane::platform::ProcessFacts& facts) {
    static constexpr std::string_view kShells[] = {"sh", "dash", "bash", "zsh", "ksh", "mksh", "ash", "fish"};
    if (std::find(std::begin(kShells), std::end(kShells), facts.name) == std::end(kShells)) return false;
    // Starts behind the program's own name and walks the options up to the first other argument.
    // `bash -lc make` is a command shell through "-lc"; `bash run.sh -c` is not, since the walk
    // stops at "run.sh" and the "-c" belongs to the script.
    for (std::size_t i = 1; i < facts.args.size(); ++i) {
        const std::string_view arg = facts.args[i];
        if (arg.size() < 2 || arg.front() != '-' || arg == "--") return false;
        // Long options are passed over, or the 'c' in "--norc" would be taken for "-c".
        if (arg[1] != '-' && arg.find('c') != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

namespace {

// Its standard input is a pipe or a socket, as a hook's input comes (a terminal or file as input
// says nothing: the agent may read the same).
bool is_pipe_fed(const orvane::platform::ProcessFacts& facts) {
    // These are the texts Linux gives for an open pipe or socket under /proc, as in
    // "pipe:[12345]", where the number tells one pipe from another.
    return facts.input && (facts.input->starts_with("pipe:[") || facts.input->starts_with("socket:["));
}

// A process started for the hook: a "-c" shell, or one that reads the hook's own input pipe (a
// terminal or file as input says nothing: the agent may read the same).
bool started_for_hook(const orvane::platform::ProcessFacts& facts, const HookRun& run) {
    if (is_command_shell(facts)) return true;
    // Equal texts mean the same pipe. Two processes may also share a terminal or a file, which the
    // last test rules out.
    return run.input && facts.input == run.input && is_pipe_fed(facts);
}

// Claude Code's and Codex's own programs, which run hooks and are never started for one.
bool is_agent_program(const orvane::platform::ProcessFacts& facts) {
    return facts.name == "claude" || facts.name == "codex";
}

bool has_arg(const orvane::platform::ProcessFacts& facts, std::string_view arg) {
    // Leaves out the first argument, the program itself. The offset is 0 for an empty list, where
    // begin() + 1 would point past the end.
    return std::find(facts.args.begin() + (facts.args.empty() ? 0 : 1), facts.args.end(), arg) != facts.args.end();
}

// Codex's own program: the launcher starts the native "codex"; its app server runs "codex app-server".
bool is_codex(const orvane::platform::ProcessFacts& facts) { return facts.name == "codex"; }
bool is_codex_app_server(const orvane::platform::ProcessFacts& facts) {
    return is_codex(facts) && has_arg(facts, "app-server");
}

// The time a version-7 UUID begins with, in milliseconds since the Unix epoch.
std::optional<std::uint64_t> uuid_v7_unix_ms(std::string_view id) {
    auto parsed = Uuid::parse(id);
    if (!parsed) return std::nullopt;
    const auto& bytes = parsed->bytes;
    // The upper half of byte 6 is the version. Other versions, a random version 4 for example, do
    // not begin with a Unix time.
    if ((bytes[6] >> 4) != 7) return std::nullopt;
    std::uint64_t ms = 0;
    // The first six bytes are the time, highest byte first: 01 8f 00 00 00 00 gives 1713691951104.
    for (int i = 0; i < 6; ++i) ms = (ms << 8) | bytes[static_cast<std::size_t>(i)];
    return ms;
}

// Compares the texts after tidying and never asks the disk, so links are not resolved.
// "/a/b/../c/" equals "/a/c", and "/" keeps its only slash.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto plain = [](const std::filesystem::path& p) {
        std::string text = p.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    };
    return plain(a) == plain(b);
}

// An agent that runs with no terminal to ask in: Claude Code's print mode ("-p", "--print") unless
// a host program answers its prompts ("--permission-prompt-tool", as its SDK runs it), and
// Codex's exec ("codex exec").
bool runs_without_terminal(const orvane::platform::ProcessFacts& facts) {
    // "exec" counts only as the first argument after the program; further on it could be part of a
    // prompt.
    if (is_codex(facts)) return facts.args.size() > 1 && (facts.args[1] == "exec" || facts.args[1] == "e");
    if (!has_arg(facts, "-p") && !has_arg(facts, "--print")) return false;
    // Tested by prefix, so that the form with "=" and a value in the same argument counts too.
    return std::none_of(facts.args.begin(), facts.args.end(),
                        [](const std::string& arg) { return arg.starts_with("--permission-prompt-tool"); });
}

// Carries the start time along with the pid, since the system may give the same pid to a later
// process.
AgentProcess agent_of(std::uint32_t pid, const orvane::platform::ProcessFacts& facts) {
    return AgentProcess{
        .process_id = pid, .started = facts.started, .name = facts.name, .no_terminal = runs_without_terminal(facts)};
}

}  // namespace

// Looks for the Codex process a thread belongs to. One that has the session id among its arguments
// is taken at once; otherwise the newest in the run's folder that started before the thread, and
// failing that the newest in the folder. Ended processes and app servers are left out.
std::optional<AgentProcess> codex_thread_owner(const HookRun& run,
                                               const orvane::platform::ProcessFactsReader& processes) {
    // A process's start is known to the system's clock tick; a thread is made a moment after its UI.
    constexpr std::uint64_t kTickSlackMs = 1000;
    const auto thread_started = uuid_v7_unix_ms(run.session_id);
    struct Candidate {
        std::uint32_t pid;
        orvane::platform::ProcessFacts facts;
    };
    // A terminal UI may also start a new thread later ("/new"): the newest one that started
    // before the thread is taken for it, the one a user opened last in the folder to work there.
    std::optional<Candidate> newest, newest_before;
    auto newer = [](const std::optional<Candidate>& than, const orvane::platform::ProcessFacts& f) {
        // An unknown start counts as 0 and so loses to a known one; on a tie the process listed
        // later wins.
        return !than || f.started_unix_ms.value_or(0) >= than->facts.started_unix_ms.value_or(0);
    };
    for (std::uint32_t pid : processes.process_ids()) {
        auto facts = processes.facts(pid);
        if (!facts || facts->ended || !is_codex(*facts) || is_codex_app_server(*facts)) continue;
        // The id on the command line settles the matter wherever the process works. An empty id is
        // skipped, as it would match an empty argument.
        if (!run.session_id.empty() && has_arg(*facts, run.session_id)) return agent_of(pid, *facts);
        if (!run.cwd || !facts->current_directory || !same_folder(*facts->current_directory, *run.cwd)) continue;
        if (newer(newest, *facts)) newest = Candidate{pid, *facts};
        // For a thread made at 10:00:00 and processes started at 9:00, 9:30 and 10:05,
        // newest_before ends at 9:30 and newest at 10:05. The slack still admits a process whose
        // start reads as 10:00:00.4.
        if (thread_started && facts->started_unix_ms && *facts->started_unix_ms <= *thread_started + kTickSlackMs &&
            newer(newest_before, *facts))
            newest_before = Candidate{pid, *facts};
    }
    if (newest_before) return agent_of(newest_before->pid, newest_before->facts);
    if (newest) return agent_of(newest->pid, newest->facts);
    return std::nullopt;
}

// Climbs from the bridge's parent past the processes started for the hook. With the bridge under
// `sh -c` under "claude", the first step leaves the shell and the climb stops at "claude".
std::optional<AgentProcess> hook_agent_process(std::uint32_t parent,
                                               const orvane::platform::ProcessFactsReader& processes,
                                               const HookRun& run) {
    // A wrapper may itself run the bridge through another: a few steps at most.
    constexpr int kMostSteps = 8;
    auto facts = processes.facts(parent);
    int step = 0;
    // step lives outside the loop because the second climb below goes on counting with it, so both
    // share one limit.
    for (; step < kMostSteps && facts && facts->parent && started_for_hook(*facts, run); ++step) {
        parent = *facts->parent;
        facts = processes.facts(parent);
    }
    // Pid 1 is the system's first process and 0 is none, so a climb that ends there, or at a
    // process that cannot be read, has found no agent.
    if (!facts || parent <= 1) return std::nullopt;
    // A wrapper that read the hook's input and gave the bridge a pipe of its own (`tee log |
    // bridge`, `echo "$input" | bridge`, a here-string, a runner script) shares no pipe with the
    // bridge: when such a pipe-fed process is no agent's own program, the agent is the Claude Code
    // or Codex that writes that wrapper's pipe, found above it past the processes that read the same
    // pipe or are command-line shells. Only then is anything more read, and only when the bridge's
    // own input is what such a wrapper gives (a pipe, or a here-document's deleted file), so a
    // plain hook run costs nothing more.
    const bool input_handed_on = run.input && (run.input->starts_with("pipe:[") || run.input->starts_with("socket:[") ||
                                               run.input->ends_with(" (deleted)"));
    if (input_handed_on && !is_agent_program(*facts) && is_pipe_fed(*facts)) {
        // Puts the wrapper's input in the place of the bridge's, so started_for_hook now asks who
        // else reads the wrapper's pipe.
        const HookRun wrapped{.input = facts->input};
        auto above_pid = facts->parent.value_or(0);
        for (++step; step < kMostSteps && above_pid > 1; ++step) {
            auto above = processes.facts(above_pid);
            if (!above) break;
            // The first process that is no part of the wrapper decides. It replaces the result
            // only if it is an agent's own program; otherwise the process found by the first climb
            // stands.
            if (!started_for_hook(*above, wrapped)) {
                if (is_agent_program(*above)) {
                    parent = above_pid;
                    facts = std::move(above);
                }
                break;
            }
            above_pid = above->parent.value_or(0);
        }
    }
    if (is_codex_app_server(*facts)) {
        // The app server itself is the answer only when no process is found to own the thread.
        if (auto owner = codex_thread_owner(run, processes)) return owner;
    }
    return agent_of(parent, *facts);
}

}  // namespace quor::core
