#pragma once

// The app servers this program starts, and the one thread that starts and ends them. A server is
// started to die with the program (it is killed when that thread ends, so the thread lives as long
// as the owner of the servers), leads a process group of its own (the npm launcher and the native
// program it starts go together), and is ended by killing that group and reaping it. Once closed,
// no further server is started: a start racing the program's exit cannot leave one behind.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace quor::codex {

namespace asio = boost::asio;

class CodexServerProcesses {
public:
    explicit CodexServerProcesses(std::unique_ptr<orvane::platform::ProcessSpawner> spawner);
    ~CodexServerProcesses();  // kills what is still running, then ends the thread
    CodexServerProcesses(const CodexServerProcesses&) = delete;
    CodexServerProcesses& operator=(const CodexServerProcesses&) = delete;

    // Starts a server on the process thread; its id, or why not (closed, or the start failed).
    asio::awaitable<orvane::Result<int>> start(orvane::platform::ProcessRequest request);
    // Nothing while it runs; how it ended once it did (it is then reaped and forgotten).
    asio::awaitable<std::optional<orvane::platform::ProcessOutcome>> exited(int id);
    // Kills its process group and reaps it, waiting at most `bound`.
    asio::awaitable<void> stop(int id, std::chrono::milliseconds bound);
    // Refuses every later start, then kills and reaps every running server within `bound`.
    asio::awaitable<void> close(std::chrono::milliseconds bound);

    bool closed() const;
    // The process group ids of the running servers.
    std::vector<int> running() const;

private:
    using Job = std::function<void()>;
    void post(Job job);
    template <class T>
    asio::awaitable<std::optional<T>> run_on_thread(std::function<T()> work, std::chrono::milliseconds bound);
    void stop_blocking(int id, std::chrono::milliseconds bound);

    std::unique_ptr<orvane::platform::ProcessSpawner> spawner_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool ending_ = false;
    bool closed_ = false;
    std::map<int, std::unique_ptr<orvane::platform::ChildProcess>> children_;
    std::thread thread_;
};

}  // namespace quor::codex
