#pragma once

// The confirmation key: one press and release of Return into whatever has the focus, as the
// keyboard's focused-input confirmation sends it after a delivery. Synthesized input belongs to
// the main thread (the serial thread in `--headless`): the awaitable form posts the tap there and
// brings its answer back.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "base/error.hpp"
#include "platform/input_synthesis.hpp"
#include "platform/main_thread.hpp"

namespace orvane::app {

namespace asio = boost::asio;

using InputSynthesisFactory = std::function<Result<std::unique_ptr<platform::InputSynthesis>>()>;

// On the calling thread: "input simulation unavailable: <why>" when no synthesizer can be made
// (without a display: "no X11 display"), "tap focused delivery key: <why>" when the key is refused.
Result<void> tap_confirmation_key(const InputSynthesisFactory& make_input);

// The tap on the main thread; "main thread is gone" when it never ran there.
asio::awaitable<Result<void>> tap_confirmation_key_on_main_thread(platform::MainThreadPoster& main_thread,
                                                                  InputSynthesisFactory make_input);

}  // namespace orvane::app
