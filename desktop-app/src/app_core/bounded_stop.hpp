#pragma once

// The last step of a quit: the async runtime stops and waits for the jobs its threads are running.
// A job of the blocking pool cannot be interrupted (a sign-in waiting on a server that does not
// answer holds its thread until its own deadline, 20 s), and the program would stand still that
// long after the user quit it: its window frozen on the screen and a new start refused. The quit
// is the end of the process, so past a short bound it ends without those jobs.

#include <chrono>
#include <functional>

namespace orvane::app {

// How long the runtime may take to stop once the exit tasks are done.
inline constexpr std::chrono::milliseconds kRuntimeStopBound{3000};

// Runs `stop`; when it has not returned within `bound`, logs a warning and ends the process at
// once with `exit_code` (no destructors run: the jobs still running use what they would destroy).
void stop_or_end_process(const std::function<void()>& stop, std::chrono::milliseconds bound, int exit_code);

}  // namespace orvane::app
