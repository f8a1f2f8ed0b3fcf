#include "program/page_give_back.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>

#include "base/logging.hpp"
#include "shell/linux/resident_pages.hpp"

namespace orvane::app {

struct PageGiveBack::State {
    asio::any_io_executor executor;
    asio::any_io_executor blocking;
    // Each call arms its own timer; only the last one armed gives the pages back.
    std::atomic<std::uint64_t> armed{0};
};

PageGiveBack::PageGiveBack(Runtime& runtime)
    : state_(std::make_shared<State>(runtime.executor(), runtime.blocking_executor())) {}

void PageGiveBack::after(std::string burst) const {
    const std::uint64_t mine = ++state_->armed;
    auto timer = std::make_shared<asio::steady_timer>(state_->executor,
                                                      std::chrono::seconds(shell::kStartupPagesReleaseDelaySeconds));
    timer->async_wait([timer, state = state_, mine, burst = std::move(burst)](const boost::system::error_code& ec) {
        if (ec || state->armed.load() != mine) return;
        // Reading the mappings and handing them back takes tens of milliseconds: blocking work.
        asio::post(state->blocking, [burst] {
            const auto began = std::chrono::steady_clock::now();
            const shell::ReleasedPages released = shell::release_startup_pages();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            ORVANE_LOG_INFO("app_lib", "[App] {} pages given back: {} of {} KiB resident in {} mappings, {} ms", burst,
                            // Other threads may fault pages in between the two readings.
                            std::max(0L, released.resident_kb_before - released.resident_kb_after),
                            released.resident_kb_before, released.regions, took.count());
        });
    });
}

void PageGiveBack::cancel() const { ++state_->armed; }

}  // namespace orvane::app
