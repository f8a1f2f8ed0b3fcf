/*
 * Starts child programs with pipes on their standard streams, and waits for them, kills them and
 * collects what they print. The three entry points of the spawner go through spawn(), which
 * refuses bad requests, makes the pipes and either uses posix_spawn or hands over to a fork and
 * exec path for a child that must die with its parent. Both paths make the child the leader of its
 * own process group, which killing relies on. Descriptors are held by owning objects, so an early
 * return closes the pipes, and dropping a child object that was not waited for kills and reaps the
 * process. Waiting marks a child as reaped, and from then on its pid is left alone.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/environment.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::strerror(err); }

// Sole owner of one descriptor, with -1 for none. The declared moves rule out copying, so two
// objects can't close the same number.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Closes the descriptor held so far before taking the other's. The self check matters because
    // reset() would otherwise close the very descriptor being moved.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// First is the read end, second the write end. Both are close-on-exec from the start, so a program
// started by another thread at the same moment does not inherit them; dup2 in the child yields
// copies without that flag.
Result<std::pair<Fd, Fd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("create pipe: " + errno_text(errno));
    return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

// Fills in one of the two fields: a child that returned 3 gives exit_code 3, one ended by SIGKILL
// gives term_signal 9.
ProcessOutcome outcome_from_status(int status) {
    ProcessOutcome outcome;
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
    return outcome;
}

// Copies this process's environment without the removed and overridden names, then appends the
// overrides. With A=1 and B=2 inherited, A overridden to 5 and B removed, the result is just A=5.
// A name found in both lists ends up set, since overrides are appended without a look at
// `removed`.
std::vector<std::string> build_environment(const std::map<std::string, std::string>& overrides,
                                           const std::vector<std::string>& removed) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto eq = text.find('=');
        const std::string name(text.substr(0, eq));
        if (overrides.contains(name) || std::find(removed.begin(), removed.end(), name) != removed.end()) continue;
        env.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
    return env;
}

// A started process and the duty to reap it. Until waitpid has collected it, the kernel keeps the
// pid reserved, so signals sent to it can't hit a stranger; `reaped_` marks the end of that
// guarantee.
class LinuxChildProcess final : public ChildProcess {
public:
    explicit LinuxChildProcess(pid_t pid) : pid_(pid) {
        // Where the kernel gives no pidfd this holds -1, and wait_for falls back to short sleeps.
        pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    }
    ~LinuxChildProcess() override {
        if (!reaped_) {
            // Nobody waits for it any more: end it rather than leave a zombie behind.
            kill();
            // Bounded, so destruction can block for about a second at worst.
            wait_for(std::chrono::milliseconds(1000));
        }
    }

    int pid() const override { return pid_; }

    void kill() override {
        // Once reaped, the number may belong to an unrelated process or group.
        if (reaped_) return;
        // The child leads its own process group, so this reaches what it started too.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }

    // Checks at least once, so a zero timeout is a plain "has it ended?" query. Empty means still
    // running; after the first answer, the stored outcome is returned on later calls.
    std::optional<ProcessOutcome> wait_for(std::chrono::milliseconds timeout) override {
        if (reaped_) return outcome_;
        const auto until = Clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                outcome_ = outcome_from_status(status);
                return outcome_;
            }
            // There is nothing left to wait for, for example because the child was collected
            // elsewhere (ECHILD). A default outcome is recorded, so callers stop waiting, though
            // the real status is unknown.
            if (done < 0 && errno != EINTR) {
                reaped_ = true;
                outcome_ = ProcessOutcome{};
                return outcome_;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            // A pidfd turns readable when the process ends, which wakes the poll at once. The poll
            // only shortens the wait; the status still comes from waitpid on the next round.
            if (pidfd_.get() >= 0) {
                pollfd pfd{pidfd_.get(), POLLIN, 0};
                ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            } else {
                std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
            }
        }
    }

private:
    pid_t pid_;
    Fd pidfd_;
    bool reaped_ = false;
    ProcessOutcome outcome_;
};

// What spawn() hands back: the child and this side's pipe ends, those not asked for staying at -1.
// Members are destroyed in reverse order, so the pipes close before the child is killed.
struct Spawned {
    std::unique_ptr<LinuxChildProcess> child;
    Fd stdin_write, stdout_read, stderr_read;
};

// The program's path: a name with a slash as it is, else the first executable of that name on
// the PATH the child gets.
std::optional<std::string> resolve_program(const ProcessRequest& request) {
    if (request.program.find('/') != std::string::npos) return request.program;
    std::string search;
    if (auto it = request.env_overrides.find("PATH"); it != request.env_overrides.end()) {
        search = it->second;
    } else if (const char* path = ::getenv("PATH")) {
        search = path;
    }
    std::string_view rest = search;
    for (;;) {
        const auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty PATH entry means the current directory: "/bin::/opt" is searched as /bin, then
        // ".", then /opt.
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + request.program;
        struct stat facts {};
        // The regular file check is needed because access() also grants X_OK on a directory that
        // may be searched.
        if (::stat(candidate.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Marks every descriptor above standard error close-on-exec, so a child keeps none of ours
// (listening sockets, hook connections, database files) that was opened without the flag: a
// child that outlives us must not hold our ports. The report pipe still closes only at exec.
// Async-signal-safe; runs between fork and exec.
void close_inherited_descriptors_at_exec() {
    // Marking instead of closing keeps the report pipe usable until exec succeeds, so a failed
    // exec can still be reported.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    rlimit limit{};
    // The fallback for kernels without that call goes number by number, so the limit is capped at
    // 1048576 to keep an unlimited setting from looping almost without end. If the limit can't be
    // read, 3 to 1023 are covered.
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 1 << 20) : 1024;
    for (rlim_t fd = 3; fd < last; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// fork and exec, for a child that must die with us: posix_spawn runs no code in the child, and
// the death signal has to be asked for there. Between fork and exec only async-signal-safe calls.
Result<Spawned> spawn_dying_with_parent(const ProcessRequest& request, Fd stdin_read, Spawned spawned) {
    // Everything that allocates (path, arguments, environment, pipe) is prepared before the fork.
    // Another thread may hold the allocator's lock at that moment, and in the child nobody would
    // ever release it.
    auto program = resolve_program(request);
    if (!program) return fail("spawn " + request.program + ": " + errno_text(ENOENT));
    std::vector<std::string> args_storage;
    args_storage.push_back(request.program);
    args_storage.insert(args_storage.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args_storage, which must not grow or change from here
    // until exec.
    for (auto& arg : args_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto env_storage = build_environment(request.env_overrides, request.env_removed);
    std::vector<char*> envp;
    for (auto& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);
    Fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_out.get() < 0) return fail("open /dev/null: " + errno_text(errno));
    // Carries the exec result back. Success closes the write end through close-on-exec and the
    // parent reads end of file; failure sends the errno value first.
    auto report = ORVANE_TRY(make_pipe());
    const std::string dir = request.working_dir ? request.working_dir->string() : std::string();
    // Taken before the fork, so the child can tell whether it has already been handed to another
    // parent.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) return fail("spawn " + request.program + ": " + errno_text(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the request above took hold.
        if (::getppid() != parent) ::_exit(127);
        // An ignored signal stays ignored across exec, and this process ignores SIGPIPE (see
        // make_process_spawner). The blocked mask is inherited as well, hence its reset below.
        for (int sig : {SIGPIPE, SIGINT, SIGTERM}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(stdin_read.get(), 0);
        if (!request.inherit_output) {
            ::dup2(null_out.get(), 1);
            ::dup2(null_out.get(), 2);
        }
        // Has to follow the dup2 calls: their sources are above 2 and still needed there, while
        // the copies on 0 to 2 stay open for the program.
        close_inherited_descriptors_at_exec();
        int err = 0;
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            err = errno;
        } else {
            ::execve(program->c_str(), argv.data(), envp.data());
            err = errno;
        }
        [[maybe_unused]] auto written = ::write(report.second.get(), &err, sizeof err);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // the same, seen from here, so a kill right after start reaches the group
    // Our own copy of the write end must go before the read, or end of file would never arrive and
    // a successful start would hang here.
    report.second.reset();
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report.first.get(), &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    // Wrapped before the result is examined, so a child whose exec failed is reaped too.
    spawned.child = std::make_unique<LinuxChildProcess>(pid);
    // A whole int means chdir or exec failed; end of file (0 bytes) means the program is running.
    if (got == static_cast<ssize_t>(sizeof err)) {
        spawned.child->wait_for(std::chrono::milliseconds(5000));
        return fail("spawn " + request.program + ": " + errno_text(err));
    }
    return spawned;
}

// Common start for all requests. `capture` gives pipes for standard output and, unless
// `discard_stderr` is set, standard error. The child's pipe ends are locals here and close on
// return; if this process kept the write ends, run() would not see end of file when the child
// exits.
Result<Spawned> spawn(const ProcessRequest& request, bool capture, bool discard_stderr = false) {
    if (request.program.empty()) return fail("spawn: no program given");
    // Each word goes to the program as a C string: a NUL inside one would cut it short without a
    // word (a text typed into a terminal would arrive in part), so such a request is refused.
    auto holds_nul = [](const std::string& word) { return word.find('\0') != std::string::npos; };
    if (holds_nul(request.program) || std::ranges::any_of(request.args, holds_nul))
        return fail("spawn: an argument holds a NUL character");
    Spawned spawned;
    Fd stdin_read, stdout_write, stderr_write;
    {
        auto in = ORVANE_TRY(make_pipe());
        stdin_read = std::move(in.first);
        spawned.stdin_write = std::move(in.second);
    }
    if (request.dies_with_parent && !capture) {
        return spawn_dying_with_parent(request, std::move(stdin_read), std::move(spawned));
    }
    if (capture) {
        auto out = ORVANE_TRY(make_pipe());
        spawned.stdout_read = std::move(out.first);
        stdout_write = std::move(out.second);
        if (!discard_stderr) {
            auto err = ORVANE_TRY(make_pipe());
            spawned.stderr_read = std::move(err.first);
            stderr_write = std::move(err.second);
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_read.get(), 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, stdout_write.get(), 1);
        // Nobody reads standard error in this mode, and an unread pipe would fill up and block the
        // child.
        if (discard_stderr) {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions, stderr_write.get(), 2);
        }
    } else if (!request.inherit_output) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // After the standard streams are in place the child keeps none of our other descriptors
    // (see close_inherited_descriptors_at_exec).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (request.working_dir) {
        posix_spawn_file_actions_addchdir_np(&actions, request.working_dir->c_str());
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &empty_mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 makes the child leader of a new group numbered by its own pid, which is what
    // LinuxChildProcess::kill() signals.
    posix_spawnattr_setpgroup(&attr, 0);
    // The attributes set above have no effect unless their flags are named here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args_storage;
    args_storage.push_back(request.program);
    args_storage.insert(args_storage.end(), request.args.begin(), request.args.end());
    // As in the fork path, these point into args_storage and env_storage, so both must outlive the
    // spawn call unchanged.
    std::vector<char*> argv;
    for (auto& arg : args_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto env_storage = build_environment(request.env_overrides, request.env_removed);
    std::vector<char*> envp;
    for (auto& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, request.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return fail("spawn " + request.program + ": " + errno_text(rc));
    spawned.child = std::make_unique<LinuxChildProcess>(pid);
    return spawned;
}

class LinuxProcessSpawner final : public ProcessSpawner {
public:
    // Runs a program to its end, feeding input and collecting both outputs in one poll loop.
    // Running out of time is not a failure: the result then carries `timed_out` and whatever was
    // read so far. An early failure return drops `spawned`, which kills the child.
    Result<ProcessOutcome> run(const ProcessRequest& request) override {
        auto spawned = ORVANE_TRY(spawn(request, true));
        const auto deadline = Clock::now() + request.deadline;

        std::string_view pending_input = request.stdin_text;
        // With no input the pipe closes right away, so a program that reads it sees end of file.
        // Otherwise writes must not block: with a large input, we could be stuck writing while the
        // child is stuck writing output that nobody reads.
        if (pending_input.empty())
            spawned.stdin_write.reset();
        else
            ::fcntl(spawned.stdin_write.get(), F_SETFL, O_NONBLOCK);

        std::string out, err;
        bool timed_out = false;
        std::array<char, 16384> buffer;
        // Ends when both outputs reach end of file, not when the child exits. A background process
        // that inherited an output keeps this going until the deadline.
        while (spawned.stdout_read.get() >= 0 || spawned.stderr_read.get() >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                break;
            }
            std::array<pollfd, 3> fds{};
            nfds_t count = 0;
            Fd* owners[3];
            // Closed descriptors are left out, and owners[i] stays in step with fds[i], so an
            // event finds its way back to the right Fd.
            auto watch = [&](Fd& fd, short events) {
                if (fd.get() < 0) return;
                fds[count] = pollfd{fd.get(), events, 0};
                owners[count++] = &fd;
            };
            watch(spawned.stdout_read, POLLIN);
            watch(spawned.stderr_read, POLLIN);
            watch(spawned.stdin_write, POLLOUT);
            const int ready = ::poll(fds.data(), count, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (ready < 0 && errno != EINTR) return fail("wait for " + request.program + ": " + errno_text(errno));
            for (nfds_t i = 0; i < count; ++i) {
                // Any event counts, hang-up and error included; the read or write that follows
                // then shows end of file or the error.
                if (fds[i].revents == 0) continue;
                Fd& fd = *owners[i];
                if (&fd == &spawned.stdin_write) {
                    const ssize_t n = ::write(fd.get(), pending_input.data(), pending_input.size());
                    if (n > 0) pending_input.remove_prefix(static_cast<std::size_t>(n));
                    // Closing after the last byte is what tells the child its input is complete. A
                    // write error such as EPIPE also just closes the pipe, since a program may end
                    // without reading all its input.
                    if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending_input.empty()) fd.reset();
                    continue;
                }
                std::string& sink = &fd == &spawned.stdout_read ? out : err;
                const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
                if (n > 0) {
                    // Output past the limit is read but dropped, so the child doesn't block on a
                    // full pipe. With a limit of 10, 8 bytes stored and 5 read, room is 2 and the
                    // other 3 are lost; the next read has room 0.
                    const auto room = request.max_output_bytes - std::min(request.max_output_bytes, sink.size());
                    sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    fd.reset();
                }
            }
        }
        spawned.stdin_write.reset();
        if (timed_out) spawned.child->kill();
        // Output is closed; the program is ending or ended. Give it what is left of the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // After a timeout nothing is left, so this is a single check. If the killed child isn't
        // collectable yet, the branch below signals again and allows up to 5 seconds.
        auto outcome = spawned.child->wait_for(std::max(left, std::chrono::milliseconds(0)));
        if (!outcome) {
            timed_out = true;
            spawned.child->kill();
            outcome = spawned.child->wait_for(std::chrono::milliseconds(5000));
        }
        // A child that could not be collected even then yields a default outcome, with `timed_out`
        // set.
        ProcessOutcome result = outcome.value_or(ProcessOutcome{});
        result.timed_out = timed_out;
        result.stdout_text = std::move(out);
        result.stderr_text = std::move(err);
        return result;
    }

    Result<std::unique_ptr<ChildProcess>> start(const ProcessRequest& request) override {
        auto spawned = ORVANE_TRY(spawn(request, false));
        // The write end of the input pipe closes with `spawned` here, so the started program reads
        // end of file on standard input.
        return std::unique_ptr<ChildProcess>(std::move(spawned.child));
    }

    Result<PipedChild> start_piped(const ProcessRequest& request) override {
        auto spawned = ORVANE_TRY(spawn(request, true, true));
        // Fd has no way to give up its descriptor, so duplicates are handed out while the
        // originals close on return. dup() does not copy close-on-exec, which is why it is set
        // again below; a later child holding a copy of `in` would keep this one from seeing end of
        // file.
        const int in = ::dup(spawned.stdin_write.get());
        const int out = ::dup(spawned.stdout_read.get());
        if (in < 0 || out < 0) {
            if (in >= 0) ::close(in);
            if (out >= 0) ::close(out);
            spawned.child->kill();
            spawned.child->wait_for(std::chrono::milliseconds(2000));
            return fail("spawn " + request.program + ": " + errno_text(errno));
        }
        ::fcntl(in, F_SETFD, FD_CLOEXEC);
        ::fcntl(out, F_SETFD, FD_CLOEXEC);
        // PipedChild now owns both numbers and closes them.
        return PipedChild(std::move(spawned.child), in, out);
    }
};

}  // namespace

PipedChild::PipedChild(std::unique_ptr<ChildProcess> child, int stdin_fd, int stdout_fd)
    : child_(std::move(child)), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd) {}
PipedChild::PipedChild(PipedChild&& other) noexcept
    : child_(std::move(other.child_)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)) {}
// Closes this object's pipes first, then replaces child_, which destroys the previous child. For a
// Linux child still running, that means kill and a short wait.
PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
    if (this != &other) {
        close_stdin();
        close_stdout();
        child_ = std::move(other.child_);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    }
    return *this;
}
// The pipes close before child_ is destroyed, and a child not yet waited for is then killed, so
// closing its input gives it no time to finish. Wait for it first if its work matters.
PipedChild::~PipedChild() {
    close_stdin();
    close_stdout();
}
// Ends the child's input. Setting -1 makes a repeated call, or the destructor after it, do
// nothing.
void PipedChild::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}
void PipedChild::close_stdout() {
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    stdout_fd_ = -1;
}

// The default for spawners that don't override it: an error result rather than a child without
// pipes.
Result<PipedChild> ProcessSpawner::start_piped(const ProcessRequest& request) {
    return fail("spawn " + request.program + ": piped start is not supported here");
}

std::unique_ptr<ProcessSpawner> make_process_spawner() {
    // Feeding standard input to a program that has already exited must be an error on the write
    // (EPIPE), not a signal that ends this process.
    static std::once_flag ignore_sigpipe;
    // Signal handling belongs to the whole process, so one call serves however many spawners are
    // made.
    std::call_once(ignore_sigpipe, [] { ignore_broken_pipe_signal(); });
    return std::make_unique<LinuxProcessSpawner>();
}

}  // namespace orvane::platform
