#pragma once

// What the system says about another process, by its id: its short name, the path of its
// executable, its command-line arguments and its parent. Read fresh on every call; a process that is gone,
// or whose facts this user may not read, gives what could be read (nothing when it is gone).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

struct ProcessFacts {
    std::string name;                                 // the kernel's short name (at most 15 bytes on Linux)
    std::optional<std::filesystem::path> executable;  // unknown when the link cannot be read
    std::vector<std::string> args;                    // argv, the program itself first
    std::optional<std::uint32_t> parent;              // unknown when the status cannot be read
    // When it started, in the system's clock ticks since boot: another process given the same id
    // later starts later. Unknown when the status cannot be read.
    std::optional<std::uint64_t> started;
    // It has ended and only waits for its parent to collect it (a zombie).
    bool ended = false;
    // What its standard input is, as the system names it ("pipe:[4711]", "/dev/pts/3"): two
    // processes given the same pipe show the same name. Unknown when it cannot be read.
    std::optional<std::string> input;
    // Its working folder; unknown when it cannot be read.
    std::optional<std::filesystem::path> current_directory;
    // When it started, in milliseconds since the Unix epoch (to the system's clock tick).
    std::optional<std::uint64_t> started_unix_ms;
    friend bool operator==(const ProcessFacts&, const ProcessFacts&) = default;
};

class ProcessFactsReader {
public:
    virtual ~ProcessFactsReader() = default;
    // None when no process has that id (or the id is 0).
    virtual std::optional<ProcessFacts> facts(std::uint32_t pid) const = 0;
    // The ids of the processes running now.
    virtual std::vector<std::uint32_t> process_ids() const { return {}; }
    // The process, of `pid` and its descendants (no more than `most_descendants` of them), that
    // holds the master side of a pseudo-terminal open: what a terminal emulator does for the shell
    // it runs, whatever it is called. Only the process's own tree is walked (not the machine's
    // processes), and only this user's processes in it count: none for the system's first process
    // (every process descends from it) or a process of another user. None when no such process is
    // found, or its files cannot be read by this user.
    virtual std::optional<std::uint32_t> pseudo_terminal_holder(std::uint32_t pid, std::size_t most_descendants) const {
        (void)pid;
        (void)most_descendants;
        return std::nullopt;
    }
};

// Reads /proc/<pid>/{comm,exe,cmdline,stat,cwd,fd/0}, and /proc/<pid>/task/*/children and
// /proc/<pid>/fd for the pseudo-terminal.
std::shared_ptr<const ProcessFactsReader> system_process_facts();

// What this process's standard input is, named as `ProcessFacts::input` names another's; unknown
// when it cannot be read. One read of the system's, for a program that needs no more of itself.
std::optional<std::string> own_standard_input();

// Whether `pid` still names the process once seen with the start time `started` and the short name
// `name`: the id is taken again after a process ends, so a process under it now is the same one
// only when it started then (when both start times are known), else when it bears the same name.
// One that has ended, waiting for its parent to collect it, no longer runs.
bool still_running(const ProcessFactsReader& processes, std::uint32_t pid, std::optional<std::uint64_t> started,
                   std::optional<std::string_view> name);

// The names of the processes running now, read afresh: each one's short name and, where this
// user may read it, the file name of its executable (so one process may give two names).
std::vector<std::string> running_process_names();

}  // namespace orvane::platform
