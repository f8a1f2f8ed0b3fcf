#pragma once

// Starting other programs. A program always gets an argument list, never a command line for a
// shell, so no argument can change what runs.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

struct ProcessRequest {
    std::string program;  // a path, or a name looked up on PATH
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    std::map<std::string, std::string> env_overrides;  // added to (or replacing in) our environment
    std::string stdin_text;                            // written, then standard input is closed
    std::chrono::milliseconds deadline{30'000};        // killed when it runs longer
    std::size_t max_output_bytes = 16 * 1024 * 1024;   // per stream; the rest is discarded
    std::vector<std::string> env_removed;              // left out of the child's environment
    // `start` only: the program is killed when the thread that started it ends (so start it from
    // a thread that lives as long as the program wants it, never a pool worker), and when this
    // process ends in any way.
    bool dies_with_parent = false;
    // `start` only: standard output and error go to this process's own instead of being discarded.
    bool inherit_output = false;
};

struct ProcessOutcome {
    std::optional<int> exit_code;    // set when it exited
    std::optional<int> term_signal;  // set when a signal ended it
    bool timed_out = false;          // it was killed at the deadline
    std::string stdout_text;
    std::string stderr_text;

    bool succeeded() const { return exit_code == 0 && !timed_out; }
};

// A started program.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual int pid() const = 0;
    // Ends the program and whatever it started (its process group, which it leads).
    virtual void kill() = 0;
    // Waits up to `timeout` for it to end; nothing when it still runs.
    virtual std::optional<ProcessOutcome> wait_for(std::chrono::milliseconds timeout) = 0;
};

// A started program whose standard input and output are pipes held here; standard error is
// discarded. Both pipes close with it; the program itself lives until killed and waited for (or
// until the ChildProcess goes, which kills it).
class PipedChild {
public:
    PipedChild() = default;
    PipedChild(std::unique_ptr<ChildProcess> child, int stdin_fd, int stdout_fd);
    PipedChild(PipedChild&& other) noexcept;
    PipedChild& operator=(PipedChild&& other) noexcept;
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild();

    ChildProcess& child() { return *child_; }
    int stdin_fd() const { return stdin_fd_; }
    int stdout_fd() const { return stdout_fd_; }
    void close_stdin();
    void close_stdout();

private:
    std::unique_ptr<ChildProcess> child_;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
};

class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;
    // Runs to completion (or the deadline) and collects the output. Blocking: call it from the
    // runtime's blocking pool.
    virtual Result<ProcessOutcome> run(const ProcessRequest& request) = 0;
    // Starts the program without waiting; its output is discarded.
    virtual Result<std::unique_ptr<ChildProcess>> start(const ProcessRequest& request) = 0;
    // Starts the program with piped standard input and output (for a conversation in lines);
    // `stdin_text`, `dies_with_parent` and `inherit_output` are not used. Spawners that cannot
    // do it say so.
    virtual Result<PipedChild> start_piped(const ProcessRequest& request);
};

std::unique_ptr<ProcessSpawner> make_process_spawner();

}  // namespace orvane::platform
