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

// SIGINT, SIGTERM and SIGHUP taken over on `executor` for as long as this lives, each ending the
// process as above: for the part of a start-up before the program's own orderly stop is in place.
// Their default actions are back once it is gone.
class StartUpSignals {
public:
    explicit StartUpSignals(const boost::asio::any_io_executor& executor);
    ~StartUpSignals();
    StartUpSignals(const StartUpSignals&) = delete;
    StartUpSignals& operator=(const StartUpSignals&) = delete;

private:
    struct Watched;
    std::unique_ptr<Watched> watched_;
};

}  // namespace orvane::app
