#pragma once

// What runs a keyflow for the shortcut flows: a workflow's keyflow step and a keyflow target.
//
//     auto ran = co_await runner.run_keyflow(id, std::nullopt);
//     if (!ran) report(ran.error().message());

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace orvane::keyflows {

// The error text of a run that was asked to stop.
inline constexpr const char* kKeyflowStopped = "Keyflow stopped";

// A request to stop one run, from whichever road cancels it (a second press of its trigger).
// The run sees it before its next step, and within a wait, a wake or a check of the application
// in front.
class KeyflowStop {
public:
    void request() { requested_.store(true); }
    bool requested() const { return requested_.load(); }

private:
    std::atomic<bool> requested_{false};
};

class KeyflowRunner {
public:
    virtual ~KeyflowRunner() = default;
    // Runs the keyflow; its failure's text when it does not complete. `preflight_trigger_held` is
    // present when the keyflow prepares a voice start (true: its hotkeys do not wait for the
    // trigger's release).
    virtual boost::asio::awaitable<Result<void>> run_keyflow(std::string keyflow_id,
                                                             std::optional<bool> preflight_trigger_held) = 0;
    // The same, ended with kKeyflowStopped once `stop` is requested: its keys are let go of first.
    virtual boost::asio::awaitable<Result<void>> run_stoppable_keyflow(std::string keyflow_id,
                                                                       std::optional<bool> preflight_trigger_held,
                                                                       std::shared_ptr<const KeyflowStop> /*stop*/) {
        return run_keyflow(std::move(keyflow_id), preflight_trigger_held);
    }
    // The name the user gave the keyflow, to show while it runs; none when it is unknown.
    virtual std::optional<std::string> keyflow_name(const std::string& /*keyflow_id*/) const { return std::nullopt; }
    // Whether a run of the keyflow may press Escape itself; while one that never does runs,
    // Escape cancels it. Unknown keyflows may.
    virtual bool keyflow_may_press_escape(const std::string& /*keyflow_id*/) const { return true; }
};

}  // namespace orvane::keyflows
