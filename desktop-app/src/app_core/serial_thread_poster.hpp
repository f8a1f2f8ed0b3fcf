#pragma once

// The main thread of a program without a window event loop (`orvane --headless`): one dedicated
// thread runs posted closures one at a time, in posting order. Code that must run "on the main
// thread" (the shortcut registry, for one) is the same either way.

#include <memory>
#include <string>

#include "platform/main_thread.hpp"

namespace orvane::app {

// The thread stops once the last reference goes away, after the closures already posted.
std::shared_ptr<platform::MainThreadPoster> make_serial_thread_poster(std::string thread_name);

}  // namespace orvane::app
