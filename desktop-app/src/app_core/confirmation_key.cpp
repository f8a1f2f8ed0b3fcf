#include "app_core/confirmation_key.hpp"

#include "base/async/oneshot.hpp"

namespace orvane::app {

Result<void> tap_confirmation_key(const InputSynthesisFactory& make_input) {
    if (!make_input) return fail("input simulation unavailable: no input synthesizer");
    auto input = make_input();
    if (!input) return fail("input simulation unavailable: " + input.error().message());
    auto tapped = (*input)->click(platform::SyntheticKeyName::Return);
    // The synthesizer goes before the answer, so no key stays held behind it.
    input->reset();
    if (!tapped) return fail("tap focused delivery key: " + tapped.error().message());
    return {};
}

asio::awaitable<Result<void>> tap_confirmation_key_on_main_thread(platform::MainThreadPoster& main_thread,
                                                                  InputSynthesisFactory make_input) {
    auto channel = async::make_oneshot<Result<void>>();
    // The poster's tasks are copyable; the one-shot sender is not.
    auto done = std::make_shared<async::OneshotSender<Result<void>>>(std::move(channel.first));
    main_thread.post(
        [make_input = std::move(make_input), done] { (void)std::move(*done).send(tap_confirmation_key(make_input)); });
    auto receiving = channel.second.recv();
    auto answered = co_await std::move(receiving);
    if (!answered) co_return fail("main thread is gone");
    co_return std::move(*answered);
}

}  // namespace orvane::app
