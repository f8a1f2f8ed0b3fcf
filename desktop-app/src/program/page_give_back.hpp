#pragma once

// A burst of work (start-up; local API calls of megabytes, such as a keyflow of the largest size)
// touches code and read-only data the idle program does not use again, and leaves freed heap in
// the arenas of the threads that ran it: a while after the burst's last piece, they go back to the
// kernel (shell/linux/resident_pages.hpp).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/runtime.hpp"

namespace orvane::app {

class PageGiveBack {
public:
    explicit PageGiveBack(Runtime& runtime);

    // The pages go back kStartupPagesReleaseDelaySeconds after the last call, on the blocking pool;
    // `burst` names what touched them in the log line. Safe from any thread.
    void after(std::string burst) const;
    // Whatever is armed does nothing.
    void cancel() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvane::app
