#pragma once

// The last step of a quit: the async runtime stops and waits for the jobs its threads are running.
// A job of the blocking pool cannot be interrupted (a sign-in waiting on a server that does not
// answer holds its thread until its own deadline, 20 s), and the program would stand still that
// long after the user quit it: its window frozen on the screen and a new start refused. The quit
// is the end of the process, so past a short bound it ends without those jobs.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace orvane::app {

// How long the runtime may take to stop once the exit tasks are done.
inline constexpr std::chrono::milliseconds kRuntimeStopBound{3000};

// Runs `stop`; when it has not returned within `bound`, logs a warning and ends the process at
// once with `exit_code` (no destructors run: the jobs still running use what they would destroy).
void stop_or_end_process(const std::function<void()>& stop, std::chrono::milliseconds bound, int exit_code);

// A stop signal that comes while start-up still runs. Start-up may be waiting on a peer (a keyring,
// a bus) and cannot be stopped between its steps, and nothing it has made needs more than the
// process's end (keys held by then are let go by their watchdog, files are replaced whole or not
// at all): it is logged, and the process ends at once with exit code 0.
[[noreturn]] void end_start_up_on_signal(int signal);

// How long a start-up that a stop signal met may still take before the process ends without it.
// Most of start-up takes well under this; what takes longer waits on a peer.
inline constexpr std::chrono::milliseconds kStartUpStopGrace{2000};

// The end of a start-up that a stop signal may meet. The signal's orderly stop waits for start-up,
// so what start-up already made is undone by the exit tasks (the hook socket removed among them);
// a start-up that is still waiting `grace` after the signal ends the process as
// `end_start_up_on_signal` does. Shared with the thread that waits out the grace, so it may outlive
// its owner.
class StartUpEnd {
public:
    // Start-up is done: a stop from here on is the orderly one. True when a stop signal came
    // during it, which the orderly stop is then to answer.
    bool reached();
    // A stop signal came: returns at once; the process ends `grace` from now unless start-up is
    // reached by then. False, and nothing is started, when start-up was reached already.
    bool stop_requested(int signal, std::chrono::milliseconds grace);

private:
    struct State;
    std::shared_ptr<State> state_ = make_state();
    static std::shared_ptr<State> make_state();
};

// SIGINT, SIGTERM and SIGHUP taken over on `executor` for as long as this lives: one that comes
// during start-up is answered by the program's orderly stop once start-up is done, or ends the
// process as `StartUpEnd` does; one that comes after goes to the stop given to `reached`. The
// signals are never without a handler in between. Their default actions are back once it is gone.
class StartUpSignals {
public:
    explicit StartUpSignals(const boost::asio::any_io_executor& executor);
    ~StartUpSignals();
    // Start-up is done; true when a stop signal came during it. Each stop signal from here on is
    // passed to `after`, on the executor.
    bool reached(std::function<void(int)> after);
    StartUpSignals(const StartUpSignals&) = delete;
    StartUpSignals& operator=(const StartUpSignals&) = delete;

private:
    struct Watched;
    std::unique_ptr<Watched> watched_;
};

}  // namespace orvane::app
