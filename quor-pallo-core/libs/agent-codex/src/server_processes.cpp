/*
 * Runs the starting, polling and killing of child processes as jobs on one dedicated thread, so
 * that coroutines can await work that blocks. run_on_thread is the bridge: it posts a job and
 * waits for its reply or a timer, whichever comes first. The queue, the flags and the child map
 * share mutex_, and the map owns a child until one of the methods takes it out. Jobs run one at a
 * time in posting order, so a long wait delays those queued behind it.
 */
#include "quor_agent_codex/server_processes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/oneshot.hpp"
#include "platform/thread.hpp"

namespace quor::codex {

namespace {
using namespace asio::experimental::awaitable_operators;
}

CodexServerProcesses::CodexServerProcesses(std::unique_ptr<orvane::platform::ProcessSpawner> spawner)
    : spawner_(std::move(spawner)) {
    thread_ = std::thread([this] {
        orvane::platform::set_current_thread_name("codex-servers");
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                // Ending alone does not stop the loop: it returns only once the queue is empty, so
                // jobs already posted still run and reply.
                wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Run with the lock released, because jobs lock mutex_ themselves and post needs it to
            // queue more.
            job();
        }
    });
}

// The join must come before the members go away, since queued jobs use this object. With closed_
// set and the map swapped out, those last jobs can neither start a child nor find one. The
// children are then waited for in turn, up to a second each.
CodexServerProcesses::~CodexServerProcesses() {
    std::map<int, std::unique_ptr<orvane::platform::ChildProcess>> left;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ending_ = true;
        left.swap(children_);
    }
    wake_.notify_all();
    thread_.join();
    for (auto& [id, child] : left) {
        child->kill();
        child->wait_for(std::chrono::milliseconds(1000));
    }
}

void CodexServerProcesses::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

// Gives nullopt when the bound passes or the channel yields no value. The bound covers time spent
// queued as well as running. A timeout ends only the wait: the job still runs later, so it must
// own or share whatever it uses beyond this object.
template <class T>
asio::awaitable<std::optional<T>> CodexServerProcesses::run_on_thread(std::function<T()> work,
                                                                      std::chrono::milliseconds bound) {
    auto channel = orvane::async::make_oneshot<T>();
    post([work = std::move(work), reply = std::make_shared<orvane::async::OneshotSender<T>>(
                                      std::move(channel.first))]() mutable { (void)std::move(*reply).send(work()); });
    asio::steady_timer timer(co_await asio::this_coro::executor, bound);
    auto outcome = co_await (channel.second.recv() || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) co_return std::nullopt;
    auto& value = std::get<0>(outcome);
    if (!value) co_return std::nullopt;
    co_return std::move(*value);
}

asio::awaitable<orvane::Result<int>> CodexServerProcesses::start(orvane::platform::ProcessRequest request) {
    request.dies_with_parent = true;
    std::function<orvane::Result<int>()> work = [this, request = std::move(request)]() -> orvane::Result<int> {
        // Closed is checked and the child recorded under one lock with the start, so a close
        // either refuses this start or finds its child.
        std::lock_guard lock(mutex_);
        if (closed_) return orvane::fail("the program is exiting");
        auto child = ORVANE_TRY(spawner_->start(request));
        const int id = child->pid();
        // This happens even if the caller's wait has already timed out, so running and close still
        // see the child.
        children_.emplace(id, std::move(child));
        return id;
    };
    const std::chrono::milliseconds work_bound = std::chrono::milliseconds(10'000);
    auto started = co_await run_on_thread<orvane::Result<int>>(std::move(work), work_bound);
    if (!started) co_return orvane::fail("the process thread did not answer");
    co_return std::move(*started);
}

// Polls without waiting. Nullopt means still running or no answer in time, while an unknown id
// counts as ended with a default outcome. The real outcome is therefore handed out once: the entry
// is erased with it, and a second call gets the default.
asio::awaitable<std::optional<orvane::platform::ProcessOutcome>> CodexServerProcesses::exited(int id) {
    std::function<std::optional<orvane::platform::ProcessOutcome>()> work =
        [this, id]() -> std::optional<orvane::platform::ProcessOutcome> {
        std::lock_guard lock(mutex_);
        auto it = children_.find(id);
        if (it == children_.end()) return orvane::platform::ProcessOutcome{};
        auto ended = it->second->wait_for(std::chrono::milliseconds(0));
        if (ended) children_.erase(it);
        return ended;
    };
    const std::chrono::milliseconds work_bound = std::chrono::milliseconds(5'000);
    auto outcome = co_await run_on_thread<std::optional<orvane::platform::ProcessOutcome>>(std::move(work), work_bound);
    co_return outcome ? *outcome : std::nullopt;
}

void CodexServerProcesses::stop_blocking(int id, std::chrono::milliseconds bound) {
    std::unique_ptr<orvane::platform::ChildProcess> child;
    {
        std::lock_guard lock(mutex_);
        auto it = children_.find(id);
        if (it == children_.end()) return;
        // Taking ownership under the lock lets the kill and the wait below run without holding up
        // other users of the map.
        child = std::move(it->second);
        children_.erase(it);
    }
    // The leader is not reaped yet, so its group id cannot have been taken by anyone else.
    child->kill();
    child->wait_for(bound);
}

asio::awaitable<void> CodexServerProcesses::stop(int id, std::chrono::milliseconds bound) {
    std::function<bool()> work = [this, id, bound] {
        stop_blocking(id, bound);
        return true;
    };
    const std::chrono::milliseconds work_bound = bound + std::chrono::milliseconds(200);
    co_await run_on_thread<bool>(std::move(work), work_bound);
}

asio::awaitable<void> CodexServerProcesses::close(std::chrono::milliseconds bound) {
    std::vector<int> ids;
    {
        std::lock_guard lock(mutex_);
        // Set before the ids are read, so a start that gets the lock later is refused and cannot
        // add a child this list lacks.
        closed_ = true;
        for (const auto& [id, child] : children_) ids.push_back(id);
    }
    // Killed from here at once: a start stuck on the thread must not delay the kill.
    std::vector<std::unique_ptr<orvane::platform::ChildProcess>> taken;
    {
        std::lock_guard lock(mutex_);
        for (int id : ids) {
            // The lock was released after ids was filled, so another call may have removed the
            // entry since.
            if (auto it = children_.find(id); it != children_.end()) {
                it->second->kill();
                taken.push_back(std::move(it->second));
                children_.erase(it);
            }
        }
    }
    if (taken.empty()) co_return;
    // std::function needs a copyable callable, and a vector of unique_ptr is not copyable, so the
    // lambda holds it through a shared_ptr.
    auto shared = std::make_shared<std::vector<std::unique_ptr<orvane::platform::ChildProcess>>>(std::move(taken));
    std::function<bool()> work = [shared, bound] {
        // One deadline serves all children. With a bound of 1000 ms, if the first takes 700 the
        // second gets 300, and once the time is used up the rest are only polled.
        const auto until = std::chrono::steady_clock::now() + bound;
        for (auto& child : *shared) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            child->wait_for(std::max(left, std::chrono::milliseconds(0)));
        }
        return true;
    };
    const std::chrono::milliseconds work_bound = bound + std::chrono::milliseconds(200);
    co_await run_on_thread<bool>(std::move(work), work_bound);
}

bool CodexServerProcesses::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::vector<int> CodexServerProcesses::running() const {
    std::lock_guard lock(mutex_);
    std::vector<int> ids;
    for (const auto& [id, child] : children_) ids.push_back(id);
    return ids;
}

}  // namespace quor::codex
