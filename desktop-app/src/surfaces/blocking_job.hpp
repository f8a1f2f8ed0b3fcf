#pragma once

// A page command's blocking work, run as one job on the runtime's blocking pool. The page always
// gets an answer: the job's own, or, when the job throws or is dropped before it ran (the pool
// stopping), "<task> task failed: " and why. The same holds for a command whose work is a
// coroutine (`reply_from_task`) and for a blocking job such a coroutine awaits
// (`await_blocking_job`).

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "surfaces/page_call.hpp"

namespace orvane::surfaces {

// `job` on `blocking` (the runtime's blocking pool), its answer given to the page.
void reply_from_blocking_job(boost::asio::any_io_executor blocking, std::string_view task, ReplyFn reply,
                             std::function<CommandResult()> job);
inline void reply_from_blocking_job(Runtime& runtime, std::string_view task, ReplyFn reply,
                                    std::function<CommandResult()> job) {
    reply_from_blocking_job(runtime.blocking_executor(), task, std::move(reply), std::move(job));
}

// Runs `work` on `executor` and gives its answer to the page; work that throws answers
// "<task> task failed: " and why, so no page call is left waiting.
void reply_from_task(boost::asio::any_io_executor executor, std::string_view task, ReplyFn reply,
                     boost::asio::awaitable<CommandResult> work);

// Why a job or a task ended by throwing: its message, or the pool's drop of the job.
std::string blocking_job_failure(std::exception_ptr failure);

// `job` on the blocking pool, awaited: its own result, or the error "<task> task failed: " and
// why when it throws or is dropped before it ran.
template <class T>
boost::asio::awaitable<Result<T>> await_blocking_job(Runtime& runtime, std::string task,
                                                     std::function<Result<T>()> job) {
    std::exception_ptr failure;
    try {
        co_return co_await runtime.spawn_blocking(std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return fail(task + " task failed: " + blocking_job_failure(failure));
}

}  // namespace orvane::surfaces
