#pragma once

// A self-check of the running window, switched on by ORVANE_SHELL_PROBE=<report file>. Once the
// main page has loaded, a fixed script in the page waits for the loading overlay to go, calls a
// probe command and a refused operation, listens for an event that native code emits from the
// async runtime through the main-thread poster, meets the page-command dispatcher (a page log line,
// argument errors, an in-app procedure, the chat-model configuration, a chat through the cloud
// profile with its delta events, an application event), and
// reports what it saw; the report goes to the
// file as JSON and a screenshot of the page beside it (<report file>.png).

#include <functional>
#include <string>
#include <string_view>

#include "base/state_registry.hpp"
#include "platform/main_thread.hpp"

namespace orvane::shell {

class CommandBridge;

class ProbeHost {
public:
    virtual ~ProbeHost() = default;
    virtual CommandBridge& bridge() = 0;
    virtual platform::MainThreadPoster& poster() = 0;
    virtual const StateRegistry& registry() const = 0;
    virtual void save_main_window_snapshot(std::string path, std::function<void(bool)> done) = 0;
    // The page of the window labelled `label` runs `script`.
    virtual void run_in_page(std::string_view label, const std::string& script) = 0;
    // `callback` runs once, when the page of the window labelled `label` has first loaded.
    virtual void on_page_loaded(std::string_view label, std::function<void()> callback) = 0;
};

// `account_panel` (ORVANE_SHELL_PROBE_SCRIPT=account) runs only watchers: two of the main page,
// one of its account panel and one of its sections, which report every change while a test uses
// the page from outside, and one of the companion page (stage "companion"), which reports the
// words it shows; `companion` (ORVANE_SHELL_PROBE_SCRIPT=companion) runs only the companion
// page's. With ORVANE_SHELL_PROBE_CALLS=<file> the self-check instead sends the page calls listed
// in that file and reports their answers.
enum class ProbeScript { self_check, account_panel, companion };

void install_probe(ProbeHost& host, const std::string& report_path, ProbeScript script = ProbeScript::self_check);

// The window's start, stage by stage: `stage` reached now, on the wall clock (milliseconds since
// the epoch, as the page's performance.timeOrigin counts), kept for the probe's report ("start").
// Main thread only; a few stamps per process.
void stamp_start_stage(std::string_view stage);

}  // namespace orvane::shell
