#pragma once

// What runs a keyflow for the shortcut flows: a workflow's keyflow step and a keyflow target.
//
//     auto ran = co_await runner.run_keyflow(id, std::nullopt);
//     if (!ran) report(ran.error().message());

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace orvane::keyflows {

class KeyflowRunner {
public:
    virtual ~KeyflowRunner() = default;
    // Runs the keyflow; its failure's text when it does not complete. `preflight_trigger_held` is
    // present when the keyflow prepares a voice start (true: its hotkeys do not wait for the
    // trigger's release).
    virtual boost::asio::awaitable<Result<void>> run_keyflow(std::string keyflow_id,
                                                             std::optional<bool> preflight_trigger_held) = 0;
};

}  // namespace orvane::keyflows
