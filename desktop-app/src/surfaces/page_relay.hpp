#pragma once

// The pages as the program's page commands reach them, before and apart from the window: the
// window program binds the command bridge once it exists; until then, and always in `--headless`,
// events reach no page and the page-gone listeners wait for the bridge.

#include <mutex>
#include <vector>

#include "surfaces/page_call.hpp"

namespace orvane::surfaces {

class PageRelay final : public PagePort {
public:
    // Once, on the main thread, before any page loads.
    void bind(PagePort& pages);

    void emit(std::string_view event, const Json& payload,
              std::optional<std::string_view> target = std::nullopt) override;
    void emit_from_any_thread(std::string event, Json payload,
                              std::optional<std::string> target = std::nullopt) override;
    void on_page_gone(PageGoneListener listener) override;
    WindowHost* windows() override;

private:
    PagePort* bound();
    std::mutex mutex_;
    PagePort* pages_ = nullptr;
    std::vector<PageGoneListener> waiting_;
};

}  // namespace orvane::surfaces
